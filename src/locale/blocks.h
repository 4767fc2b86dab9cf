// The string converters' fast paths: the block the build reads, the rule its
// reads keep, the operations on a block that every level's kernels are
// written with, and the pieces of a run they share. The kernels themselves
// are in a file for each x86-64 level beside this one, and kernels.h picks
// the build's.
//
// The reading rule. A converter reads no byte or element past what its steps
// read (the n-th or len-th character, the terminator, the byte that fails a
// test), except inside the aligned block (16 bytes; 32 in a build for
// x86-64-v3) that holds a byte it had to read, and only as that whole block,
// through aligned_block. Such a block never crosses a page, so it is readable
// whenever that byte is; and no load reaches past the caller's object unless
// it is an aligned load that holds a byte of it, which a memory checker takes
// as the partial load it is (valgrind's memcheck, by its default
// --partial-loads-ok=yes). Each caller says why the block it reads holds a
// byte the conversion reads: the byte at the cursor of a converter that has
// room for another character, or the next byte of a run that has gone on to
// the end of the block before. And a kernel decides nothing on the bytes of a
// block past what the steps read: every mask it counts or branches on ends,
// at or before them, at a terminator, at a byte that fails a test, or at the
// end of the room, which the kernel marks in the mask itself.
#ifndef CHARMAP_LOCALE_BLOCKS_H
#define CHARMAP_LOCALE_BLOCKS_H

#include "steps.h"

#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <type_traits>

namespace charmap::blocks {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "bytes are read as little-endian words");

// ---- The block, by the level the module is built for ---------------------------
//
// A build for x86-64-v3 reads 32-byte blocks with AVX2, any other 16-byte
// blocks with SSE2; the module never asks the processor which it has. A
// mask holds one bit per byte of a block.

#if defined(__AVX2__)
using Block = __m256i;
constexpr size_t kBlock = 32;

// The block at p, which is aligned: what aligned_block reads, and the block a
// run has reached the first byte of.
__attribute__((no_sanitize("address", "thread"))) inline Block load_aligned(const void *p) {
    return _mm256_load_si256(static_cast<const Block *>(p));
}
inline unsigned byte_mask(Block b) { return static_cast<unsigned>(_mm256_movemask_epi8(b)); }
inline Block nul_bytes(Block b) { return _mm256_cmpeq_epi8(b, _mm256_setzero_si256()); }
inline Block or_blocks(Block a, Block b) { return _mm256_or_si256(a, b); }
// One bit per wide value: set where it lies outside 1..last. Moved down by
// 1 + 2^31, those values are the ones above INT32_MIN + last - 1, one signed
// comparison.
inline unsigned wide_outside(Block b, int32_t last) {
    const Block moved = _mm256_add_epi32(b, _mm256_set1_epi32(INT32_MAX));
    return static_cast<unsigned>(_mm256_movemask_ps(
        _mm256_castsi256_ps(_mm256_cmpgt_epi32(moved, _mm256_set1_epi32(INT32_MIN + last - 1)))));
}
// Stores the block's 32 bytes as 32 wide values.
inline void widen_block(wchar_t *out, Block b) {
    const __m128i low = _mm256_castsi256_si128(b);
    const __m128i high = _mm256_extracti128_si256(b, 1);
    Block *to = reinterpret_cast<Block *>(out);
    _mm256_storeu_si256(to, _mm256_cvtepu8_epi32(low));
    _mm256_storeu_si256(to + 1, _mm256_cvtepu8_epi32(_mm_srli_si128(low, 8)));
    _mm256_storeu_si256(to + 2, _mm256_cvtepu8_epi32(high));
    _mm256_storeu_si256(to + 3, _mm256_cvtepu8_epi32(_mm_srli_si128(high, 8)));
}
// The classes of a block's bytes: ASCII but the NUL (a mask), a three-byte
// character's lead, 0xE0..0xEF (0xFF in each of its bytes), and a
// continuation byte, 0x80..0xBF (a mask).
inline unsigned ascii_bytes(Block b) {
    return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(b, _mm256_setzero_si256())));
}
inline Block three_byte_lead_bytes(Block b) {
    return _mm256_cmpeq_epi8(_mm256_and_si256(b, _mm256_set1_epi8(static_cast<char>(0xF0))),
                             _mm256_set1_epi8(static_cast<char>(0xE0)));
}
inline unsigned continuation_bytes(Block b) {
    return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(_mm256_set1_epi8(-0x40), b)));
}
// A four-byte character's leads, 0xF0..0xF7 (a mask).
inline unsigned four_byte_leads(Block b) {
    return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(
        _mm256_and_si256(b, _mm256_set1_epi8(static_cast<char>(0xF8))), _mm256_set1_epi8(static_cast<char>(0xF0)))));
}
// Each byte's value as the start of a character, in two bytes: an ASCII
// byte's own (its high byte 0), a lead's that of the three-byte character
// it starts, whose other bytes are the bytes after it, `second` and `third`;
// anything at the other bytes.
inline void start_value_bytes(Block bytes, Block lead_bytes, Block second, Block third, Block *low,
                              Block *high) {
    // The byte shifts go by 16-bit lanes; the masks keep each byte's own bits.
    const Block low_of_three = _mm256_or_si256(
        _mm256_and_si256(third, _mm256_set1_epi8(0x3F)),
        _mm256_and_si256(_mm256_slli_epi16(second, 6), _mm256_set1_epi8(static_cast<char>(0xC0))));
    *high = _mm256_and_si256(
        _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(second, 2), _mm256_set1_epi8(0x0F)),
                        _mm256_and_si256(_mm256_slli_epi16(bytes, 4), _mm256_set1_epi8(static_cast<char>(0xF0)))),
        lead_bytes);
    *low = _mm256_blendv_epi8(bytes, low_of_three, lead_bytes);
}
// Stores the 32 ASCII wide values of four blocks as 32 bytes.
inline void narrow_blocks(unsigned char *out, const Block (&b)[4]) {
    // The packs work lane by lane: the bytes come out in the order of the
    // lanes 0 2 4 6 1 3 5 7 of four bytes each, which a permutation puts back.
    const Block words = _mm256_packs_epi32(b[0], b[1]);
    const Block more = _mm256_packs_epi32(b[2], b[3]);
    const Block bytes = _mm256_packus_epi16(words, more);
    _mm256_storeu_si256(reinterpret_cast<Block *>(out),
                        _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
}
#else
using Block = __m128i;
constexpr size_t kBlock = 16;

__attribute__((no_sanitize("address", "thread"))) inline Block load_aligned(const void *p) {
    return _mm_load_si128(static_cast<const Block *>(p));
}
inline unsigned byte_mask(Block b) { return static_cast<unsigned>(_mm_movemask_epi8(b)); }
inline Block nul_bytes(Block b) { return _mm_cmpeq_epi8(b, _mm_setzero_si128()); }
inline Block or_blocks(Block a, Block b) { return _mm_or_si128(a, b); }
inline unsigned wide_outside(Block b, int32_t last) {
    const Block moved = _mm_add_epi32(b, _mm_set1_epi32(INT32_MAX));
    return static_cast<unsigned>(
        _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(moved, _mm_set1_epi32(INT32_MIN + last - 1)))));
}
inline void widen_block(wchar_t *out, Block b) {
    const Block zero = _mm_setzero_si128();
    const Block low = _mm_unpacklo_epi8(b, zero);
    const Block high = _mm_unpackhi_epi8(b, zero);
    Block *to = reinterpret_cast<Block *>(out);
    _mm_storeu_si128(to, _mm_unpacklo_epi16(low, zero));
    _mm_storeu_si128(to + 1, _mm_unpackhi_epi16(low, zero));
    _mm_storeu_si128(to + 2, _mm_unpacklo_epi16(high, zero));
    _mm_storeu_si128(to + 3, _mm_unpackhi_epi16(high, zero));
}
inline unsigned ascii_bytes(Block b) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(b, _mm_setzero_si128())));
}
inline Block three_byte_lead_bytes(Block b) {
    return _mm_cmpeq_epi8(_mm_and_si128(b, _mm_set1_epi8(static_cast<char>(0xF0))),
                          _mm_set1_epi8(static_cast<char>(0xE0)));
}
inline unsigned continuation_bytes(Block b) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(b, _mm_set1_epi8(-0x40))));
}
inline unsigned four_byte_leads(Block b) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(
        _mm_and_si128(b, _mm_set1_epi8(static_cast<char>(0xF8))), _mm_set1_epi8(static_cast<char>(0xF0)))));
}
inline void start_value_bytes(Block bytes, Block lead_bytes, Block second, Block third, Block *low,
                              Block *high) {
    const Block low_of_three =
        _mm_or_si128(_mm_and_si128(third, _mm_set1_epi8(0x3F)),
                     _mm_and_si128(_mm_slli_epi16(second, 6), _mm_set1_epi8(static_cast<char>(0xC0))));
    *high = _mm_and_si128(
        _mm_or_si128(_mm_and_si128(_mm_srli_epi16(second, 2), _mm_set1_epi8(0x0F)),
                     _mm_and_si128(_mm_slli_epi16(bytes, 4), _mm_set1_epi8(static_cast<char>(0xF0)))),
        lead_bytes);
    *low = _mm_or_si128(_mm_and_si128(lead_bytes, low_of_three), _mm_andnot_si128(lead_bytes, bytes));
}
inline void narrow_blocks(unsigned char *out, const Block (&b)[4]) {
    const Block words = _mm_packs_epi32(b[0], b[1]);
    const Block more = _mm_packs_epi32(b[2], b[3]);
    _mm_storeu_si128(reinterpret_cast<Block *>(out), _mm_packus_epi16(words, more));
}
#endif

// How many bits of a mask are set: one instruction from x86-64-v2 on; the
// baseline, which has no POPCNT, looks them up a byte at a time (the masks
// it counts have 18 bits), where the compiler's own count would call a
// function of its runtime library, which the module does not link.
#if defined(__POPCNT__)
inline unsigned count_bits(uint64_t m) { return static_cast<unsigned>(__builtin_popcountll(m)); }
#else
struct BitCounts {
    unsigned char of[256];
};
constexpr BitCounts bits_tbl = [] {
    BitCounts t{};
    for (unsigned b = 1; b < 256; ++b) t.of[b] = static_cast<unsigned char>(t.of[b >> 1] + (b & 1));
    return t;
}();
static_assert(bits_tbl.of[0xFF] == 8 && bits_tbl.of[0x96] == 4);
inline unsigned count_bits(uint64_t m) {
    return unsigned{bits_tbl.of[m & 0xFF]} + bits_tbl.of[m >> 8 & 0xFF] + bits_tbl.of[m >> 16 & 0xFF];
}
#endif

// The first bit set in a mask below `width`, else `width`. A kernel decides
// on a mask only through this or lowest_set: the bits past the first set one
// may stand for bytes past what the steps read, even past the caller's
// object, and a count of the zeros below the first set bit is the one
// question on such a mask whose answer does not hang on them (valgrind's
// memcheck follows it bit by bit, where it takes a test of the whole mask as
// unknown).
inline size_t first_set(uint64_t mask, size_t width) {
    uint64_t index;
    asm("tzcnt %1, %0" : "=r"(index) : "r"(mask | uint64_t{1} << width) : "cc");
    return index;
}

// The first bit set in a mask of 32 bits, or 32: the same question for a
// loop that only asks whether a block's mask has a bit below its width, one
// instruction fewer.
inline unsigned lowest_set(uint32_t mask) {
    uint32_t index;
    asm("tzcnt %1, %0" : "=r"(index) : "r"(mask) : "cc");
    return index;
}

// A mask of a block's bytes and of the two bytes after it.
using BlockMask = std::conditional_t<kBlock == 16, uint32_t, uint64_t>;
constexpr BlockMask kWholeBlock = (BlockMask{1} << kBlock) - 1;

// The aligned block that holds the byte at p.
inline const unsigned char *block_of(const unsigned char *p) {
    return p - (reinterpret_cast<uintptr_t>(p) & (kBlock - 1));
}

// The aligned block that holds the element at p. Its bytes past the caller's
// string are read but never used, and the sanitizers, which would rightly flag
// such a read anywhere else, skip the reads that the rule allows.
__attribute__((no_sanitize("address", "thread"))) inline Block aligned_block(const void *p) {
    return load_aligned(reinterpret_cast<const void *>(reinterpret_cast<uintptr_t>(p) &
                                                       ~uintptr_t{kBlock - 1}));
}

// ---- Pieces of a run -------------------------------------------------------------

// The four bytes at p, as a little-endian word.
inline uint32_t word_at(const unsigned char *p) {
    uint32_t w;
    memcpy(&w, p, sizeof w);
    return w;
}

// The value of the three-byte character at the start of a word.
inline uint32_t three_byte_value(uint32_t w) {
    return (w & 0x0F) << 12 | (w & 0x3F00) >> 2 | (w >> 16 & 0x3F);
}

// How far a run of characters went: how many it converted, and where the
// next one starts.
template <typename Element>
struct Progress {
    size_t count;
    const Element *next;
};

// Encodes the run of values 0x800..0xFFFF from p on, three bytes each, while
// the next one fits in the room (a multiple of 3 at least: the value at p
// fits); answers the bytes it took and the next value. A value is read only
// after the one before it proved no terminator. Every level's encoder of
// such a run, or (with AVX2, whose mixed value runs go a block at a time)
// of what the blocks leave. Invariant: the `taken` values from p are
// three-byte values, stored, and `fitting` more three-byte sequences fit in
// the room.
template <bool counting>
inline Progress<wchar_t> three_byte_values_run(unsigned char *out, const wchar_t *p, size_t room) {
    size_t fitting = room / 3;
    size_t taken = 0;
    for (;;) {
        if (!counting) put_three_byte(out + 3 * taken, static_cast<uint32_t>(p[taken]));
        ++taken;
        if (--fitting == 0 || !is_three_byte_value(static_cast<uint32_t>(p[taken]))) {
            return {3 * taken, p + taken};
        }
    }
}

}  // namespace charmap::blocks

#endif
