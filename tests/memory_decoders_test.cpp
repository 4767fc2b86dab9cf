// mbtowc, mblen, mbstowcs and btowc of the loaded module: order of tests,
// stores into the caller's output on the way, and the errno rule.

#include "boundaries.h"
#include "module.h"

#include <string>
#include <vector>

namespace charmap::testing {
namespace {

// Every invalid sequence, given whole: the order of tests (n = 0 aside),
// what is stored on the way, and the errno rule.
TEST(Mbtowc, FailsOnEveryInvalidSequenceAsItsOrderOfTestsSays) {
    for (const auto &c : kInvalidSequences) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        const int errno_after = c.mbtowc_eilseq ? EILSEQ : kErrnoSentinel;
        wchar_t out = kWideCanary;
        arm_errno();
        EXPECT_EQ(module().mbtowc(&out, c.bytes.data(), c.bytes.size()), -1);
        EXPECT_EQ(out, c.mbtowc);
        EXPECT_EQ(errno, errno_after);

        // mblen is mbtowc without an output, and so is mbtowc with a null pwc.
        arm_errno();
        EXPECT_EQ(module().mblen(c.bytes.data(), c.bytes.size()), -1);
        EXPECT_EQ(errno, errno_after);
        arm_errno();
        EXPECT_EQ(module().mbtowc(nullptr, c.bytes.data(), c.bytes.size()), -1);
        EXPECT_EQ(errno, errno_after);
    }
}

// Every row of the boundary table, with a byte after it that must be left
// alone, and cut before its last byte: too few bytes, no errno, nothing stored.
TEST(Mbtowc, DecodesEveryBoundaryRow) {
    for (const auto &c : kBoundaries) {
        const std::string followed = c.bytes + "\x80";
        const int length = c.is_terminator() ? 0 : static_cast<int>(c.bytes.size());
        for (size_t n : {c.bytes.size(), followed.size()}) {
            SCOPED_TRACE(::testing::PrintToString(c.bytes) + " n=" + std::to_string(n));
            wchar_t out = kWideCanary;
            arm_errno();
            EXPECT_EQ(module().mbtowc(&out, followed.data(), n), length);
            EXPECT_EQ(out, c.value);
            EXPECT_EQ(module().mblen(followed.data(), n), length);
            EXPECT_EQ(errno, kErrnoSentinel);
        }
        for (size_t n = 1; n < c.bytes.size(); ++n) {
            SCOPED_TRACE(::testing::PrintToString(c.bytes) + " cut to " + std::to_string(n));
            wchar_t out = kWideCanary;
            arm_errno();
            EXPECT_EQ(module().mbtowc(&out, c.bytes.data(), n), -1);
            EXPECT_EQ(module().mblen(c.bytes.data(), n), -1);
            EXPECT_EQ(out, kWideCanary);
            EXPECT_EQ(errno, kErrnoSentinel);
        }
    }
}

TEST(Mbtowc, NullBytesAskForShiftStatesAndZeroLengthFailsQuietly) {
    wchar_t out = kWideCanary;
    arm_errno();
    EXPECT_EQ(module().mbtowc(&out, nullptr, 5), 0);
    EXPECT_EQ(module().mbtowc(&out, nullptr, 0), 0);
    EXPECT_EQ(module().mblen(nullptr, 3), 0);
    EXPECT_EQ(module().mbtowc(&out, "\x41", 0), -1);
    EXPECT_EQ(module().mblen("\x41", 0), -1);
    EXPECT_EQ(out, kWideCanary);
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
    {"\x41\x80", 10, kInvalid, {0x41}, true},  // the elements before stay
    {"\xe0\xb8\x81\xfd\xbf\xbf\xbf\xbf\xbf", 10, 2, {0xE01, 0x7FFFFFFF, 0}, false},
};

TEST(Mbstowcs, OutputModeStoresAsItGoes) {
    for (const auto &c : kMbstowcsCases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes) + " n=" + std::to_string(c.n));
        std::vector<wchar_t> out(12, kWideCanary);
        arm_errno();
        EXPECT_EQ(module().mbstowcs(out.data(), c.bytes.c_str(), c.n), c.result);
        EXPECT_EQ(errno, c.eilseq ? EILSEQ : kErrnoSentinel);
        for (size_t i = 0; i < out.size(); ++i)
            EXPECT_EQ(out[i], i < c.stored.size() ? c.stored[i] : kWideCanary) << "element " << i;
    }
}

// All the table's characters in one string: each is stored as it decodes.
TEST(Mbstowcs, DecodesTheWholeBoundaryTable) {
    std::string bytes;
    std::vector<wchar_t> values;
    for (const auto &c : kBoundaries) {
        if (c.is_terminator()) continue;
        bytes += c.bytes;
        values.push_back(c.value);
    }
    std::vector<wchar_t> out(values.size() + 2, kWideCanary);
    arm_errno();
    EXPECT_EQ(module().mbstowcs(out.data(), bytes.c_str(), out.size()), values.size());
    values.push_back(0);
    values.push_back(kWideCanary);
    EXPECT_EQ(out, values);
    EXPECT_EQ(module().mbstowcs(nullptr, bytes.c_str(), 0), values.size() - 2);
    EXPECT_EQ(errno, kErrnoSentinel);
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

// Every invalid sequence, then a NUL: in output mode the failing character's
// element holds what the decode step gathered, and counting fails alike.
TEST(Mbstowcs, FailsOnEveryInvalidSequence) {
    for (const auto &c : kInvalidSequences) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        std::vector<wchar_t> out(12, kWideCanary);
        arm_errno();
        EXPECT_EQ(module().mbstowcs(out.data(), c.bytes.c_str(), 10), kInvalid);
        EXPECT_EQ(errno, EILSEQ);
        EXPECT_EQ(out[0], c.mbstowcs);
        for (size_t i = 1; i < out.size(); ++i) EXPECT_EQ(out[i], kWideCanary) << "element " << i;
        for (size_t n : {size_t{0}, size_t{1}, size_t{100}}) {
            arm_errno();
            EXPECT_EQ(module().mbstowcs(nullptr, c.bytes.c_str(), n), kInvalid);
            EXPECT_EQ(errno, EILSEQ);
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
