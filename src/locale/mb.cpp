// The thirteen conversion operations of the module: the UTF-8 sequence tables,
// the decode step and the encoding ladder they share, then the memory decoders,
// the stream decoders, the encoders and the restartable converters.
//
// Bytes are the six-byte UTF-8 of the 31-bit code space. Overlong forms,
// surrogates and values above U+10FFFF decode and encode on purpose: callers
// of this locale rely on every value 0..0x7FFFFFFF round-tripping.

#include "methods.h"

#include <emmintrin.h>
#include <errno.h>
#include <string.h>

#define CHARMAP_EXPORT extern "C" __attribute__((visibility("default")))

// Keeps a function's parameters as they are declared (no clone that drops
// one), so that a jump to it hands on the caller's argument registers.
#if defined(__clang__)
#define CHARMAP_KEEP_PARAMETERS __attribute__((noinline))
#else
#define CHARMAP_KEEP_PARAMETERS __attribute__((noipa))
#endif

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
static_assert(remaining_bytes_tbl[0xE0] == 2 && remaining_bytes_tbl[0xEF] == 2 &&
              remaining_bytes_tbl[0xDF] == 1 && remaining_bytes_tbl[0xF0] == 3);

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

// Gathers the r continuation bytes (1..5) after the lead at p[0] onto *value,
// which holds the lead's payload. Stops at the first byte that is no
// continuation byte and reads nothing after it: in a terminated string the
// NUL ends the walk. The value is built in a register and *value receives it
// once, complete or as gathered before the failing byte.
[[gnu::always_inline]] inline bool gather(const unsigned char *p, unsigned r, uint32_t *value) {
    uint32_t v = *value;
    // Byte k is taken when the sequence has it: no loop, so each test is a
    // branch of its own that the predictor learns.
    auto take = [p, &v](unsigned k) {
        const uint32_t bits = p[k] ^ 0x80u;  // a continuation byte's payload
        if (bits > 0x3F) return false;
        v = (v << 6) | bits;
        return true;
    };
    const bool complete = take(1) && (r < 2 || take(2)) && (r < 3 || take(3)) &&
                          (r < 4 || take(4)) && (r < 5 || take(5));
    *value = v;
    return complete;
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

// The three bytes of a value 0x800..0xFFFF: Thai, and the rest of the BMP.
inline void put_three(unsigned char *out, uint32_t u) {
    out[0] = static_cast<unsigned char>(0xE0 | (u >> 12));
    out[1] = continuation_of(u, 1);
    out[2] = continuation_of(u, 0);
}

// Writes the shortest form of v (0..0x7FFFFFFF) at out; answers its length.
// One straight run of stores per rung.
[[gnu::always_inline]] inline int encode_ladder(int32_t v, unsigned char *out) {
    const uint32_t u = static_cast<uint32_t>(v);
    // The rungs hold disjoint ranges, so the third, Thai's, may be tried
    // first: one unsigned comparison takes 0x800..0xFFFF.
    if (u - 0x800 < 0xF800) {
        put_three(out, u);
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
    if (v <= 0xFFFF) {
        put_three(out, u);
        return 3;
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

constexpr size_t kBlock = 16;
// How far ahead of a character the string decoder makes sure of the NUL.
constexpr size_t kKnownAhead = 8 * kBlock;
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "bytes are read as little-endian words");

// The 16-byte aligned block that holds the byte at p. An aligned block never
// crosses a page boundary, so it is readable whenever that byte is, even
// where it runs on past the end of the caller's string; callers use only the
// bytes before the terminator they find in it. This is the one place where
// the module reads memory beyond what it was given, so the sanitizers, which
// would rightly flag such a read anywhere else, skip this function.
__attribute__((no_sanitize("address", "thread"))) inline __m128i aligned_block(const void *p) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(p) & ~uintptr_t{kBlock - 1};
    return _mm_load_si128(reinterpret_cast<const __m128i *>(at));
}

// Which elements of a block end a run, one bit per element: a NUL byte; a
// NUL or a byte of 0x80 and up; a wide value outside 1..0x7F.
inline unsigned nul_ends(__m128i block) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_setzero_si128())));
}

inline unsigned non_ascii_ends(__m128i block) {
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(block, _mm_cmpeq_epi8(block, _mm_setzero_si128()))));
}

inline unsigned wide_non_ascii_ends(__m128i block) {
    const __m128i in_run = _mm_and_si128(_mm_cmpgt_epi32(block, _mm_setzero_si128()),
                                         _mm_cmplt_epi32(block, _mm_set1_epi32(0x80)));
    return ~static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(in_run))) & 0xF;
}

// How many elements from p on the run takes before its end, counting at most
// limit. A block in which the run does not end holds no terminator, so the
// string goes on into the next block, which is therefore readable. The
// elements of a wide string are aligned to their size.
template <typename Element>
inline size_t run_length(const Element *p, size_t limit, unsigned (*ends_in)(__m128i)) {
    constexpr size_t kPerBlock = kBlock / sizeof(Element);
    const size_t skip = (reinterpret_cast<uintptr_t>(p) & (kBlock - 1)) / sizeof(Element);
    unsigned ends = ends_in(aligned_block(p)) >> skip;
    size_t run = 0;
    size_t rest_of_block = kPerBlock - skip;
    for (;;) {
        if (ends != 0) {
            run += static_cast<size_t>(__builtin_ctz(ends));
            break;
        }
        run += rest_of_block;
        if (run >= limit) break;
        ends = ends_in(aligned_block(p + run));
        rest_of_block = kPerBlock;
    }
    return run < limit ? run : limit;
}

inline bool in_ascii_run(wchar_t wc) {
    return static_cast<uint32_t>(wc) - 1 < 0x7F;  // 1..0x7F
}

// Stores `count` ASCII wide values as bytes; the compiler vectorises it.
inline void narrow(unsigned char *out, const wchar_t *p, size_t count) {
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<unsigned char>(p[i]);
}

// Stores the ASCII run of wide values from p on, at most `room` of them, as
// bytes; answers its length. The run is found as by run_length; each 16
// values of it, four whole blocks, are packed from the blocks just read.
inline size_t narrow_ascii_run(unsigned char *out, const wchar_t *p, size_t room) {
    constexpr size_t kPerBlock = kBlock / sizeof(wchar_t);
    const size_t skip = (reinterpret_cast<uintptr_t>(p) & (kBlock - 1)) / sizeof(wchar_t);
    const unsigned head_ends = wide_non_ascii_ends(aligned_block(p)) >> skip;
    size_t run = head_ends != 0 ? static_cast<size_t>(__builtin_ctz(head_ends)) : kPerBlock - skip;
    if (run > room) run = room;
    narrow(out, p, run);
    if (head_ends != 0 || run == room) return run;
    for (;;) {
        // Each block is read only once the one before it held no end.
        __m128i blocks[4];
        size_t whole = 0;
        unsigned ends = 0;
        while (whole < 4) {
            blocks[whole] = aligned_block(p + run + whole * kPerBlock);
            ends = wide_non_ascii_ends(blocks[whole]);
            if (ends != 0 || room - run < (whole + 1) * kPerBlock) break;
            ++whole;
        }
        if (whole < 4) {
            size_t rest = whole * kPerBlock +
                          (ends != 0 ? static_cast<size_t>(__builtin_ctz(ends)) : kPerBlock);
            if (rest > room - run) rest = room - run;
            narrow(out + run, p + run, rest);
            return run + rest;
        }
        const __m128i words = _mm_packs_epi32(blocks[0], blocks[1]);
        const __m128i more = _mm_packs_epi32(blocks[2], blocks[3]);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + run), _mm_packus_epi16(words, more));
        run += 4 * kPerBlock;
    }
}

// Stores `count` ASCII bytes as wide characters; the compiler vectorises it.
inline void widen(wchar_t *out, const unsigned char *p, size_t count) {
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<wchar_t>(p[i]);
}

// Stores the ASCII run from p on, at most `room` characters, as wide
// characters; answers its length. The run is found as by run_length, and
// each whole block of it is widened from the block just read.
inline size_t widen_ascii_run(wchar_t *out, const unsigned char *p, size_t room) {
    const size_t skip = reinterpret_cast<uintptr_t>(p) & (kBlock - 1);
    const unsigned head_ends = non_ascii_ends(aligned_block(p)) >> skip;
    size_t run = head_ends != 0 ? static_cast<size_t>(__builtin_ctz(head_ends)) : kBlock - skip;
    if (run > room) run = room;
    widen(out, p, run);
    if (head_ends != 0 || run == room) return run;
    const __m128i zero = _mm_setzero_si128();
    for (;;) {
        const __m128i block = aligned_block(p + run);
        const unsigned ends = non_ascii_ends(block);
        if (ends != 0 || room - run < kBlock) {
            size_t rest = ends != 0 ? static_cast<size_t>(__builtin_ctz(ends)) : kBlock;
            if (rest > room - run) rest = room - run;
            widen(out + run, p + run, rest);
            return run + rest;
        }
        const __m128i low = _mm_unpacklo_epi8(block, zero);
        const __m128i high = _mm_unpackhi_epi8(block, zero);
        __m128i *to = reinterpret_cast<__m128i *>(out + run);
        _mm_storeu_si128(to, _mm_unpacklo_epi16(low, zero));
        _mm_storeu_si128(to + 1, _mm_unpackhi_epi16(low, zero));
        _mm_storeu_si128(to + 2, _mm_unpacklo_epi16(high, zero));
        _mm_storeu_si128(to + 3, _mm_unpackhi_epi16(high, zero));
        run += kBlock;
    }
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
[[gnu::always_inline]] inline int decode_bounded(wchar_t *pwc, const char *s, size_t n) {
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
    uint32_t v = lead & masks_tbl[r];
    const bool complete = gather(p, r, &v);
    if (pwc != nullptr) *pwc = static_cast<wchar_t>(v);  // the partial value on failure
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
    return decode_bounded(pwc, s, n);
}

CHARMAP_EXPORT int __mblen_dense_utf8(charmap_handle *, const char *s, size_t n) {
    return decode_bounded(nullptr, s, n);
}

namespace {

// The value of a 3-byte character at the start of a little-endian word.
inline uint32_t three_byte_value(uint32_t w) {
    return (w & 0x0F) << 12 | (w & 0x3F00) >> 2 | (w >> 16 & 0x3F);
}

// The character at the start of a word of four bytes that are known to lie
// before the string's NUL, when it is well formed and of 1 to 4 bytes: its
// length, and its value in *value. 0 for anything else, which the decode
// step then takes a byte at a time.
[[gnu::always_inline]] inline unsigned decode_word(uint32_t w, uint32_t *value) {
    if ((w & 0x80) == 0) {
        *value = w & 0x7F;
        return 1;
    }
    if ((w & 0xC0C0F0) == 0x8080E0) {
        *value = three_byte_value(w);
        return 3;
    }
    if ((w & 0xC0E0) == 0x80C0) {
        *value = (w & 0x1F) << 6 | (w >> 8 & 0x3F);
        return 2;
    }
    if ((w & 0xC0C0C0F8) == 0x808080F0) {
        *value = (w & 0x07) << 18 | (w & 0x3F00) << 4 | (w >> 10 & 0xFC0) | (w >> 24 & 0x3F);
        return 4;
    }
    return 0;
}

// mbstowcs, one copy per mode: counting computes no value.
template <bool counting>
size_t decode_terminated_string(wchar_t *pwcs, const unsigned char *p, size_t n) {
    size_t count = 0;
    // The bytes before `known` are no NUL, so they lie inside the string:
    // four of them at p are read as one word, and the common forms are told
    // from it by masks (the lead's class and its continuation bytes at once).
    const unsigned char *known = p;
    while (count < n) {
        if (known - p < 4) known = p + run_length(p, kKnownAhead, nul_ends);
        if (known - p >= 4) {
            uint32_t w;
            memcpy(&w, p, 4);
            if ((w & 0x80) == 0) {
                // Two ASCII bytes in a row start a run, which goes a block at
                // a time; a single one (a space between words) is stored here.
                if ((w & 0x8000) != 0) {
                    if (!counting) pwcs[count] = static_cast<wchar_t>(w & 0x7F);
                    ++p;
                    ++count;
                    continue;
                }
                const size_t run = counting ? run_length(p, n - count, non_ascii_ends)
                                            : widen_ascii_run(pwcs + count, p, n - count);
                p += run;
                count += run;
                continue;
            }
            if ((w & 0xC0C0F0) == 0x8080E0) {
                // A run of 3-byte characters: a Thai word. It may go on while
                // there is room and a word to read before `known`.
                const size_t fit = static_cast<size_t>(known - p - 4) / 3 + 1;
                const size_t most = fit < n - count ? fit : n - count;
                size_t k = 0;
                do {
                    if (!counting)
                        pwcs[count + k] = static_cast<wchar_t>(three_byte_value(w));
                    p += 3;
                    if (++k == most) break;
                    memcpy(&w, p, 4);
                } while ((w & 0xC0C0F0) == 0x8080E0);
                count += k;
                continue;
            }
            uint32_t v;
            const unsigned length = decode_word(w, &v);
            if (length != 0) {
                if (!counting) pwcs[count] = static_cast<wchar_t>(v);
                p += length;
                ++count;
                continue;
            }
        }
        // Near the NUL, and for 5- and 6-byte and invalid sequences: the
        // decode step, a byte at a time.
        const unsigned lead = *p;
        if (lead < 0x80) {
            if (!counting) pwcs[count] = static_cast<wchar_t>(lead);
            if (lead == 0) return count;  // the terminator is stored, not counted
            ++p;
            ++count;
            continue;
        }
        const unsigned r = continuation_count(lead);
        if (r == 0) return eilseq_size();  // nothing is stored for an invalid lead
        uint32_t v = lead & masks_tbl[r];
        const bool complete = gather(p, r, &v);
        if (!counting) pwcs[count] = static_cast<wchar_t>(v);  // the partial value on failure
        if (!complete) return eilseq_size();
        p += r + 1;
        ++count;
    }
    return count;
}

}  // namespace

CHARMAP_EXPORT size_t __mbstowcs_dense_utf8(charmap_handle *, wchar_t *pwcs, const char *s,
                                            size_t n) {
    // Count mode has no bound but the NUL.
    return pwcs == nullptr ? decode_terminated_string<true>(nullptr, as_bytes(s), kInvalid)
                           : decode_terminated_string<false>(pwcs, as_bytes(s), n);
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

namespace {

// wcstombs, one copy per mode: counting writes nothing.
template <bool counting>
size_t encode_terminated_string(unsigned char *out, const wchar_t *pwcs, size_t n) {
    // Two ASCII values in a row (the second is read only after the first
    // proved no terminator) start a run, which goes a block at a time.
    auto starts_run = [](const wchar_t *p) {
        return in_ascii_run(p[1]) && (reinterpret_cast<uintptr_t>(p) & (sizeof *p - 1)) == 0;
    };
    size_t count = 0;
    for (;;) {
        const wchar_t wc = *pwcs;
        // The sign test comes before the room test for every value.
        if (wc < 0) return eilseq_size();
        const size_t length = static_cast<size_t>(sequence_length(wc));
        if (count + length > n) return count;
        if (length == 3) {
            // A run of 3-byte values (a Thai word) in a loop of its own,
            // bounded once by the room; the next value is read only after
            // this one proved no terminator.
            size_t fitting = (n - count) / 3;  // at least 1: this one fits
            do {
                if (!counting) put_three(out + count, static_cast<uint32_t>(*pwcs));
                count += 3;
                ++pwcs;
            } while (--fitting != 0 && static_cast<uint32_t>(*pwcs) - 0x800 < 0xF800);
            continue;
        }
        if (in_ascii_run(wc) && starts_run(pwcs)) {
            const size_t run = counting ? run_length(pwcs, n - count, wide_non_ascii_ends)
                                        : narrow_ascii_run(out + count, pwcs, n - count);
            count += run;
            pwcs += run;
            continue;
        }
        if (!counting) encode_ladder(wc, out + count);
        if (wc == 0) return count;  // the terminator is written, not counted
        count += length;
        ++pwcs;
    }
}

}  // namespace

CHARMAP_EXPORT size_t __wcstombs_dense_utf8(charmap_handle *, char *s, const wchar_t *pwcs,
                                            size_t n) {
    // Count mode has no bound but the terminator.
    return s == nullptr
               ? encode_terminated_string<true>(nullptr, pwcs, kInvalid)
               : encode_terminated_string<false>(reinterpret_cast<unsigned char *>(s), pwcs, n);
}

CHARMAP_EXPORT int __wctob_dense_utf8(charmap_handle *, charmap_wint_t c) {
    return (static_cast<uint32_t>(c) & 0xFFFFFF80u) == 0 ? c : EOF;
}

// ---- Restartable converters ------------------------------------------------

namespace {

// mbrtowc in full: a null s, bytes pending in the state, n = 0, an invalid
// lead and a cut character all come here. It takes the operation's own
// parameters, so that reaching it is a jump.
CHARMAP_KEEP_PARAMETERS size_t decode_restartable(charmap_handle *, wchar_t *pwc, const char *s,
                                        size_t n, charmap_mbstate_t *ps) {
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
    return eilseq_clearing(ps);
}

// The character converters' bodies. The decoder's is inlined into mbsrtowcs
// too, which runs it in place when the slot holds the operation itself: the
// same bytes are read, the same stores made and the same answer given as by
// the call. (wcsrtombs does the encoder's work straight into its output.)
[[gnu::always_inline]] inline size_t decode_character(charmap_handle *handle, wchar_t *pwc,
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
        // Each lead's class has its own copy of the step below, with its
        // count fixed: Thai, like every character of U+0800..U+FFFF, takes
        // three bytes, so their class is tried first.
        auto whole = [&](unsigned r) -> size_t {
            uint32_t v = lead & masks_tbl[r];
            const bool complete = gather(p, r, &v);
            if (pwc != nullptr) *pwc = static_cast<wchar_t>(v);  // the partial value on failure
            if (!complete) return eilseq_clearing(ps);
            clear_state(ps);
            return r + 1;
        };
        if ((lead & 0xF0) == 0xE0 && n > 2) return whole(2);  // 0xE0..0xEF: count 2
        const unsigned r = continuation_count(lead);
        if (r == 1 && n > 1) return whole(1);
        if (r != 0 && n > r) return whole(r);
    }
    return decode_restartable(handle, pwc, s, n, ps);
}

[[gnu::always_inline]] inline size_t encode_character(char *s, wchar_t wc, charmap_mbstate_t *ps) {
    clear_state(ps);
    if (s == nullptr) return 0;
    if (wc < 0) return eilseq_size();
    return static_cast<size_t>(encode_ladder(wc, reinterpret_cast<unsigned char *>(s)));
}

}  // namespace

CHARMAP_EXPORT size_t __mbrtowc_dense_utf8(charmap_handle *handle, wchar_t *pwc, const char *s,
                                           size_t n, charmap_mbstate_t *ps) {
    return decode_character(handle, pwc, s, n, ps);
}

CHARMAP_EXPORT size_t __wcrtomb_dense_utf8(charmap_handle *, char *s, wchar_t wc,
                                           charmap_mbstate_t *ps) {
    return encode_character(s, wc, ps);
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
// registers that survive it.
template <bool counting>
[[gnu::noinline]] Stop decode_string(charmap_handle *handle, wchar_t *out, const char *const entry,
                                     size_t len, charmap_mbstate_t *ps) {
    const char *cursor = entry;
    size_t count = 0;
    // With the module's own decoder in the slot: whether the state is known
    // to be all zero (the decoder clears it after every character, so once it
    // has taken one the clears that follow change nothing), and how far the
    // bytes are known to hold no NUL, so that a character can be read as a
    // word without reading past the string.
    bool state_clear = false;
    const char *known = cursor;
    for (;;) {
        // The slot is loaded afresh for every character.
        const charmap_restartable_decoder_fn decode = handle->methods->restartable_decoder;
        size_t taken;
        if (decode == own_restartable_decoder) {
            if (state_clear) {
                // The decoder's answers for characters of the common forms,
                // read as words while the slot, loaded again for every
                // character, still holds it.
                for (;;) {
                    if (known - cursor < 4) {
                        known = cursor + run_length(cursor, kKnownAhead, nul_ends);
                        if (known - cursor < 4) break;
                    }
                    uint32_t w;
                    memcpy(&w, cursor, 4);
                    uint32_t value;
                    const unsigned length = decode_word(w, &value);
                    if (length == 0) break;
                    if (!counting) *out++ = static_cast<wchar_t>(value);
                    cursor += length;
                    if (++count == len) return {count, counting ? entry : cursor};
                    if (handle->methods->restartable_decoder != own_restartable_decoder)
                        break;
                }
                if (handle->methods->restartable_decoder != own_restartable_decoder) continue;
            }
            taken = decode_character(handle, out, cursor, kLongestSequence, ps);
            state_clear = true;
        } else {
            taken = decode(handle, out, cursor, kLongestSequence, ps);
            state_clear = false;
        }
        if (taken - 1 < kLongestSequence) [[likely]] {  // a character of 1..6 bytes
            cursor += taken;
            if (!counting) ++out;  // the output stays null in count mode
            if (++count < len) continue;
            return {count, counting ? entry : cursor};
        }
        if (taken == kInvalid) return {kInvalid, counting ? entry : cursor};
        if (taken == 0) {
            if (counting) return {count, entry};
            clear_state(ps);
            return {count, nullptr};
        }
        if (taken == kIncomplete) return {count, counting ? entry : cursor + pending_count(ps)};
        // A slot of another module may answer more than a window holds.
        cursor += taken;
        if (!counting) ++out;
        if (++count >= len) return {count, counting ? entry : cursor};
    }
}

template <bool counting>
[[gnu::noinline]] Stop encode_string(charmap_handle *handle, char *dst, const wchar_t *const entry,
                                     size_t len, charmap_mbstate_t *ps) {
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
            for (wchar_t next = wc;;) {
                if (next < 0) [[unlikely]] {
                    eilseq_size();
                    return {kInvalid, counting ? entry : cursor};
                }
                length = static_cast<size_t>(sequence_length(next));
                if (!counting) {
                    if (count + length > len) return {count, cursor};
                    encode_ladder(next, reinterpret_cast<unsigned char *>(dst + count));
                }
                count += length;
                ++cursor;
                if (!counting && count == len) return {count, cursor};
                next = *cursor;
                if (next == 0 || handle->methods->restartable_encoder != own_restartable_encoder)
                    break;
            }
            continue;
        } else {
            char bytes[kLongestSequence];
            length = encode(handle, bytes, wc, ps);
            state_clear = false;
            if (length == kInvalid) [[unlikely]] return {kInvalid, counting ? entry : cursor};
            if (!counting) {
                if (count + length > len) return {count, cursor};
                copy_sequence(dst + count, bytes, length);
            }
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
    const Stop stop = counting ? decode_string<true>(handle, nullptr, *src, len, ps)
                               : decode_string<false>(handle, dst, *src, len, ps);
    *src = static_cast<const char *>(stop.cursor);
    return stop.result;
}

CHARMAP_EXPORT size_t __wcsrtombs_dense_utf8(charmap_handle *handle, char *dst,
                                             const wchar_t **src, size_t len,
                                             charmap_mbstate_t *ps) {
    clear_state(ps);
    const Stop stop = dst == nullptr ? encode_string<true>(handle, nullptr, *src, len, ps)
                                     : encode_string<false>(handle, dst, *src, len, ps);
    *src = static_cast<const wchar_t *>(stop.cursor);
    return stop.result;
}
