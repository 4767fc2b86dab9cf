// Where a line may break between two pieces, which piece may start a line,
// and the greedy layout that chooses among them.

#include "tool/line_folder.h"

#include "tool/output.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace thcharmap {
namespace {

using Piece = LineFolder::Piece;

// The placed pieces of one output line kept for a break to come, more than
// the widest line has but for zero-width ones: past this many (a line of
// marks) the older half is written out and the line may no longer break in
// it.
constexpr size_t kMostPlaced = 16 * 1024;
// The blanks looked past, after one that does not fit, for what follows.
constexpr size_t kMostBlanksAhead = 4096;
// Pieces written out are dropped once there are this many.
constexpr size_t kForgetAfter = 4096;
// A unit after a number: at most this many Thai clusters, then a full stop
// (บ. กก. ซม.).
constexpr size_t kLongestUnit = 3;

constexpr wchar_t kThanthakhat = 0x0E4C;
constexpr wchar_t kPaiyannoi = 0x0E2F;
constexpr wchar_t kLoLing = 0x0E25;
constexpr wchar_t kMaiyamok = 0x0E46;

bool is_following_vowel(wchar_t wc) {
    return wc == 0x0E30 || wc == 0x0E32 || wc == 0x0E33 || wc == 0x0E45;
}

// What an address is cut after, first (/ . ? & = @) and last (-).
bool ends_address_part(wchar_t wc) {
    return wc < 0x80 && std::string_view("/.@?&=").find(static_cast<char>(wc)) !=
                            std::string_view::npos;
}

bool is_word_character(const Piece &p) {
    if (p.kind == BreakClass::thai || p.kind == BreakClass::number) return true;
    const wchar_t c = p.first;
    return c == L'_' || (c < 0x80 && ((c | 0x20) >= L'a' && (c | 0x20) <= L'z'));
}

// Whether a line may break between `a` and `b`, neither of them blank.
bool pair_breaks(const Piece &a, const Piece &b) {
    using C = BreakClass;
    if (b.glued || b.tagged) return false;
    switch (b.kind) {
    case C::closing:
    case C::infix:
    case C::glue:
    case C::zero_width_space:
    case C::hyphen:
    case C::solidus: return false;
    default: break;
    }
    if (a.kind == C::opening || a.kind == C::glue || a.kind == C::quote || b.kind == C::quote)
        return false;
    if (a.kind == C::zero_width_space) return true;
    // A minus sign stays with its number, a range with its ends, and an
    // address's hyphen with the rest of it.
    if (a.kind == C::hyphen) return b.kind != C::number && !a.address;
    if (a.kind == C::thai && b.kind == C::thai) return b.mark == Boundary::word;
    if (a.kind == C::ideograph || b.kind == C::ideograph) return true;
    if (a.kind == C::thai) return b.kind == C::other || b.kind == C::number || b.kind == C::opening;
    // After ๆ and ฯ into Thai (ดีๆกัน), but not inside an abbreviation
    // (ค.ศ.).
    if (b.kind == C::thai)
        return a.kind == C::other || a.kind == C::number || a.kind == C::solidus ||
               a.kind == C::closing;
    return false;
}

// Whether a line may start with `b`: never with what continues a syllable
// or a unit, nor with what must follow the word before.
bool may_start_line(const Piece &b) {
    return !b.blank && b.width > 0 && !b.glued && b.kind != BreakClass::closing &&
           b.kind != BreakClass::infix;
}

// The bytes of the character whose first byte is `lead`, in the module's
// forms of up to six bytes.
size_t sequence_length(char lead) {
    const unsigned byte = static_cast<unsigned char>(lead);
    return byte < 0xC0 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : byte < 0xF8 ? 4 : byte < 0xFC ? 5 : 6;
}

bool in_number(const Piece &a, const Piece &b) {
    const auto numeric = [](const Piece &p) {
        return p.kind == BreakClass::number || p.kind == BreakClass::infix;
    };
    return numeric(a) && numeric(b) &&
           (a.kind == BreakClass::number || b.kind == BreakClass::number);
}

}  // namespace

LineFolder::LineFolder(int columns, int tabs, Widths &widths, Painter &painter, ThaiWords &words,
                       Reporter &reporter)
    : columns_(columns), tabs_(tabs), widths_(widths), painter_(painter), words_(words),
      reporter_(reporter) {}

void LineFolder::pass(std::string_view bytes) {
    write_out(bytes);
    passed_ = true;
}

void LineFolder::add(const Cluster &cluster) {
    open_ = false;
    Piece piece{};
    piece.bytes_begin = static_cast<uint32_t>(bytes_.size());
    painter_.paint(cluster, 0, reporter_, &bytes_);
    piece.bytes_end = static_cast<uint32_t>(bytes_.size());
    piece.wide_begin = static_cast<uint32_t>(wide_.size());
    for (const Char &c : cluster.chars)
        wide_.push_back(c.kind == Char::Kind::character ? c.wc : 0xFFFD);
    piece.wide_end = static_cast<uint32_t>(wide_.size());
    piece.width = cluster.width;
    piece.kind = cluster.break_class();
    piece.tab = cluster.is_tab();
    piece.blank = cluster.is_blank();
    push(&piece);
    lay_out(false);
}

void LineFolder::add_run(const Run &run) {
    const uint32_t bytes_at = static_cast<uint32_t>(bytes_.size());
    const uint32_t wide_at = static_cast<uint32_t>(wide_.size());
    bytes_.append(run.bytes);
    wide_.insert(wide_.end(), run.wide, run.wide + run.chars);
    const bool grapheme_rules = widths_.table() == WidthTable::terminal;
    uint32_t at = bytes_at;
    for (uint32_t k = wide_at; k < wide_.size(); ++k) {
        const wchar_t wc = wide_[k];
        const uint32_t end = at + static_cast<uint32_t>(sequence_length(bytes_[at]));
        const CharInfo info = widths_.info(wc);
        if (open_ && !pieces_.empty() && k - pieces_.back().wide_begin < kLongestCluster &&
            joins_cluster(wide_[k - 1], wc, info, grapheme_rules)) {
            Piece &piece = pieces_.back();
            piece.bytes_end = end;
            piece.wide_end = k + 1;
            piece.width += info.width;
            piece.last = wc;
            piece.glued |= wc == kThanthakhat;
            // A blank with a mark on it is no blank (Cluster::is_blank): a
            // break would drop the mark.
            piece.blank = false;
        } else {
            Piece piece{};
            piece.bytes_begin = at;
            piece.bytes_end = end;
            piece.wide_begin = k;
            piece.wide_end = k + 1;
            piece.width = info.width;
            piece.kind = info.break_class;
            piece.blank = wc == L' ';
            push(&piece);
            open_ = true;
        }
        at = end;
    }
    lay_out(false);
}

// Completes the new piece, last in bytes_ and wide_, from what it holds and
// what came before it, and adds it.
void LineFolder::push(Piece *piece) {
    piece->mark = Boundary::inside;
    piece->first = wide_[piece->wide_begin];
    piece->last = wide_[piece->wide_end - 1];
    piece->known = piece->kind != BreakClass::thai;
    note_context(piece);
    pieces_.push_back(*piece);
    begun_ = true;
}

// What the pieces before say of `piece`: whether it is glued to them, in a
// hashtag, in an address.
void LineFolder::note_context(Piece *piece) {
    const Piece *before = pieces_.empty() ? nullptr : &pieces_.back();
    const auto chars_begin = wide_.begin() + piece->wide_begin;
    const auto chars_end = wide_.begin() + piece->wide_end;
    piece->glued = is_following_vowel(piece->first) ||
                   std::find(chars_begin, chars_end, kThanthakhat) != chars_end;
    // ฯลฯ is one unit: its ล and last ฯ are glued once the ฯ comes (a
    // break between the first ฯ and the ล waits for what follows the ล).
    const size_t count = pieces_.size();
    if (piece->first == kPaiyannoi && count >= 2 && pieces_[count - 1].first == kLoLing &&
        pieces_[count - 1].wide_end - pieces_[count - 1].wide_begin == 1 &&
        pieces_[count - 2].first == kPaiyannoi)
        piece->glued = pieces_[count - 1].glued = true;
    if (piece->blank) {
        in_tag_ = in_address_ = false;
        stretch_length_ = 0;
        return;
    }
    // A hashtag begins with # after a blank, or at the line's start.
    piece->tagged = in_tag_ && is_word_character(*piece);
    in_tag_ = piece->tagged || (piece->first == L'#' && (before == nullptr || before->blank));
    if (stretch_length_ < sizeof stretch_start_)
        stretch_start_[stretch_length_] =
            piece->first < 0x80 ? static_cast<char>(piece->first | 0x20) : '\0';
    ++stretch_length_;
    if (piece->first == L'/' || piece->first == L'@' ||
        (stretch_length_ == sizeof stretch_start_ &&
         std::string_view(stretch_start_, sizeof stretch_start_) == "www."))
        in_address_ = true;
    piece->address = in_address_;
}

void LineFolder::gather_run(size_t begin, size_t end) {
    run_text_.clear();
    run_starts_.clear();
    for (size_t k = begin; k < end; ++k) {
        run_starts_.push_back(static_cast<uint32_t>(run_text_.size()));
        for (uint32_t c = pieces_[k].wide_begin; c < pieces_[k].wide_end; ++c)
            run_text_.push_back(wide_[c]);
    }
    run_starts_.push_back(static_cast<uint32_t>(run_text_.size()));
    run_marks_.resize(end - begin + 1);
}

void LineFolder::read_syllables(size_t begin, size_t end) {
    for (size_t k = begin; k < end;) {
        if (pieces_[k].kind != BreakClass::thai) {
            ++k;
            continue;
        }
        size_t run_end = k;
        while (run_end < pieces_.size() && pieces_[run_end].kind == BreakClass::thai) ++run_end;
        gather_run(k, run_end);
        words_.syllables(run_text_.data(), run_starts_.data(), run_end - k, run_marks_.data());
        for (size_t c = k + 1; c < run_end; ++c)
            pieces_[c].mark = std::max(pieces_[c].mark, run_marks_[c - k]);
        k = run_end;
    }
}

bool LineFolder::know_mark(size_t q, bool at_end) {
    while (!pieces_[q].known) {
        // The stretch begins at the run's start, or where the last one
        // asked about left off (its last known piece, a word start).
        size_t begin = q;
        while (begin > 0 && pieces_[begin - 1].kind == BreakClass::thai &&
               !pieces_[begin - 1].known)
            --begin;
        if (begin > 0 && pieces_[begin - 1].kind == BreakClass::thai) --begin;
        size_t end = begin;
        while (end < pieces_.size() && pieces_[end].kind == BreakClass::thai &&
               end - begin < words_.stretch())
            ++end;
        const bool full = end - begin == words_.stretch();
        const bool complete = !full && (end < pieces_.size() || at_end);
        if (!complete && !full && (end - q <= 2 * kThaiLookAhead || end - begin < 2 * kThaiLookAhead)) {
            wait_until_ = q + 2 * kThaiLookAhead + 1;
            return false;
        }
        gather_run(begin, end);
        const size_t done = words_.find(run_text_.data(), run_starts_.data(), end - begin,
                                        complete, run_marks_.data());
        for (size_t k = 1; k < end - begin && k <= done; ++k) {
            pieces_[begin + k].mark = run_marks_[k];
            pieces_[begin + k].known = true;
        }
        // A word longer than the look-ahead: its end is to come.
        if (!pieces_[q].known && !full) {
            wait_until_ = pieces_.size() + kThaiLookAhead;
            return false;
        }
    }
    return true;
}

void LineFolder::finish(std::string_view ending) {
    open_ = false;
    if (passed_) {
        write_out(ending);
        passed_ = false;
        return;
    }
    lay_out(true);
    // Blanks at the end stay when they fit.
    write_line(placed_, false);
    const std::string_view line_break = ending == "\r\n" ? ending : "\n";
    out_.drain([&](std::string_view piece) {
        // The spool's newlines are the breaks already, unless they are CRLF.
        if (line_break == "\n") {
            write_out(piece);
            return;
        }
        for (size_t at = 0; at < piece.size();) {
            const size_t newline = piece.find('\n', at);
            write_out(piece.substr(at, newline - at));
            if (newline == std::string_view::npos) break;
            write_out(line_break);
            at = newline + 1;
        }
    });
    write_out(ending);
    out_.clear();
    pieces_.clear();
    bytes_.clear();
    wide_.clear();
    first_ = placed_ = 0;
    wait_until_ = 0;
    used_ = 0;
    lines_ = 0;
    line_open_ = false;
    begun_ = false;
    drop_blanks_ = false;
    in_tag_ = in_address_ = false;
    stretch_length_ = 0;
}

// Places what has come, ending output lines where they must; stops where a
// break needs pieces not yet come, unless `at_end`.
void LineFolder::lay_out(bool at_end) {
    // A break waits for more Thai.
    if (!at_end && pieces_.size() < wait_until_ && pieces_.back().kind == BreakClass::thai) return;
    wait_until_ = 0;
    // The last piece of a run may take marks from the next.
    const size_t held = open_ && !at_end ? 1 : 0;
    while (placed_ + held < pieces_.size()) {
        Piece &piece = pieces_[placed_];
        // Blanks where a line broke go with the break.
        if (drop_blanks_ && placed_ == first_ && piece.blank) {
            first_ = ++placed_;
            continue;
        }
        drop_blanks_ = false;
        const int width = piece.tab ? tabs_ - used_ % tabs_ : piece.width;
        if (used_ + width <= columns_) {
            piece.column = used_;
            used_ += width;
            if (++placed_ - first_ > kMostPlaced) write_older_half();
            continue;
        }
        // An indent as wide as the line goes.
        if (piece.blank && indent_end() == placed_) {
            first_ = ++placed_;
            used_ = 0;
            drop_blanks_ = true;
            continue;
        }
        size_t cut = 0;
        if (!choose_break(at_end, &cut)) return;
        end_line(cut);
    }
    if (first_ == pieces_.size()) forget_written();
}

// Where the line must end, when the piece at placed_ does not fit: the
// index of the piece the next line starts with. False when that needs
// pieces not yet come.
bool LineFolder::choose_break(bool at_end, size_t *cut) {
    size_t soft = first_;  // the last blank before ๆ, ฯ or ฯลฯ, or a unit
    for (size_t q = placed_; q > first_; --q) {
        const Piece &a = pieces_[q - 1], &b = pieces_[q];
        if (b.blank && !a.blank) {
            const int allowed = blanks_break(q, at_end);
            if (allowed < 0) return false;
            if (allowed > 0) {
                *cut = q;
                return true;
            }
            if (soft == first_ && gives_way(q)) soft = q;
            continue;
        }
        if (a.blank || b.blank) continue;
        if (a.kind == BreakClass::thai && b.kind == BreakClass::thai && !know_mark(q, at_end))
            return false;
        // ฯ then ล: ฯลฯ when the next is ฯ.
        if (b.first == kLoLing && a.first == kPaiyannoi && q + 1 == pieces_.size() && !at_end)
            return false;
        if (pair_breaks(a, b)) {
            *cut = q;
            return true;
        }
    }
    // Only the indent before the first word: the word starts the next
    // line, and the indent stays on this one.
    if (indent_end() > first_) {
        *cut = indent_end();
        return true;
    }
    if (soft > first_) {
        *cut = soft;
        return true;
    }
    return cut_word(at_end, cut);
}

// Whether the blanks that start at `q` break the line when nothing else on
// it does, rather than a word that fits being cut: before ๆ, ฯ and ฯลฯ
// (which a Thai reader keeps with the word before, where there is room) and
// between a number and its unit; not before closing punctuation.
bool LineFolder::gives_way(size_t q) const {
    size_t next = q;
    while (next < pieces_.size() && pieces_[next].blank) ++next;
    const wchar_t first = next < pieces_.size() ? pieces_[next].first : 0;
    return first == kPaiyannoi || first == kMaiyamok || may_start_line(pieces_[next]);
}

// Whether the line may break at the blanks that start at `q`: 1, 0, or -1
// when what follows them has not come yet.
int LineFolder::blanks_break(size_t q, bool at_end) const {
    size_t next = q;
    while (next < pieces_.size() && pieces_[next].blank) ++next;
    if (next == pieces_.size()) return at_end || next - q > kMostBlanksAhead ? 1 : -1;
    if (!may_start_line(pieces_[next])) return 0;
    // A number keeps its unit: 27,381.25 บ.
    if (q > 0 && pieces_[q - 1].kind == BreakClass::number &&
        pieces_[next].kind == BreakClass::thai) {
        for (size_t k = next; k <= next + kLongestUnit; ++k) {
            if (k == pieces_.size()) return at_end ? 1 : -1;
            if (pieces_[k].first == L'.' && k > next) return 0;
            if (pieces_[k].kind != BreakClass::thai) break;
        }
    }
    return 1;
}

// Past the indent (the placed blanks an input line starts with) when the
// line being filled is the input line's first; first_ otherwise.
size_t LineFolder::indent_end() const {
    if (lines_ > 0 || line_open_) return first_;
    size_t end = first_;
    while (end < placed_ && pieces_[end].blank) ++end;
    return end;
}

// A word wider than the line, cut: in *cut the piece the next line starts
// with; false when that needs pieces not yet come.
bool LineFolder::cut_word(bool at_end, size_t *cut) {
    const size_t overflow = placed_;
    const auto column = [&](size_t q) { return q == overflow ? used_ : pieces_[q].column; };
    const auto may_cut = [&](size_t q) {
        return !pieces_[q - 1].blank && may_start_line(pieces_[q]);
    };
    const auto last_where = [&](auto allowed) {
        for (size_t q = overflow; q > first_; --q)
            if (allowed(q)) {
                *cut = q;
                return true;
            }
        return false;
    };
    // An address after / . ? & = @, else after -, leaving the line half full.
    for (const bool hyphen : {false, true})
        if (last_where([&](size_t q) {
                const wchar_t end = pieces_[q - 1].last;
                return may_cut(q) && (hyphen ? end == L'-' : ends_address_part(end)) &&
                       2 * column(q) >= columns_;
            }))
            return true;
    // Between syllables, outside a number if it can be.
    read_syllables(first_, overflow + 1);
    const auto between_syllables = [&](size_t q) {
        const Piece &a = pieces_[q - 1], &b = pieces_[q];
        return may_cut(q) && !(a.kind == BreakClass::thai && b.kind == BreakClass::thai &&
                               b.mark < Boundary::syllable);
    };
    if (last_where([&](size_t q) {
            return between_syllables(q) && !in_number(pieces_[q - 1], pieces_[q]);
        }) ||
        last_where(between_syllables))
        return true;
    // A syllable wider than the line: between its clusters; then before
    // closing punctuation that fills a line alone.
    if (last_where(may_cut) || last_where([&](size_t q) {
            const Piece &b = pieces_[q];
            return !pieces_[q - 1].blank && !b.blank && b.width > 0 && !b.glued;
        }))
        return true;
    // Not even a cluster fits: it stands alone on a line wider than
    // COLUMNS, with what may not be parted from it.
    for (size_t q = overflow + 1; q < pieces_.size(); ++q)
        if (pieces_[q].blank || may_start_line(pieces_[q])) {
            *cut = q;
            return true;
        }
    if (!at_end) return false;
    *cut = pieces_.size();
    return true;
}

// Ends the output line before the piece `cut`; the pieces from it on are
// placed afresh on the next line.
void LineFolder::end_line(size_t cut) {
    write_line(cut, true);
    first_ = placed_ = cut;
    used_ = hanging_;
    drop_blanks_ = true;
    if (first_ >= kForgetAfter) forget_written();
}

// A newline before each output line but the first, and the hanging indent
// after it.
void LineFolder::begin_output_line() {
    if (line_open_ || lines_ == 0) return;
    out_.append("\n");
    out_.append(std::string(static_cast<size_t>(hanging_), ' '));
}

// Writes pieces [first_, end) as (the rest of) the line being filled,
// without the blanks at its end when `at_break` (but for a line that is all
// indent).
void LineFolder::write_line(size_t end, bool at_break) {
    size_t last = end;
    if (at_break) {
        while (last > first_ && pieces_[last - 1].blank) --last;
        if (last == first_ && !line_open_ && lines_ == 0) last = end;
    }
    if (last > first_ || line_open_) {
        begin_output_line();
        write_pieces(first_, last);
        ++lines_;
    }
    line_open_ = false;
}

// The pieces lie one after another in bytes_: those between TABs go at once.
void LineFolder::write_pieces(size_t begin, size_t end) {
    for (size_t k = begin; k < end;) {
        if (pieces_[k].tab) {
            out_.append(std::string(static_cast<size_t>(tabs_ - pieces_[k].column % tabs_), ' '));
            ++k;
            continue;
        }
        const size_t from = k;
        while (k < end && !pieces_[k].tab) ++k;
        out_.append({bytes_.data() + pieces_[from].bytes_begin,
                     pieces_[k - 1].bytes_end - pieces_[from].bytes_begin});
    }
}

// Writes out the older half of the placed pieces of a line that has too
// many to keep.
void LineFolder::write_older_half() {
    const size_t middle = first_ + (placed_ - first_) / 2;
    begin_output_line();
    write_pieces(first_, middle);
    line_open_ = true;
    first_ = middle;
    forget_written();
}

// Drops the pieces before first_, which are written.
void LineFolder::forget_written() {
    if (first_ == 0) return;
    const uint32_t bytes_at = first_ < pieces_.size() ? pieces_[first_].bytes_begin
                                                      : static_cast<uint32_t>(bytes_.size());
    const uint32_t wide_at = first_ < pieces_.size() ? pieces_[first_].wide_begin
                                                     : static_cast<uint32_t>(wide_.size());
    pieces_.erase(pieces_.begin(), pieces_.begin() + static_cast<std::ptrdiff_t>(first_));
    bytes_.erase(0, bytes_at);
    wide_.erase(wide_.begin(), wide_.begin() + wide_at);
    for (Piece &piece : pieces_) {
        piece.bytes_begin -= bytes_at;
        piece.bytes_end -= bytes_at;
        piece.wide_begin -= wide_at;
        piece.wide_end -= wide_at;
    }
    placed_ -= first_;
    wait_until_ = wait_until_ > first_ ? wait_until_ - first_ : 0;
    first_ = 0;
}

}  // namespace thcharmap
