// PROTOTYPE: wcswidth a block at a time.
#ifndef CHARMAP_LOCALE_WIDTH_RUNS_H
#define CHARMAP_LOCALE_WIDTH_RUNS_H

#include "blocks.h"
#include "widths.h"

#include <limits.h>

namespace charmap::blocks {

constexpr size_t kLanes = kBlock / sizeof(wchar_t);
constexpr uint32_t kThai = 0xE00;

#if defined(__AVX2__)
inline unsigned lane_mask(Block l) { return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(l))); }
inline Block set_lanes(int32_t v) { return _mm256_set1_epi32(v); }
inline Block add_lanes(Block a, Block b) { return _mm256_add_epi32(a, b); }
inline Block gt_lanes(Block a, Block b) { return _mm256_cmpgt_epi32(a, b); }
#else
inline unsigned lane_mask(Block l) { return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(l))); }
inline Block set_lanes(int32_t v) { return _mm_set1_epi32(v); }
inline Block add_lanes(Block a, Block b) { return _mm_add_epi32(a, b); }
inline Block gt_lanes(Block a, Block b) { return _mm_cmpgt_epi32(a, b); }
#endif

// Lanes outside 1..0xFFFF: the terminator, negative values, values above the table.
inline unsigned outside_table(Block v) {
    return lane_mask(gt_lanes(add_lanes(v, set_lanes(INT32_MAX)), set_lanes(INT32_MIN + 0xFFFE)));
}

// The widths a block kernel adds up: the width of each code point, but
// -128 for the terminator and for a width of -1, so that one sum tells both
// the columns and whether the block holds a value that ends the count.
struct SummedWidths {
    signed char of[0x10000];
};
inline constexpr SummedWidths summed_widths = [] {
    SummedWidths table{};
    for (uint32_t c = 0; c <= 0xFFFF; ++c) {
        const int w = widths::widths.of[c];
        table.of[c] = static_cast<signed char>(w < 0 ? -128 : w);
    }
    return table;
}();

#if defined(__AVX2__)
// The Thai block U+0E00..U+0E7F, two bits a code point, 16 to a word: the
// upper bit set where the kernel does not measure it (width -1), the lower
// where its width is 0; width 1 otherwise.
constexpr Block thai_codes() {
    uint32_t words[8] = {};
    for (uint32_t t = 0; t < 0x80; ++t) {
        const int w = widths::widths.of[kThai + t];
        const uint32_t code = w < 0 ? 2 : w == 0 ? 1 : 0;
        words[t / 16] |= code << (2 * (t % 16));
    }
    return Block{static_cast<long long>(words[0] | uint64_t{words[1]} << 32),
                 static_cast<long long>(words[2] | uint64_t{words[3]} << 32),
                 static_cast<long long>(words[4] | uint64_t{words[5]} << 32),
                 static_cast<long long>(words[6] | uint64_t{words[7]} << 32)};
}

// lo <= v <= hi, all ones or zero: v moved down by lo + 2^31, one signed comparison.
template <int32_t lo, int32_t hi>
inline Block in_range(Block v) {
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int32_t>(0x80000000u + static_cast<uint32_t>(hi - lo + 1))),
                              _mm256_add_epi32(v, _mm256_set1_epi32(static_cast<int32_t>(0x80000000u - static_cast<uint32_t>(lo)))));
}

// A block of printable ASCII and Thai: adds its columns and answers true, or
// false where a value is neither (or a Thai code point of width -1).
inline bool thai_block(Block v, long long *columns) {
    static constexpr Block codes = thai_codes();
    const Block moved = _mm256_add_epi32(v, _mm256_set1_epi32(static_cast<int32_t>(0x80000000u - kThai)));
    const Block thai = _mm256_cmpgt_epi32(_mm256_set1_epi32(INT32_MIN + 0x80), moved);
    const Block word = _mm256_permutevar8x32_epi32(codes, _mm256_srli_epi32(moved, 4));
    const Block up = _mm256_andnot_si256(moved, _mm256_set1_epi32(15));
    const Block code = _mm256_sllv_epi32(word, _mm256_add_epi32(up, up));  // sign: not measured, bit 30: width 0
    const Block ascii = in_range<0x20, 0x7E>(v);
    const Block measured = _mm256_or_si256(ascii, _mm256_andnot_si256(code, thai));
    if (lowest_set(~lane_mask(measured)) < kLanes) return false;
    *columns += static_cast<long long>(kLanes - count_bits(lane_mask(_mm256_and_si256(_mm256_slli_epi32(code, 1), thai))));
    return true;
}

static_assert(widths::same_width(0x3000, 0x3029, 2) && widths::same_width(0x4E00, 0x9FA5, 2) &&
              widths::same_width(0xFF01, 0xFF5E, 2));

inline bool wide_block(Block v, long long *columns) {
    const Block wide = _mm256_or_si256(_mm256_or_si256(in_range<0x4E00, 0x9FA5>(v), in_range<0xFF01, 0xFF5E>(v)),
                                       in_range<0x3000, 0x3029>(v));
    if (lowest_set(~lane_mask(_mm256_or_si256(in_range<0x20, 0x7E>(v), wide))) < kLanes) return false;
    *columns += static_cast<long long>(kLanes + count_bits(lane_mask(wide)));
    return true;
}
#endif

struct Counted {
    long long columns;  // -1: a value of width -1
    const wchar_t *next;
    size_t room;
};

// Whole blocks of values 1..0xFFFF with no width -1 among them.
inline Counted measure_blocks(const wchar_t *p, size_t room) {
    long long columns = 0;
#if defined(__AVX2__)
    bool wide = false;
#endif
    for (;;) {
#if defined(__AVX2__)
        if (wide) {
            while (room >= kLanes && wide_block(load_aligned(p), &columns)) {
                p += kLanes;
                room -= kLanes;
            }
        } else {
            while (room >= kLanes && thai_block(load_aligned(p), &columns)) {
                p += kLanes;
                room -= kLanes;
            }
        }
        if (room < kLanes) break;
        if (wide ? thai_block(load_aligned(p), &columns) : wide_block(load_aligned(p), &columns)) {
            wide = !wide;
            p += kLanes;
            room -= kLanes;
            continue;
        }
#endif
        if (room < kLanes || lowest_set(outside_table(load_aligned(p))) < kLanes) break;
        int sum = 0;
        for (size_t i = 0; i < kLanes; ++i) sum += summed_widths.of[static_cast<uint32_t>(p[i])];
        if (sum < 0) break;
        columns += sum;
        p += kLanes;
        room -= kLanes;
    }
    return {columns, p, room};
}


inline int clamp_columns(long long columns) { return columns > INT_MAX ? INT_MAX : static_cast<int>(columns); }

inline int measure_run(const wchar_t *p, size_t n) {
    long long columns = 0;
    size_t room = n;
    for (;;) {
        // One value at a time to the next block, or to the next block's end
        // where a whole block was not taken.
        const wchar_t *stop = p + (kLanes - (reinterpret_cast<uintptr_t>(p) & (kBlock - 1)) / sizeof(wchar_t));
        do {
            const wchar_t wc = *p;
            if (wc == 0) return clamp_columns(columns);
            const int width = width_of(wc);
            if (width < 0) return -1;
            columns += width;
            ++p;
            if (--room == 0) return clamp_columns(columns);
        } while (p != stop);
        const Counted run = measure_blocks(p, room);
        columns += run.columns;
        p = run.next;
        room = run.room;
        if (room == 0) return clamp_columns(columns);
    }
}

}  // namespace charmap::blocks

#endif
