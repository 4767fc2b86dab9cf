// The string converters' fast paths: reads within the aligned block that
// holds a byte, the common character forms told from a word, and the run
// kernels that convert whole runs of ASCII, of three-byte characters (Thai,
// and the rest of U+0800..U+FFFF), or of both mixed. strings.cpp's
// converters call them; a kernel takes an output, a source and a room, so any
// converter that holds those bounds can.
//
// The reading rule. A converter reads no byte or element past what its steps
// read (the n-th or len-th character, the terminator, the byte that fails a
// test), except inside the aligned block (16 bytes; 32 in a build for
// x86-64-v3) that holds a byte it had to read. Such a block never crosses a
// page, so it is readable whenever that byte is. Every read below that may go past what the steps read goes through
// aligned_block or load_in_block, and each caller says why the block it reads
// holds a byte the conversion reads: the byte at the cursor of a converter
// that has room for another character, or the next byte of a run that has
// gone on to the end of the block before.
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

// The character of two to four bytes at the start of a word, when it is well
// formed: its length, and its value in *value. 0 for anything else (ASCII
// included), which the caller then takes a byte at a time.
[[gnu::always_inline]] inline unsigned decode_word(uint32_t w, uint32_t *value) {
    if (starts_three_byte(w)) {
        *value = three_byte_value(w);
        return 3;
    }
    return decode_two_or_four(w, value);
}

// How far a run of characters went: how many it converted, and where the
// next one starts.
template <typename Element>
struct Progress {
    size_t count;
    const Element *next;
};

// ---- Runs found a block at a time --------------------------------------------

// Which elements of a block end an ASCII run, one bit per element: a NUL or a
// byte of 0x80 and up; a wide value outside 1..0x7F.
inline unsigned non_ascii_ends(Block block) { return byte_mask(or_blocks(block, nul_bytes(block))); }

inline unsigned wide_non_ascii_ends(Block block) { return wide_outside_ascii(block); }

// How many elements from p on the ASCII run takes, counting at most limit.
// The element at p is one the conversion reads. A block in which the run
// does not end holds no terminator and no character the conversion stops at,
// so with room left the conversion reads the next block's first element. The
// elements of a wide string are aligned to their size.
template <typename Element>
inline size_t run_length(const Element *p, size_t limit, unsigned (*ends_in)(Block)) {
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
        Block blocks[4];
        size_t whole = 0;
        unsigned ends = 0;
        while (whole < 4) {
            blocks[whole] = aligned_block(p + run + whole * kPerBlock);
            ends = wide_non_ascii_ends(blocks[whole]);
            if (ends != 0 || room - run <= (whole + 1) * kPerBlock) break;
            ++whole;
        }
        if (whole < 4) {
            size_t rest = whole * kPerBlock +
                          (ends != 0 ? static_cast<size_t>(__builtin_ctz(ends)) : kPerBlock);
            if (rest > room - run) rest = room - run;
            narrow(out + run, p + run, rest);
            return run + rest;
        }
        narrow_blocks(out + run, blocks);
        run += 4 * kPerBlock;
        if (run == room) return run;  // the next block holds no value to convert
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
    for (;;) {
        const Block block = aligned_block(p + run);
        const unsigned ends = non_ascii_ends(block);
        if (ends != 0 || room - run < kBlock) {
            size_t rest = ends != 0 ? static_cast<size_t>(__builtin_ctz(ends)) : kBlock;
            if (rest > room - run) rest = room - run;
            widen(out + run, p + run, rest);
            return run + rest;
        }
        widen_block(out + run, block);
        run += kBlock;
        if (run == room) return run;  // the next block holds no character to convert
    }
}

// The ASCII run from p on, at most `room` characters, widened into out or,
// counting, only measured; answers its length.
template <bool counting>
inline size_t ascii_run(wchar_t *out, const unsigned char *p, size_t room) {
    return counting ? run_length(p, room, non_ascii_ends) : widen_ascii_run(out, p, room);
}

// The same for wide values narrowed into bytes.
template <bool counting>
inline size_t wide_ascii_run(unsigned char *out, const wchar_t *p, size_t room) {
    return counting ? run_length(p, room, wide_non_ascii_ends) : narrow_ascii_run(out, p, room);
}

// ---- Runs of three-byte characters ---------------------------------------------
//
// For the baseline build, which has no byte shuffle; newer levels decode
// these runs with the mixed runs' kernel below.
#if !(defined(__SSSE3__) && defined(__SSE4_1__))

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
#endif

// ---- Mixed runs of ASCII and three-byte characters ---------------------------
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
#if defined(__SSSE3__) && defined(__SSE4_1__)
#define CHARMAP_MIXED_RUNS 1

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

#endif

// ---- Mixed runs of ASCII and three-byte values, encoded ------------------------
//
// The same for wide values: with AVX2, a block of eight at once. Each value's
// bytes are worked out in its lane and a shuffle keyed by the values' kinds
// gathers them, four lanes a half; a build without AVX2 encodes them with
// the per-class kernels.
#if defined(__AVX2__)
#define CHARMAP_MIXED_VALUE_RUNS 1

// Gathers the bytes of the four values of a half block, each in its lane as
// mixed_value_words puts it: lane i's first byte where bit i of the index is
// set (ASCII), its three where bit 4 + i is (a three-byte value).
constexpr LaneShuffles gather_sequences = [] {
    LaneShuffles t{};
    for (unsigned index = 0; index < 256; ++index) {
        unsigned k = 0;
        for (unsigned lane = 0; lane < 4; ++lane) {
            const unsigned length = (index >> (4 + lane) & 1) ? 3 : (index >> lane & 1);
            for (unsigned byte = 0; byte < length; ++byte)
                t.of[index][k++] = static_cast<unsigned char>(4 * lane + byte);
        }
        while (k < 16) t.of[index][k++] = 0x80;
    }
    return t;
}();

// A block of eight wide values and their kinds, a bit per value.
struct ValueBlock {
    Block values;
    Block ascii_lanes;  // all ones where a value is 1..0x7F
    uint32_t ascii;
    uint32_t three;     // 0x800..0xFFFF
};

// The aligned block that holds the value at p.
inline ValueBlock value_block(const wchar_t *p) {
    const Block values = aligned_block(p);
    const Block ascii_lanes = _mm256_and_si256(_mm256_cmpgt_epi32(values, _mm256_setzero_si256()),
                                               _mm256_cmpgt_epi32(_mm256_set1_epi32(0x80), values));
    const Block three_lanes = _mm256_and_si256(_mm256_cmpgt_epi32(values, _mm256_set1_epi32(0x7FF)),
                                               _mm256_cmpgt_epi32(_mm256_set1_epi32(0x10000), values));
    return {values, ascii_lanes,
            static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(ascii_lanes))),
            static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(three_lanes)))};
}

// Each value's bytes in the low bytes of its lane: an ASCII value's own, a
// three-byte value's lead and two continuation bytes; anything in the lanes
// of other values.
inline Block mixed_value_words(const ValueBlock &block) {
    const Block v = block.values;
    const Block three = _mm256_or_si256(
        _mm256_or_si256(_mm256_srli_epi32(v, 12), _mm256_and_si256(_mm256_slli_epi32(v, 2), _mm256_set1_epi32(0x3F00))),
        _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi32(v, 16), _mm256_set1_epi32(0x3F0000)),
                        _mm256_set1_epi32(0x8080E0)));
    return _mm256_blendv_epi8(three, v, block.ascii_lanes);
}

// The values of a block from those `from` marks on, up to the first that
// breaks the run (a value neither ASCII, 0 excepted, nor of three bytes):
// which are taken, and how many bytes they take in each half of the block.
struct ValueRun {
    uint32_t ascii;
    uint32_t three;
    uint32_t breaks;
    size_t low_length;
    size_t length;
};

inline ValueRun value_run(const ValueBlock &block, uint32_t from) {
    const uint32_t breaks = from & ~(block.ascii | block.three);
    const uint32_t before = from & ((1u << __builtin_ctz(breaks | 0x100)) - 1);
    const uint32_t ascii = block.ascii & before;
    const uint32_t three = block.three & before;
    const auto bytes = [](uint32_t a, uint32_t t) {
        return static_cast<size_t>(__builtin_popcount(a)) + 3 * static_cast<size_t>(__builtin_popcount(t));
    };
    return {ascii, three, breaks, bytes(ascii & 0xF, three & 0xF), bytes(ascii, three)};
}

// Stores the first `length` (0..12) of the bytes at out, four bytes a store:
// the later fours go first, to their place when there are bytes for them,
// or else over the first four's, which the last store takes. Up to three
// bytes past them are written over with junk.
inline void put_sequences(unsigned char *out, __m128i bytes, size_t length) {
    const auto put = [](unsigned char *to, int word) { memcpy(to, &word, sizeof word); };
    put(length > 8 ? out + 8 : out, _mm_extract_epi32(bytes, 2));
    put(length > 4 ? out + 4 : out, _mm_extract_epi32(bytes, 1));
    put(out, _mm_cvtsi128_si32(bytes));
}

// Encodes the run of ASCII values (0 is none) and values 0x800..0xFFFF from
// p on into out (counting: only counts their bytes), while the room left is
// more than two blocks' worth of bytes, and answers how many bytes it took
// and where the next value is. The value that ends the run (of another
// length, negative, or the terminator) is left to the caller, and so are the
// last values before the room runs out, and the ASCII past two whole blocks
// of it, which the ASCII kernel takes faster. The value at p, aligned to its
// size, is one the conversion reads.
//
// Reads: p's aligned block, then the next once every value of the block from
// p on is one of the run: the conversion, with room for more, reads on into
// it. Stores: each half's bytes go out in one store of 16, the second half's
// in three of four when the next block's bytes would not cover its junk;
// when something in the next block breaks the run, the bytes are copied out
// one by one, so that nothing past the run is touched.
template <bool counting>
inline Progress<wchar_t> mixed_values_run(unsigned char *out, const wchar_t *p, size_t room) {
    constexpr size_t kValues = kBlock / sizeof(wchar_t);
    constexpr size_t kRoomKept = 2 * 3 * kValues;
    if (room <= kRoomKept) return {0, p};
    const wchar_t *block = p - (reinterpret_cast<uintptr_t>(p) & (kBlock - 1)) / sizeof(wchar_t);
    ValueBlock here = value_block(block);
    ValueRun run = value_run(here, 0xFFu << (p - block) & 0xFF);
    size_t count = 0;
    for (;;) {
        bool goes_on = run.breaks == 0 && room - count - run.length > kRoomKept;
        ValueBlock next{};
        ValueRun next_run{0, 0, 0xFF, 0, 0};
        if (goes_on) {
            next = value_block(block + kValues);
            next_run = value_run(next, 0xFF);
            goes_on = !(run.ascii == 0xFF && next.ascii == 0xFF);
        }
        if (!counting) {
            const Block shuffle = _mm256_loadu2_m128i(
                reinterpret_cast<const __m128i *>(gather_sequences.of[run.ascii >> 4 | (run.three & 0xF0)]),
                reinterpret_cast<const __m128i *>(gather_sequences.of[(run.ascii & 0xF) | (run.three & 0xF) << 4]));
            const Block bytes = _mm256_shuffle_epi8(mixed_value_words(here), shuffle);
            const __m128i low = _mm256_castsi256_si128(bytes);
            const __m128i high = _mm256_extracti128_si256(bytes, 1);
            unsigned char *to = out + count;
            if (goes_on && next_run.breaks == 0) [[likely]] {
                // The next block's bytes, eight at least, cover the low
                // half's junk: it ends 16 bytes on, the block's at 8 or more.
                _mm_storeu_si128(reinterpret_cast<__m128i *>(to), low);
                const size_t high_length = run.length - run.low_length;
                if (next_run.length >= kPiece - high_length)
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(to + run.low_length), high);
                else
                    put_sequences(to + run.low_length, high, high_length);
            } else {
                unsigned char last[32];
                _mm_storeu_si128(reinterpret_cast<__m128i *>(last), low);
                _mm_storeu_si128(reinterpret_cast<__m128i *>(last + run.low_length), high);
                for (size_t i = 0; i < run.length; ++i) to[i] = last[i];
            }
        }
        count += run.length;
        if (!goes_on) {
            const uint32_t taken = run.ascii | run.three;
            return {count, block + __builtin_ctz(taken | run.breaks) + __builtin_popcount(taken)};
        }
        block += kValues;
        here = next;
        run = next_run;
    }
}
#endif

// Encodes the run of values 0x800..0xFFFF from p on, three bytes each, while
// the next one fits in the room (a multiple of 3 at least: the value at p
// fits); answers how many it took. A value is read only after the one before
// it proved no terminator. (With AVX2 the mixed value runs take these runs a
// block at a time; this takes the rest.)
template <bool counting>
inline size_t three_byte_values_run(unsigned char *out, const wchar_t *p, size_t room) {
    size_t fitting = room / 3;
    size_t taken = 0;
    for (;;) {
        if (!counting) put_three_byte(out + 3 * taken, static_cast<uint32_t>(p[taken]));
        ++taken;
        if (--fitting == 0 || !is_three_byte_value(static_cast<uint32_t>(p[taken]))) return taken;
    }
}

}  // namespace charmap::blocks

#endif
