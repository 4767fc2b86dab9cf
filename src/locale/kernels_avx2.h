// The kernels of x86-64-v3 (AVX2): ASCII runs a 32-byte block at a time,
// mixed runs of ASCII and three-byte characters a 32-byte block at a time,
// the values packed by a byte shuffle keyed by the starts, and mixed runs of
// ASCII and three-byte values eight at a time, and wcswidth's blocks of
// printable ASCII with Thai or with CJK eight values at a time. kernels.h
// includes it in a build for x86-64-v3.
#ifndef CHARMAP_LOCALE_KERNELS_AVX2_H
#define CHARMAP_LOCALE_KERNELS_AVX2_H

#include "ascii_runs.h"
#include "ascii_three_byte_runs.h"
#include "blocks.h"
#include "four_byte_runs.h"
#include "width_runs.h"
#include "widths.h"

#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace charmap::blocks {

static_assert(kBlock == 32, "x86-64-v3 reads 32-byte blocks");

// ---- Mixed runs of ASCII and three-byte values, encoded ----------------------------
//
// A block of eight values at once: each value's bytes are worked out in its
// lane, and a shuffle keyed by the values' kinds gathers them, four lanes a
// half. The other levels encode three-byte values one at a time.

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
        return size_t{count_bits(a)} + 3 * size_t{count_bits(t)};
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

// Stores the eight ASCII values of a block as eight bytes.
inline void narrow_block(unsigned char *out, Block values) {
    const __m128i words =
        _mm_packs_epi32(_mm256_castsi256_si128(values), _mm256_extracti128_si256(values, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(words, words));
}

// Encodes the run of ASCII values (0 is none) and values 0x800..0xFFFF from
// p on into out (counting: only counts their bytes), while the room left is
// more than two blocks' worth of bytes, and answers how many bytes it took
// and where the next value is. The value that ends the run (of another
// length, negative, or the terminator) is left to the caller, and so are the
// last values before the room runs out. Whole blocks of ASCII within the run
// are narrowed as they are. The value at p, aligned to its size, is one the
// conversion reads.
//
// Reads: p's aligned block, then the next once every value of the block from
// p on is one of the run: the conversion, with room for more, reads on into
// it. What is decided on a block ends at its first break, the terminator
// among them. Stores: each half's bytes go out in one store of 16, the
// second half's in three of four when the next block's bytes would not cover
// its junk; when something in the next block breaks the run, the bytes are
// copied out one by one, so that nothing past the run is touched.
//
// Invariant: at the top of the loop, `here` is the aligned block at `block`,
// one the conversion reads; `run` holds its values of the run up to the first
// that breaks it; and the `count` bytes of the values before `run`'s first
// are stored, with more than kRoomKept bytes of room after them.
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
        const bool goes_on = first_set(run.breaks, 8) == 8 && room - count - run.length > kRoomKept;
        ValueBlock next{};
        ValueRun next_run{0, 0, 0xFF, 0, 0};
        if (goes_on) {
            next = value_block(block + kValues);
            next_run = value_run(next, 0xFF);
        }
        if (!counting) {
            const Block shuffle = _mm256_loadu2_m128i(
                reinterpret_cast<const __m128i *>(gather_sequences.of[run.ascii >> 4 | (run.three & 0xF0)]),
                reinterpret_cast<const __m128i *>(gather_sequences.of[(run.ascii & 0xF) | (run.three & 0xF) << 4]));
            const Block bytes = _mm256_shuffle_epi8(mixed_value_words(here), shuffle);
            const __m128i low = _mm256_castsi256_si128(bytes);
            const __m128i high = _mm256_extracti128_si256(bytes, 1);
            unsigned char *to = out + count;
            if (goes_on && first_set(next_run.breaks, 8) == 8) [[likely]] {
                // The next block's bytes, eight at least, cover the low
                // half's junk: it ends 16 bytes on, the block's at 8 or more.
                _mm_storeu_si128(reinterpret_cast<__m128i *>(to), low);
                const size_t high_length = run.length - run.low_length;
                if (next_run.length >= sizeof(__m128i) - high_length)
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
            return {count, block + __builtin_ctz(taken | run.breaks) + count_bits(taken)};
        }
        block += kValues;
        here = next;
        run = next_run;
        // Whole blocks of ASCII (no break, so no terminator: their kinds
        // may be compared whole) are narrowed as they are, while the room
        // holds more than kRoomKept after them; their bytes write over the
        // junk before them. The block after each is one the conversion reads.
        if (run.ascii == 0xFF) {
            for (;;) {
                if (!counting) narrow_block(out + count, here.values);
                count += kValues;
                block += kValues;
                if (room - count <= kRoomKept) return {count, block};
                here = value_block(block);
                if (first_set(~here.ascii & 0xFF, 8) != 8) break;
            }
            run = value_run(here, 0xFF);
        }
    }
}

// ---- Mixed runs of ASCII and three-byte characters, decoded -----------------------

// The values of a mixed run's characters, from their bytes in 16-bit lanes,
// packed together by a shuffle for each 8 bytes of the block, two at once,
// and widened.
struct ShuffledValueStore {
    // Eight lanes a store: up to eight past the last value.
    static constexpr size_t kJunk = 8;

    // The bytes after each byte come from the block and the first two of
    // `next`, across the lanes. Each 8 bytes' values go out in one store of
    // eight, over the junk of the store before. Invariant: after each group,
    // `out` is one past its last value, and no more than kJunk elements past
    // it hold junk.
    static void put(wchar_t *out, const ByteBlock &block, Block next, BlockMask starts) {
        const Block across = _mm256_permute2x128_si256(block.bytes, next, 0x21);
        Block low, high;
        start_value_bytes(block.bytes, block.lead_bytes, _mm256_alignr_epi8(across, block.bytes, 1),
                          _mm256_alignr_epi8(across, block.bytes, 2), &low, &high);
        // Bytes 0..7 and 16..23 in `front`, 8..15 and 24..31 in `back`: the
        // unpacks work lane by lane.
        const Block front = _mm256_unpacklo_epi8(low, high);
        const Block back = _mm256_unpackhi_epi8(low, high);
        const auto shuffle = [](unsigned mask) {
            return reinterpret_cast<const __m128i *>(pack_short_lanes.of[mask]);
        };
        const unsigned masks[4] = {static_cast<unsigned>(starts & 0xFF),
                                   static_cast<unsigned>(starts >> 8 & 0xFF),
                                   static_cast<unsigned>(starts >> 16 & 0xFF),
                                   static_cast<unsigned>(starts >> 24 & 0xFF)};
        const Block packed_front =
            _mm256_shuffle_epi8(front, _mm256_loadu2_m128i(shuffle(masks[2]), shuffle(masks[0])));
        const Block packed_back =
            _mm256_shuffle_epi8(back, _mm256_loadu2_m128i(shuffle(masks[3]), shuffle(masks[1])));
        const __m128i groups[4] = {_mm256_castsi256_si128(packed_front), _mm256_castsi256_si128(packed_back),
                                   _mm256_extracti128_si256(packed_front, 1),
                                   _mm256_extracti128_si256(packed_back, 1)};
        for (unsigned g = 0; g < 4; ++g) {
            _mm256_storeu_si256(reinterpret_cast<Block *>(out), _mm256_cvtepu16_epi32(groups[g]));
            out += count_bits(masks[g]);
        }
    }
};

// ---- Widths of wide strings ------------------------------------------------------
//
// Two kernels answer a block of eight values at once, each from what the
// width table holds of a script: printable ASCII with the Thai block, and
// printable ASCII with the ranges of CJK text whose every code point is 2
// columns wide. A block neither takes goes through the table (table_block).
// Both are only asked about a block that the room covers and whose first
// value the steps read; the terminator, or a value neither takes, may lie
// anywhere in it, so they decide on its lanes only through lowest_set, from
// the first, and count a block's lanes only once all of them passed. Each
// adds to `over_one` the columns its block
// takes beyond one a value (measure_width_blocks adds the one a value once,
// for all the blocks), a scalar operation or two fewer a block.

// One bit per wide value: its sign bit.
inline unsigned lane_signs(Block b) {
    return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(b)));
}

// All ones where lo <= value <= hi: the values moved down by lo + 2^31, one
// signed comparison.
template <int32_t lo, int32_t hi>
inline Block values_in(Block values) {
    const Block moved = _mm256_add_epi32(values, _mm256_set1_epi32(static_cast<int32_t>(0x80000000u - static_cast<uint32_t>(lo))));
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int32_t>(0x80000000u + static_cast<uint32_t>(hi - lo + 1))), moved);
}

constexpr uint32_t kThaiBlock = 0xE00;  // U+0E00..U+0E7F

// The Thai block 16 code points a word, two bits each: code point k of a
// word (0..15) has bit 16 + k set where its width is -1, bit k where its
// width is 0. Shifted left by 15 - k, the word holds k's -1 in its sign bit
// and k's 0 in bit 15, the top bit of its second byte.
constexpr Block thai_widths_tbl = [] {
    uint32_t words[8] = {};
    for (uint32_t t = 0; t < 0x80; ++t) {
        const int width = widths::widths.of[kThaiBlock + t];
        if (width < 0) words[t / 16] |= uint32_t{1} << (16 + t % 16);
        if (width == 0) words[t / 16] |= uint32_t{1} << (t % 16);
    }
    const auto pair = [&words](int i) {
        return static_cast<long long>(words[2 * i] | uint64_t{words[2 * i + 1]} << 32);
    };
    return Block{pair(0), pair(1), pair(2), pair(3)};
}();

// The bytes of a block's values, in a mask of its bytes: each value's top
// byte, and its second.
constexpr unsigned kTopBytes = 0x88888888;
constexpr unsigned kSecondBytes = 0x22222222;

// A block of printable ASCII and Thai code points of width 0 or 1: adds its
// columns over one a value and answers true; false where a value is neither.
// Each Thai value picks its word of thai_widths_tbl (a permutation by its
// offset in the block, over 16) and moves its bits to their places (a shift
// by lane): the sign tells a width of -1, bit 15 a width of 0. One mask of
// the bytes of what is measured holds both answers a lane: its top byte
// whether the value is measured here, its second whether its width is 1
// (an ASCII value's lane is all ones). 12 vector operations and 8 scalar
// ones a block, where two bits side by side for each code point and a mask
// of the lanes for each answer took 16 and 11: x86-64-v3 Thai 0.10 against
// 0.12 ns a character. One kernel for both kinds of character, since Thai
// text changes between them every few values, and a kernel for ASCII
// blocks alone, tried first, cost Thai and mixed text 2.5 times the time in
// mispredicted branches (ASCII text half of it).
inline bool thai_block(Block values, long long *over_one) {
    // The offsets in the Thai block moved down by 2^31: one comparison tells
    // the block, and the low bits are the offsets' own.
    const Block moved = _mm256_add_epi32(values, _mm256_set1_epi32(static_cast<int32_t>(0x80000000u - kThaiBlock)));
    const Block thai = _mm256_cmpgt_epi32(_mm256_set1_epi32(INT32_MIN + 0x80), moved);
    const Block word = _mm256_permutevar8x32_epi32(thai_widths_tbl, _mm256_srli_epi32(moved, 4));
    const Block up = _mm256_andnot_si256(moved, _mm256_set1_epi32(15));  // 15 - the offset's place in its word
    const Block bits = _mm256_sllv_epi32(word, up);
    const unsigned left = ~byte_mask(_mm256_or_si256(values_in<0x20, 0x7E>(values), _mm256_andnot_si256(bits, thai)));
    if (lowest_set(left & kTopBytes) < kBlock) return false;
    *over_one -= count_bits(left & kSecondBytes);
    return true;
}

// The CJK ranges of one width the table holds, which CJK text is made of
// (the ideographs, the ideographic space and punctuation, the fullwidth
// forms): checked against the table when the module is compiled.
static_assert(widths::same_width(0x3000, 0x3029, 2) && widths::same_width(0x4E00, 0x9FA5, 2) &&
              widths::same_width(0xFF01, 0xFF5E, 2));

// A block of printable ASCII and those CJK ranges: adds its columns over one
// a value and answers true; false where a value is in neither.
inline bool wide_block(Block values, long long *over_one) {
    const Block wide = _mm256_or_si256(
        _mm256_or_si256(values_in<0x4E00, 0x9FA5>(values), values_in<0xFF01, 0xFF5E>(values)),
        values_in<0x3000, 0x3029>(values));
    if (lowest_set(~lane_signs(_mm256_or_si256(values_in<0x20, 0x7E>(values), wide))) < kLanes) return false;
    *over_one += count_bits(lane_signs(wide));
    return true;
}

// ---- Entry points ---------------------------------------------------------------

// The run a three-byte character at p starts, Thai words and the ASCII
// between them, by the mixed kernel on 32-byte blocks, the values packed
// two 8-byte groups a shuffle.
template <bool counting>
inline Progress<unsigned char> decode_three_byte_run(wchar_t *out, const unsigned char *p, size_t room) {
    return mixed_run<counting, ShuffledValueStore>(out, p, room);
}

// The values of a run that the encoder's steps take one after another
// before encode_three_byte_run: its block of eight values classed and
// shuffled costs more than the steps of a short run (ucs31 wcstombs 2.3 ns a
// character entering at every three-byte value, 1.3 after four steps; a
// count of steps before the value-at-a-time runs of the other levels cost
// emoji 0.1 ns and bought nothing).
constexpr unsigned kStepsBeforeValueRun = 4;

// A run of three-byte values and of ASCII ones, Thai words and what lies
// between them, goes a block at a time while the room lasts; the rest, and
// values not aligned to their size, one at a time.
template <bool counting>
inline Progress<wchar_t> encode_three_byte_run(unsigned char *out, const wchar_t *p, size_t room) {
    if ((reinterpret_cast<uintptr_t>(p) & (sizeof *p - 1)) == 0) {
        const Progress<wchar_t> run = mixed_values_run<counting>(out, p, room);
        if (run.count != 0) return run;
    }
    return three_byte_values_run<counting>(out, p, room);
}

// The whole blocks of a wide string from `block` on, aligned, whose widths
// it measures, while the room holds a block: by the kernel that took the
// block before (Thai text stays Thai), else the other, else the table.
// Invariant: the blocks from `first` to `block` are measured, their columns
// over one a value in `over_one`, and the room holds `blocks` more.
inline Progress<wchar_t> measure_width_blocks(const wchar_t *block, size_t room) {
    const wchar_t *const first = block;
    long long over_one = 0;
    bool wide = false;
    for (size_t blocks = room / kLanes;; --blocks, block += kLanes) {
        if (wide) {
            for (; blocks != 0 && wide_block(load_aligned(block), &over_one); --blocks) block += kLanes;
        } else {
            for (; blocks != 0 && thai_block(load_aligned(block), &over_one); --blocks) block += kLanes;
        }
        if (blocks == 0) break;
        if (wide ? thai_block(load_aligned(block), &over_one) : wide_block(load_aligned(block), &over_one)) {
            wide = !wide;
        } else if (!table_block(block, &over_one)) {
            break;
        }
    }
    return {static_cast<size_t>(block - first) + static_cast<size_t>(over_one), block};
}

}  // namespace charmap::blocks

#endif
