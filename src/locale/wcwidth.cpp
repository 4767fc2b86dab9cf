// The width of a wide character: from the width table of U+0000..U+FFFF
// (widths.h) and, above U+FFFF, from the private-use rule. Built for the
// baseline, as every operation of a call a character is; wcswidth, which
// measures a string a block at a time, is among the string operations
// (strings.cpp).

#include "export.h"
#include "methods.h"
#include "widths.h"

CHARMAP_EXPORT int __wcwidth_dense_utf8(charmap_handle *, wchar_t wc) {
    return width_of(wc);
}
