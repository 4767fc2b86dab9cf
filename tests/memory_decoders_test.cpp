// mbtowc, mblen, mbstowcs and btowc of the loaded module: order of tests,
// stores into the caller's output on the way, and the errno rule.

#include "module.h"

#include <string>
#include <vector>

namespace charmap::testing {
namespace {

constexpr wchar_t kCanary = 0x5A5A5A5A;

struct MbtowcCase {
    std::string bytes;
    size_t n;
    int result;
    wchar_t stored;  // kCanary: the object at pwc is untouched
    bool eilseq;
};

// Rows cover each step of the order of tests: n = 0, ASCII, invalid lead,
// the length test before any continuation byte, a bad continuation byte with
// the partial value left, and every sequence length at both ends.
const MbtowcCase kMbtowcCases[] = {
    {"\x41", 1, 1, 0x41, false},
    {std::string("\0", 1), 1, 0, 0, false},
    {"\x7f", 1, 1, 0x7F, false},
    {"\xc3\xa9", 2, 2, 0xE9, false},
    {"\xc3\xa9", 1, -1, kCanary, false},
    {"\xe0\xb8\x81", 3, 3, 0x0E01, false},
    {"\xe0\xb8\x81", 2, -1, kCanary, false},
    {"\xe0\x41", 2, -1, kCanary, false},  // too short: the 41 is not diagnosed
    {"\xe4\xb8\x41", 3, -1, 0x138, true},
    {"\xe0\x41\x81", 3, -1, 0x0, true},
    {"\x80", 1, -1, kCanary, true},
    {"\xbf", 1, -1, kCanary, true},
    {"\xfe", 1, -1, kCanary, true},
    {"\xff\x80\x80", 3, -1, kCanary, true},
    {std::string("\xc3\0", 2), 2, -1, 0x3, true},
    {std::string("\xc0\x80", 2), 2, 2, 0, false},  // overlong zero is a character of length 2
    {"\xc1\xbf", 2, 2, 0x7F, false},
    {"\xdf\xbf", 2, 2, 0x7FF, false},
    {"\xe0\x80\x80", 3, 3, 0, false},
    {"\xed\xa0\x80", 3, 3, 0xD800, false},
    {"\xef\xbf\xbf", 3, 3, 0xFFFF, false},
    {"\xf0\x9f\x98\x80", 4, 4, 0x1F600, false},
    {"\xf4\x90\x80\x80", 4, 4, 0x110000, false},
    {"\xf7\xbf\xbf\xbf", 4, 4, 0x1FFFFF, false},
    {"\xf8\x88\x80\x80\x80", 5, 5, 0x200000, false},
    {"\xfb\xbf\xbf\xbf\xbf", 5, 5, 0x3FFFFFF, false},
    {"\xfb\xbf\xbf\xbf\xbf", 4, -1, kCanary, false},
    {"\xfc\x84\x80\x80\x80\x80", 6, 6, 0x4000000, false},
    {"\xfd\xbf\xbf\xbf\xbf\xbf", 6, 6, 0x7FFFFFFF, false},
    {"\xfd\xbf\xbf\xbf\xbf\xbf", 5, -1, kCanary, false},
    {"\xfd\xbf\xbf\xbf\xbf\x41", 6, -1, 0x1FFFFFF, true},
    {"\xfd\xbf\xbf\xbf\xbf\xbf\x41", 7, 6, 0x7FFFFFFF, false},  // bytes past the character are left
};

TEST(Mbtowc, FollowsTheOrderOfTests) {
    for (const auto &c : kMbtowcCases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes) + " n=" + std::to_string(c.n));
        wchar_t out = kCanary;
        arm_errno();
        EXPECT_EQ(module().mbtowc(&out, c.bytes.data(), c.n), c.result);
        EXPECT_EQ(out, c.stored);
        EXPECT_EQ(errno, c.eilseq ? EILSEQ : kErrnoSentinel);

        // mblen is mbtowc without an output, and so is mbtowc with a null pwc.
        arm_errno();
        EXPECT_EQ(module().mblen(c.bytes.data(), c.n), c.result);
        EXPECT_EQ(errno, c.eilseq ? EILSEQ : kErrnoSentinel);
        arm_errno();
        EXPECT_EQ(module().mbtowc(nullptr, c.bytes.data(), c.n), c.result);
        EXPECT_EQ(errno, c.eilseq ? EILSEQ : kErrnoSentinel);
    }
}

TEST(Mbtowc, NullBytesAskForShiftStatesAndZeroLengthFailsQuietly) {
    wchar_t out = kCanary;
    arm_errno();
    EXPECT_EQ(module().mbtowc(&out, nullptr, 5), 0);
    EXPECT_EQ(module().mbtowc(&out, nullptr, 0), 0);
    EXPECT_EQ(module().mblen(nullptr, 3), 0);
    EXPECT_EQ(module().mbtowc(&out, "\x41", 0), -1);
    EXPECT_EQ(module().mblen("\x41", 0), -1);
    EXPECT_EQ(out, kCanary);
    EXPECT_EQ(errno, kErrnoSentinel);
}

TEST(Mbtowc, ClassifiesEveryLeadByte) {
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        // A lead followed by enough continuation bytes for any length.
        const char bytes[7] = {static_cast<char>(b), '\x80', '\x80', '\x80', '\x80', '\x80', 0};
        int expected;
        if (b < 0x80) expected = b == 0 ? 0 : 1;
        else if (b < 0xC0) expected = -1;
        else if (b < 0xE0) expected = 2;
        else if (b < 0xF0) expected = 3;
        else if (b < 0xF8) expected = 4;
        else if (b < 0xFC) expected = 5;
        else if (b < 0xFE) expected = 6;
        else expected = -1;
        arm_errno();
        EXPECT_EQ(module().mblen(bytes, 6), expected);
        EXPECT_EQ(errno, expected == -1 ? EILSEQ : kErrnoSentinel);
    }
}

TEST(Mbtowc, NullHandleGivesTheSameResults) {
    wchar_t out = 0;
    const charmap_methods &m = module().bound();
    EXPECT_EQ(m.mbtowc(nullptr, &out, "\xe0\xb8\x81", 3), 3);
    EXPECT_EQ(out, 0xE01);
    EXPECT_EQ(m.mblen(nullptr, "\xc3\xa9", 2), 2);
    EXPECT_EQ(m.btowc(nullptr, 0x41), 0x41);
    wchar_t wide[4];
    EXPECT_EQ(m.mbstowcs(nullptr, wide, "a\xc3\xa9", 4), 2u);
}

struct MbstowcsCase {
    std::string bytes;  // the terminating NUL is added
    size_t n;
    size_t result;
    std::vector<wchar_t> stored;  // the elements written; the rest stays canary
    bool eilseq;
};

const MbstowcsCase kMbstowcsCases[] = {
    {"\x61\xc3\xa9", 10, 2, {0x61, 0xE9, 0}, false},
    {"\x61\x62\x63", 2, 2, {0x61, 0x62}, false},  // full: no terminator
    {"\x61\x62\x63", 3, 3, {0x61, 0x62, 0x63}, false},
    {"\x61\x62\x63", 4, 3, {0x61, 0x62, 0x63, 0}, false},
    {"\x61\x62\x63", 0, 0, {}, false},
    {"", 5, 0, {0}, false},
    {"\x61\xc3", 10, kInvalid, {0x61, 0x3}, true},  // the NUL ends the sequence
    {"\xc0\x80\x78", 10, 2, {0, 0x78, 0}, false},                 // overlong zero is counted
    {"\xff\x61", 10, kInvalid, {}, true},
    {"\x41\x80", 10, kInvalid, {0x41}, true},
    {"\xe4\xb8\x41", 10, kInvalid, {0x138}, true},
    {"\xe0\xb8\x81\xfd\xbf\xbf\xbf\xbf\xbf", 10, 2, {0xE01, 0x7FFFFFFF, 0}, false},
};

TEST(Mbstowcs, OutputModeStoresAsItGoes) {
    for (const auto &c : kMbstowcsCases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes) + " n=" + std::to_string(c.n));
        std::vector<wchar_t> out(12, kCanary);
        arm_errno();
        EXPECT_EQ(module().mbstowcs(out.data(), c.bytes.c_str(), c.n), c.result);
        EXPECT_EQ(errno, c.eilseq ? EILSEQ : kErrnoSentinel);
        for (size_t i = 0; i < out.size(); ++i)
            EXPECT_EQ(out[i], i < c.stored.size() ? c.stored[i] : kCanary) << "element " << i;
    }
}

TEST(Mbstowcs, CountModeIgnoresTheCapacity) {
    for (const auto &c : kMbstowcsCases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        // The count is the whole string's, whatever n says.
        const size_t whole = module().mbstowcs(nullptr, c.bytes.c_str(), 0);
        for (size_t n : {size_t{0}, size_t{1}, size_t{100}}) {
            arm_errno();
            EXPECT_EQ(module().mbstowcs(nullptr, c.bytes.c_str(), n), whole);
            EXPECT_EQ(errno, c.eilseq ? EILSEQ : kErrnoSentinel);
        }
        if (!c.eilseq && c.n > c.result) {
            EXPECT_EQ(whole, c.result);
        }
    }
}

TEST(Btowc, OnlySevenBitValuesAreCharacters) {
    arm_errno();
    for (int c : {0, 0x41, 0x7F}) EXPECT_EQ(module().btowc(c), c);
    for (int c : {0x80, 0xBF, 0xFF, -1, 0x100, 0x141, -0x80, 0x7FFFFFFF})
        EXPECT_EQ(module().btowc(c), kWeof) << c;
    EXPECT_EQ(errno, kErrnoSentinel);
}

}  // namespace
}  // namespace charmap::testing
