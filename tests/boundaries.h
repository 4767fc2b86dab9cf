// The (value, bytes) boundary table that the decoder, encoder, stream,
// restartable and bounds tests all walk: both sides of every rung of the
// encoding ladder, the values it has no check for (surrogates, above
// U+10FFFF), and overlong forms, which decode on purpose but which no encoder
// writes (decode-only rows). Beside it the table of invalid sequences, with
// what each decoder makes of every one.
#ifndef CHARMAP_TESTS_BOUNDARIES_H
#define CHARMAP_TESTS_BOUNDARIES_H

#include "tests/support/sentinels.h"

#include <cstdint>
#include <string>
#include <utility>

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

// ---- Invalid sequences ----------------------------------------------------

// What the stream decoder leaves: how many bytes it consumed (the stream goes
// on at the byte it pushed back, if any), and what the next call answers and
// whether that call sets EILSEQ.
struct StreamLeaves {
    size_t consumed;
    int32_t next;
    bool next_eilseq;
};

// What the byte-source decoder leaves: how many values it obtained (each
// kept in s, in order), *pwc (kWideCanary: untouched) and the push-back cell.
struct SourceLeaves {
    size_t obtained;
    wchar_t pwc;
    int pushback;
};

// Invalid sequences, each followed by what comes after it in the input, and
// a column for each decoder given all of it: mbtowc and mblen with n = all the
// bytes, mbrtowc from the initial state likewise, mbstowcs on the bytes then
// a NUL, fgetwc on a stream of them, mbftowc on a source of them. Every one
// fails; a memory decoder's column is the value it leaves at pwc, the value
// gathered before the failing byte, or kWideCanary where it stores nothing
// (an invalid lead, or fewer bytes than the character's length).
struct InvalidSequence {
    std::string bytes;
    wchar_t mbtowc;
    bool mbtowc_eilseq;  // false: too few bytes for the character, which is no encoding error
    wchar_t mbrtowc;     // with EILSEQ, a cut character too
    wchar_t mbstowcs;    // the element of the failing character, with EILSEQ
    StreamLeaves fgetwc;
    SourceLeaves mbftowc;
};

// A byte that cannot begin a character, and what follows it, which no
// decoder looks at: nothing is stored, and the stream decoder leaves the
// byte on the stream, so that it fails again.
inline InvalidSequence invalid_lead(std::string bytes) {
    return {std::move(bytes), kWideCanary, true, kWideCanary, kWideCanary, {0, -1, true},
            {1, kWideCanary, 0}};
}

inline const InvalidSequence kInvalidSequences[] = {
    invalid_lead("\x80"), invalid_lead("\x80\x41"), invalid_lead("\x80\x80"),
    invalid_lead("\xbf"), invalid_lead("\xbf\x80"),
    invalid_lead("\xfe"), invalid_lead("\xfe\x41"), invalid_lead("\xfe\x80"),
    invalid_lead("\xff"), invalid_lead("\xff\x41"), invalid_lead("\xff\x61"),
    invalid_lead("\xff\x80\x80"),
    // A byte that is no continuation byte where one is due: the bytes before
    // it stay consumed from a stream, and it is the next one read.
    {"\xe4\xb8\x41", 0x138, true, 0x138, 0x138, {2, 0x41, false}, {3, 0x138, 0x41}},
    {"\xe0\xb8\x41", 0x38, true, 0x38, 0x38, {2, 0x41, false}, {3, 0x38, 0x41}},
    {"\xe0\xb8\x41\x80", 0x38, true, 0x38, 0x38, {2, 0x41, false}, {3, 0x38, 0x41}},
    {"\xe0\x41\x81", 0x0, true, 0x0, 0x0, {1, 0x41, false}, {2, 0x0, 0x41}},
    {std::string("\xc3\0", 2), 0x3, true, 0x3, 0x3, {1, 0, false}, {2, 0x3, 0}},
    {"\xc3\xc3\xa9", 0x3, true, 0x3, 0x3, {1, 0xE9, false}, {2, 0x3, 0xC3}},  // a lead begins the next
    {"\xe0\xff\x80", 0x0, true, 0x0, 0x0, {1, -1, true}, {2, 0x0, 0xFF}},  // an invalid lead fails next
    {"\xfd\xbf\xbf\xbf\xbf\x41", 0x1FFFFFF, true, 0x1FFFFFF, 0x1FFFFFF, {5, 0x41, false},
     {6, 0x1FFFFFF, 0x41}},
    // Fewer bytes than the character's length: mbtowc's length test comes
    // before any continuation byte is looked at, while mbrtowc tests the
    // bytes it has and fails on them.
    {"\xe0\x41", kWideCanary, false, kWideCanary, 0x0, {1, 0x41, false}, {2, 0x0, 0x41}},
    {"\xe0\xff", kWideCanary, false, kWideCanary, 0x0, {1, -1, true}, {2, 0x0, 0xFF}},
};

}  // namespace charmap::testing

#endif
