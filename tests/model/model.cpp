// The reference model: each operation as its step list reads, one step after
// another, with no shared decode or encode helper beyond the two byte rules
// every step list names (the continuation count of a lead, the continuation
// test) and the encoding ladder. Speed is no concern here.

#include "model/model.h"

#include <cerrno>
#include <climits>
#include <cstdio>

namespace charmap::model {
namespace {

// Offsets into a State's bytes: the bytes of a cut sequence are kept from 16 on, and how many
// there are at 24. A sound state holds at most five, so they fill 16 to 20 and stay clear of the
// count.
constexpr int kPendingBytes = 16;
constexpr int kPendingCount = 24;

// Continuation bytes that must follow a lead byte; 0 for an invalid lead.
int continuation_count(unsigned b) {
    if (b >= 0xC0 && b <= 0xDF) return 1;
    if (b >= 0xE0 && b <= 0xEF) return 2;
    if (b >= 0xF0 && b <= 0xF7) return 3;
    if (b >= 0xF8 && b <= 0xFB) return 4;
    if (b >= 0xFC && b <= 0xFD) return 5;
    return 0;
}

// Takes a count of 1 to 5: 1 leaves the lead's low five bits (0x1F), 2 leaves 0x0F, and 5 leaves
// 0x01.
unsigned payload_mask(int count) { return 0x3Fu >> count; }

// Takes an int so that EOF, or another negative answer from a source, fails the test just as a
// wrong byte does.
bool is_continuation(int c) { return c >= 0x80 && c <= 0xBF; }

// Going through unsigned char keeps bytes from 0x80 up from turning negative where char is signed.
unsigned byte_at(const char *s, size_t i) { return static_cast<unsigned char>(s[i]); }

// The ladder: the sequence of v (0..0x7FFFFFFF) into out, its length.
int ladder(int32_t v, unsigned char out[kLongestSequence]) {
    int length;
    unsigned lead;
    const uint32_t u = static_cast<uint32_t>(v);
    // The comparison is signed, so a negative v would end up here as one byte; callers must turn
    // negatives away first.
    if (v < 0x80) {
        out[0] = static_cast<unsigned char>(u);
        return 1;
    } else if (v <= 0x7FF) {
        length = 2;
        lead = 0xC0 | ((u >> 6) & 0x1F);
    } else if (v <= 0xFFFF) {
        length = 3;
        lead = 0xE0 | ((u >> 12) & 0x0F);
    } else if (v <= 0x1FFFFF) {
        length = 4;
        lead = 0xF0 | ((u >> 18) & 0x07);
    } else if (v <= 0x3FFFFFF) {
        length = 5;
        lead = 0xF8 | ((u >> 24) & 0x03);
    } else {
        length = 6;
        lead = 0xFC | ((u >> 30) & 0x01);
    }
    out[0] = static_cast<unsigned char>(lead);
    // Each later byte takes six bits, highest first. For 0xE01 the length is 3 and the lead 0xE0;
    // k = 2 shifts by 6 and gives 0xB8, k = 3 shifts by 0 and gives 0x81.
    for (int k = 2; k <= length; ++k)
        out[k - 1] = static_cast<unsigned char>(0x80 | ((u >> (6 * (length - k))) & 0x3F));
    return length;
}

void clear(State *ps) {
    for (unsigned char &b : ps->bytes) b = 0;
}

// A state with p > 0 pending bytes that the module could have written:
// p <= 5, a lead at byte 16 whose sequence is longer than p, continuation
// bytes after it, and every other byte but the count zero.
bool pending_state_is_sound(const State *ps, int p) {
    if (p > 5) return false;
    const int r = continuation_count(ps->bytes[kPendingBytes]);
    // A sequence with all its bytes would have been decoded rather than kept, so lead 0xC3 with p
    // = 2 is refused.
    if (r == 0 || r + 1 <= p) return false;
    for (int i = 1; i < p; ++i)
        if (!is_continuation(ps->bytes[kPendingBytes + i])) return false;
    for (int i = 0; i < 32; ++i) {
        if (i >= kPendingBytes && i < kPendingBytes + p) continue;
        if (i == kPendingCount) continue;
        if (ps->bytes[i] != 0) return false;
    }
    return true;
}

}  // namespace

// ---- Memory decoders -------------------------------------------------------

int mbtowc(wchar_t *pwc, const char *s, size_t n, int *err) {
    // The null test comes before the length test, so a null s answers 0 even when n is 0.
    if (s == nullptr) return 0;
    if (n == 0) return -1;
    const unsigned b = byte_at(s, 0);
    if (b < 0x80) {
        if (pwc != nullptr) *pwc = static_cast<wchar_t>(b);
        return b == 0 ? 0 : 1;
    }
    const int r = continuation_count(b);
    if (r == 0) {
        *err = EILSEQ;
        return -1;
    }
    // The length is tested before any continuation byte is looked at: E0 41 with n = 2 returns -1
    // and leaves *err alone, although 41 could never continue the sequence.
    if (n < static_cast<size_t>(r) + 1) return -1;
    uint32_t value = b & payload_mask(r);
    // The value is stored after the lead and again after each continuation byte, so a failure
    // leaves what was gathered so far. E0 B8 41 stores 0, then 0x38, and fails with 0x38 in *pwc.
    if (pwc != nullptr) *pwc = static_cast<wchar_t>(value);
    for (int k = 1; k <= r; ++k) {
        const unsigned c = byte_at(s, static_cast<size_t>(k));
        if (!is_continuation(static_cast<int>(c))) {
            *err = EILSEQ;
            return -1;
        }
        value = (value << 6) | (c & 0x3F);
        if (pwc != nullptr) *pwc = static_cast<wchar_t>(value);
    }
    return r + 1;
}

int mblen(const char *s, size_t n, int *err) { return mbtowc(nullptr, s, n, err); }

size_t mbstowcs(wchar_t *pwcs, const char *s, size_t n, int *err) {
    // With no room, nothing is read or stored, so even an invalid string answers 0 here.
    if (pwcs != nullptr && n == 0) return 0;
    size_t count = 0;
    size_t i = 0;
    for (;;) {
        // The source has no length, so its NUL must stop the reading: between characters it is the
        // terminator, and inside a sequence it fails the continuation test before anything after
        // it is read.
        const unsigned b = byte_at(s, i++);
        if (b < 0x80) {
            if (pwcs != nullptr) pwcs[count] = static_cast<wchar_t>(b);
            // The terminator is stored but not counted. An overlong zero, C0 80, takes the other
            // branch instead, so it counts as a character and decoding goes on.
            if (b == 0) return count;
        } else {
            const int r = continuation_count(b);
            if (r == 0) {
                *err = EILSEQ;
                return kInvalid;
            }
            uint32_t value = b & payload_mask(r);
            if (pwcs != nullptr) pwcs[count] = static_cast<wchar_t>(value);
            for (int k = 0; k < r; ++k) {
                const unsigned c = byte_at(s, i++);
                if (!is_continuation(static_cast<int>(c))) {
                    *err = EILSEQ;
                    return kInvalid;
                }
                value = (value << 6) | (c & 0x3F);
                if (pwcs != nullptr) pwcs[count] = static_cast<wchar_t>(value);
            }
        }
        ++count;
        // Once the room is used up the call returns without a terminator and without reading the
        // next byte. Counting never gets here with a limit, as n matters only with an output.
        if (pwcs != nullptr && count >= n) return count;
    }
}

int32_t btowc(int c) { return c >= 0 && c <= 0x7F ? c : -1; }

// ---- Stream decoders -------------------------------------------------------

int32_t fgetwc(Stream *stream, int *err) {
    auto get = [stream]() -> int {
        if (stream->position >= stream->size) return EOF;
        return stream->data[stream->position++];
    };
    // Only the last byte read is given back; earlier bytes of the sequence stay consumed. After E0
    // 41 the position is at 41, while an invalid lead is itself given back. EOF moved nothing, so
    // there is nothing to undo.
    auto fail = [stream, err](int c) -> int32_t {
        if (c != EOF) --stream->position;  // the byte just read goes back
        *err = EILSEQ;
        return -1;
    };
    int c = get();
    // The end of the stream before a character leaves *err alone; the end inside a sequence goes
    // through fail and sets EILSEQ.
    if (c == EOF) return -1;
    if (c < 0x80) return c;
    const int r = continuation_count(static_cast<unsigned>(c));
    if (r == 0) return fail(c);
    uint32_t value = static_cast<unsigned>(c) & payload_mask(r);
    for (int k = 0; k < r; ++k) {
        c = get();
        if (!is_continuation(c)) return fail(c);
        value = (value << 6) | (static_cast<unsigned>(c) & 0x3F);
    }
    return static_cast<int32_t>(value);
}

// Every call is counted, including those after the values run out, which keep answering the end
// value.
int take(ByteSource *source) {
    const size_t i = source->calls++;
    return i < source->count ? source->values[i] : source->end;
}

int mbftowc(char *s, wchar_t *pwc, ByteSource *source, int *pushback) {
    auto next = [source] { return take(source); };
    int c = next();
    // A negative first answer means no character: s, *pwc and *pushback are all left as they were.
    if (c < 0) return 0;
    s[0] = static_cast<char>(c);
    if (c < 0x80) {
        *pwc = c;
        return 1;
    }
    const int r = continuation_count(static_cast<unsigned>(c));
    if (r == 0) {
        *pushback = 0;
        return -1;
    }
    uint32_t value = static_cast<unsigned>(c) & payload_mask(r);
    *pwc = static_cast<wchar_t>(value);
    for (int k = 1; k <= r; ++k) {
        c = next();
        // The byte is stored before it is tested, so s also holds the one that fails and needs
        // room for the whole sequence, up to six bytes. An end value of -1 goes into s as 0xFF,
        // while *pushback gets the full int.
        s[k] = static_cast<char>(c & 0xFF);
        if (!is_continuation(c)) {
            *pushback = c;
            return -1;
        }
        value = (value << 6) | (static_cast<unsigned>(c) & 0x3F);
        *pwc = static_cast<wchar_t>(value);
    }
    return r + 1;
}

// ---- Encoders --------------------------------------------------------------

int wctomb(char *s, wchar_t wc) {
    if (s == nullptr) return 0;
    // Keeps negative values from the ladder, which handles only 0 to 0x7FFFFFFF.
    if (wc < 0) return -1;
    unsigned char bytes[kLongestSequence];
    const int length = ladder(wc, bytes);
    for (int i = 0; i < length; ++i) s[i] = static_cast<char>(bytes[i]);
    return length;
}

size_t wcstombs(char *s, const wchar_t *pwcs, size_t n, int *err) {
    size_t count = 0;
    for (size_t i = 0;; ++i) {
        const wchar_t wc = pwcs[i];
        // The sign test comes before the room test, so a negative value right after a full output
        // still fails the call, and pwcs must be readable one value past those that fit.
        if (wc < 0) {
            *err = EILSEQ;
            return kInvalid;
        }
        unsigned char bytes[kLongestSequence];
        const size_t length = static_cast<size_t>(ladder(wc, bytes));
        if (s == nullptr) {
            if (wc == 0) return count;
            count += length;
            continue;
        }
        // A character is written whole or not at all: with count 2, n 4 and a three-byte
        // character, the answer is 2 and s[2] and s[3] stay untouched. The terminator needs a byte
        // of room too, and is left out when there is none.
        if (count + length > n) return count;
        for (size_t k = 0; k < length; ++k) s[count + k] = static_cast<char>(bytes[k]);
        if (wc == 0) return count;
        count += length;
    }
}

int wctob(int32_t c) { return c >= 0 && c <= 0x7F ? c : -1; }

// ---- Restartable converters ------------------------------------------------

size_t mbrtowc(wchar_t *pwc, const char *s, size_t n, State *ps, int *err) {
    // 1. A null source is the string "" with no output.
    bool output = pwc != nullptr && s != nullptr;
    // The length of 1 makes the NUL itself get read: with nothing pending it resets the state and
    // answers 0, and after pending bytes it is an invalid continuation.
    if (s == nullptr) {
        s = "";
        n = 1;
        output = false;
    }
    auto invalid = [ps, err]() {
        *err = EILSEQ;
        clear(ps);
        return kInvalid;
    };
    // 2. The join: the pending bytes, then the first min(n, 6 - p) new ones.
    // Nothing past a NUL is read: the window goes on as NULs there, which
    // gives the same answer, since a NUL never continues a character.
    const int p = static_cast<signed char>(ps->bytes[kPendingCount]);
    unsigned char buffer[kLongestSequence];
    size_t length = 0;
    const unsigned char *bytes;
    // The count is read as signed, so a count byte of 0x80 or more is negative and is handled like
    // zero, as nothing pending.
    if (p > 0) {
        if (!pending_state_is_sound(ps, p)) return invalid();
        for (int i = 0; i < p; ++i) buffer[length++] = ps->bytes[kPendingBytes + i];
        bool after_nul = false;
        for (size_t i = 0; i < n && length < kLongestSequence; ++i) {
            const unsigned char b = after_nul ? 0 : static_cast<unsigned char>(s[i]);
            buffer[length++] = b;
            if (b == 0) after_nul = true;
        }
        bytes = buffer;
    } else {
        bytes = reinterpret_cast<const unsigned char *>(s);
        length = n;
    }
    // 3. Nothing to read.
    if (length == 0) return kIncomplete;
    // 4. A single byte.
    const unsigned b = bytes[0];
    // A sound pending state starts with a lead, so this byte can only be a new one, and the answer
    // needs no correction for pending bytes.
    if (b < 0x80) {
        clear(ps);
        if (output) *pwc = static_cast<wchar_t>(b);
        return b == 0 ? 0 : 1;
    }
    // 5. The lead.
    const int r = continuation_count(b);
    if (r == 0) return invalid();
    // 6. Incomplete: test what is there, then keep the new bytes.
    if (length < static_cast<size_t>(r) + 1) {
        // Unlike mbtowc, a short input is checked at once: E0 41 fails here instead of waiting for
        // a third byte.
        for (size_t i = 1; i < length; ++i)
            if (!is_continuation(bytes[i])) return invalid();
        int kept = p;
        if (p <= 0) {  // nothing pending: whatever the state held goes
            clear(ps);
            kept = 0;
        }
        // Here the kept and new bytes together are fewer than the sequence needs, so at most five,
        // and the writes end before the count. With E0 pending, a new B8 goes to byte 17 and the
        // count becomes 2.
        for (size_t i = 0; i < n; ++i)
            ps->bytes[kPendingBytes + kept + static_cast<int>(i)] = static_cast<unsigned char>(s[i]);
        ps->bytes[kPendingCount] = static_cast<unsigned char>(kept + static_cast<int>(n));
        return kIncomplete;
    }
    // 7. Complete.
    uint32_t value = b & payload_mask(r);
    if (output) *pwc = static_cast<wchar_t>(value);
    for (int k = 1; k <= r; ++k) {
        if (!is_continuation(bytes[k])) return invalid();
        value = (value << 6) | (bytes[k] & 0x3Fu);
        if (output) *pwc = static_cast<wchar_t>(value);
    }
    clear(ps);
    // Only the newly read bytes are reported: with E0 B8 pending, 81 completes the character and
    // answers 3 - 2 = 1. An overlong zero answers its length, so 0 means a real NUL byte.
    return static_cast<size_t>(r + 1 - (p > 0 ? p : 0));
}

size_t wcrtomb(char *s, wchar_t wc, State *ps, int *err) {
    // The reset comes first, so it holds for a null s and for a negative value as well.
    clear(ps);
    if (s == nullptr) return 0;
    if (wc < 0) {
        *err = EILSEQ;
        return kInvalid;
    }
    unsigned char bytes[kLongestSequence];
    const int length = ladder(wc, bytes);
    for (int i = 0; i < length; ++i) s[i] = static_cast<char>(bytes[i]);
    return static_cast<size_t>(length);
}

size_t mbsrtowcs(wchar_t *dst, const char **src, size_t len, State *ps, int *err) {
    const char *const entry = *src;
    const bool counting = dst == nullptr;
    // The number of bytes before the NUL serves as the limit when counting; it is high enough
    // because each character takes at least one byte from the string.
    if (counting) {
        len = 0;
        while (entry[len] != 0) ++len;
    }
    // Returns before ps or *src is touched, so pending bytes stay pending, and *src does not
    // become null even for an empty string being counted.
    if (len == 0) return 0;
    size_t count = 0;
    wchar_t *out = dst;
    for (;;) {
        // Six bytes cover the longest sequence, and mbrtowc uses nothing after a NUL, so the fixed
        // window is fine near the end of the string. It also stores the terminator through out.
        const size_t answer = mbrtowc(out, *src, kLongestSequence, ps, err);
        // With an output, *src stays at the character that failed and the elements before it
        // remain stored.
        if (answer == kInvalid) {
            if (counting) *src = entry;
            return kInvalid;
        }
        if (answer == 0) {
            if (counting) {
                *src = entry;
            } else {
                *src = nullptr;
                clear(ps);
            }
            return count;
        }
        if (answer == kIncomplete) {
            if (counting)
                *src = entry;
            else
                *src += static_cast<signed char>(ps->bytes[kPendingCount]);
            return count;
        }
        *src += answer;
        ++count;
        if (!counting) ++out;
        // A full output gets no terminator, and *src is left at the next character: "abc" with len
        // 2 answers 2 with *src at the c.
        if (count >= len) {
            if (counting) *src = entry;
            return count;
        }
    }
}

size_t wcsrtombs(char *dst, const wchar_t **src, size_t len, State *ps, int *err) {
    const wchar_t *const entry = *src;
    const bool counting = dst == nullptr;
    clear(ps);
    size_t count = 0;
    for (;;) {
        // Unlike wcstombs, this returns before looking at the next value, so a negative one just
        // past the room goes unnoticed and the array need not extend that far.
        if (!counting && count == len) return count;
        const wchar_t wc = **src;
        if (wc == 0) {
            if (counting) {
                *src = entry;
            } else {
                // There is room for this byte, since a full output has already returned above.
                dst[count] = 0;
                *src = nullptr;
            }
            clear(ps);
            return count;
        }
        // Encoding goes to a local buffer first, so a character that does not fit leaves dst
        // unchanged and *src pointing at it, ready for a further call.
        char bytes[kLongestSequence];
        const size_t length = wcrtomb(bytes, wc, ps, err);
        if (length == kInvalid) {
            if (counting) *src = entry;
            return kInvalid;
        }
        if (!counting) {
            if (count + length > len) return count;
            for (size_t k = 0; k < length; ++k) dst[count + k] = bytes[k];
        }
        count += length;
        ++*src;
    }
}

// ---- Width -----------------------------------------------------------------

namespace {

// Zero would reach bmp_width from here, so both callers deal with it themselves beforehand. Above
// 0xFFFF the callback is not asked: 0x10000 is -1 and 0xE00000 is 1.
int width_of(wchar_t wc, BmpWidth bmp_width) {
    if (wc < 0) return -1;
    if (wc > 0xFFFF) {
        if (wc >= 0xE00000 && wc <= 0xFFFFFF) return 1;
        if (wc >= 0x60000000) return 1;  // up to 0x7FFFFFFF, the largest wchar_t
        return -1;
    }
    return bmp_width(wc);
}

}  // namespace

int wcwidth(wchar_t wc, BmpWidth bmp_width) {
    if (wc == 0) return 0;
    return width_of(wc, bmp_width);
}

int wcswidth(const wchar_t *pwcs, size_t n, BmpWidth bmp_width) {
    if (pwcs == nullptr) return 0;
    int sum = 0;
    for (size_t i = 0; i < n; ++i) {
        // A zero ends the string early, and the index is tested before the read, so an array of n
        // values needs no terminator.
        if (pwcs[i] == 0) return sum;
        const int width = width_of(pwcs[i], bmp_width);
        // One value without a width discards the sum, but only if it comes before the first zero
        // and within n.
        if (width == -1) return -1;
        // The room left is compared before adding, because signed overflow is undefined: with sum
        // at INT_MAX - 1 and width 2, 2 > 1 gives INT_MAX.
        sum = width > INT_MAX - sum ? INT_MAX : sum + width;  // saturates
    }
    return sum;
}

}  // namespace charmap::model
