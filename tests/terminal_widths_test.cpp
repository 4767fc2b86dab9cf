// The tool's width tables: terminal widths beside this platform's own
// wcwidth in C.UTF-8 over every code point, the module's widths as the
// module answers them, and the Thai block the same in every table.

#include "module.h"

#include "tool/char_info.h"

#include <unicode/uchar.h>

#include <clocale>
#include <cwchar>
#include <string>

namespace charmap::testing {
namespace {

using thcharmap::WidthChoice;
using thcharmap::Widths;
using thcharmap::WidthTable;

constexpr wchar_t kLargestUnicode = 0x10FFFF;

// The platform's wcwidth in C.UTF-8, its own UTF-8 locale.
class PlatformWidths {
public:
    PlatformWidths() {
        saved_ = setlocale(LC_CTYPE, nullptr);
        ok_ = setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
    }
    ~PlatformWidths() { setlocale(LC_CTYPE, saved_.c_str()); }
    bool ok() const { return ok_; }
    int width(wchar_t wc) const { return ::wcwidth(wc); }

private:
    std::string saved_;
    bool ok_ = false;
};

// Where terminal widths and the platform's are known to part: two ranges of
// the East Asian blocks that the platform makes wide by block, which Unicode
// gives an ambiguous (U+3248..U+324F, circled numbers on black squares) and a
// neutral (U+4DC0..U+4DFF, the hexagram symbols) width.
bool parts_by_block(wchar_t wc) {
    return (wc >= 0x3248 && wc <= 0x324F) || (wc >= 0x4DC0 && wc <= 0x4DFF);
}

TEST(TerminalWidths, AgreeWithThePlatformsWcwidth) {
    const PlatformWidths platform;
    ASSERT_TRUE(platform.ok()) << "this machine has no C.UTF-8 locale";
    Widths terminal(module(), WidthChoice{});
    size_t both = 0, agree = 0;
    for (wchar_t wc = 0; wc <= kLargestUnicode; ++wc) {
        const int ours = terminal.width(wc), theirs = platform.width(wc);
        if (ours < 0 || theirs < 0) continue;
        ++both;
        if (ours == theirs) {
            ++agree;
            continue;
        }
        char name[64] = "";
        UErrorCode status = U_ZERO_ERROR;
        u_charName(static_cast<UChar32>(wc), U_UNICODE_CHAR_NAME, name, sizeof name, &status);
        EXPECT_TRUE(parts_by_block(wc)) << std::hex << "U+" << static_cast<int>(wc) << " " << name
                                        << ": " << ours << " here, " << theirs << " there";
    }
    EXPECT_GE(static_cast<double>(agree), 0.995 * static_cast<double>(both));
    // Every code point both give a width: far more than the BMP.
    EXPECT_GT(both, size_t{250000});
}

// Thai takes the same columns in every table: the module's, the terminal's
// narrow and wide, and the platform's.
TEST(TerminalWidths, ThaiBlockIsTheSameInEveryTable) {
    const PlatformWidths platform;
    ASSERT_TRUE(platform.ok()) << "this machine has no C.UTF-8 locale";
    Widths narrow(module(), WidthChoice{});
    Widths wide(module(), WidthChoice{WidthTable::terminal, true});
    Widths locale(module(), WidthChoice{WidthTable::locale, false});
    for (wchar_t wc = 0x0E00; wc <= 0x0E7F; ++wc) {
        SCOPED_TRACE(static_cast<int>(wc));
        const int expected = module().wcwidth(wc);
        EXPECT_EQ(narrow.width(wc), expected);
        EXPECT_EQ(wide.width(wc), expected);
        EXPECT_EQ(locale.width(wc), expected);
        EXPECT_EQ(platform.width(wc), expected);
    }
}

// Under --widths locale every value has the module's width, above the
// cached planes and outside Unicode too.
TEST(LocaleWidths, AreTheModulesForEveryValue) {
    Widths locale(module(), WidthChoice{WidthTable::locale, false});
    for (wchar_t wc = 0; wc <= 0x20000; ++wc)
        ASSERT_EQ(locale.width(wc), module().wcwidth(wc)) << static_cast<int>(wc);
    for (const wchar_t wc : {0x10FFFF, 0x110000, 0xDFFFFF, 0xE00000, 0xFFFFFF, 0x1000000,
                             0x5FFFFFFF, 0x60000000, 0x7FFFFFFF, -1})
        EXPECT_EQ(locale.width(wc), module().wcwidth(wc)) << static_cast<int>(wc);
}

// Ambiguous characters (private use among them) take one column, or two
// when asked; wide ones two either way; nothing outside Unicode has a
// terminal width.
TEST(TerminalWidths, AmbiguousAndBeyondUnicode) {
    Widths narrow(module(), WidthChoice{});
    Widths wide(module(), WidthChoice{WidthTable::terminal, true});
    struct Row {
        wchar_t wc;
        int narrow, wide;
    };
    const Row rows[] = {
        {0x201C, 1, 2},  {0x2013, 1, 2},  {0x00B0, 1, 2},      {0x2026, 1, 2},
        {0x2022, 1, 2},  {0x2122, 1, 2},  {0x2500, 1, 2},      {0x4E00, 2, 2},
        {0x1F600, 2, 2}, {0x1F1F9, 1, 1}, {0x2764, 1, 1},      {0xFE0F, 0, 0},
        {0x200D, 0, 0},  {0x00AD, 1, 1},  {0x0600, 1, 1},      {0x1160, 0, 0},
        {0xE000, 1, 2},  {0x10FFFD, 1, 2}, {0x110000, -1, -1}, {0x7FFFFFFF, -1, -1},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(narrow.width(row.wc), row.narrow) << std::hex << static_cast<int>(row.wc);
        EXPECT_EQ(wide.width(row.wc), row.wide) << std::hex << static_cast<int>(row.wc);
    }
}

}  // namespace
}  // namespace charmap::testing
