// The floors of the block jobs: plain AVX2 loops written only for speed, one
// decoding and one encoding, that know the text's length, read past its end
// within it as they like and check only what their steps need. No string
// converter that must keep the module's contract can be faster on the same
// text; the block jobs are measured against them. Built for x86-64-v3 and
// registered only where the processor has AVX2.

#include "floors.h"

#include <immintrin.h>

namespace charmap::bench {
namespace {

// The scalar step of both loops: one character of any length.
inline size_t decode_one(const unsigned char *p, wchar_t *out) {
    const unsigned lead = p[0];
    if (lead < 0x80) {
        *out = static_cast<wchar_t>(lead);
        return 1;
    }
    const unsigned length = lead >= 0xFC ? 6 : lead >= 0xF8 ? 5 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    uint32_t value = lead & (0x7Fu >> length);
    for (unsigned k = 1; k < length; ++k) value = value << 6 | (p[k] & 0x3Fu);
    *out = static_cast<wchar_t>(value);
    return length;
}

inline size_t encode_one(uint32_t v, unsigned char *out) {
    if (v < 0x80) {
        out[0] = static_cast<unsigned char>(v);
        return 1;
    }
    const unsigned length = v < 0x800 ? 2 : v < 0x10000 ? 3 : v < 0x200000 ? 4 : v < 0x4000000 ? 5 : 6;
    for (unsigned k = length - 1; k > 0; --k, v >>= 6) out[k] = static_cast<unsigned char>(0x80 | (v & 0x3F));
    out[0] = static_cast<unsigned char>((0xFF00u >> length) | v);
    return length;
}

}  // namespace

// 32 ASCII bytes widened a step, 8 three-byte characters decoded a step,
// where the next ones are all of them, and else the ones of either kind that
// start the next 32 bytes or 8 characters; a character of another length
// goes alone. What a step stores past the characters it takes, the next one
// writes over. (No byte of the text before `size` is a NUL.)
__attribute__((target("avx2,bmi2"))) size_t decode_floor(wchar_t *out, const char *s, size_t size) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
    const unsigned char *const end = p + size;
    wchar_t *o = out;
    const auto widen = [](wchar_t *to, __m256i bytes) {
        const __m128i low = _mm256_castsi256_si128(bytes);
        const __m128i high = _mm256_extracti128_si256(bytes, 1);
        __m256i *at = reinterpret_cast<__m256i *>(to);
        _mm256_storeu_si256(at, _mm256_cvtepu8_epi32(low));
        _mm256_storeu_si256(at + 1, _mm256_cvtepu8_epi32(_mm_srli_si128(low, 8)));
        _mm256_storeu_si256(at + 2, _mm256_cvtepu8_epi32(high));
        _mm256_storeu_si256(at + 3, _mm256_cvtepu8_epi32(_mm_srli_si128(high, 8)));
    };
    const auto decode_eight = [](wchar_t *to, __m256i bytes) {
        // Characters 0..3 in the low lane, 4..7 (bytes 12..23) in the high;
        // each one's bytes last first into a 32-bit lane, their payloads
        // summed by two multiplications.
        const __m256i lanes = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6));
        const __m256i spread = _mm256_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1,
                                                2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
        const __m256i bits = _mm256_and_si256(_mm256_shuffle_epi8(lanes, spread), _mm256_set1_epi32(0x0F3F3F));
        const __m256i pairs = _mm256_maddubs_epi16(bits, _mm256_set1_epi32(0x00014001));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(to), _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x10000001)));
    };
    // The bits of a three-byte character's lead and continuation bytes, over
    // 24 bytes; the last 8 never match.
    const __m256i three_mask = _mm256_setr_epi8(
        '\xf0', '\xc0', '\xc0', '\xf0', '\xc0', '\xc0', '\xf0', '\xc0', '\xc0', '\xf0', '\xc0', '\xc0',
        '\xf0', '\xc0', '\xc0', '\xf0', '\xc0', '\xc0', '\xf0', '\xc0', '\xc0', '\xf0', '\xc0', '\xc0',
        0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i three_bits = _mm256_setr_epi8(
        '\xe0', '\x80', '\x80', '\xe0', '\x80', '\x80', '\xe0', '\x80', '\x80', '\xe0', '\x80', '\x80',
        '\xe0', '\x80', '\x80', '\xe0', '\x80', '\x80', '\xe0', '\x80', '\x80', '\xe0', '\x80', '\x80',
        '\xff', '\xff', '\xff', '\xff', '\xff', '\xff', '\xff', '\xff');
    while (end - p >= 32) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
        const unsigned high = static_cast<unsigned>(_mm256_movemask_epi8(bytes));
        const unsigned formed = static_cast<unsigned>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(bytes, three_mask), three_bits)));
        // Whole steps first: their strides are known before their tests end.
        if (high == 0) {
            widen(o, bytes);
            p += 32;
            o += 32;
        } else if (formed == 0xFFFFFF) {
            decode_eight(o, bytes);
            p += 24;
            o += 8;
        } else if ((high & 1) == 0) {
            widen(o, bytes);
            const unsigned ascii = static_cast<unsigned>(__builtin_ctz(high));
            p += ascii;
            o += ascii;
        } else if (const unsigned three = (static_cast<unsigned>(__builtin_ctz(~formed)) * 11) >> 5;
                   three != 0) {  // whole characters of the 24 bytes: (ones * 11) >> 5 is ones / 3
            decode_eight(o, bytes);
            p += 3 * three;
            o += three;
        } else {
            p += decode_one(p, o++);
        }
    }
    while (p < end) p += decode_one(p, o++);
    return static_cast<size_t>(o - out);
}

// The same for wide values: 32 ASCII values narrowed a step, 8 three-byte
// values encoded a step, where the next ones are all of them, and else the
// ones of either kind that start the next 32 or 8; a value of another length
// goes alone. Answers the bytes written.
__attribute__((target("avx2,bmi2"))) size_t encode_floor(char *s, const wchar_t *w, size_t chars) {
    unsigned char *const out = reinterpret_cast<unsigned char *>(s);
    unsigned char *o = out;
    const wchar_t *p = w;
    const wchar_t *const end = w + chars;
    const auto outside_ascii = [](__m256i v) {
        const __m256i in = _mm256_and_si256(_mm256_cmpgt_epi32(v, _mm256_setzero_si256()),
                                            _mm256_cmpgt_epi32(_mm256_set1_epi32(0x80), v));
        return ~static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(in))) & 0xFF;
    };
    const auto narrow = [](unsigned char *to, __m256i a, __m256i b, __m256i c, __m256i d) {
        const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(to),
                            _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
    };
    const auto encode_eight = [](unsigned char *to, __m256i v) {
        // Each lane's lead, middle and last byte at bytes 2, 1 and 0, then
        // lane j's three (lead first) to bytes 3j..3j+2 of its half.
        const __m256i lead = _mm256_or_si256(_mm256_slli_epi32(_mm256_srli_epi32(v, 12), 16), _mm256_set1_epi32(0xE08080));
        const __m256i middle = _mm256_and_si256(_mm256_slli_epi32(v, 2), _mm256_set1_epi32(0x3F00));
        const __m256i last = _mm256_and_si256(v, _mm256_set1_epi32(0x3F));
        const __m256i packed = _mm256_shuffle_epi8(
            _mm256_or_si256(lead, _mm256_or_si256(middle, last)),
            _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,
                             2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to), _mm256_castsi256_si128(packed));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + 12), _mm256_extracti128_si256(packed, 1));
    };
    while (end - p >= 32) {
        const __m256i *from = reinterpret_cast<const __m256i *>(p);
        const __m256i a = _mm256_loadu_si256(from), b = _mm256_loadu_si256(from + 1);
        const __m256i c = _mm256_loadu_si256(from + 2), d = _mm256_loadu_si256(from + 3);
        // Whole steps first: their strides are known before their tests end.
        // (No value of the text is 0 or negative.)
        const __m256i any = _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d));
        if (_mm256_testz_si256(any, _mm256_set1_epi32(~0x7F))) {
            narrow(o, a, b, c, d);
            p += 32;
            o += 32;
            continue;
        }
        const unsigned three = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(
            _mm256_and_si256(_mm256_cmpgt_epi32(a, _mm256_set1_epi32(0x7FF)),
                             _mm256_cmpgt_epi32(_mm256_set1_epi32(0x10000), a)))));
        const uint32_t ends = outside_ascii(a) | outside_ascii(b) << 8 | outside_ascii(c) << 16 |
                              outside_ascii(d) << 24;
        if (three == 0xFF) {
            encode_eight(o, a);
            p += 8;
            o += 24;
        } else if ((ends & 1) == 0) {
            narrow(o, a, b, c, d);
            const unsigned ascii = static_cast<unsigned>(__builtin_ctz(ends));
            p += ascii;
            o += ascii;
        } else if ((three & 1) != 0) {
            encode_eight(o, a);
            const unsigned taken = static_cast<unsigned>(__builtin_ctz(~three));
            p += taken;
            o += 3 * taken;
        } else {
            o += encode_one(static_cast<uint32_t>(*p++), o);
        }
    }
    while (p < end) o += encode_one(static_cast<uint32_t>(*p++), o);
    return static_cast<size_t>(o - out);
}

}  // namespace charmap::bench
