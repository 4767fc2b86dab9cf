// The string converters' fast paths: the block the build reads, the rule its
// reads keep, reads within the aligned block that holds a byte, and the
// common character forms told from a word. The kernels that convert whole
// runs are in a file for each x86-64 level, beside this one (the table
// below); strings.cpp's converters call their entry points. A kernel takes an
// output, a source and a room, so any converter that holds those bounds can.
//
// The reading rule. A converter reads no byte or element past what its steps
// read (the n-th or len-th character, the terminator, the byte that fails a
// test), except inside the aligned block (16 bytes; 32 in a build for
// x86-64-v3) that holds a byte it had to read. Such a block never crosses a
// page, so it is readable whenever that byte is. Every read that may go past
// what the steps read goes through aligned_block or load_in_block, and each
// caller says why the block it reads holds a byte the conversion reads: the
// byte at the cursor of a converter that has room for another character, or
// the next byte of a run that has gone on to the end of the block before.
//
// Which kernels each build runs (every level has the entry points
// decode_ascii_run, decode_three_byte_run, encode_ascii_run and
// encode_three_byte_run):
//
//   build      file            block  ASCII runs       runs from a three-byte   runs from a three-byte
//                                                      character                value
//   baseline   kernels_sse2.h  16     a block a step   four characters a step   a value a step
//   x86-64-v2  kernels_sse4.h  16     a block a step   ASCII and three-byte     a value a step
//                                                      mixed, 16 bytes a step
//   x86-64-v3  kernels_avx2.h  32     a block a step   the same as x86-64-v2    ASCII and three-byte
//                                                                               mixed, 8 values a step
#ifndef CHARMAP_LOCALE_BLOCKS_H
#define CHARMAP_LOCALE_BLOCKS_H

#include "steps.h"

#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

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

// The block at p, aligned; only aligned_block reads one.
__attribute__((no_sanitize("address", "thread"))) inline Block load_aligned(const void *p) {
    return _mm256_load_si256(static_cast<const Block *>(p));
}
inline unsigned byte_mask(Block b) { return static_cast<unsigned>(_mm256_movemask_epi8(b)); }
inline Block nul_bytes(Block b) { return _mm256_cmpeq_epi8(b, _mm256_setzero_si256()); }
inline Block or_blocks(Block a, Block b) { return _mm256_or_si256(a, b); }
// One bit per wide value: set where it lies outside 1..0x7F.
inline unsigned wide_outside_ascii(Block b) {
    const Block in_run = _mm256_and_si256(_mm256_cmpgt_epi32(b, _mm256_setzero_si256()),
                                          _mm256_cmpgt_epi32(_mm256_set1_epi32(0x80), b));
    return ~static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(in_run))) & 0xFF;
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
inline unsigned wide_outside_ascii(Block b) {
    const Block in_run = _mm_and_si128(_mm_cmpgt_epi32(b, _mm_setzero_si128()),
                                       _mm_cmplt_epi32(b, _mm_set1_epi32(0x80)));
    return ~static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(in_run))) & 0xF;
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
inline void narrow_blocks(unsigned char *out, const Block (&b)[4]) {
    const Block words = _mm_packs_epi32(b[0], b[1]);
    const Block more = _mm_packs_epi32(b[2], b[3]);
    _mm_storeu_si128(reinterpret_cast<Block *>(out), _mm_packus_epi16(words, more));
}
#endif

// One past the aligned block that holds the byte at p.
inline const unsigned char *block_end(const unsigned char *p) {
    return p + (kBlock - (reinterpret_cast<uintptr_t>(p) & (kBlock - 1)));
}

// The aligned block that holds the element at p. Its bytes past the caller's
// string are read but never used, and the sanitizers, which would rightly flag
// such a read anywhere else, skip the reads that the rule allows.
__attribute__((no_sanitize("address", "thread"))) inline Block aligned_block(const void *p) {
    return load_aligned(reinterpret_cast<const void *>(reinterpret_cast<uintptr_t>(p) &
                                                       ~uintptr_t{kBlock - 1}));
}

// The sizeof(T) bytes at p, which the caller knows to lie in blocks that hold
// a byte the conversion reads.
template <typename T>
__attribute__((no_sanitize("address", "thread"))) inline T load_in_block(const unsigned char *p) {
    T value;
    memcpy(&value, p, sizeof value);
    return value;
}

// Whether the four bytes at p lie in p's block.
inline bool word_fits_block(const unsigned char *p) {
    return (reinterpret_cast<uintptr_t>(p) & (kBlock - 1)) <= kBlock - 4;
}

// ---- Character forms in a word ------------------------------------------------

// A word whose first byte is ASCII (the NUL included).
inline bool starts_ascii(uint32_t w) { return (w & 0x80) == 0; }

// A word that starts with a three-byte character: a lead 0xE0..0xEF and two
// continuation bytes. No NUL passes.
inline bool starts_three_byte(uint32_t w) { return (w & 0xC0C0F0) == 0x8080E0; }

// The first `present` bytes (1..3) of a word could begin a three-byte character.
inline bool starts_three_byte_head(uint32_t w, size_t present) {
    const uint32_t bytes = 0xFFFFFFu >> (8 * (3 - present));
    return (w & 0xC0C0F0 & bytes) == (0x8080E0 & bytes);
}

// The value of the three-byte character at the start of a word.
inline uint32_t three_byte_value(uint32_t w) {
    return (w & 0x0F) << 12 | (w & 0x3F00) >> 2 | (w >> 16 & 0x3F);
}

// The character of two or four bytes at the start of a word, when it is well
// formed: its length, and its value in *value. 0 for anything else.
[[gnu::always_inline]] inline unsigned decode_two_or_four(uint32_t w, uint32_t *value) {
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

// How far a run of characters went: how many it converted, and where the
// next one starts.
template <typename Element>
struct Progress {
    size_t count;
    const Element *next;
};

}  // namespace charmap::blocks

// The kernels of the level the module is built for.
#if defined(__AVX2__)
#include "kernels_avx2.h"
#elif defined(__SSSE3__) && defined(__SSE4_1__)
#include "kernels_sse4.h"
#else
#include "kernels_sse2.h"
#endif

#endif
