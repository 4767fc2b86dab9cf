// The width operations: columns of a wide character or a wide string, from
// the width classes of U+0000..U+FFFF in ucode (2 bits a code point, the
// generated table) and, above U+FFFF, from the private-use rule. The queries
// read ucode expanded into a width a byte, worked out when the module is
// compiled.

#include "export.h"
#include "methods.h"

#include <limits.h>
#include <stdint.h>

namespace {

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
// U+0000 holds the query's answer for it, 0, not its class.
struct Widths {
    signed char of[0x10000];
};
constexpr Widths widths = [] {
    Widths table{};
    for (uint32_t c = 1; c <= 0xFFFF; ++c)
        table.of[c] = static_cast<signed char>(width_tbl[table_class(c)]);
    return table;
}();
static_assert(widths.of[0] == 0 && widths.of[0x41] == 1 && widths.of[0x7F] == -1 &&
              widths.of[0xE31] == 0 && widths.of[0xE33] == 1 && widths.of[0xE3B] == -1 &&
              widths.of[0x4E00] == 2 && widths.of[0xFFFF] == -1);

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
    if (c <= 0xFFFF) [[likely]] return widths.of[c];
    return width_outside_table(wc);
}

}  // namespace

CHARMAP_EXPORT int __wcwidth_dense_utf8(charmap_handle *, wchar_t wc) {
    return width_of(wc);
}

CHARMAP_EXPORT int __wcswidth_dense_utf8(charmap_handle *, const wchar_t *pwcs, size_t n) {
    if (pwcs == nullptr) return 0;
    // Saturates at INT_MAX but keeps scanning: a later width of -1 still answers -1.
    long long sum = 0;
    for (size_t i = 0; i < n; ++i) {
        const wchar_t wc = pwcs[i];
        if (wc == 0) break;
        const int width = width_of(wc);
        if (width < 0) return -1;
        sum += width;
    }
    return sum > INT_MAX ? INT_MAX : static_cast<int>(sum);
}
