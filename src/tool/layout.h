// What fit and wrap share, and width beside them: a line taken apart into
// clusters, the units they never part, and how a character is shown.
//
// In Thai, and with the module's widths everywhere, a cluster is a character
// with the zero-width marks after it (a Thai vowel sign or tone mark stays
// with its consonant), led by any Thai leading vowels (U+0E40..U+0E44), which
// are written before the consonant they belong to and stay with it. With
// terminal widths, ICU's grapheme rules gather the rest: an emoji with its
// modifiers, joiners and variation selectors, a flag's pair of regional
// indicators, Hangul jamo, the spacing vowel signs of other scripts.
//
// A TAB shows as the spaces to the next tab stop; whatever has no display
// width (a control, an unassigned code point, an invalid sequence) as U+FFFD,
// reported on standard error.
#ifndef CHARMAP_TOOL_LAYOUT_H
#define CHARMAP_TOOL_LAYOUT_H

#include "tool/input.h"
#include "tool/report.h"
#include "tool/char_info.h"

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace thcharmap {

// A cluster carries at most this many characters: a longer run of marks
// (no script stacks so many) goes on in a cluster of its own, so that one
// cluster never takes more than a little memory.
constexpr size_t kLongestCluster = 32;

// U+0E40..U+0E44, written before the consonant they belong to.
inline bool is_leading_vowel(wchar_t wc) { return wc >= 0x0E40 && wc <= 0x0E44; }

// Whether the character `wc`, which needs no grapheme rules, joins the
// cluster whose last character is `before`: after a Thai leading vowel, or
// as a mark (a zero-width character but those that mark a place to break or
// not to break), of any script when the grapheme rules are not in use and a
// Thai one when they are. The cluster reader and the line folder's runs
// both gather clusters so.
inline bool joins_cluster(wchar_t before, wchar_t wc, const CharInfo &info, bool grapheme_rules) {
    if (is_leading_vowel(before)) return true;
    const bool mark = info.width == 0 && info.break_class != BreakClass::zero_width_space &&
                      info.break_class != BreakClass::glue;
    return mark && (!grapheme_rules || in_thai_block(wc));
}

struct Cluster {
    std::vector<Char> chars;
    // Its columns, what cannot be shown counted as U+FFFD; a TAB's depend on
    // where it lands (Painter::width).
    int width = 0;

    const Char &first() const { return chars.front(); }
    bool is_line_end() const { return first().kind == Char::Kind::line_end; }
    bool is_tab() const { return first().is(L'\t'); }
    // A lone space or TAB, where wrap may break a line.
    bool is_blank() const { return chars.size() == 1 && (first().is(L' ') || is_tab()); }
    BreakClass break_class() const {
        return first().kind == Char::Kind::character ? first().info.break_class
                                                     : BreakClass::other;
    }
};

// Whether `c` cannot be shown: an invalid sequence, or a character without a
// display width but a TAB.
inline bool is_unshowable(const Char &c) {
    return c.kind != Char::Kind::character || (c.info.width < 0 && !c.is(L'\t'));
}

// ICU's grapheme cluster rules over a few characters at a time.
class Graphemes;

// The clusters of an input, each line's end a cluster of its own.
class ClusterReader {
public:
    ClusterReader(TextReader &reader, Widths &widths);
    ~ClusterReader();
    ClusterReader(const ClusterReader &) = delete;
    ClusterReader &operator=(const ClusterReader &) = delete;

    // False at the end of the input.
    bool next(Cluster *out);
    // The reader's fast path, where no cluster is begun: a run of characters
    // that need no cluster rules to be measured (TextReader::run_ahead), and
    // taking it.
    bool run_ahead(Run *out);
    void take_run() { reader_.take_run(); }

private:
    // The next character: one put back into unread_, else the reader's.
    bool read(Char *out);
    bool follows_grapheme_rules(const Char &c) const;
    // Gathers, after the characters of `out`, the characters around one that
    // follows the grapheme rules, and hands out the first cluster they make.
    bool gather_by_grapheme_rules(Cluster *out);
    void measure(Cluster *cluster) const;

    TextReader &reader_;
    const int replacement_width_;
    // An emoji sequence takes the columns of its glyph, not the sum of its
    // code points'.
    const bool glyph_widths_;
    std::unique_ptr<Graphemes> graphemes_;  // with the widths of Unicode's data
    std::vector<Char> unread_;   // read ahead and put back, the next one last
    std::deque<Cluster> ready_;  // made by the grapheme rules, not yet handed out
    std::vector<Char> stretch_;
};

class Painter {
public:
    // Throws Failure when U+FFFD has no display width.
    Painter(charmap::Module &module, Widths &widths, int tabs);

    // The columns `cluster` takes when it starts at `column`.
    int width(const Cluster &cluster, int column) const {
        return cluster.is_tab() ? tabs_ - column % tabs_ : cluster.width;
    }
    // Appends what `cluster` shows as, starting at `column`, to `out`, and
    // reports what it cannot show.
    void paint(const Cluster &cluster, int column, Reporter &reporter, std::string *out) const;

private:
    int tabs_;
    std::string replacement_;
};

}  // namespace thcharmap

#endif
