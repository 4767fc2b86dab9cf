// The (value, bytes) boundary table that the decoder, encoder, stream,
// restartable and bounds tests all walk: both sides of every rung of the
// encoding ladder, the values it has no check for (surrogates, above
// U+10FFFF), and overlong forms, which decode on purpose but which no encoder
// writes (decode-only rows).
#ifndef CHARMAP_TESTS_BOUNDARIES_H
#define CHARMAP_TESTS_BOUNDARIES_H

#include <string>

namespace charmap::testing {

struct Boundary {
    wchar_t value;
    std::string bytes;
    bool decode_only = false;  // an overlong form: decoders take it, encoders write the shortest

    // The terminator's own row, which is no character to resume or to run
    // into a string.
    bool is_terminator() const { return bytes.size() == 1 && value == 0; }
};

inline const Boundary kBoundaries[] = {
    {0, std::string("\0", 1)},
    {0x41, "\x41"},
    {0x7F, "\x7f"},
    {0x80, "\xc2\x80"},
    {0xE9, "\xc3\xa9"},
    {0x7FF, "\xdf\xbf"},
    {0, "\xc0\x80", true},
    {0x7F, "\xc1\xbf", true},
    {0x800, "\xe0\xa0\x80"},
    {0xE01, "\xe0\xb8\x81"},
    {0, "\xe0\x80\x80", true},
    {0xD800, "\xed\xa0\x80"},
    {0xFFFF, "\xef\xbf\xbf"},
    {0x10000, "\xf0\x90\x80\x80"},
    {0x1F600, "\xf0\x9f\x98\x80"},
    {0x110000, "\xf4\x90\x80\x80"},
    {0x1FFFFF, "\xf7\xbf\xbf\xbf"},
    {0x200000, "\xf8\x88\x80\x80\x80"},
    {0x3FFFFFF, "\xfb\xbf\xbf\xbf\xbf"},
    {0x4000000, "\xfc\x84\x80\x80\x80\x80"},
    {0x7FFFFFFF, "\xfd\xbf\xbf\xbf\xbf\xbf"},
};

}  // namespace charmap::testing

#endif
