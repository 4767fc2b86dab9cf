// The fortified entries of the served functions, which a program built with
// _FORTIFY_SOURCE calls in place of the plain ones when it knows the size of
// the output: each checks the size as the platform's entry does, stops the
// program through the platform's __chk_fail when the output is too small, and
// otherwise is the served function, so that a fortified program sees the same
// answers and shares the same states as any other.

// This file defines the entries the fortified headers call; it asks for none
// of their wrappers.
#undef _FORTIFY_SOURCE

#include "glibc_internals.h"
#include "serving.h"

#include <stdlib.h>
#include <wchar.h>

namespace {

// The fortified check of a string converter: `dstlen` elements of output
// for a limit of `len`.
void check_room(size_t dstlen, size_t len) {
    if (dstlen < len) __chk_fail();
}

// The fortified check of a character encoder: room for any character.
void check_character_room(size_t buflen) {
    if (buflen < MB_CUR_MAX) __chk_fail();
}

}  // namespace

CHARMAP_SERVED size_t __mbstowcs_chk(wchar_t *dst, const char *src, size_t len, size_t dstlen) {
    check_room(dstlen, len);
    return mbstowcs(dst, src, len);
}

CHARMAP_SERVED size_t __wcstombs_chk(char *dst, const wchar_t *src, size_t len, size_t dstlen) {
    check_room(dstlen, len);
    return wcstombs(dst, src, len);
}

CHARMAP_SERVED int __wctomb_chk(char *s, wchar_t wc, size_t buflen) {
    check_character_room(buflen);
    return wctomb(s, wc);
}

CHARMAP_SERVED size_t __wcrtomb_chk(char *s, wchar_t wc, mbstate_t *ps, size_t buflen) {
    check_character_room(buflen);
    return wcrtomb(s, wc, ps);
}

CHARMAP_SERVED size_t __mbsrtowcs_chk(wchar_t *dst, const char **src, size_t len, mbstate_t *ps,
                                      size_t dstlen) {
    check_room(dstlen, len);
    return mbsrtowcs(dst, src, len, ps);
}

CHARMAP_SERVED size_t __wcsrtombs_chk(char *dst, const wchar_t **src, size_t len, mbstate_t *ps,
                                      size_t dstlen) {
    check_room(dstlen, len);
    return wcsrtombs(dst, src, len, ps);
}

CHARMAP_SERVED size_t __mbsnrtowcs_chk(wchar_t *dst, const char **src, size_t nms, size_t len,
                                       mbstate_t *ps, size_t dstlen) {
    check_room(dstlen, len);
    return mbsnrtowcs(dst, src, nms, len, ps);
}

CHARMAP_SERVED size_t __wcsnrtombs_chk(char *dst, const wchar_t **src, size_t nwc, size_t len,
                                       mbstate_t *ps, size_t dstlen) {
    check_room(dstlen, len);
    return wcsnrtombs(dst, src, nwc, len, ps);
}
