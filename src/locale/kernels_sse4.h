// The kernels of x86-64-v2 (SSSE3, SSE4.1): ASCII runs a 16-byte block at a
// time, mixed runs of ASCII and three-byte characters a 16-byte block at a
// time, the values packed by a byte shuffle keyed by the starts, three-byte
// values encoded one at a time. kernels.h includes it in a build for
// x86-64-v2.
#ifndef CHARMAP_LOCALE_KERNELS_SSE4_H
#define CHARMAP_LOCALE_KERNELS_SSE4_H

#include "ascii_runs.h"
#include "ascii_three_byte_runs.h"
#include "blocks.h"
#include "four_byte_runs.h"
#include "width_runs.h"

#include <immintrin.h>
#include <stddef.h>

namespace charmap::blocks {

static_assert(kBlock == 16, "x86-64-v2 reads 16-byte blocks");

// The values of a mixed run's characters, from their bytes in 16-bit lanes,
// packed together by a shuffle for each half of the block (SSSE3) and
// widened (SSE4.1).
struct ShuffledValueStore {
    // Four lanes a store: up to four past the last value.
    static constexpr size_t kJunk = 4;

    // The bytes after each byte come from the block and the first two of
    // `next`. Each half's upper four values go first, to their place when
    // the half has more than four, or else over the lower four's, which the
    // next store takes. Invariant: after each half, `out` is one past its
    // last value, and no more than kJunk elements past it hold junk.
    static void put(wchar_t *out, const ByteBlock &block, Block next, BlockMask starts) {
        Block low, high;
        start_value_bytes(block.bytes, block.lead_bytes, _mm_alignr_epi8(next, block.bytes, 1),
                          _mm_alignr_epi8(next, block.bytes, 2), &low, &high);
        const Block values[2] = {_mm_unpacklo_epi8(low, high), _mm_unpackhi_epi8(low, high)};
        for (unsigned half = 0; half < 2; ++half) {
            const unsigned mask = starts >> (8 * half) & 0xFF;
            const Block packed = _mm_shuffle_epi8(
                values[half], _mm_load_si128(reinterpret_cast<const Block *>(pack_short_lanes.of[mask])));
            const unsigned count = count_bits(mask);
            Block *to = reinterpret_cast<Block *>(out);
            _mm_storeu_si128(count > 4 ? to + 1 : to, _mm_unpackhi_epi16(packed, _mm_setzero_si128()));
            _mm_storeu_si128(to, _mm_cvtepu16_epi32(packed));
            out += count;
        }
    }
};

// ---- Entry points ---------------------------------------------------------------

// The run a three-byte character at p starts, Thai words and the ASCII
// between them, by the mixed kernel on 16-byte blocks.
template <bool counting>
inline Progress<unsigned char> decode_three_byte_run(wchar_t *out, const unsigned char *p, size_t room) {
    return mixed_run<counting, ShuffledValueStore>(out, p, room);
}

// The values of a run that the encoder's steps take one after another
// before encode_three_byte_run: none, since it goes a value at a time too.
constexpr unsigned kStepsBeforeValueRun = 0;

// The run a three-byte value at p starts, a value at a time.
template <bool counting>
inline Progress<wchar_t> encode_three_byte_run(unsigned char *out, const wchar_t *p, size_t room) {
    return three_byte_values_run<counting>(out, p, room);
}

// The whole blocks of a wide string from `block` on, aligned, whose widths
// it measures, while the room holds a block: through the width table.
inline Progress<wchar_t> measure_width_blocks(const wchar_t *block, size_t room) {
    return table_blocks(block, room);
}

}  // namespace charmap::blocks

#endif
