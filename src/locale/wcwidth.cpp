// The width operations: columns of a wide character or a wide string, from
// the packed 2-bit width classes of U+0000..U+FFFF in ucode and, above
// U+FFFF, from the private-use rule.

#include "methods.h"

#include <limits.h>

#define CHARMAP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Width of each width class.
constexpr int width_tbl[4] = {0, 1, 2, -1};

// Four code points a byte, the lowest in the top two bits.
#include "wcwidth_ucode.inc"

static_assert(sizeof ucode == 0x10000 / 4);
// Packing spot checks: U+0000..U+0003 class 3; U+0E30..U+0E33 1, 0, 1, 1;
// U+FFFC..U+FFFF 1, 1, 3, 3.
static_assert(ucode[0] == 0xFF && ucode[0x38C] == 0x45 && ucode[0x3FFF] == 0x5F);

inline int width_of(wchar_t wc) {
    if (wc < 0) return -1;
    if (wc > 0xFFFF) {
        // Private-use planes 0xE0..0xFF of group 0 and private-use groups
        // 0x60..0x7F of the 31-bit code space are one column; the rest -1.
        return (wc >= 0xE00000 && wc <= 0xFFFFFF) || (wc >= 0x60000000 && wc <= 0x7FFFFFFF) ? 1
                                                                                           : -1;
    }
    const unsigned c = static_cast<unsigned>(wc);
    return width_tbl[(ucode[c >> 2] >> (6 - 2 * (c & 3))) & 3];
}

}  // namespace

CHARMAP_EXPORT int __wcwidth_dense_utf8(charmap_handle *, wchar_t wc) {
    if (wc == 0) return 0;  // the table stores class 3 for U+0000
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
