// wcswidth's blocks as every level takes them over the operations of the
// block it reads (blocks.h): whole blocks of values 1..0xFFFF through the
// width table, the widths of a block added up at once. Every level's kernels
// file includes this for its entry point, measure_width_blocks; the x86-64-v3
// one answers printable ASCII, Thai and CJK a block at once first.
#ifndef CHARMAP_LOCALE_WIDTH_RUNS_H
#define CHARMAP_LOCALE_WIDTH_RUNS_H

#include "blocks.h"
#include "widths.h"

#include <stddef.h>
#include <stdint.h>

namespace charmap::blocks {

// The wide values of a block.
constexpr size_t kLanes = kBlock / sizeof(wchar_t);

// The widths a block adds up: each code point's, but -128 for a width of -1,
// so that one sum of a block's widths tells both its columns and whether a
// value of it ends the count (the sum is then negative: a block holds at
// most 8 values of 2 columns). A sum and a test a value, where the width
// table's own -1 also wanted an OR of the widths: baseline Thai 0.26 against
// 0.31 ns a character.
struct SummedWidths {
    signed char of[0x10000];
};
inline constexpr SummedWidths summed_widths_tbl = [] {
    SummedWidths table{};
    for (uint32_t c = 0; c <= 0xFFFF; ++c) {
        const int width = widths::widths.of[c];
        table.of[c] = static_cast<signed char>(width < 0 ? -128 : width);
    }
    return table;
}();
static_assert(kLanes * 2 < 128, "a block's columns never hide a -128");

// The aligned block at `block` through the width table: adds its columns and
// answers true, or false where it holds a value that is not in 1..0xFFFF
// (the terminator among them) or whose width is -1, and it is left to the
// caller's steps. The caller reads the block, the values before it counted,
// and the room holds all of it. Its values are then read one by one, each a
// value of the caller's object: none is the terminator, so the string goes
// on past them, or the room holds them, and the caller has that many. None
// is read past the block, whatever it holds.
inline bool table_block(const wchar_t *block, long long *columns) {
    if (lowest_set(wide_outside(load_aligned(block), 0xFFFF)) < kLanes) return false;
    int sum = 0;
    for (size_t i = 0; i < kLanes; ++i) sum += summed_widths_tbl.of[static_cast<uint32_t>(block[i])];
    if (sum < 0) return false;
    *columns += sum;
    return true;
}

// The whole blocks from `block` on that table_block takes, while the room
// holds a block: their columns, and the first block it did not take.
inline Progress<wchar_t> table_blocks(const wchar_t *block, size_t room) {
    long long columns = 0;
    for (; room >= kLanes && table_block(block, &columns); room -= kLanes) block += kLanes;
    return {static_cast<size_t>(columns), block};
}

}  // namespace charmap::blocks

#endif
