// wctomb, wcstombs and wctob of the loaded module: the encoding ladder at
// every length boundary, room and sign tests, and the errno rule.

#include "boundaries.h"
#include "module.h"

#include <cstring>
#include <string>
#include <vector>

namespace charmap::testing {
namespace {

TEST(Wctomb, WritesTheShortestForm) {
    for (const auto &c : kBoundaries) {
        // Rows marked decode_only hold for the decoder alone, so they have no expected encoding to
        // compare here.
        if (c.decode_only) continue;
        SCOPED_TRACE(static_cast<int>(c.value));
        char out[kLongestSequence + 2];  // two canary bytes past the longest sequence
        memset(out, kCanaryChar, sizeof out);
        arm_errno();
        ASSERT_EQ(module().wctomb(out, c.value), static_cast<int>(c.bytes.size()));
        EXPECT_EQ(std::string(out, c.bytes.size()), c.bytes);
        // The canaries behind the sequence must survive, so a short character may not touch the
        // rest of the buffer.
        for (size_t i = c.bytes.size(); i < sizeof out; ++i) EXPECT_EQ(out[i], kCanaryChar);
        EXPECT_EQ(errno, kErrnoSentinel);
    }
}

TEST(Wctomb, NegativeValuesFailWithoutErrno) {
    // With a 32-bit signed wchar_t, the last value is the most negative one.
    for (wchar_t wc : std::vector<wchar_t>{-1, -2, static_cast<wchar_t>(0x80000000)}) {
        char out[kLongestSequence];
        memset(out, kCanaryChar, sizeof out);
        arm_errno();
        EXPECT_EQ(module().wctomb(out, wc), -1);
        EXPECT_EQ(errno, kErrnoSentinel);
        for (char b : out) EXPECT_EQ(b, kCanaryChar);
        EXPECT_EQ(module().wctomb(nullptr, wc), 0);  // no shift states
    }
    EXPECT_EQ(module().wctomb(nullptr, 0x41), 0);
}

TEST(Wctomb, RoundTripsTheBasicPlaneAndRandomValues) {
    std::vector<wchar_t> values;
    // This range includes the surrogates 0xD800 to 0xDFFF, which must encode and decode like their
    // neighbours.
    for (wchar_t wc = 0; wc <= 0xFFFF; ++wc) values.push_back(wc);
    uint64_t x = 0x9E3779B97F4A7C15u;
    for (int i = 0; i < 200000; ++i) {
        x ^= x >> 12, x ^= x << 25, x ^= x >> 27;
        // The fixed seed makes each run use the same values. Shifting the 64-bit product right by
        // 33 leaves 31 bits, so a value lies between 0 and 0x7FFFFFFF and is never negative, which
        // wctomb would refuse with -1.
        values.push_back(static_cast<wchar_t>((x * 0x2545F4914F6CDD1Du) >> 33));
    }
    for (wchar_t wc : values) {
        char out[kLongestSequence];
        const int length = module().wctomb(out, wc);
        ASSERT_GE(length, 1);
        // No value in the list is negative, so a decoder that stores nothing is caught by the
        // comparison below.
        wchar_t back = -1;
        // The null character is encoded as one byte, yet mbtowc reports it as 0, not as its
        // length.
        ASSERT_EQ(module().mbtowc(&back, out, static_cast<size_t>(length)), wc == 0 ? 0 : length);
        ASSERT_EQ(back, wc);
    }
}

struct WcstombsCase {
    std::vector<wchar_t> wide;  // as given: the terminator is part of the row
    size_t n;
    size_t result;
    std::string written;  // bytes written; the rest of the buffer stays canary
    bool eilseq;
};

// A character is written whole or not at all: with n = 3, 0x41 takes one byte and the two left
// cannot hold the three of 0xE01, so the result is 1. The terminator is stored only if room
// remains (n = 5, not n = 4) and is never counted.
const WcstombsCase kWcstombsCases[] = {
    {{0x41, 0xE01, 0}, 4, 4, "\x41\xe0\xb8\x81", false},
    {{0x41, 0xE01, 0}, 5, 4, std::string("\x41\xe0\xb8\x81\0", 5), false},
    {{0x41, 0xE01, 0}, 3, 1, "\x41", false},
    {{0x41, 0xE01, 0}, 100, 4, std::string("\x41\xe0\xb8\x81\0", 5), false},
    {{0x41, -1, 0}, 100, kInvalid, "\x41", true},
    {{0x41, -5}, 1, kInvalid, "\x41", true},  // sign before room
    {{0x41, 0x42, -5}, 1, 1, "\x41", false},                 // -5 is never read
    {{0x41, 0}, 0, 0, "", false},
    {{-1}, 0, kInvalid, "", true},
    {{0}, 0, 0, "", false},
    {{0}, 1, 0, std::string("\0", 1), false},
    {{0x7FFFFFFF, 0x10000, 0}, 9, 6, "\xfd\xbf\xbf\xbf\xbf\xbf", false},
    {{0x7FFFFFFF, 0x10000, 0}, 10, 10, "\xfd\xbf\xbf\xbf\xbf\xbf\xf0\x90\x80\x80", false},
};

TEST(Wcstombs, OutputModeStopsAtTheRoomOrTheSign) {
    for (const auto &c : kWcstombsCases) {
        SCOPED_TRACE("n=" + std::to_string(c.n) + " first=" + std::to_string(c.wide[0]));
        // Some rows pass n = 100, more than this buffer holds. They stay inside it because a
        // terminator or a negative value ends the conversion first, and a new row must do the
        // same.
        char out[16];
        memset(out, kCanaryChar, sizeof out);
        arm_errno();
        EXPECT_EQ(module().wcstombs(out, c.wide.data(), c.n), c.result);
        EXPECT_EQ(errno, c.eilseq ? EILSEQ : kErrnoSentinel);
        EXPECT_EQ(std::string(out, c.written.size()), c.written);
        for (size_t i = c.written.size(); i < sizeof out; ++i) EXPECT_EQ(out[i], kCanaryChar) << i;
    }
}

TEST(Wcstombs, CountModeCountsTheWholeString) {
    const wchar_t mixed[] = {0x41, 0xE01, 0x10000, 0};
    const wchar_t empty[] = {0};
    const wchar_t bad[] = {0x41, -2, 0};
    // Without an output buffer n has no effect, even at 0: the count is 1 + 3 + 4 = 8 bytes,
    // terminator left out, and a negative value still fails.
    for (size_t n : {size_t{0}, size_t{3}, size_t{100}}) {
        arm_errno();
        EXPECT_EQ(module().wcstombs(nullptr, mixed, n), 8u);
        EXPECT_EQ(module().wcstombs(nullptr, empty, n), 0u);
        EXPECT_EQ(errno, kErrnoSentinel);
        EXPECT_EQ(module().wcstombs(nullptr, bad, n), kInvalid);
        EXPECT_EQ(errno, EILSEQ);
    }
}

TEST(Wctob, OnlySevenBitValuesHaveASingleByte) {
    arm_errno();
    for (wint c : {0, 0x41, 0x7F}) EXPECT_EQ(module().wctob(c), c);
    for (wint c : {0x80, 0xFF, 0xE01, kWeof, -2, 0x7FFFFFFF, static_cast<wint>(0x80000000)})
        EXPECT_EQ(module().wctob(c), EOF) << c;
    // errno was armed once before both loops, so this one check covers the failing calls too.
    EXPECT_EQ(errno, kErrnoSentinel);
}

}  // namespace
}  // namespace charmap::testing
