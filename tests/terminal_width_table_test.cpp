// The preload library's terminal width table: the tool's per-code-point
// terminal width at every code point (one rule), the module's widths over
// the Thai block, the values the rule fixes, and wcswidth on those widths.

#include "module.h"

#include "preload/terminal_widths.h"
#include "tool/terminal_width.h"

#include <unicode/uchar.h>

#include <climits>

namespace charmap::testing {
namespace {

using preload::terminal_wcswidth;
using preload::terminal_wcwidth;

constexpr wchar_t kLargestUnicode = 0x10FFFF;

TEST(TerminalWidthTable, IsTheToolsRuleAtEveryCodePoint) {
    for (wchar_t wc = 0; wc <= kLargestUnicode; ++wc)
        ASSERT_EQ(terminal_wcwidth(wc), thcharmap::terminal_width(wc, false))
            << std::hex << "U+" << static_cast<int>(wc);
}

TEST(TerminalWidthTable, ThaiBlockIsTheModules) {
    for (wchar_t wc = 0x0E00; wc <= 0x0E7F; ++wc)
        EXPECT_EQ(terminal_wcwidth(wc), module().wcwidth(wc)) << std::hex << static_cast<int>(wc);
}

TEST(TerminalWidthTable, SpotValues) {
    struct Row {
        wchar_t wc;
        int width;
    };
    const Row rows[] = {
        {0x0000, 0},     // the terminator, as wcwidth answers it
        {0x0041, 1},     {0x00A0, 1},
        {0x0007, -1},    {0x007F, -1},  {0x009F, -1},  // controls
        {0x0301, 0},     {0x0488, 0},   // a nonspacing and an enclosing mark
        {0x200B, 0},     {0x200D, 0},   {0xFEFF, 0},   {0xFE0F, 0},  // format; VS16
        {0x00AD, 1},     {0x0600, 1},   // the soft hyphen; a sign spanning digits
        {0x1160, 0},     {0x11A8, 0},   {0x1100, 2},   // jamo: vowel, final, initial
        {0x4E00, 2},     {0x3000, 2},   {0xFF01, 2},   {0xAC00, 2},
        {0x1F600, 2},    {0x1F3FB, 2},  {0x231A, 2},   // emoji presentation
        {0x1F1E6, 1},    {0x1F1FF, 1},  // regional indicators: a flag's pair takes two
        {0x2764, 1},     {0x201C, 1},   {0x2500, 1},   // text presentation; ambiguous narrow
        {0xE000, 1},     {0xF0000, 1},  {0x10FFFD, 1},  // private use
        {0x0378, -1},    {0xFFFF, -1},  {0x10FFFF, -1},  // unassigned, noncharacters
        {0xD800, -1},    {0xDFFF, -1},  // surrogates
        {0x0E31, 0},     {0x0E33, 1},   {0x0E3B, -1},  {0x0E48, 0},
        {0x110000, -1},  {0xE00000, -1}, {0x7FFFFFFF, -1},  // beyond Unicode
        {-1, -1},        {INT_MIN, -1},
    };
    for (const Row &row : rows)
        EXPECT_EQ(terminal_wcwidth(row.wc), row.width) << std::hex << static_cast<int>(row.wc);
}

// What the table promises by Unicode property, at every code point:
// nonspacing marks and format characters take no column (but the soft hyphen
// and the prepended concatenation marks, one), even the East Asian wide
// marks; emoji presentation and East Asian wide and fullwidth characters two
// (but regional indicators, one).
TEST(TerminalWidthTable, KeepsItsPropertiesAtEveryCodePoint) {
    for (UChar32 c = 0; c <= kLargestUnicode; ++c) {
        const int width = terminal_wcwidth(static_cast<wchar_t>(c));
        const int eaw = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
        const int category = u_charType(c);
        SCOPED_TRACE(c);
        if (category == U_NON_SPACING_MARK ||
            (category == U_FORMAT_CHAR && c != 0x00AD &&
             !u_hasBinaryProperty(c, UCHAR_PREPENDED_CONCATENATION_MARK))) {
            ASSERT_EQ(width, 0);
        } else if (u_hasBinaryProperty(c, UCHAR_REGIONAL_INDICATOR)) {
            ASSERT_EQ(width, 1);
        } else if (u_hasBinaryProperty(c, UCHAR_EMOJI_PRESENTATION) || eaw == U_EA_WIDE ||
                   eaw == U_EA_FULLWIDTH) {
            ASSERT_EQ(width, category == U_UNASSIGNED ? -1 : 2);
        }
    }
}

TEST(TerminalWcswidth, MeasuresAsTheModulesWcswidth) {
    const wchar_t thai[] = {0x41, 0xE01, 0xE34, 0xE48, 0x4E00, 0};
    const wchar_t emoji[] = {0x41, 0x1F600, 0x200D, 0x1F600, 0xE01, 0};
    const wchar_t control[] = {0x41, 0x01, 0x42, 0};
    const wchar_t zero_first[] = {0x41, 0, 0x01};
    const wchar_t beyond[] = {0x41, 0x110000, 0};
    const wchar_t negative[] = {0x41, -1, 0};
    const wchar_t empty[] = {0};
    struct Row {
        const wchar_t *pwcs;
        size_t n;
        int width;
    };
    const Row rows[] = {
        {thai, 100, 4},  {thai, 1, 1},     {thai, 4, 2},     {thai, 5, 4},  {thai, 0, 0},
        {emoji, 100, 6}, {emoji, 2, 3},    {control, 100, -1}, {control, 1, 1},
        {zero_first, 3, 1}, {beyond, 100, -1}, {negative, 100, -1}, {empty, 100, 0},
        {nullptr, 100, 0},
    };
    for (const Row &row : rows)
        EXPECT_EQ(terminal_wcswidth(row.pwcs, row.n), row.width)
            << (row.pwcs ? row.pwcs[0] : 0) << " n=" << row.n;
}

}  // namespace
}  // namespace charmap::testing
