// The thirteen conversion operations of the module: the UTF-8 sequence tables,
// the decode step and the encoding ladder that every converter uses, then the
// memory decoders, the stream decoders, the encoders and the restartable
// converters. The string converters' fast paths live in blocks.h.
//
// Bytes are the six-byte UTF-8 of the 31-bit code space. Overlong forms,
// surrogates and values above U+10FFFF decode and encode on purpose: callers
// of this locale rely on every value 0..0x7FFFFFFF round-tripping.

#include "blocks.h"
#include "export.h"
#include "methods.h"

#include <errno.h>
#include <string.h>

// Keeps a function's parameters as they are declared (no clone that drops
// one), so that a jump to it hands on the caller's argument registers.
#if defined(__clang__)
#define CHARMAP_KEEP_PARAMETERS __attribute__((noinline))
#else
#define CHARMAP_KEEP_PARAMETERS __attribute__((noipa))
#endif

namespace {

using namespace charmap::blocks;

constexpr int kLongestSequence = 6;

// Continuation count of each lead byte; 0 marks an invalid lead (and the
// ASCII bytes, which are never looked up).
constexpr signed char remaining_bytes_tbl[256] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x00..0x0F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x10..0x1F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x20..0x2F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x30..0x3F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x40..0x4F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x50..0x5F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x60..0x6F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x70..0x7F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x80..0x8F continuation
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x90..0x9F continuation
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0xA0..0xAF continuation
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0xB0..0xBF continuation
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0xC0..0xCF (0xC0, 0xC1 too)
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0xD0..0xDF
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  // 0xE0..0xEF
    3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 0, 0,  // 0xF0..0xFF
};

// Payload bits of a lead byte, by continuation count.
constexpr unsigned char masks_tbl[kLongestSequence] = {0x00, 0x1F, 0x0F, 0x07, 0x03, 0x01};

static_assert(remaining_bytes_tbl[0xBF] == 0 && remaining_bytes_tbl[0xC0] == 1);
static_assert(remaining_bytes_tbl[0xDF] == 1 && remaining_bytes_tbl[0xE0] == 2);
static_assert(remaining_bytes_tbl[0xEF] == 2 && remaining_bytes_tbl[0xF0] == 3);
static_assert(remaining_bytes_tbl[0xF7] == 3 && remaining_bytes_tbl[0xF8] == 4);
static_assert(remaining_bytes_tbl[0xFB] == 4 && remaining_bytes_tbl[0xFC] == 5);
static_assert(remaining_bytes_tbl[0xFD] == 5 && remaining_bytes_tbl[0xFE] == 0);
static_assert(remaining_bytes_tbl[0xFF] == 0);
static_assert(masks_tbl[1] == (0x3F >> 1) && masks_tbl[5] == (0x3F >> 5));

constexpr size_t kInvalid = static_cast<size_t>(-1);
constexpr size_t kIncomplete = static_cast<size_t>(-2);

inline unsigned continuation_count(unsigned lead) {
    return static_cast<unsigned>(remaining_bytes_tbl[lead]);
}

// The payload of a continuation byte (0x80..0xBF), 0..0x3F; anything else,
// another byte or a stream's or source's negative end value (INT_MIN
// included), gives more than 0x3F.
inline uint32_t continuation_bits(int c) {
    return static_cast<uint32_t>(c) ^ 0x80u;
}

inline bool is_continuation(int c) {
    return continuation_bits(c) <= 0x3F;
}

inline uint32_t extend(uint32_t value, uint32_t bits) {
    return (value << 6) | bits;
}

// A lead byte of a three-byte sequence, 0xE0..0xEF: Thai's, and the rest of
// U+0800..U+FFFF.
inline bool is_three_byte_lead(unsigned lead) {
    return (lead & 0xF0) == 0xE0;
}

// The decode step for the character whose lead byte, p[0], announces r
// continuation bytes (1..5): the lead's payload, extended by each
// continuation byte in order. It stops at the first byte that is no
// continuation byte and reads nothing after it, so in a terminated string the
// NUL ends it. *value receives the value, whole or as gathered before the
// failing byte (what a decoder leaves in the caller's output when it fails);
// the answer says whether all r bytes passed.
[[gnu::always_inline]] inline bool decode_step(const unsigned char *p, unsigned r,
                                               uint32_t *value) {
    uint32_t v = p[0] & masks_tbl[r];
    // Byte k is taken when the sequence has it: no loop, so each test is a
    // branch of its own that the predictor learns.
    auto take = [p, &v](unsigned k) {
        const uint32_t bits = continuation_bits(p[k]);
        if (bits > 0x3F) return false;
        v = extend(v, bits);
        return true;
    };
    const bool complete = take(1) && (r < 2 || take(2)) && (r < 3 || take(3)) &&
                          (r < 4 || take(4)) && (r < 5 || take(5));
    *value = v;
    return complete;
}

inline void set_eilseq() {
    *___errno() = EILSEQ;
}

inline void clear_state(charmap_mbstate_t *ps) {
    memset(ps, 0, sizeof *ps);  // two stores: the compiler inlines a fixed-size clear
}

inline signed char pending_count(const charmap_mbstate_t *ps) {
    return static_cast<signed char>(ps->bytes[CHARMAP_STATE_PENDING_COUNT]);
}

// The failure exits that set EILSEQ, out of line so that the paths that
// succeed need no stack frame for the call to ___errno.
[[gnu::cold, gnu::noinline]] int eilseq_int() {
    set_eilseq();
    return -1;
}

[[gnu::cold, gnu::noinline]] size_t eilseq_size() {
    set_eilseq();
    return kInvalid;
}

[[gnu::cold, gnu::noinline]] size_t eilseq_clearing(charmap_mbstate_t *ps) {
    set_eilseq();
    clear_state(ps);
    return kInvalid;
}

// Sequence length of a value 0..0x7FFFFFFF, by the ladder's thresholds.
inline int sequence_length(int32_t v) {
    if (v < 0x80) return 1;
    if (v <= 0x7FF) return 2;
    if (v <= 0xFFFF) return 3;
    if (v <= 0x1FFFFF) return 4;
    if (v <= 0x3FFFFFF) return 5;
    return 6;
}

inline unsigned char continuation_of(uint32_t u, unsigned group) {
    return static_cast<unsigned char>(0x80 | ((u >> (6 * group)) & 0x3F));
}

// Writes the shortest form of v (0..0x7FFFFFFF) at out; answers its length.
// One straight run of stores per rung. The rungs hold disjoint ranges, so the
// third, Thai's, is tried first: one unsigned comparison takes 0x800..0xFFFF,
// and the rungs after it need not test for it again.
[[gnu::always_inline]] inline int encode_ladder(int32_t v, unsigned char *out) {
    const uint32_t u = static_cast<uint32_t>(v);
    if (is_three_byte_value(u)) {
        put_three_byte(out, u);
        return 3;
    }
    if (v < 0x80) {
        out[0] = static_cast<unsigned char>(u);
        return 1;
    }
    if (v <= 0x7FF) {
        out[0] = static_cast<unsigned char>(0xC0 | (u >> 6));
        out[1] = continuation_of(u, 0);
        return 2;
    }
    if (v <= 0x1FFFFF) {
        out[0] = static_cast<unsigned char>(0xF0 | (u >> 18));
        out[1] = continuation_of(u, 2);
        out[2] = continuation_of(u, 1);
        out[3] = continuation_of(u, 0);
        return 4;
    }
    if (v <= 0x3FFFFFF) {
        out[0] = static_cast<unsigned char>(0xF8 | (u >> 24));
        out[1] = continuation_of(u, 3);
        out[2] = continuation_of(u, 2);
        out[3] = continuation_of(u, 1);
        out[4] = continuation_of(u, 0);
        return 5;
    }
    out[0] = static_cast<unsigned char>(0xFC | (u >> 30));
    out[1] = continuation_of(u, 4);
    out[2] = continuation_of(u, 3);
    out[3] = continuation_of(u, 2);
    out[4] = continuation_of(u, 1);
    out[5] = continuation_of(u, 0);
    return 6;
}

inline const unsigned char *as_bytes(const char *s) {
    return reinterpret_cast<const unsigned char *>(s);
}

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

// mbtowc with an optional output: mblen is this with no output.
[[gnu::always_inline]] inline int mbtowc_step(wchar_t *pwc, const char *s, size_t n) {
    if (s == nullptr) return 0;  // no shift states
    if (n == 0) return -1;
    const unsigned char *p = as_bytes(s);
    const unsigned lead = p[0];
    if (lead < 0x80) {
        if (pwc != nullptr) *pwc = static_cast<wchar_t>(lead);
        return lead != 0;
    }
    const unsigned r = continuation_count(lead);
    if (r == 0) return eilseq_int();
    // Too few bytes is no encoding error: the caller may offer more. This
    // comes before any continuation byte is looked at.
    if (n < r + 1) return -1;
    uint32_t v;
    const bool complete = decode_step(p, r, &v);
    if (pwc != nullptr) *pwc = static_cast<wchar_t>(v);
    if (!complete) return eilseq_int();
    return static_cast<int>(r + 1);
}

// True when a state with `count` > 0 pending bytes is one this module could
// have written: a lead byte whose sequence is longer than the pending bytes,
// continuation bytes after it, and zero everywhere else.
bool is_pending_state_sound(const charmap_mbstate_t *ps, int count) {
    if (count >= kLongestSequence) return false;
    const unsigned char *pending = ps->bytes + CHARMAP_STATE_PENDING_BYTES;
    if (continuation_count(pending[0]) + 1 <= static_cast<unsigned>(count)) return false;
    for (int k = 1; k < count; ++k)
        if (!is_continuation(pending[k])) return false;
    for (int i = 0; i < 32; ++i) {
        const bool is_pending = i >= CHARMAP_STATE_PENDING_BYTES &&
                                i < CHARMAP_STATE_PENDING_BYTES + count;
        if (!is_pending && i != CHARMAP_STATE_PENDING_COUNT && ps->bytes[i] != 0) return false;
    }
    return true;
}

}  // namespace

// ---- Memory decoders -------------------------------------------------------

CHARMAP_EXPORT int __mbtowc_dense_utf8(charmap_handle *, wchar_t *pwc, const char *s, size_t n) {
    return mbtowc_step(pwc, s, n);
}

CHARMAP_EXPORT int __mblen_dense_utf8(charmap_handle *, const char *s, size_t n) {
    return mbtowc_step(nullptr, s, n);
}

namespace {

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

// The module's own decoder's answer for a whole character at p with nothing
// pending, by the decode step a byte at a time: its length and, in *value,
// its value. 0 for the terminator and for an invalid sequence, which the full
// path then answers, reading the same bytes again.
[[gnu::always_inline]] inline unsigned stepped_character(const unsigned char *p,
                                                         uint32_t *value) {
    const unsigned lead = p[0];
    if (lead < 0x80) {
        *value = lead;
        return lead != 0;
    }
    const unsigned r = continuation_count(lead);
    if (r == 0 || !decode_step(p, r, value)) return 0;
    return r + 1;
}

// How far a run of characters went: how many it converted, and where the
// next one starts.
template <typename Element>
struct Progress {
    size_t count;
    const Element *next;
};

// Converts the characters from p on into pwcs (counting: counts them), at
// most n, up to the first that is no well-formed character: the NUL, or an
// invalid or cut sequence, which the caller takes with the decode step. Each
// character starts with a look at the word at p when it lies in p's block:
// the byte at p is one the steps read, since there is room for another
// character, so its block may be read. mbstowcs and, with the module's own
// decoder in the slot, mbsrtowcs run it.
template <bool counting>
[[gnu::always_inline]] inline Progress<unsigned char> decode_run(wchar_t *pwcs,
                                                                 const unsigned char *p, size_t n) {
    size_t count = 0;
    while (count < n) {
        unsigned length;
        uint32_t v;
        if (word_fits_block(p)) {
            const uint32_t w = load_in_block<uint32_t>(p);
            if (starts_ascii(w)) {
                if ((w & 0x7F) == 0) break;  // the NUL
                // Two ASCII bytes in a row start a run, which goes a block
                // at a time; a single one (a space between words) is stored
                // here.
                if ((w & 0x8000) == 0) {
                    const size_t run = ascii_run<counting>(output_at<counting>(pwcs, count), p, n - count);
                    p += run;
                    count += run;
                    continue;
                }
                v = w & 0x7F;
                length = 1;
            } else if (starts_three_byte(w)) {
                // A run of them, a Thai word, goes a block at a time while
                // the room lasts; the last few go one by one.
                const size_t run = three_byte_run<counting>(output_at<counting>(pwcs, count), p, n - count);
                if (run != 0) {
                    p += 3 * run;
                    count += run;
                    continue;
                }
                v = three_byte_value(w);
                length = 3;
            } else if ((length = decode_two_or_four(w, &v)) == 0 &&
                       (length = stepped_character(p, &v)) == 0) {
                break;  // invalid
            }
        } else if ((length = stepped_character(p, &v)) == 0) {
            break;  // the block's last three bytes hold the NUL, or an invalid sequence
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

CHARMAP_EXPORT charmap_wint_t __btowc_dense_utf8(charmap_handle *, int c) {
    return (c & ~0x7F) == 0 ? c : CHARMAP_WEOF;
}

// ---- Stream decoders -------------------------------------------------------

CHARMAP_EXPORT charmap_wint_t __fgetwc_dense_utf8(charmap_handle *, FILE *stream) {
    int c = _getc_unlocked(stream);
    if (c == EOF) return CHARMAP_WEOF;
    if (c < 0x80) return c;
    const unsigned r = continuation_count(static_cast<unsigned>(c));
    if (r != 0) {
        uint32_t v = static_cast<unsigned>(c) & masks_tbl[r];
        unsigned k = 0;
        for (; k < r; ++k) {
            c = _getc_unlocked(stream);
            const uint32_t bits = continuation_bits(c);
            if (bits > 0x3F) break;
            v = extend(v, bits);
        }
        if (k == r) return static_cast<charmap_wint_t>(v);
    }
    // The offending byte goes back (an EOF pushes nothing); bytes accepted
    // before it stay consumed.
    _ungetc_unlocked(c, stream);
    set_eilseq();
    return CHARMAP_WEOF;
}

CHARMAP_EXPORT int __mbftowc_dense_utf8(charmap_handle *, char *s, wchar_t *pwc,
                                        int (*next_byte)(void), int *pushback) {
    int c = next_byte();
    if (c < 0) return 0;
    s[0] = static_cast<char>(c);
    if (c < 0x80) {
        *pwc = c;
        return 1;
    }
    const unsigned r = continuation_count(static_cast<unsigned>(c) & 0xFF);
    if (r == 0) {
        *pushback = 0;
        return -1;
    }
    uint32_t v = static_cast<unsigned>(c) & masks_tbl[r];
    *pwc = static_cast<wchar_t>(v);
    for (unsigned k = 1; k <= r; ++k) {
        c = next_byte();
        s[k] = static_cast<char>(c & 0xFF);  // the end value -1 lands as 0xFF
        const uint32_t bits = continuation_bits(c);
        if (bits > 0x3F) {
            *pushback = c;
            return -1;
        }
        v = extend(v, bits);
        *pwc = static_cast<wchar_t>(v);
    }
    return static_cast<int>(r + 1);
}

// ---- Encoders --------------------------------------------------------------

CHARMAP_EXPORT int __wctomb_dense_utf8(charmap_handle *, char *s, wchar_t wc) {
    if (s == nullptr) return 0;  // no shift states
    if (wc < 0) return -1;       // unencodable; errno stays as it is here
    return encode_ladder(wc, reinterpret_cast<unsigned char *>(s));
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
    while (count < n) {
        const wchar_t wc = *pwcs;
        if (wc <= 0) break;
        const size_t length = static_cast<size_t>(sequence_length(wc));
        if (length > n - count) break;
        if (length == 3) {
            // A run of them (a Thai word), bounded once by the room.
            const size_t run = three_byte_values_run<counting>(output_at<counting>(out, count), pwcs, n - count);
            count += 3 * run;
            pwcs += run;
            continue;
        }
        // Two ASCII values in a row start a run, which goes a block at a
        // time. The second is read only after the first proved no
        // terminator and left room for another byte: the next value the
        // steps read.
        if (in_ascii_run(wc) && length < n - count && in_ascii_run(pwcs[1]) &&
            (reinterpret_cast<uintptr_t>(pwcs) & (sizeof *pwcs - 1)) == 0) {
            const size_t run = wide_ascii_run<counting>(output_at<counting>(out, count), pwcs, n - count);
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

CHARMAP_EXPORT int __wctob_dense_utf8(charmap_handle *, charmap_wint_t c) {
    return (static_cast<uint32_t>(c) & 0xFFFFFF80u) == 0 ? c : EOF;
}

// ---- Restartable converters ------------------------------------------------

namespace {

// mbrtowc in full: a null s, bytes pending in the state, n = 0, an invalid
// lead and a cut character all come here. It takes the operation's own
// parameters, so that reaching it is a jump.
CHARMAP_KEEP_PARAMETERS size_t mbrtowc_full(charmap_handle *, wchar_t *pwc, const char *s, size_t n,
                                             charmap_mbstate_t *ps) {
    if (s == nullptr) {  // stands for "" with no output
        s = "";
        n = 1;
        pwc = nullptr;
    }
    const int pending = pending_count(ps);
    unsigned char joined[kLongestSequence];
    const unsigned char *buffer = as_bytes(s);
    size_t available = n;
    if (pending > 0) {
        if (!is_pending_state_sound(ps, pending)) goto invalid;
        const size_t held = static_cast<size_t>(pending);
        memcpy(joined, ps->bytes + CHARMAP_STATE_PENDING_BYTES, held);
        const size_t room = kLongestSequence - held;
        const size_t wanted = n < room ? n : room;
        // The copy stops at a NUL byte and the rest of the window reads as
        // NUL: a NUL never continues a character and no byte after a failing
        // one is looked at, so the answer and the stores are those of the
        // full window, yet a string converter's first window stays inside
        // its string. The window keeps its full length, which decides
        // between a cut character and a complete one.
        size_t k = 0;
        for (; k < wanted && s[k] != 0; ++k) joined[held + k] = static_cast<unsigned char>(s[k]);
        memset(joined + held + k, 0, wanted - k);
        available = held + wanted;
        buffer = joined;
    }
    {
        if (available == 0) return kIncomplete;
        const unsigned lead = buffer[0];
        if (lead < 0x80) {
            clear_state(ps);
            if (pwc != nullptr) *pwc = static_cast<wchar_t>(lead);
            return lead != 0;
        }
        const unsigned r = continuation_count(lead);
        if (r == 0) goto invalid;
        if (available < r + 1) {
            for (size_t k = 1; k < available; ++k)
                if (!is_continuation(buffer[k])) goto invalid;
            // All n new bytes are kept. A state whose count is 0 or below
            // holds nothing pending; whatever else it holds is cleared
            // before the bytes go in.
            const size_t start = pending > 0 ? static_cast<size_t>(pending) : 0;
            if (pending <= 0) clear_state(ps);
            memcpy(ps->bytes + CHARMAP_STATE_PENDING_BYTES + start, s, n);
            ps->bytes[CHARMAP_STATE_PENDING_COUNT] = static_cast<unsigned char>(start + n);
            return kIncomplete;
        }
        uint32_t v;
        const bool complete = decode_step(buffer, r, &v);
        if (pwc != nullptr) *pwc = static_cast<wchar_t>(v);  // the partial value on failure
        if (!complete) goto invalid;
        clear_state(ps);
        return r + 1 - static_cast<size_t>(pending > 0 ? pending : 0);
    }
invalid:
    return eilseq_clearing(ps);
}



// The character converters' bodies. The decoder's is inlined into mbsrtowcs
// too, which runs it in place when the slot holds the operation itself: the
// same bytes are read, the same stores made and the same answer given as by
// the call. (wcsrtombs does the encoder's work straight into its output.)
[[gnu::always_inline]] inline size_t mbrtowc_step(charmap_handle *handle, wchar_t *pwc,
                                                  const char *s, size_t n,
                                                  charmap_mbstate_t *ps) {
    // Nothing pending and a whole character, or its invalid tail, at s: the
    // bytes are read in place. Everything else takes the full path.
    if (s != nullptr && n != 0 && pending_count(ps) <= 0) {
        const unsigned char *p = as_bytes(s);
        const unsigned lead = p[0];
        if (lead < 0x80) {
            clear_state(ps);
            if (pwc != nullptr) *pwc = static_cast<wchar_t>(lead);
            return lead != 0;
        }
        // Each lead's class has its own copy of the step, with its count
        // fixed: Thai, like every character of U+0800..U+FFFF, takes three
        // bytes, so their class is tried first.
        auto whole = [&](unsigned r) -> size_t {
            uint32_t v;
            const bool complete = decode_step(p, r, &v);
            if (pwc != nullptr) *pwc = static_cast<wchar_t>(v);  // the partial value on failure
            if (!complete) return eilseq_clearing(ps);
            clear_state(ps);
            return r + 1;
        };
        if (is_three_byte_lead(lead) && n > 2) return whole(2);
        const unsigned r = continuation_count(lead);
        if (r == 1 && n > 1) return whole(1);
        if (r != 0 && n > r) return whole(r);
    }
    return mbrtowc_full(handle, pwc, s, n, ps);
}

[[gnu::always_inline]] inline size_t wcrtomb_step(char *s, wchar_t wc, charmap_mbstate_t *ps) {
    clear_state(ps);
    if (s == nullptr) return 0;
    // ASCII first, in one unsigned comparison that no negative value passes.
    if (static_cast<uint32_t>(wc) < 0x80) {
        *s = static_cast<char>(wc);
        return 1;
    }
    if (wc < 0) return eilseq_size();
    return static_cast<size_t>(encode_ladder(wc, reinterpret_cast<unsigned char *>(s)));
}

}  // namespace

CHARMAP_EXPORT size_t __mbrtowc_dense_utf8(charmap_handle *handle, wchar_t *pwc, const char *s,
                                           size_t n, charmap_mbstate_t *ps) {
    return mbrtowc_step(handle, pwc, s, n, ps);
}

CHARMAP_EXPORT size_t __wcrtomb_dense_utf8(charmap_handle *, char *s, wchar_t wc,
                                           charmap_mbstate_t *ps) {
    return wcrtomb_step(s, wc, ps);
}

// The module's own converters under names that no other object can
// interpose: a slot holding one of these addresses holds this module's code.
extern "C" size_t own_restartable_decoder(charmap_handle *, wchar_t *, const char *, size_t,
                                          charmap_mbstate_t *)
    __attribute__((alias("__mbrtowc_dense_utf8"), visibility("hidden")));
extern "C" size_t own_restartable_encoder(charmap_handle *, char *, wchar_t, charmap_mbstate_t *)
    __attribute__((alias("__wcrtomb_dense_utf8"), visibility("hidden")));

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
