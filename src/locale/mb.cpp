// The thirteen conversion operations of the module: the UTF-8 sequence tables,
// the decode step and the encoding ladder they share, then the memory decoders,
// the stream decoders, the encoders and the restartable converters.
//
// Bytes are the six-byte UTF-8 of the 31-bit code space. Overlong forms,
// surrogates and values above U+10FFFF decode and encode on purpose: callers
// of this locale rely on every value 0..0x7FFFFFFF round-tripping.

#include "methods.h"

#include <errno.h>
#include <string.h>

#define CHARMAP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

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

// A value of a byte, or a stream's or source's negative end value, is a
// continuation byte when it lies in 0x80..0xBF. The subtraction is unsigned:
// a source may end with any negative value, INT_MIN included.
inline bool is_continuation(int c) {
    return static_cast<uint32_t>(c) - 0x80u <= 0x3Fu;
}

inline uint32_t extend(uint32_t value, unsigned continuation) {
    return (value << 6) | (continuation & 0x3F);
}

inline void set_eilseq() {
    *___errno() = EILSEQ;
}

inline void clear_state(charmap_mbstate_t *ps) {
    memset(ps, 0, sizeof *ps);
}

inline signed char pending_count(const charmap_mbstate_t *ps) {
    return static_cast<signed char>(ps->bytes[CHARMAP_STATE_PENDING_COUNT]);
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

// Writes the shortest form of v (0..0x7FFFFFFF) at out; answers its length.
inline int encode_ladder(int32_t v, unsigned char *out) {
    static constexpr unsigned char lead_marks[kLongestSequence + 1] = {0,    0x00, 0xC0, 0xE0,
                                                                       0xF0, 0xF8, 0xFC};
    const int length = sequence_length(v);
    const uint32_t u = static_cast<uint32_t>(v);
    if (length == 1) {
        out[0] = static_cast<unsigned char>(u);
        return 1;
    }
    for (int k = length - 1; k > 0; --k)
        out[k] = static_cast<unsigned char>(0x80 | ((u >> (6 * (length - 1 - k))) & 0x3F));
    out[0] = static_cast<unsigned char>(lead_marks[length] | (u >> (6 * (length - 1))));
    return length;
}

// Decodes the character at p, whose bytes are bounded only by a terminating
// NUL (which fails the continuation test, so nothing past it is read).
// Answers the sequence length, or 0 when the sequence is invalid; *value holds
// the value gathered so far either way (untouched after an invalid lead).
inline int decode_terminated(const unsigned char *p, uint32_t *value) {
    const unsigned lead = p[0];
    if (lead < 0x80) {
        *value = lead;
        return 1;
    }
    const unsigned r = continuation_count(lead);
    if (r == 0) return 0;
    uint32_t v = lead & masks_tbl[r];
    for (unsigned k = 1; k <= r; ++k) {
        if (!is_continuation(p[k])) {
            *value = v;
            return 0;
        }
        v = extend(v, p[k]);
    }
    *value = v;
    return static_cast<int>(r + 1);
}

inline const unsigned char *as_bytes(const char *s) {
    return reinterpret_cast<const unsigned char *>(s);
}

// mbtowc with an optional output: mblen is this with no output.
int decode_bounded(wchar_t *pwc, const char *s, size_t n) {
    if (s == nullptr) return 0;  // no shift states
    if (n == 0) return -1;
    const unsigned char *p = as_bytes(s);
    const unsigned lead = p[0];
    if (lead < 0x80) {
        if (pwc != nullptr) *pwc = static_cast<wchar_t>(lead);
        return lead != 0;
    }
    const unsigned r = continuation_count(lead);
    if (r == 0) {
        set_eilseq();
        return -1;
    }
    // Too few bytes is no encoding error: the caller may offer more. This
    // comes before any continuation byte is looked at.
    if (n < r + 1) return -1;
    uint32_t v = lead & masks_tbl[r];
    for (unsigned k = 1; k <= r; ++k) {
        if (!is_continuation(p[k])) {
            if (pwc != nullptr) *pwc = static_cast<wchar_t>(v);
            set_eilseq();
            return -1;
        }
        v = extend(v, p[k]);
    }
    if (pwc != nullptr) *pwc = static_cast<wchar_t>(v);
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
    return decode_bounded(pwc, s, n);
}

CHARMAP_EXPORT int __mblen_dense_utf8(charmap_handle *, const char *s, size_t n) {
    return decode_bounded(nullptr, s, n);
}

CHARMAP_EXPORT size_t __mbstowcs_dense_utf8(charmap_handle *, wchar_t *pwcs, const char *s,
                                            size_t n) {
    const unsigned char *p = as_bytes(s);
    size_t count = 0;
    if (pwcs == nullptr) {
        for (;;) {
            if (*p == 0) return count;
            uint32_t value;
            const int length = decode_terminated(p, &value);
            if (length == 0) {
                set_eilseq();
                return kInvalid;
            }
            p += length;
            ++count;
        }
    }
    while (count < n) {
        const unsigned lead = *p;
        if (lead >= 0x80 && continuation_count(lead) == 0) {
            set_eilseq();  // nothing is stored for an invalid lead
            return kInvalid;
        }
        uint32_t value;
        const int length = decode_terminated(p, &value);
        pwcs[count] = static_cast<wchar_t>(value);
        if (length == 0) {
            set_eilseq();  // the element keeps the value gathered so far
            return kInvalid;
        }
        if (lead == 0) return count;  // the terminator is stored, not counted
        p += length;
        ++count;
    }
    return count;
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
            if (!is_continuation(c)) break;
            v = extend(v, static_cast<unsigned>(c));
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
        if (!is_continuation(c)) {
            *pushback = c;
            return -1;
        }
        v = extend(v, static_cast<unsigned>(c));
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

CHARMAP_EXPORT size_t __wcstombs_dense_utf8(charmap_handle *, char *s, const wchar_t *pwcs,
                                            size_t n) {
    size_t count = 0;
    if (s == nullptr) {
        for (;; ++pwcs) {
            const wchar_t wc = *pwcs;
            if (wc < 0) {
                set_eilseq();
                return kInvalid;
            }
            if (wc == 0) return count;
            count += static_cast<size_t>(sequence_length(wc));
        }
    }
    unsigned char *out = reinterpret_cast<unsigned char *>(s);
    for (;; ++pwcs) {
        const wchar_t wc = *pwcs;
        // The sign test comes before the room test for every value.
        if (wc < 0) {
            set_eilseq();
            return kInvalid;
        }
        const size_t length = static_cast<size_t>(sequence_length(wc));
        if (count + length > n) return count;
        encode_ladder(wc, out + count);
        if (wc == 0) return count;  // the terminator is written, not counted
        count += length;
    }
}

CHARMAP_EXPORT int __wctob_dense_utf8(charmap_handle *, charmap_wint_t c) {
    return (static_cast<uint32_t>(c) & 0xFFFFFF80u) == 0 ? c : EOF;
}

// ---- Restartable converters ------------------------------------------------

CHARMAP_EXPORT size_t __mbrtowc_dense_utf8(charmap_handle *, wchar_t *pwc, const char *s, size_t n,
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
        uint32_t v = lead & masks_tbl[r];
        for (unsigned k = 1; k <= r; ++k) {
            if (!is_continuation(buffer[k])) {
                if (pwc != nullptr) *pwc = static_cast<wchar_t>(v);
                goto invalid;
            }
            v = extend(v, buffer[k]);
        }
        if (pwc != nullptr) *pwc = static_cast<wchar_t>(v);
        clear_state(ps);
        return r + 1 - static_cast<size_t>(pending > 0 ? pending : 0);
    }
invalid:
    set_eilseq();
    clear_state(ps);
    return kInvalid;
}

CHARMAP_EXPORT size_t __wcrtomb_dense_utf8(charmap_handle *, char *s, wchar_t wc,
                                           charmap_mbstate_t *ps) {
    clear_state(ps);
    if (s == nullptr) return 0;
    if (wc < 0) {
        set_eilseq();
        return kInvalid;
    }
    return static_cast<size_t>(encode_ladder(wc, reinterpret_cast<unsigned char *>(s)));
}

CHARMAP_EXPORT size_t __mbsrtowcs_dense_utf8(charmap_handle *handle, wchar_t *dst,
                                             const char **src, size_t len,
                                             charmap_mbstate_t *ps) {
    const char *const entry = *src;
    const bool counting = dst == nullptr;
    if (counting) len = strlen(entry);  // every character takes a byte at least
    if (len == 0) return 0;
    const char *cursor = entry;
    wchar_t *out = dst;
    size_t count = 0;
    for (;;) {
        // The slot is loaded afresh for every character.
        const charmap_restartable_decoder_fn decode = handle->methods->restartable_decoder;
        const size_t taken = decode(handle, out, cursor, kLongestSequence, ps);
        if (taken == kInvalid) {
            *src = counting ? entry : cursor;
            return kInvalid;
        }
        if (taken == 0) {
            if (counting) {
                *src = entry;
            } else {
                *src = nullptr;
                clear_state(ps);
            }
            return count;
        }
        if (taken == kIncomplete) {
            *src = counting ? entry : cursor + pending_count(ps);
            return count;
        }
        cursor += taken;
        ++count;
        if (!counting) ++out;
        if (count >= len) {
            *src = counting ? entry : cursor;
            return count;
        }
    }
}

CHARMAP_EXPORT size_t __wcsrtombs_dense_utf8(charmap_handle *handle, char *dst,
                                             const wchar_t **src, size_t len,
                                             charmap_mbstate_t *ps) {
    const wchar_t *const entry = *src;
    const bool counting = dst == nullptr;
    clear_state(ps);
    const wchar_t *cursor = entry;
    size_t count = 0;
    for (;;) {
        if (!counting && count == len) {
            *src = cursor;
            return count;
        }
        const wchar_t wc = *cursor;
        if (wc == 0) {
            if (counting) {
                *src = entry;
            } else {
                dst[count] = 0;
                *src = nullptr;
            }
            clear_state(ps);
            return count;
        }
        char bytes[kLongestSequence];
        const charmap_restartable_encoder_fn encode = handle->methods->restartable_encoder;
        const size_t length = encode(handle, bytes, wc, ps);
        if (length == kInvalid) {
            *src = counting ? entry : cursor;
            return kInvalid;
        }
        if (!counting) {
            if (count + length > len) {
                *src = cursor;
                return count;
            }
            memcpy(dst + count, bytes, length);
        }
        count += length;
        ++cursor;
    }
}
