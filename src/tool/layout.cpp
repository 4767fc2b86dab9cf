// Clusters gathered with one character of look-ahead, and by ICU's grapheme
// rules around the characters that follow them; clusters measured and shown
// in columns.

#include "tool/layout.h"

#include "tool/text.h"
#include "tool/tool.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>

namespace thcharmap {
namespace {

constexpr wchar_t kReplacement = 0xFFFD;
constexpr wchar_t kTextPresentation = 0xFE0E;
constexpr wchar_t kEmojiPresentation = 0xFE0F;
// The most characters given to the grapheme rules at once: a longer
// stretch (a line of Hangul jamo) is cut there.
constexpr size_t kLongestStretch = 256;

bool is_leading_vowel(const Char &c) {
    return c.kind == Char::Kind::character && thcharmap::is_leading_vowel(c.wc);
}

}  // namespace

class Graphemes {
public:
    Graphemes() {
        UErrorCode status = U_ZERO_ERROR;
        iterator_ = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
        if (U_FAILURE(status))
            throw Failure{std::string("ICU's grapheme rules cannot be loaded: ") +
                          u_errorName(status)};
    }
    ~Graphemes() { ubrk_close(iterator_); }
    Graphemes(const Graphemes &) = delete;
    Graphemes &operator=(const Graphemes &) = delete;

    // Sets starts[k] for each of `chars` that begins a cluster.
    void find(const std::vector<Char> &chars, std::vector<bool> *starts) {
        text_.clear();
        offsets_.clear();
        for (const Char &c : chars) {
            offsets_.push_back(static_cast<int32_t>(text_.size()));
            // What Unicode has no place for is taken as U+FFFD.
            const bool in_unicode =
                c.wc >= 0 && c.wc <= 0x10FFFF && !(c.wc >= 0xD800 && c.wc <= 0xDFFF);
            const UChar32 value = in_unicode ? static_cast<UChar32>(c.wc) : kReplacement;
            if (value <= 0xFFFF) {
                text_.push_back(static_cast<UChar>(value));
            } else {
                text_.push_back(static_cast<UChar>(U16_LEAD(value)));
                text_.push_back(static_cast<UChar>(U16_TRAIL(value)));
            }
        }
        UErrorCode status = U_ZERO_ERROR;
        ubrk_setText(iterator_, text_.data(), static_cast<int32_t>(text_.size()), &status);
        starts->assign(chars.size(), false);
        if (U_FAILURE(status)) {
            starts->assign(chars.size(), true);
            return;
        }
        size_t k = 0;
        for (int32_t at = ubrk_first(iterator_); at != UBRK_DONE; at = ubrk_next(iterator_)) {
            while (k < offsets_.size() && offsets_[k] < at) ++k;
            if (k < offsets_.size() && offsets_[k] == at) (*starts)[k] = true;
        }
    }

private:
    UBreakIterator *iterator_ = nullptr;
    std::vector<UChar> text_;
    std::vector<int32_t> offsets_;  // where each character starts in text_
};

ClusterReader::ClusterReader(TextReader &reader, Widths &widths)
    : reader_(reader),
      replacement_width_(std::max(0, widths.width(kReplacement))),
      glyph_widths_(widths.table() == WidthTable::terminal),
      graphemes_(widths.from_unicode_data() ? std::make_unique<Graphemes>() : nullptr) {}

ClusterReader::~ClusterReader() = default;

bool ClusterReader::follows_grapheme_rules(const Char &c) const {
    return graphemes_ != nullptr && c.kind == Char::Kind::character && c.info.grapheme_rules;
}

bool ClusterReader::run_ahead(Run *out) {
    return unread_.empty() && ready_.empty() && reader_.run_ahead(out);
}

bool ClusterReader::read(Char *out) {
    if (unread_.empty()) return reader_.next(out);
    *out = unread_.back();
    unread_.pop_back();
    return true;
}

bool ClusterReader::next(Cluster *out) {
    if (!ready_.empty()) {
        std::swap(*out, ready_.front());
        ready_.pop_front();
        return true;
    }
    out->chars.clear();
    Char c, ahead;
    if (!read(&c)) return false;
    out->chars.push_back(c);
    if (c.kind == Char::Kind::line_end) {
        out->width = 0;
        return true;
    }
    if (follows_grapheme_rules(c)) return gather_by_grapheme_rules(out);
    for (;;) {
        const bool from_reader = unread_.empty();
        if (!read(&ahead)) break;
        if (follows_grapheme_rules(ahead)) {
            unread_.push_back(ahead);
            return gather_by_grapheme_rules(out);
        }
        // A TAB stands alone. With the grapheme rules, a zero-width
        // character that they leave to this rule (a control or format
        // character) stands alone too, but for Thai marks.
        const Char &last = out->chars.back();
        const bool joins =
            ahead.kind != Char::Kind::line_end && !ahead.is(L'\t') && !c.is(L'\t') &&
            out->chars.size() < kLongestCluster &&
            (is_leading_vowel(last) ||
             (ahead.kind == Char::Kind::character &&
              joins_cluster(last.kind == Char::Kind::character ? last.wc : 0, ahead.wc, ahead.info,
                            graphemes_ != nullptr)));
        if (!joins) {
            // Back into the reader when it came from there, so that a run
            // may begin with it.
            if (!from_reader || !reader_.put_back(ahead)) unread_.push_back(ahead);
            break;
        }
        out->chars.push_back(ahead);
    }
    measure(out);
    return true;
}

bool ClusterReader::gather_by_grapheme_rules(Cluster *out) {
    // The stretch runs from the cluster begun (the character the first one
    // that follows the rules may join) to the first character after which
    // the rules begin a new cluster, or a line end or invalid sequence.
    stretch_.assign(out->chars.begin(), out->chars.end());
    std::vector<bool> starts;
    bool whole = false;
    for (Char c; !whole && stretch_.size() < kLongestStretch && read(&c);) {
        if (c.kind != Char::Kind::character) {
            unread_.push_back(c);
            whole = true;
            break;
        }
        stretch_.push_back(c);
        if (follows_grapheme_rules(c)) continue;
        // One that the simple rule takes: where the rules part it from
        // what comes before, the stretch ends before it.
        graphemes_->find(stretch_, &starts);
        if (starts.back()) {
            stretch_.pop_back();
            unread_.push_back(c);
            whole = true;
        }
    }
    graphemes_->find(stretch_, &starts);
    // A stretch cut at its longest leaves its last cluster, which may go on,
    // to the next.
    size_t end = stretch_.size();
    if (!whole && stretch_.size() == kLongestStretch) {
        size_t last = end - 1;
        while (last > 0 && !starts[last]) --last;
        if (last > 0) end = last;
        unread_.insert(unread_.end(), stretch_.rbegin(),
                       stretch_.rbegin() + static_cast<std::ptrdiff_t>(stretch_.size() - end));
    }
    for (size_t k = 0; k < end; ++k) {
        // A leading vowel stays with what follows it; a cluster stays short.
        const bool begins = k == 0 || (starts[k] && !is_leading_vowel(stretch_[k - 1])) ||
                            ready_.back().chars.size() == kLongestCluster;
        if (begins) {
            if (!ready_.empty()) measure(&ready_.back());
            ready_.emplace_back();
        }
        ready_.back().chars.push_back(stretch_[k]);
    }
    measure(&ready_.back());
    std::swap(*out, ready_.front());
    ready_.pop_front();
    return true;
}

void ClusterReader::measure(Cluster *cluster) const {
    int sum = 0;
    bool all_shown = true;
    for (const Char &c : cluster->chars) {
        if (!is_unshowable(c)) {
            sum += c.info.width;
        } else {
            sum += replacement_width_;
            all_shown = false;
        }
    }
    cluster->width = sum;
    // An emoji with what joins it, a flag, or a character that variation
    // selector 16 makes an emoji draws as one glyph of two columns; variation
    // selector 15 asks for the character as text.
    const std::vector<Char> &chars = cluster->chars;
    if (!glyph_widths_ || !all_shown || chars.size() < 2 ||
        chars[1].wc == kTextPresentation)
        return;
    if (chars[0].info.emoji_base ||
        (chars[1].wc == kEmojiPresentation && u_hasBinaryProperty(chars[0].wc, UCHAR_EMOJI)))
        cluster->width = 2;
}

Painter::Painter(charmap::Module &module, Widths &widths, int tabs) : tabs_(tabs) {
    if (widths.width(kReplacement) < 0)
        throw Failure{"the width table gives U+FFFD no display width"};
    replacement_ = encoded(module, kReplacement);
}

void Painter::paint(const Cluster &cluster, int column, Reporter &reporter,
                    std::string *out) const {
    if (cluster.is_tab()) {
        out->append(static_cast<size_t>(width(cluster, column)), ' ');
        return;
    }
    for (const Char &c : cluster.chars) {
        if (!is_unshowable(c)) {
            out->append(c.text());
        } else {
            reporter.note(c, unshowable(c) + ", shown as U+FFFD");
            out->append(replacement_);
        }
    }
}

}  // namespace thcharmap
