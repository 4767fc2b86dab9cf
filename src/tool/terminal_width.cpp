// The terminal width of a code point: the rule the tool's terminal widths
// and the preload library's generated table share.

#include "tool/terminal_width.h"

#include <unicode/uchar.h>

namespace thcharmap {
namespace {

constexpr wchar_t kLargestUnicode = 0x10FFFF;
constexpr UChar32 kSoftHyphen = 0x00AD;

}  // namespace

// As the C library of this platform and the terminals that follow Unicode's
// data give it: nothing for controls, surrogates, code points not assigned
// and values outside Unicode; no column for the marks that combine with the
// character before, for format characters but the soft hyphen and the signs
// that span the digits after them (both drawn), and for the vowels and final
// consonants of conjoining Hangul jamo, which draw inside their syllable; two
// for East Asian wide and fullwidth characters (the emoji drawn as emoji
// among them) and, when asked, the ambiguous ones. A regional indicator is
// neutral, one column: a flag's pair draws in two.
int terminal_width(wchar_t wc, bool ambiguous_wide) {
    if (wc < 0 || wc > kLargestUnicode) return -1;
    const UChar32 c = static_cast<UChar32>(wc);
    if (c == 0) return 0;
    switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_SURROGATE:
    case U_UNASSIGNED: return -1;
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK: return 0;
    case U_FORMAT_CHAR:
        return c == kSoftHyphen || u_hasBinaryProperty(c, UCHAR_PREPENDED_CONCATENATION_MARK)
                   ? 1
                   : 0;
    default: break;
    }
    switch (u_getIntPropertyValue(c, UCHAR_HANGUL_SYLLABLE_TYPE)) {
    case U_HST_VOWEL_JAMO:
    case U_HST_TRAILING_JAMO: return 0;
    default: break;
    }
    switch (u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH)) {
    case U_EA_WIDE:
    case U_EA_FULLWIDTH: return 2;
    case U_EA_AMBIGUOUS: return ambiguous_wide ? 2 : 1;
    default: return 1;
    }
}

}  // namespace thcharmap
