// The columns a character takes, and what the layout must know of it to
// gather clusters and find line breaks. Two tables: a current terminal's
// widths, worked out from ICU's character properties, and the module's own
// width table, asked of the module. Thai takes the same columns in both.
#ifndef CHARMAP_TOOL_CHAR_INFO_H
#define CHARMAP_TOOL_CHAR_INFO_H

#include "host/loader.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace thcharmap {

// terminal: as a current terminal draws text, an emoji sequence or a flag
// one glyph of two columns. codepoint: the same widths of each code point,
// summed, as terminals that draw each code point of a sequence apart count
// them (and as wcwidth does). locale: the module's width table.
enum class WidthTable { terminal, locale, codepoint };

// U+0E00..U+0E7F
inline bool in_thai_block(wchar_t wc) { return wc >= 0x0E00 && wc <= 0x0E7F; }

struct WidthChoice {
    WidthTable table = WidthTable::terminal;
    // Terminal widths: the East Asian "ambiguous" characters (curly quotes,
    // dashes, box drawing, ...) take two columns, as on a terminal set up for
    // East Asian text.
    bool ambiguous_wide = false;
};

// Where a line may break next to a character, by its line-breaking class.
enum class BreakClass : uint8_t {
    other,             // letters, symbols, quotes: no break beside them
    blank,             // a space or TAB: a line breaks there and drops it
    thai,              // Thai letters, vowels and marks: the dictionary breaks them
    number,            // digits
    infix,             // , . : ; between digits: kept with the number
    opening,           // ( [ { “ $: no break after
    closing,           // ) ] } ” ! % … ๆ ฯ: no break before, not even after blanks
    hyphen,            // - – — and the like: a break after
    ideograph,         // CJK, kana, Hangul syllables, emoji: a break on either side
    glue,              // no-break space, word joiner: no break on either side
    zero_width_space,  // U+200B: a break after
    solidus,           // /: no break before it but at blanks (paths, and/or)
    quote,             // " ': opening or closing, no break beside it but at blanks
};

struct CharInfo {
    int width;  // columns: 0, 1 or 2; -1 for none
    // From Unicode's data (terminal and codepoint) only: clusters around it
    // follow ICU's grapheme rules (emoji sequences, regional indicators,
    // Hangul jamo, spacing marks of other scripts). Never so for ASCII and
    // Thai.
    bool grapheme_rules;
    // From Unicode's data only: an emoji (extended pictographic) or a
    // regional indicator, which with what joins it draws as one glyph of two
    // columns on a terminal that draws sequences whole.
    bool emoji_base;
    BreakClass break_class;
};

class Widths {
public:
    Widths(charmap::Module &module, WidthChoice choice);
    ~Widths();
    Widths(const Widths &) = delete;
    Widths &operator=(const Widths &) = delete;

    WidthTable table() const { return choice_.table; }
    // Terminal widths by cluster or by code point: ICU's data, and ICU's
    // grapheme rules to gather clusters.
    bool from_unicode_data() const { return choice_.table != WidthTable::locale; }
    CharInfo info(wchar_t wc) { return unpack(packed(wc)); }
    int width(wchar_t wc) { return info(wc).width; }
    // How many of `count` characters, from the first, have a width and need
    // no grapheme rules; their columns in *width.
    size_t run_prefix(const wchar_t *wide, size_t count, long long *width) {
        long long sum = 0;
        size_t k = 0;
        for (; k < count; ++k) {
            const uint8_t bits = packed(wide[k]);
            if ((bits & 3) == 0 || (bits & kGraphemeBit) != 0) break;
            sum += (bits & 3) - 1;
        }
        *width = sum;
        return k;
    }

private:
    // U+0000..U+1FFFF, the basic and the supplementary multilingual planes
    // (emoji among them), are worked out a page at a time when first met.
    static constexpr uint32_t kCached = 0x20000;
    static constexpr uint32_t kPage = 256;

    uint8_t packed(wchar_t wc) {
        return static_cast<uint32_t>(wc) < kCached ? cached(wc) : pack(wc);
    }
    uint8_t cached(wchar_t wc) {
        const uint32_t page = static_cast<uint32_t>(wc) / kPage;
        if (!filled_[page]) fill(page);
        return packed_[static_cast<uint32_t>(wc)];
    }
    void fill(uint32_t page);
    uint8_t pack(wchar_t wc);
    // The packed byte: bits 0-1 the width plus one, bit 2 the grapheme rules,
    // bit 3 an emoji base, bits 4-7 the break class.
    static constexpr uint8_t kGraphemeBit = 1 << 2;
    static constexpr uint8_t kEmojiBit = 1 << 3;
    static constexpr int kClassShift = 4;
    static CharInfo unpack(uint8_t packed) {
        return {(packed & 3) - 1, (packed & kGraphemeBit) != 0, (packed & kEmojiBit) != 0,
                static_cast<BreakClass>(packed >> kClassShift)};
    }

    charmap::Module &module_;
    WidthChoice choice_;
    std::vector<uint8_t> packed_;
    std::vector<uint8_t> filled_;  // a page's characters are in packed_
};

}  // namespace thcharmap

#endif
