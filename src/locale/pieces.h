// Mixed runs of ASCII and three-byte characters a 16-byte piece at a time
// (SSSE3 and SSE4.1: x86-64-v2 and up), and the byte shuffles they and the
// newer levels' kernels look up.
#ifndef CHARMAP_LOCALE_PIECES_H
#define CHARMAP_LOCALE_PIECES_H

#include "blocks.h"

namespace charmap::blocks {

//
// Thai text alternates words of three-byte characters with short runs of
// spaces, digits and punctuation, and a kernel for each class pays its entry
// and exit at every change. These take a 16-byte piece holding either, or
// both, at once: every byte is classed, the leads tell which bytes start a
// character, each byte's value as the start of one is worked out, and a byte
// shuffle keyed by the starts packs the values of the characters together.
// They need SSSE3 (the shuffle, the byte alignment) and SSE4.1 (the
// widening), which every x86-64-v2 processor has; the baseline build goes on
// with the per-class kernels alone. The pieces are aligned and read one after
// another, so they keep the reading rule at any block size.

constexpr size_t kPiece = 16;

// A byte shuffle for each 8-bit mask of lanes.
struct LaneShuffles {
    alignas(16) unsigned char of[256][16];
};

// Packs the 16-bit lanes whose bits are set to the front, in order.
constexpr LaneShuffles pack_short_lanes = [] {
    LaneShuffles t{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        unsigned k = 0;
        for (unsigned lane = 0; lane < 8; ++lane) {
            if ((mask >> lane & 1) == 0) continue;
            t.of[mask][k++] = static_cast<unsigned char>(2 * lane);
            t.of[mask][k++] = static_cast<unsigned char>(2 * lane + 1);
        }
        while (k < 16) t.of[mask][k++] = 0x80;  // a zero byte
    }
    return t;
}();

// A piece of bytes, its leads as a vector, and each class a bit per byte.
struct BytePiece {
    __m128i bytes;
    __m128i lead_bytes;  // 0xFF where a byte is 0xE0..0xEF
    uint32_t ascii;      // 0x01..0x7F: the NUL is none
    uint32_t lead;       // 0xE0..0xEF: a three-byte character's
    uint32_t cont;       // 0x80..0xBF
};

// The aligned piece at `piece`, which the caller knows to hold a byte the
// conversion reads.
inline BytePiece byte_piece(const unsigned char *piece) {
    const __m128i bytes = load_in_block<__m128i>(piece);
    const __m128i lead_bytes =
        _mm_cmpeq_epi8(_mm_and_si128(bytes, _mm_set1_epi8(static_cast<char>(0xF0))),
                       _mm_set1_epi8(static_cast<char>(0xE0)));
    return {bytes, lead_bytes,
            static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(bytes, _mm_setzero_si128()))),
            static_cast<uint32_t>(_mm_movemask_epi8(lead_bytes)),
            static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmplt_epi8(bytes, _mm_set1_epi8(-0x40))))};
}

// Each byte's value as the start of a character, in 16-bit lanes (bytes 0..7
// in values[0], 8..15 in values[1]): an ASCII byte's own, a lead's that of
// the three-byte character it starts, its other bytes taken from the piece
// and the first two of `next`; anything at the other bytes.
inline void start_values(const BytePiece &piece, __m128i next, __m128i (&values)[2]) {
    const __m128i second = _mm_alignr_epi8(next, piece.bytes, 1);
    const __m128i third = _mm_alignr_epi8(next, piece.bytes, 2);
    // The byte shifts go by 16-bit lanes; the masks keep each byte's own bits.
    const __m128i low_of_three =
        _mm_or_si128(_mm_and_si128(third, _mm_set1_epi8(0x3F)),
                     _mm_and_si128(_mm_slli_epi16(second, 6), _mm_set1_epi8(static_cast<char>(0xC0))));
    const __m128i high = _mm_and_si128(
        _mm_or_si128(_mm_and_si128(_mm_srli_epi16(second, 2), _mm_set1_epi8(0x0F)),
                     _mm_and_si128(_mm_slli_epi16(piece.bytes, 4), _mm_set1_epi8(static_cast<char>(0xF0)))),
        piece.lead_bytes);
    const __m128i low = _mm_blendv_epi8(piece.bytes, low_of_three, piece.lead_bytes);
    values[0] = _mm_unpacklo_epi8(low, high);
    values[1] = _mm_unpackhi_epi8(low, high);
}

// Stores the values of the lanes of `values` picked by the 16-bit mask
// `starts` at out, packed, four lanes a store: each half's upper four go
// first, to their place when the half has more than four values, or else
// over the lower four's, which the next store takes. Up to four lanes past
// the last value are written over with junk.
inline void put_start_values(wchar_t *out, const __m128i (&values)[2], uint32_t starts) {
    for (unsigned half = 0; half < 2; ++half) {
        const unsigned mask = starts >> (8 * half) & 0xFF;
        const __m128i packed = _mm_shuffle_epi8(
            values[half], _mm_load_si128(reinterpret_cast<const __m128i *>(pack_short_lanes.of[mask])));
        const int count = __builtin_popcount(mask);
        __m128i *to = reinterpret_cast<__m128i *>(out);
        _mm_storeu_si128(count > 4 ? to + 1 : to, _mm_unpackhi_epi16(packed, _mm_setzero_si128()));
        _mm_storeu_si128(to, _mm_cvtepu16_epi32(packed));
        out += count;
    }
}

// What a piece holds of the run from the byte `from` marks on, a bit per
// byte: its ASCII characters and its leads from there, the bytes of the next
// piece that its last leads call for as continuation bytes (bits 0 and 1),
// and the bytes within the piece that break the run (one that should
// continue a character and does not, or should start one and does not: no
// ASCII byte but the NUL, no lead of a three-byte character).
struct PieceRun {
    uint32_t ascii;
    uint32_t leads;
    uint32_t carried;
    uint32_t breaks;
};

inline PieceRun piece_run(const BytePiece &piece, uint32_t from) {
    const uint32_t leads = piece.lead & from;
    const uint32_t continued = leads << 1 | leads << 2;
    const uint32_t starts = (piece.ascii | piece.lead) & ~continued;
    return {piece.ascii & from, leads, continued >> 16,
            from & 0xFFFF & ~((piece.cont & continued) | starts)};
}

// Decodes the run of ASCII characters (the NUL is none) and three-byte ones
// from p on into out (counting: only counts them), while the room left is
// more than a piece's worth, and answers how many it took and where the next
// starts. The character that ends the run (of another length, invalid, cut,
// or the NUL) is left to the caller, and so are the last characters before
// the room runs out, and a whole piece of ASCII, which the ASCII kernel
// takes faster. The byte at p is one the conversion reads.
//
// Reads: p's aligned piece, then the next once every byte of the piece from
// p on belongs to a character of the run: the conversion, with room for more,
// reads on into it. Stores: a piece's values go out four lanes at a time
// when nothing in the next piece breaks the run, whose characters (four at
// least) then write over the junk past them; otherwise they are copied out
// one by one, so that nothing past the run is touched.
template <bool counting>
inline Progress<unsigned char> mixed_run(wchar_t *out, const unsigned char *p, size_t room) {
    if (room <= kPiece) return {0, p};
    const unsigned char *piece = p - (reinterpret_cast<uintptr_t>(p) & (kPiece - 1));
    BytePiece here = byte_piece(piece);
    PieceRun run = piece_run(here, ~0u << (p - piece));
    size_t taken = 0;
    for (;;) {
        BytePiece next{};
        PieceRun next_run{};
        uint32_t breaks = run.breaks;
        if (breaks == 0) {
            next = byte_piece(piece + kPiece);
            breaks = (run.carried & ~next.cont & 3) << 16;
            next_run = piece_run(next, ~run.carried);
        }
        // The characters wholly before the first break, a bit at the first
        // byte of each: all of the piece's, in the common case.
        uint32_t starts = run.ascii | run.leads;
        if (breaks != 0) [[unlikely]] {
            const uint32_t before = (1u << __builtin_ctz(breaks)) - 1;
            starts = (run.ascii & before) | (run.leads & before >> 2);
        }
        const size_t count = static_cast<size_t>(__builtin_popcount(starts));
        // Whether the next piece goes on with this run.
        const bool goes_on = breaks == 0 && room - taken - count > kPiece && next.ascii != 0xFFFF;
        if (!counting) {
            __m128i values[2];
            start_values(here, next.bytes, values);
            if (goes_on && next_run.breaks == 0) [[likely]] {
                put_start_values(out + taken, values, starts);
            } else {
                wchar_t last[16];
                put_start_values(last, values, starts);
                for (size_t i = 0; i < count; ++i) out[taken + i] = last[i];
            }
        }
        taken += count;
        if (!goes_on) {
            const size_t first = static_cast<size_t>(__builtin_ctz(run.ascii | run.leads | run.breaks | 1u << 16));
            return {taken, piece + first + static_cast<size_t>(__builtin_popcount(starts & run.ascii)) +
                               3 * static_cast<size_t>(__builtin_popcount(starts & run.leads))};
        }
        piece += kPiece;
        here = next;
        run = next_run;
    }
}


}  // namespace charmap::blocks

#endif
