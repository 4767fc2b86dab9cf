// The width table as both width operations read it: the width classes of
// U+0000..U+FFFF in ucode (2 bits a code point, the generated table), the
// width of each class, and ucode expanded into a width a byte, worked out
// when the module is compiled; above U+FFFF, the private-use rule.
// wcwidth.cpp answers a character from it, strings.cpp a string.
#ifndef CHARMAP_LOCALE_WIDTHS_H
#define CHARMAP_LOCALE_WIDTHS_H

#include <stddef.h>
#include <stdint.h>

namespace charmap::widths {

// Width of each width class.
constexpr int width_tbl[4] = {0, 1, 2, -1};

// Four code points a byte, the lowest in the top two bits.
#include "wcwidth_ucode.inc"

static_assert(sizeof ucode == 0x10000 / 4);
// Packing spot checks: U+0000..U+0003 class 3; U+0E30..U+0E33 1, 0, 1, 1;
// U+FFFC..U+FFFF 1, 1, 3, 3.
static_assert(ucode[0] == 0xFF && ucode[0x38C] == 0x45 && ucode[0x3FFF] == 0x5F);

// The width class of c in 0..0xFFFF.
constexpr unsigned table_class(uint32_t c) {
    return (ucode[c >> 2] >> (6 - 2 * (c & 3))) & 3;
}

// The width of every code point of U+0000..U+FFFF, a byte each: one load
// answers a query, with no shift, mask or second table, and one comparison
// tells the values it covers. A query pays a call per character, and the
// shift and mask of the packed form took a quarter of its time; the bytes
// cost 64 KiB of constant data, in which Thai text touches two cache lines.
// U+0000 holds the query's answer for it, 0, not its class. One copy serves
// both units (an inline variable).
struct Widths {
    signed char of[0x10000];
};
inline constexpr Widths widths = [] {
    Widths table{};
    for (uint32_t c = 1; c <= 0xFFFF; ++c)
        table.of[c] = static_cast<signed char>(width_tbl[table_class(c)]);
    return table;
}();
static_assert(widths.of[0] == 0 && widths.of[0x41] == 1 && widths.of[0x7F] == -1 &&
              widths.of[0xE31] == 0 && widths.of[0xE33] == 1 && widths.of[0xE3B] == -1 &&
              widths.of[0x4E00] == 2 && widths.of[0xFFFF] == -1);

// Whether every code point of lo..hi has the width `width`: what a block
// kernel that answers a range at once relies on, checked when it is compiled.
constexpr bool same_width(uint32_t lo, uint32_t hi, int width) {
    for (uint32_t c = lo; c <= hi; ++c)
        if (widths.of[c] != width) return false;
    return true;
}

}  // namespace charmap::widths

namespace {

// The width of a value outside 0..0xFFFF.
[[gnu::noinline]] int width_outside_table(wchar_t wc) {
    if (wc < 0) return -1;
    // Private-use planes 0xE0..0xFF of group 0 and private-use groups
    // 0x60..0x7F of the 31-bit code space are one column; the rest -1.
    return (wc >= 0xE00000 && wc <= 0xFFFFFF) || (wc >= 0x60000000 && wc <= 0x7FFFFFFF) ? 1 : -1;
}

// The width of any value, 0 included; both queries take it from here.
[[gnu::always_inline]] inline int width_of(wchar_t wc) {
    const uint32_t c = static_cast<uint32_t>(wc);  // a negative value is above them all
    if (c <= 0xFFFF) [[likely]] return charmap::widths::widths.of[c];
    return width_outside_table(wc);
}

}  // namespace

#endif
