// The baseline's kernels (x86-64, SSE2): ASCII runs a 16-byte block at a
// time, runs of three-byte characters (Thai, and the rest of U+0800..U+FFFF)
// four at a time from four words (SSE2 has no byte shuffle), three-byte
// values one at a time. Included by blocks.h in a baseline build.
#ifndef CHARMAP_LOCALE_KERNELS_SSE2_H
#define CHARMAP_LOCALE_KERNELS_SSE2_H

#include "runs.h"

namespace charmap::blocks {


// The most characters whose lead lies in one block.
constexpr size_t kMostLeadsPerBlock = kBlock / 3 + 1;

// A group of three-byte characters at p, kThreeByteGroup of them, is
// checked and, unless counting, their values stored at out, all at once;
// their bytes are read from p to p + kThreeByteGroupReach. Answers whether all
// are well formed: four, from four words read one by one (SSE2 has no byte
// shuffle).
constexpr size_t kThreeByteGroup = 4;
constexpr size_t kThreeByteGroupReach = 13;

template <bool counting>
inline bool three_byte_group(wchar_t *out, const unsigned char *p) {
    const __m128i words =
        _mm_set_epi32(static_cast<int>(load_in_block<uint32_t>(p + 9)),
                      static_cast<int>(load_in_block<uint32_t>(p + 6)),
                      static_cast<int>(load_in_block<uint32_t>(p + 3)),
                      static_cast<int>(load_in_block<uint32_t>(p)));
    const __m128i formed = _mm_cmpeq_epi32(_mm_and_si128(words, _mm_set1_epi32(0xC0C0F0)),
                                           _mm_set1_epi32(0x8080E0));
    if (_mm_movemask_epi8(formed) != 0xFFFF) return false;
    if (!counting) {
        const __m128i bits = _mm_and_si128(words, _mm_set1_epi32(0x3F3F0F));
        const __m128i high = _mm_and_si128(_mm_slli_epi32(bits, 12), _mm_set1_epi32(0xF000));
        const __m128i middle = _mm_and_si128(_mm_srli_epi32(bits, 2), _mm_set1_epi32(0xFC0));
        const __m128i values = _mm_or_si128(_mm_or_si128(high, middle), _mm_srli_epi32(bits, 16));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), values);
    }
    return true;
}

// Decodes the run of three-byte characters from p on into out (counting: only
// counts them) while there is room for more than a block's worth, and answers
// how many it took. The character that ends the run (of another length,
// invalid, or cut by the terminator) is left to the caller, and so are the
// last characters before the room runs out. The byte at p is one the
// conversion reads.
//
// Words are read only within the blocks known to hold a byte the conversion
// reads: p's block, then each next one once the run has reached its first
// byte, or holds, before that block's end, the head of a character whose next
// byte is there.
template <bool counting>
inline size_t three_byte_run(wchar_t *out, const unsigned char *p, size_t room) {
    const unsigned char *end = block_end(p);
    size_t taken = 0;
    while (room - taken > kMostLeadsPerBlock) {
        // Four characters at once while their words end inside the blocks
        // known, then one at a time while a word does.
        if (end - p >= static_cast<ptrdiff_t>(kThreeByteGroupReach) &&
            three_byte_group<counting>(counting ? nullptr : out + taken, p)) {
            p += 3 * kThreeByteGroup;
            taken += kThreeByteGroup;
        }
        const uintptr_t last_word = reinterpret_cast<uintptr_t>(end) - 4;
        while (reinterpret_cast<uintptr_t>(p) <= last_word) {
            const uint32_t w = load_in_block<uint32_t>(p);
            if (!starts_three_byte(w)) return taken;
            if (!counting) out[taken] = static_cast<wchar_t>(three_byte_value(w));
            p += 3;
            ++taken;
        }
        // Within three bytes of the block's end: the bytes there of the
        // character at p, from the block's last four.
        if (p != end) {
            const uint32_t last_four = load_in_block<uint32_t>(end - 4);
            if (end - p == 3) {
                const uint32_t w = last_four >> 8;
                if (!starts_three_byte(w)) return taken;
                if (!counting) out[taken] = static_cast<wchar_t>(three_byte_value(w));
                p += 3;
                ++taken;
            } else if (end - p == 2 ? !starts_three_byte_head(last_four >> 16, 2)
                                    : !starts_three_byte_head(last_four >> 24, 1)) {
                return taken;
            }
        }
        end += kBlock;  // its first byte comes next: a continuation byte, or the next lead
    }
    return taken;
}

// ---- Entry points ---------------------------------------------------------------

template <bool counting>
inline size_t decode_ascii_run(wchar_t *out, const unsigned char *p, size_t room) {
    return ascii_run<counting>(out, p, room);
}

// The run a three-byte character at p starts: its three-byte characters.
template <bool counting>
inline Progress<unsigned char> decode_three_byte_run(wchar_t *out, const unsigned char *p, size_t room) {
    const size_t run = three_byte_run<counting>(out, p, room);
    return {run, p + 3 * run};
}

template <bool counting>
inline size_t encode_ascii_run(unsigned char *out, const wchar_t *p, size_t room) {
    return wide_ascii_run<counting>(out, p, room);
}

// The run a three-byte value at p starts, its bytes counted; the value at p
// fits in the room.
template <bool counting>
inline Progress<wchar_t> encode_three_byte_run(unsigned char *out, const wchar_t *p, size_t room) {
    const size_t run = three_byte_values_run<counting>(out, p, room);
    return {3 * run, p + run};
}

}  // namespace charmap::blocks

#endif
