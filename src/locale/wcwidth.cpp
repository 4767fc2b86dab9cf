// The width operations: columns of a wide character or a wide string, from
// the packed 2-bit width classes of U+0000..U+FFFF in ucode and, above
// U+FFFF, from the private-use rule.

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
inline unsigned table_class(uint32_t c) {
    return (ucode[c >> 2] >> (6 - 2 * (c & 3))) & 3;
}

// Classes 0..2 are their own widths; only class 3 has none. The string query
// adds the class itself and so needs no second lookup.
constexpr unsigned kNoWidth = 3;
static_assert(width_tbl[0] == 0 && width_tbl[1] == 1 && width_tbl[2] == 2 &&
              width_tbl[kNoWidth] == -1);

// True for 1..0xFFFF, the values the table answers for, in one comparison.
inline bool in_table(wchar_t wc) {
    return static_cast<uint32_t>(wc) - 1 < 0xFFFF;
}

// The width of a value outside 1..0xFFFF other than 0.
[[gnu::noinline]] int width_outside_table(wchar_t wc) {
    if (wc < 0) return -1;
    // Private-use planes 0xE0..0xFF of group 0 and private-use groups
    // 0x60..0x7F of the 31-bit code space are one column; the rest -1.
    return (wc >= 0xE00000 && wc <= 0xFFFFFF) || (wc >= 0x60000000 && wc <= 0x7FFFFFFF) ? 1 : -1;
}

}  // namespace

CHARMAP_EXPORT int __wcwidth_dense_utf8(charmap_handle *, wchar_t wc) {
    if (in_table(wc)) return width_tbl[table_class(static_cast<uint32_t>(wc))];
    if (wc == 0) return 0;  // the table stores class 3 for U+0000
    return width_outside_table(wc);
}

CHARMAP_EXPORT int __wcswidth_dense_utf8(charmap_handle *, const wchar_t *pwcs, size_t n) {
    if (pwcs == nullptr) return 0;
    // Saturates at INT_MAX but keeps scanning: a later width of -1 still answers -1.
    long long sum = 0;
    for (size_t i = 0; i < n; ++i) {
        const wchar_t wc = pwcs[i];
        if (in_table(wc)) [[likely]] {
            const unsigned cls = table_class(static_cast<uint32_t>(wc));
            if (cls == kNoWidth) return -1;
            sum += cls;
            continue;
        }
        if (wc == 0) break;
        const int width = width_outside_table(wc);
        if (width < 0) return -1;
        sum += width;
    }
    return sum > INT_MAX ? INT_MAX : static_cast<int>(sum);
}
