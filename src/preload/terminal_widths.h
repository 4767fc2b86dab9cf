// The widths the served wcwidth and wcswidth answer under
// THCHARMAP_WIDTHS=terminal in place of the module's table: each code
// point's columns as a current terminal draws it, by the tool's terminal
// width rule, from the table tools/gen_terminal_widths.cpp generates.
#ifndef CHARMAP_PRELOAD_TERMINAL_WIDTHS_H
#define CHARMAP_PRELOAD_TERMINAL_WIDTHS_H

#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

namespace charmap::preload {

#include "terminal_widths.inc"

static_assert(sizeof terminal_width_index == 0x110000 / 256);
// Packing spot checks: U+0000..U+0003 0, -1, -1, -1; U+0E30..U+0E33 1, 0, 1, 1.
static_assert(terminal_width_rows[terminal_width_index[0]][0] == 0x3F &&
              terminal_width_rows[terminal_width_index[0x0E]][0x0C] == 0x45);

// 0, 1 or 2 columns, or -1: two reads, a shift and a mask. Values outside
// Unicode, negative ones among them, have no width.
inline int terminal_wcwidth(wchar_t wc) {
    constexpr int kWidthOfClass[4] = {0, 1, 2, -1};
    const uint32_t c = static_cast<uint32_t>(wc);  // a negative value is above them all
    if (c > 0x10FFFF) return -1;
    const unsigned char packed = terminal_width_rows[terminal_width_index[c >> 8]][(c & 0xFF) >> 2];
    return kWidthOfClass[(packed >> (6 - 2 * (c & 3))) & 3];
}

// The module's wcswidth on these widths: up to n values or the terminating
// 0, -1 at the first value without a width; a null pointer measures 0.
// Saturates at INT_MAX but keeps scanning: a later width of -1 still answers -1.
inline int terminal_wcswidth(const wchar_t *pwcs, size_t n) {
    if (pwcs == nullptr) return 0;
    long long sum = 0;
    for (size_t i = 0; i < n && pwcs[i] != 0; ++i) {
        const int width = terminal_wcwidth(pwcs[i]);
        if (width < 0) return -1;
        sum += width;
    }
    return sum > INT_MAX ? INT_MAX : static_cast<int>(sum);
}

}  // namespace charmap::preload

#endif
