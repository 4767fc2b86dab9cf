// The string operations of the module: mbstowcs and wcstombs, and the
// restartable mbsrtowcs and wcsrtombs, which run the same kernels over the
// runs that the module's own converters would take one by one; and wcswidth,
// which adds up a string's widths a block at a time. They are built for the
// level the module is configured for; their fast paths are the kernels of
// that level (kernels.h).

#include "blocks.h"
#include "export.h"
#include "kernels.h"
#include "steps.h"
#include "widths.h"

#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace {

using namespace charmap::blocks;

// Copies a character's bytes from the private buffer a byte at a time: the
// encoder has just stored them one by one, and loads as wide as those stores
// are served from the store queue without waiting (a call to memcpy, or a
// wider load, would wait). The buffer holds the longest sequence; a foreign
// slot that answers more has no more bytes there to give.
inline void copy_sequence(char *to, const char (&from)[kLongestSequence], size_t length) {
    if (length > 0) to[0] = from[0];
    if (length > 1) to[1] = from[1];
    if (length > 2) to[2] = from[2];
    if (length > 3) to[3] = from[3];
    if (length > 4) to[4] = from[4];
    if (length > 5) to[5] = from[5];
}


// mbstowcs at an invalid or cut sequence at p, which decode_run left: the
// decode step stores the value gathered before the failing byte into *out
// (unless counting; nothing for an invalid lead), and EILSEQ is set.
template <bool counting>
[[gnu::always_inline]] inline size_t failed(wchar_t *out, const unsigned char *p) {
    const unsigned r = continuation_count(*p);
    if (r != 0) {
        uint32_t v;
        decode_step(p, r, &v);
        if (!counting) *out = static_cast<wchar_t>(v);
    }
    return eilseq_size();
}

// Where element `count` of an output goes: nowhere when counting, whose
// output is null.
template <bool counting, typename T>
inline T *output_at(T *out, size_t count) {
    return counting ? nullptr : out + count;
}

// mbstowcs at the terminator, which is stored and not counted.
template <bool counting>
inline size_t terminated(wchar_t *pwcs, size_t count) {
    if (!counting) pwcs[count] = 0;
    return count;
}

// The characters of a run that the steps take one after another before the
// run's kernel is asked for the rest (for values to encode, each level has
// its own count, kStepsBeforeValueRun): a kernel's entry
// costs more than the steps of a short run, and text of every length (the
// ucs31 text, two in six characters of a run, most runs one long) entered
// it at every ASCII or three-byte character. x86-64-v3 mbstowcs on that
// text, among the other benchmarks: 5.5 ns a character entering at once,
// 3.5 after two steps, 3.2 after three, 2.1 after four; Thai, mixed and CJK
// text the same in each (Thai 0.26).
constexpr unsigned kStepsBeforeRun = 4;

// Converts the characters from p on into pwcs (counting: counts them), at
// most n, up to the first that is no well-formed character: the NUL, or an
// invalid or cut sequence, which the caller takes with the decode step. The
// byte at p is one the steps read, since there is room for another
// character: runs of ASCII, of Thai and of four-byte characters start from
// it, once the steps have taken kStepsBeforeRun of the run's characters one
// after another, and any other character goes by the decode step a byte at
// a time, which reads exactly the steps' bytes. Each class of lead is told
// once, and the classes up to four bytes have the step with their count
// fixed: the length is then a constant on each path, which the predictor
// learns, and the next character's place waits on no load of this one's
// bytes. mbstowcs and, with the module's own decoder in the slot, mbsrtowcs
// run it.
template <bool counting>
[[gnu::always_inline]] inline Progress<unsigned char> decode_run(wchar_t *pwcs,
                                                                 const unsigned char *p, size_t n) {
    size_t count = 0;
    unsigned stepped_mixed = 0;  // ASCII and three-byte characters the step took in a row
    unsigned stepped_four = 0;   // four-byte ones
    // The run a kernel takes from p on, once the step has taken `stepped` of
    // its characters; false where it took none (the room is short, or the
    // character at p ends it), and the step takes the character.
    const auto ran = [&](unsigned stepped, auto kernel) {
        if (stepped < kStepsBeforeRun) return false;
        const Progress<unsigned char> run = kernel(output_at<counting>(pwcs, count), p, n - count);
        if (run.count == 0) return false;
        p = run.next;
        count += run.count;
        return true;
    };
    const auto mixed = [](wchar_t *out, const unsigned char *at, size_t room) {
        return decode_three_byte_run<counting>(out, at, room);
    };
    const auto four = [](wchar_t *out, const unsigned char *at, size_t room) {
        return decode_four_byte_run<counting>(out, at, room);
    };
    while (count < n) {
        const unsigned lead = *p;
        uint32_t v;
        unsigned length;
        if (lead < 0x80) {
            if (lead == 0) break;  // the NUL
            // Two ASCII bytes in a row (the second read only when there is
            // room for it) start a run, which goes a block at a time; a
            // single one, a space between words, goes on with a Thai run.
            if (count + 1 < n && p[1] < 0x80) {
                const size_t run = decode_ascii_run<counting>(output_at<counting>(pwcs, count), p, n - count);
                p += run;
                count += run;
                continue;
            }
            if (ran(stepped_mixed, mixed)) continue;
            ++stepped_mixed;
            stepped_four = 0;
            v = lead;
            length = 1;
        } else if (is_three_byte_lead(lead)) {
            // The run it starts (Thai words, and the ASCII between them)
            // goes a block at a time while the room lasts; the last few go
            // one by one.
            if (ran(stepped_mixed, mixed)) continue;
            ++stepped_mixed;
            stepped_four = 0;
            if (!decode_step(p, 2, &v)) break;
            length = 3;
        } else if (is_four_byte_lead(lead)) {
            if (ran(stepped_four, four)) continue;
            ++stepped_four;
            stepped_mixed = 0;
            if (!decode_step(p, 3, &v)) break;
            length = 4;
        } else {
            stepped_mixed = 0;
            stepped_four = 0;
            const unsigned r = continuation_count(lead);
            if (r == 0 || !decode_step(p, r, &v)) break;  // an invalid or cut sequence
            length = r + 1;
        }
        if (!counting) pwcs[count] = static_cast<wchar_t>(v);
        p += length;
        ++count;
    }
    return {count, p};
}

// mbstowcs, one copy per mode: counting computes no value.
template <bool counting>
size_t mbstowcs_loop(wchar_t *pwcs, const unsigned char *p, size_t n) {
    const Progress<unsigned char> run = decode_run<counting>(pwcs, p, n);
    if (run.count == n) return n;
    if (*run.next == 0) return terminated<counting>(pwcs, run.count);
    return failed<counting>(output_at<counting>(pwcs, run.count), run.next);
}

}  // namespace

CHARMAP_EXPORT size_t __mbstowcs_dense_utf8(charmap_handle *, wchar_t *pwcs, const char *s,
                                            size_t n) {
    // Count mode has no bound but the NUL.
    return pwcs == nullptr ? mbstowcs_loop<true>(nullptr, as_bytes(s), kInvalid)
                           : mbstowcs_loop<false>(pwcs, as_bytes(s), n);
}

namespace {


// Encodes the values from pwcs on into out (counting: counts their bytes),
// while there are any to encode and each fits in the n bytes of room: up to
// the terminator, a negative value or one that does not fit, which the
// caller looks at again. No value is read once the room is used up.
// wcstombs and, with the module's own encoder in the slot, wcsrtombs run it.
template <bool counting>
[[gnu::always_inline]] inline Progress<wchar_t> encode_run(unsigned char *out,
                                                           const wchar_t *pwcs, size_t n) {
    size_t count = 0;
    unsigned stepped_run = 0;  // ASCII and three-byte values the steps took in a row
    while (count < n) {
        const wchar_t wc = *pwcs;
        if (wc <= 0) break;
        const size_t length = static_cast<size_t>(sequence_length(wc));
        if (length > n - count) break;
        if (length == 3) {
            // The run it starts (a Thai word, and in the levels that mix
            // them the ASCII values between words), bounded by the room,
            // once the steps have taken the level's kStepsBeforeValueRun of
            // its values.
            if (stepped_run >= kStepsBeforeValueRun) {
                const Progress<wchar_t> run =
                    encode_three_byte_run<counting>(output_at<counting>(out, count), pwcs, n - count);
                count += run.count;
                pwcs = run.next;
                continue;
            }
            ++stepped_run;
            if (!counting) put_three_byte(out + count, static_cast<uint32_t>(wc));
            count += 3;
            ++pwcs;
            continue;
        }
        stepped_run = length == 1 ? stepped_run + 1 : 0;
        // Two ASCII values in a row start a run, which goes a block at a
        // time. The second is read only after the first proved no
        // terminator and left room for another byte: the next value the
        // steps read.
        if (in_ascii_run(wc) && length < n - count && in_ascii_run(pwcs[1]) &&
            (reinterpret_cast<uintptr_t>(pwcs) & (sizeof *pwcs - 1)) == 0) {
            const size_t run = encode_ascii_run<counting>(output_at<counting>(out, count), pwcs, n - count);
            count += run;
            pwcs += run;
            continue;
        }
        if (!counting) encode_ladder(wc, out + count);
        count += length;
        ++pwcs;
    }
    return {count, pwcs};
}

// wcstombs, one copy per mode: counting writes nothing.
template <bool counting>
size_t wcstombs_loop(unsigned char *out, const wchar_t *pwcs, size_t n) {
    const Progress<wchar_t> run = encode_run<counting>(out, pwcs, n);
    // The value the run stopped at: the sign test comes before the room test.
    const wchar_t wc = *run.next;
    if (wc < 0) return eilseq_size();
    if (wc == 0 && run.count < n && !counting) out[run.count] = 0;  // written, not counted
    return run.count;
}

}  // namespace


CHARMAP_EXPORT size_t __wcstombs_dense_utf8(charmap_handle *, char *s, const wchar_t *pwcs,
                                            size_t n) {
    // Count mode has no bound but the terminator.
    return s == nullptr ? wcstombs_loop<true>(nullptr, pwcs, kInvalid)
                        : wcstombs_loop<false>(reinterpret_cast<unsigned char *>(s), pwcs, n);
}

namespace {

// Where a string converter stopped: its answer, and what the caller's cursor
// is to hold. Returned in two registers.
struct Stop {
    size_t result;
    const void *cursor;
};

// The restartable string converters' loops, one copy per mode and apart from
// the caller's cursor, so that what the loop needs across the slot call
// (handle, output and source cursors, state, count, limit) stays in the
// registers that survive it. Whatever a slot answers, they write nothing past
// len and keep no knowledge of the source across a slot's call.
template <bool counting>
[[gnu::noinline]] Stop mbsrtowcs_loop(charmap_handle *handle, wchar_t *out,
                                      const char *const entry, size_t len,
                                      charmap_mbstate_t *ps) {
    const char *cursor = entry;
    size_t left = len;  // characters still to convert; the count is len - left
    // With the module's own decoder in the slot: whether the state is known
    // to be all zero (the decoder clears it after every character, so once it
    // has taken one the clears that follow change nothing).
    bool state_clear = false;
    for (;;) {
        // The slot is loaded afresh for every character.
        const charmap_restartable_decoder_fn decode = handle->methods->restartable_decoder;
        size_t taken;
        if (decode == own_restartable_decoder) {
            if (state_clear) {
                // The decoder's answers for a whole run of characters, by the
                // kernels of mbstowcs: no other code runs until the slot is
                // loaded again, where the run ends (the terminator, an
                // invalid sequence, the len-th character).
                const Progress<unsigned char> run =
                    decode_run<counting>(out, as_bytes(cursor), left);
                if (!counting) out += run.count;
                cursor = reinterpret_cast<const char *>(run.next);
                left -= run.count;
                if (left == 0) return {len, counting ? entry : cursor};
                if (run.count != 0) continue;
            }
            taken = mbrtowc_step(handle, out, cursor, kLongestSequence, ps);
            state_clear = true;
        } else {
            taken = decode(handle, out, cursor, kLongestSequence, ps);
            state_clear = false;
        }
        if (taken - 1 < kLongestSequence) [[likely]] {  // a character of 1..6 bytes
            cursor += taken;
            if (!counting) ++out;  // the output stays null in count mode
            if (--left != 0) continue;
            return {len, counting ? entry : cursor};
        }
        if (taken == kInvalid) return {kInvalid, counting ? entry : cursor};
        if (taken == 0) {
            if (counting) return {len - left, entry};
            clear_state(ps);
            return {len - left, nullptr};
        }
        if (taken == kIncomplete)
            return {len - left, counting ? entry : cursor + pending_count(ps)};
        // A slot of another module may answer more than a window holds, or
        // an amount that moves the cursor back (added, it wraps): the cursor
        // goes where the answer says, and the next character is read afresh
        // from there.
        cursor = reinterpret_cast<const char *>(reinterpret_cast<uintptr_t>(cursor) + taken);
        if (!counting) ++out;
        if (--left == 0) return {len, counting ? entry : cursor};
    }
}

template <bool counting>
[[gnu::noinline]] Stop wcsrtombs_loop(charmap_handle *handle, char *dst,
                                      const wchar_t *const entry, size_t len,
                                      charmap_mbstate_t *ps) {
    const wchar_t *cursor = entry;
    size_t count = 0;
    // Whether the state is known to be all zero: so it is at entry, and the
    // module's own encoder leaves it so; a slot of another module may not.
    bool state_clear = true;
    for (;;) {
        if (!counting && count == len) return {count, cursor};
        const wchar_t wc = *cursor;
        if (wc == 0) {
            if (!counting) dst[count] = 0;
            clear_state(ps);
            return {count, counting ? entry : nullptr};
        }
        // The slot is loaded afresh for every character.
        const charmap_restartable_encoder_fn encode = handle->methods->restartable_encoder;
        size_t length;
        if (encode == own_restartable_encoder) {
            // The module's own encoder, in place: it clears the state, fails
            // on a negative value, and its bytes go out only when they fit,
            // so they can be written straight to the output. Characters go
            // out this way while the slot, loaded again for every character,
            // still holds it.
            if (!state_clear) {
                clear_state(ps);
                state_clear = true;
            }
            // A whole run of characters, by the kernels of wcstombs: no
            // other code runs until the slot is loaded again, where the run
            // ends (the terminator, a negative value, the room).
            const Progress<wchar_t> run =
                encode_run<counting>(output_at<counting>(reinterpret_cast<unsigned char *>(dst), count),
                                     cursor, counting ? kInvalid : len - count);
            count += run.count;
            cursor = run.next;
            if (run.count == 0) {
                // It took nothing: the value is negative or, in output mode,
                // does not fit.
                if (counting || wc < 0) {
                    eilseq_size();
                    return {kInvalid, counting ? entry : cursor};
                }
                return {count, cursor};
            }
            continue;
        }
        char bytes[kLongestSequence];
        length = encode(handle, bytes, wc, ps);
        state_clear = false;
        if (length == kInvalid) [[unlikely]] return {kInvalid, counting ? entry : cursor};
        if (!counting) {
            // count <= len here, so this test cannot overflow, whatever a
            // slot of another module answers.
            if (length > len - count) return {count, cursor};
            copy_sequence(dst + count, bytes, length);
        }
        count += length;
        ++cursor;
    }
}

}  // namespace

CHARMAP_EXPORT size_t __mbsrtowcs_dense_utf8(charmap_handle *handle, wchar_t *dst,
                                             const char **src, size_t len,
                                             charmap_mbstate_t *ps) {
    const bool counting = dst == nullptr;
    if (counting) len = strlen(*src);  // every character takes a byte at least
    if (len == 0) return 0;
    const Stop stop = counting ? mbsrtowcs_loop<true>(handle, nullptr, *src, len, ps)
                               : mbsrtowcs_loop<false>(handle, dst, *src, len, ps);
    *src = static_cast<const char *>(stop.cursor);
    return stop.result;
}

CHARMAP_EXPORT size_t __wcsrtombs_dense_utf8(charmap_handle *handle, char *dst,
                                             const wchar_t **src, size_t len,
                                             charmap_mbstate_t *ps) {
    clear_state(ps);
    const Stop stop = dst == nullptr ? wcsrtombs_loop<true>(handle, nullptr, *src, len, ps)
                                     : wcsrtombs_loop<false>(handle, dst, *src, len, ps);
    *src = static_cast<const wchar_t *>(stop.cursor);
    return stop.result;
}

namespace {

// A string's columns as the int the caller gets: at most INT_MAX.
inline int columns_answer(uint64_t columns) { return columns > INT_MAX ? INT_MAX : static_cast<int>(columns); }

// The width of each value from pwcs on, in whole blocks where it is aligned
// to its size (measure_width_blocks), one value at a time to the next block
// and through a block the kernels left. The sum saturates at INT_MAX but the
// count goes on: a later width of -1 still answers -1.
int wcswidth_steps(const wchar_t *pwcs, size_t n) {
    const bool aligned = (reinterpret_cast<uintptr_t>(pwcs) & (sizeof *pwcs - 1)) == 0;
    uint64_t columns = 0;
    for (size_t room = n; room != 0;) {
        // One value at a time up to the next block, or through the block
        // the kernels stopped at.
        do {
            const wchar_t wc = *pwcs;
            if (wc == 0) return columns_answer(columns);
            const int width = width_of(wc);
            if (width < 0) return -1;
            columns += static_cast<unsigned>(width);
            ++pwcs;
            if (--room == 0) return columns_answer(columns);
        } while (!aligned || (reinterpret_cast<uintptr_t>(pwcs) & (kBlock - 1)) != 0);
        // The next value is one the steps read, so its block is too.
        const Progress<wchar_t> blocks = measure_width_blocks(pwcs, room);
        columns += blocks.count;
        room -= static_cast<size_t>(blocks.next - pwcs);
        pwcs = blocks.next;
    }
    return columns_answer(columns);
}

}  // namespace

CHARMAP_EXPORT int __wcswidth_dense_utf8(charmap_handle *, const wchar_t *pwcs, size_t n) {
    return pwcs == nullptr ? 0 : wcswidth_steps(pwcs, n);
}
