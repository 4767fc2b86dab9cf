// The (value, bytes) boundary table shared by the encoder and restartable
// tests: both sides of every rung of the encoding ladder, and the values the
// ladder has no check for (surrogates, above U+10FFFF).
#ifndef CHARMAP_TESTS_LADDER_H
#define CHARMAP_TESTS_LADDER_H

#include <string>

namespace charmap::testing {

struct LadderCase {
    wchar_t value;
    std::string bytes;
};

inline const LadderCase kLadder[] = {
    {0, std::string("\0", 1)},
    {0x41, "\x41"},
    {0x7F, "\x7f"},
    {0x80, "\xc2\x80"},
    {0xE9, "\xc3\xa9"},
    {0x7FF, "\xdf\xbf"},
    {0x800, "\xe0\xa0\x80"},
    {0xE01, "\xe0\xb8\x81"},
    {0xD800, "\xed\xa0\x80"},
    {0xFFFF, "\xef\xbf\xbf"},
    {0x10000, "\xf0\x90\x80\x80"},
    {0x110000, "\xf4\x90\x80\x80"},
    {0x1FFFFF, "\xf7\xbf\xbf\xbf"},
    {0x200000, "\xf8\x88\x80\x80\x80"},
    {0x3FFFFFF, "\xfb\xbf\xbf\xbf\xbf"},
    {0x4000000, "\xfc\x84\x80\x80\x80\x80"},
    {0x7FFFFFFF, "\xfd\xbf\xbf\xbf\xbf\xbf"},
};

}  // namespace charmap::testing

#endif
