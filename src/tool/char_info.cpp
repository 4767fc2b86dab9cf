// Terminal widths by the rule of terminal_width.cpp, the module's widths from
// the module; the line-breaking classes from ICU's for both. Each character
// is packed in a byte, a page of them worked out when the first is met.

#include "tool/char_info.h"

#include "tool/terminal_width.h"

#include <unicode/uchar.h>

namespace thcharmap {
namespace {

constexpr wchar_t kLargestUnicode = 0x10FFFF;

BreakClass break_class(UChar32 c) {
    if (c == L' ' || c == L'\t') return BreakClass::blank;
    // ๆ (repeat the word) and ฯ (abbreviation) belong to the word before;
    // a hashtag's # and a name's @ to the word after.
    if (c == 0x0E46 || c == 0x0E2F) return BreakClass::closing;
    if (c == L'#' || c == L'@') return BreakClass::opening;
    const int category = u_charType(c);
    switch (u_getIntPropertyValue(c, UCHAR_LINE_BREAK)) {
    case U_LB_COMPLEX_CONTEXT: return in_thai_block(c) ? BreakClass::thai : BreakClass::other;
    case U_LB_NUMERIC: return BreakClass::number;
    case U_LB_INFIX_NUMERIC: return BreakClass::infix;
    case U_LB_OPEN_PUNCTUATION:
    case U_LB_PREFIX_NUMERIC: return BreakClass::opening;
    case U_LB_CLOSE_PUNCTUATION:
    case U_LB_CLOSE_PARENTHESIS:
    case U_LB_EXCLAMATION:
    case U_LB_NONSTARTER:
    case U_LB_INSEPARABLE:
    case U_LB_CONDITIONAL_JAPANESE_STARTER:
    case U_LB_POSTFIX_NUMERIC: return BreakClass::closing;
    case U_LB_QUOTATION:
        return category == U_INITIAL_PUNCTUATION ? BreakClass::opening
               : category == U_FINAL_PUNCTUATION ? BreakClass::closing
                                                 : BreakClass::quote;
    case U_LB_HYPHEN:
    case U_LB_BREAK_AFTER:
    case U_LB_BREAK_BOTH: return BreakClass::hyphen;
    case U_LB_IDEOGRAPHIC:
    case U_LB_E_BASE:
    case U_LB_E_MODIFIER:
    case U_LB_H2:
    case U_LB_H3:
    case U_LB_JL:
    case U_LB_JV:
    case U_LB_JT: return BreakClass::ideograph;
    case U_LB_GLUE:
    case U_LB_WORD_JOINER: return BreakClass::glue;
    case U_LB_ZWSPACE: return BreakClass::zero_width_space;
    case U_LB_BREAK_SYMBOLS: return BreakClass::solidus;
    default: return BreakClass::other;
    }
}

// Whether ICU's grapheme rules may join `c` to a neighbour in a way the
// simple rule (a character with the zero-width marks after it) does not.
bool needs_grapheme_rules(UChar32 c) {
    if (c < 0x80 || in_thai_block(c)) return false;
    if (u_hasBinaryProperty(c, UCHAR_EXTENDED_PICTOGRAPHIC)) return true;
    switch (u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK)) {
    case U_GCB_OTHER:
    case U_GCB_CONTROL:
    case U_GCB_CR:
    case U_GCB_LF: return false;
    default: return true;
    }
}

}  // namespace

Widths::Widths(charmap::Module &module, WidthChoice choice)
    : module_(module), choice_(choice), packed_(kCached), filled_(kCached / kPage) {}

Widths::~Widths() = default;

void Widths::fill(uint32_t page) {
    for (uint32_t c = page * kPage; c < (page + 1) * kPage; ++c)
        packed_[c] = pack(static_cast<wchar_t>(c));
    filled_[page] = 1;
}

uint8_t Widths::pack(wchar_t wc) {
    const bool in_unicode = wc >= 0 && wc <= kLargestUnicode;
    const UChar32 c = static_cast<UChar32>(wc);
    int width = 0;
    uint8_t flags = 0;
    if (choice_.table == WidthTable::locale) {
        width = module_.wcwidth(wc);
    } else {
        width = terminal_width(wc, choice_.ambiguous_wide);
        if (in_unicode && needs_grapheme_rules(c)) flags |= kGraphemeBit;
        if (in_unicode && (u_hasBinaryProperty(c, UCHAR_EXTENDED_PICTOGRAPHIC) ||
                           u_hasBinaryProperty(c, UCHAR_REGIONAL_INDICATOR)))
            flags |= kEmojiBit;
    }
    const BreakClass breaks = in_unicode ? break_class(c) : BreakClass::other;
    return static_cast<uint8_t>((width + 1) | flags | static_cast<int>(breaks) << kClassShift);
}

}  // namespace thcharmap
