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

// A block's widths are added up as the width table's bytes read unsigned:
// a width of -1 is then 255, more than all the columns a block can hold
// (at most kLanes values of 2), so one sum of a block's bytes tells both its
// columns and whether a value of it ends the count. One sum and one test a
// block, from the one table wcwidth reads: baseline 0.17 ns a character on
// every text, against 0.20 with a second 64 KiB table that held -128 for a
// width of -1 (summed signed, in the same run) and 0.31 with the table's
// -1 summed signed and an OR of the widths.
constexpr unsigned kNoWidthByte = static_cast<unsigned char>(-1);
static_assert(kLanes * 2 < kNoWidthByte, "a block's columns never reach a width of -1");

// The aligned block at `block` through the width table: adds the columns it
// takes beyond one a value (fewer where some take none) and answers true, or false where it holds a value that is not in 1..0xFFFF
// (the terminator among them) or whose width is -1, and it is left to the
// caller's steps. The caller reads the block's first value, the values
// before it are counted, and the room holds the whole block.
//
// Reads: the block, whole, then each of its values one by one once none is
// the terminator or above 0xFFFF. That includes values after one of width
// -1, which the steps would not read: they are values of the caller's
// object all the same (no terminator before them, the room holds them) in
// the aligned block of a value the steps read, the reading rule of
// blocks.h. What it answers does not hang on them: a value of width -1
// makes the sum kNoWidthByte or more whatever the others hold. Nothing past
// the block is read.
inline bool table_block(const wchar_t *block, long long *over_one) {
    if (lowest_set(wide_outside(load_aligned(block), 0xFFFF)) < kLanes) return false;
    unsigned sum = 0;
    for (size_t i = 0; i < kLanes; ++i)
        sum += static_cast<unsigned char>(widths::widths.of[static_cast<uint32_t>(block[i])]);
    if (sum >= kNoWidthByte) return false;
    *over_one += static_cast<long long>(sum) - static_cast<long long>(kLanes);
    return true;
}

// The whole blocks from `block` on that table_block takes, while the room
// holds a block: their columns, and the first block it did not take.
inline Progress<wchar_t> table_blocks(const wchar_t *block, size_t room) {
    const wchar_t *const first = block;
    long long over_one = 0;
    for (size_t blocks = room / kLanes; blocks != 0 && table_block(block, &over_one); --blocks) block += kLanes;
    return {static_cast<size_t>(block - first) + static_cast<size_t>(over_one), block};
}

}  // namespace charmap::blocks

#endif
