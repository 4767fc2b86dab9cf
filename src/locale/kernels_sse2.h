// The baseline's kernels (x86-64, SSE2): ASCII runs a 16-byte block at a
// time, mixed runs of ASCII and three-byte characters a 16-byte block at a
// time, each value moved out alone (SSE2 has no byte shuffle), three-byte
// values encoded one at a time. Included by blocks.h in a baseline build.
#ifndef CHARMAP_LOCALE_KERNELS_SSE2_H
#define CHARMAP_LOCALE_KERNELS_SSE2_H

#include "mixed.h"
#include "runs.h"

namespace charmap::blocks {

// The values of a mixed run's characters, from their bytes in 16-bit lanes,
// moved out of a stack copy a bit of `starts` at a time, four in a row with
// no branch between them.
struct StartValues {
    // A group of four takes up to three more than the characters it has.
    static constexpr size_t kJunk = 3;

    // The bytes after each byte come from the piece and the first two of
    // `next`.
    static void put(wchar_t *out, const BytePiece &piece, Block next, BlockMask starts) {
        const Block second = _mm_or_si128(_mm_srli_si128(piece.bytes, 1), _mm_slli_si128(next, 15));
        const Block third = _mm_or_si128(_mm_srli_si128(piece.bytes, 2), _mm_slli_si128(next, 14));
        Block low, high;
        start_value_bytes(piece.bytes, piece.lead_bytes, second, third, &low, &high);
        // The 16 values, then the slots that the guard bits below index.
        const Block zero = _mm_setzero_si128();
        const Block front = _mm_unpacklo_epi8(low, high), back = _mm_unpackhi_epi8(low, high);
        uint32_t values[kBlock + kJunk + 1];
        _mm_storeu_si128(reinterpret_cast<Block *>(values), _mm_unpacklo_epi16(front, zero));
        _mm_storeu_si128(reinterpret_cast<Block *>(values + 4), _mm_unpackhi_epi16(front, zero));
        _mm_storeu_si128(reinterpret_cast<Block *>(values + 8), _mm_unpacklo_epi16(back, zero));
        _mm_storeu_si128(reinterpret_cast<Block *>(values + 12), _mm_unpackhi_epi16(back, zero));
        BlockMask left = starts | BlockMask{0xF} << kBlock;  // never empty within a group
        const auto move = [&](wchar_t *to) {
            *to = static_cast<wchar_t>(values[__builtin_ctz(left)]);
            left &= left - 1;
        };
        do {
            move(out);
            move(out + 1);
            move(out + 2);
            move(out + 3);
            out += 4;
        } while ((left & kWholeBlock) != 0);
    }
};

// ---- Entry points ---------------------------------------------------------------

template <bool counting>
inline size_t decode_ascii_run(wchar_t *out, const unsigned char *p, size_t room) {
    return ascii_run<counting>(out, p, room);
}

// The run a three-byte character at p starts: Thai words and what lies
// between them, a block at a time while the room lasts; the last few are left
// to the caller.
template <bool counting>
inline Progress<unsigned char> decode_three_byte_run(wchar_t *out, const unsigned char *p, size_t room) {
    return mixed_run<counting, StartValues>(out, p, room);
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
