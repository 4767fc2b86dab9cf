// wrap: each line folded into lines of at most COLUMNS columns, filled
// greedily. A line that fits passes unchanged. Otherwise its clusters wait,
// painted, as pieces of the output line being filled; when one does not fit,
// the line ends at the last place it may break before it:
//
//   - at blanks (which the break drops), unless what follows them must not
//     start a line (ๆ ฯ ) ] , ! % ...);
//   - where Thai meets Latin letters, digits or brackets, after a dash, around
//     CJK and emoji, after a zero-width space; never inside a number
//     (1,200 35.5), nor before closing punctuation or after opening;
//   - inside Thai, at a word boundary of libthai's dictionary word breaker.
//     It is asked only about the Thai around the place the line must end,
//     and only when that place needs a word boundary: a window of clusters
//     before and after it, not the whole run.
//
// A word wider than the line is cut: after / . @ - ? & = when one leaves the
// line at least half full (addresses, paths), else as late as a Thai
// syllable may end (never before a following vowel ะ า ำ ๅ, nor before ๆ ฯ)
// and outside a number. The indent of an input line stays on its first
// output line. Each output line ends as the input line did (CRLF stays
// CRLF); an input line's output is spooled until its ending is known.

#include "tool/input.h"
#include "tool/layout.h"
#include "tool/output.h"
#include "tool/spool.h"
#include "tool/tool.h"

#include <malloc.h>
#include <thai/thwbrk.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace thcharmap {
namespace {

// The Thai clusters the word breaker is given before the place the line
// must end, and after it. Fewer before are given when the run or the line
// begins nearer; more when no boundary is found in them.
constexpr size_t kWindowBefore = 24;
constexpr size_t kWindowAfter = 16;
// With whole runs analysed (for comparison), the longest run given at once.
constexpr size_t kLongestWholeRun = 64 * 1024;
// The placed pieces of one output line kept for a break to come, more than
// the widest line has but for zero-width ones: past this many (a line of
// marks) the older half is written out and the line may no longer break in
// it.
constexpr size_t kMostPlaced = 16 * 1024;
// The blanks looked past, after one that does not fit, for what follows.
constexpr size_t kMostBlanksAhead = 4096;
// Pieces written out are dropped once there are this many.
constexpr size_t kForgetAfter = 4096;

constexpr wchar_t kThanthakhat = 0x0E4C;

bool is_following_vowel(wchar_t wc) {
    return wc == 0x0E30 || wc == 0x0E32 || wc == 0x0E33 || wc == 0x0E45;
}

bool ends_address_part(wchar_t wc) {
    return wc < 0x80 && std::string_view("/.@-?&=").find(static_cast<char>(wc)) !=
                            std::string_view::npos;
}

class WordBreaker {
public:
    WordBreaker() {
        // libthai allocates and frees a few hundred KiB on every call; with
        // the C library's default trim threshold each free hands them back to
        // the kernel, and a call on a few words costs tens of microseconds
        // of page faults.
        mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
        mallopt(M_MMAP_THRESHOLD, 16 * 1024 * 1024);
        breaker_ = th_brk_new(nullptr);
        if (breaker_ == nullptr)
            throw Failure{"wrap: libthai's word breaker cannot load its dictionary"};
    }
    ~WordBreaker() { th_brk_delete(breaker_); }
    WordBreaker(const WordBreaker &) = delete;
    WordBreaker &operator=(const WordBreaker &) = delete;

    // The offsets in `text` (null-terminated) where a word begins.
    const std::vector<int> &find(const std::vector<wchar_t> &text) {
        positions_.resize(text.size());
        const int found = th_brk_wc_find_breaks(breaker_, text.data(), positions_.data(),
                                                positions_.size());
        positions_.resize(static_cast<size_t>(std::max(found, 0)));
        return positions_;
    }

private:
    ThBrk *breaker_ = nullptr;
    std::vector<int> positions_;
};

// A cluster on its way to an output line.
struct Piece {
    uint32_t bytes_begin, bytes_end;  // what it shows as, in LineFolder::bytes_
    uint32_t wide_begin, wide_end;    // its characters' values, in LineFolder::wide_
    int width;                        // columns, but for a TAB
    int column;                       // where it starts, once placed
    BreakClass kind;
    bool tab;
    bool blank;
    enum class Word : uint8_t { unknown, starts, inside } word;  // the dictionary's say
    wchar_t first, last;
};

enum class PairBreak { no, yes, dictionary };

// Whether a line may break between `a` and `b`, neither of them blank.
PairBreak pair_break(const Piece &a, const Piece &b) {
    using C = BreakClass;
    switch (b.kind) {
    case C::closing:
    case C::infix:
    case C::glue:
    case C::zero_width_space:
    case C::hyphen:
    case C::solidus: return PairBreak::no;
    default: break;
    }
    if (a.kind == C::opening || a.kind == C::glue) return PairBreak::no;
    if (a.kind == C::zero_width_space) return PairBreak::yes;
    // A minus sign stays with its number, and a range with its ends.
    if (a.kind == C::hyphen) return b.kind == C::number ? PairBreak::no : PairBreak::yes;
    if (a.kind == C::thai && b.kind == C::thai)
        return is_following_vowel(b.first) ? PairBreak::no : PairBreak::dictionary;
    if (a.kind == C::ideograph || b.kind == C::ideograph) return PairBreak::yes;
    if (a.kind == C::thai)
        return b.kind == C::other || b.kind == C::number || b.kind == C::opening
                   ? PairBreak::yes
                   : PairBreak::no;
    // Not after ๆ or ฯ run on into Thai (ฯลฯ), nor inside an abbreviation
    // (ค.ศ.).
    if (b.kind == C::thai)
        return a.kind == C::other || a.kind == C::number || a.kind == C::solidus ||
                       (a.kind == C::closing && !in_thai_block(a.first))
                   ? PairBreak::yes
                   : PairBreak::no;
    return PairBreak::no;
}

// Whether a line may start with `b`: never with a following vowel or a
// consonant silenced by the thanthakhat (which close the syllable before),
// nor with what must follow the word before.
bool may_start_line(const Piece &b) {
    return !b.blank && b.width > 0 && !is_following_vowel(b.first) && b.last != kThanthakhat &&
           b.kind != BreakClass::closing && b.kind != BreakClass::infix;
}

bool in_number(const Piece &a, const Piece &b) {
    const auto numeric = [](const Piece &p) {
        return p.kind == BreakClass::number || p.kind == BreakClass::infix;
    };
    return numeric(a) && numeric(b) &&
           (a.kind == BreakClass::number || b.kind == BreakClass::number);
}

// The pieces of one input line laid out into output lines. Pieces
// [first_, placed_) are on the output line being filled; those after it
// wait to be placed, the look-ahead a break may need.
class LineFolder {
public:
    LineFolder(const Options &options, Painter &painter, WordBreaker &breaker,
               Reporter &reporter)
        : columns_(options.columns), tabs_(options.tabs), whole_runs_(options.whole_runs),
          painter_(painter), breaker_(breaker), reporter_(reporter) {}

    // Nothing of the input line has come yet.
    bool at_line_start() const {
        return pieces_.empty() && !line_open_ && lines_ == 0 && !passed_;
    }

    // A whole input line that fits, before its ending.
    void pass(std::string_view bytes) {
        write_out(bytes);
        passed_ = true;
    }

    void add(const Cluster &cluster) {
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
        piece.first = wide_[piece.wide_begin];
        piece.last = wide_.back();
        pieces_.push_back(piece);
        lay_out(false);
    }

    // Ends the input line with `ending`.
    void finish(std::string_view ending) {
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
        wait_for_ = 0;
        used_ = 0;
        lines_ = 0;
        line_open_ = false;
        drop_blanks_ = false;
    }

private:
    // Places what waits, ending output lines where they must; stops where a
    // break needs pieces not yet come, unless `at_end`.
    void lay_out(bool at_end) {
        // The window waits for more Thai.
        if (!at_end && pieces_.size() < wait_for_ && pieces_.back().kind == BreakClass::thai)
            return;
        while (placed_ < pieces_.size()) {
            Piece &piece = pieces_[placed_];
            // Blanks where a line broke go with the break.
            if (drop_blanks_ && placed_ == first_ && piece.blank) {
                first_ = ++placed_;
                continue;
            }
            drop_blanks_ = false;
            if (whole_runs_ && !analyse_whole_run(at_end)) return;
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
    bool choose_break(bool at_end, size_t *cut) {
        const size_t overflow = placed_;
        size_t cheap = first_;  // the last place to break found without the dictionary
        bool thai_pair = false;
        for (size_t q = overflow; q > first_; --q) {
            const Piece &a = pieces_[q - 1], &b = pieces_[q];
            if (b.blank && !a.blank) {
                const int allowed = blanks_break(q, at_end);
                if (allowed < 0) return false;
                if (allowed > 0) {
                    cheap = q;
                    break;
                }
                continue;
            }
            if (a.blank || b.blank) continue;
            const PairBreak pair = pair_break(a, b);
            if (pair == PairBreak::yes) {
                cheap = q;
                break;
            }
            if (pair == PairBreak::dictionary) thai_pair = true;
        }
        if (thai_pair) {
            size_t found = 0;
            if (!dictionary_break(cheap, overflow, at_end, &found)) return false;
            if (found > 0) {
                *cut = found;
                return true;
            }
        }
        if (cheap > first_) {
            *cut = cheap;
            return true;
        }
        // Only the indent before the first word: the word starts the next
        // line, and the indent stays on this one.
        if (indent_end() > first_) {
            *cut = indent_end();
            return true;
        }
        return cut_word(at_end, cut);
    }

    // Whether the line may break at the blanks that start at `q`: 1, 0, or
    // -1 when what follows them has not come yet.
    int blanks_break(size_t q, bool at_end) const {
        size_t next = q;
        while (next < pieces_.size() && pieces_[next].blank) ++next;
        if (next == pieces_.size())
            return at_end || next - q > kMostBlanksAhead ? 1 : -1;
        return may_start_line(pieces_[next]) ? 1 : 0;
    }

    // Past the indent (the placed blanks an input line starts with) when the
    // line being filled is the input line's first; first_ otherwise.
    size_t indent_end() const {
        if (lines_ > 0 || line_open_) return first_;
        size_t end = first_;
        while (end < placed_ && pieces_[end].blank) ++end;
        return end;
    }

    // The last dictionary word boundary in (after, overflow] where a line
    // may start, in *found (0: none); false when the window needs pieces not
    // yet come.
    bool dictionary_break(size_t after, size_t overflow, bool at_end, size_t *found) {
        // Whole runs were analysed as they came.
        if (whole_runs_) {
            *found = last_word_start(after, overflow);
            return true;
        }
        // The last pair of Thai clusters, and the Thai run around it.
        size_t last = overflow;
        while (pair_break(pieces_[last - 1], pieces_[last]) != PairBreak::dictionary) --last;
        size_t run_begin = last - 1;
        while (run_begin > first_ && pieces_[run_begin - 1].kind == BreakClass::thai) --run_begin;
        size_t end = last;
        while (end < pieces_.size() && pieces_[end].kind == BreakClass::thai &&
               end - last < kWindowAfter)
            ++end;
        if (end == pieces_.size() && end - last < kWindowAfter && !at_end) {
            wait_for_ = last + kWindowAfter;
            return false;
        }
        size_t begin = std::max(run_begin, last > kWindowBefore ? last - kWindowBefore : 0);
        for (;;) {
            analyse(begin, end);
            *found = last_word_start(std::max(after, begin), overflow);
            if (*found > 0 || begin == run_begin) break;
            begin = run_begin;
        }
        return true;
    }

    size_t last_word_start(size_t after, size_t overflow) const {
        for (size_t q = overflow; q > after && q > first_; --q)
            if (pieces_[q].word == Piece::Word::starts &&
                pair_break(pieces_[q - 1], pieces_[q]) == PairBreak::dictionary)
                return q;
        return 0;
    }

    // Asks the word breaker about the Thai pieces [begin, end).
    void analyse(size_t begin, size_t end) {
        text_.clear();
        starts_.clear();
        for (size_t k = begin; k < end; ++k) {
            starts_.push_back(text_.size());
            text_.insert(text_.end(), wide_.begin() + pieces_[k].wide_begin,
                         wide_.begin() + pieces_[k].wide_end);
            pieces_[k].word = Piece::Word::inside;
        }
        text_.push_back(0);
        // A boundary inside a cluster is no place to break.
        size_t k = 0;
        for (const int at : breaker_.find(text_)) {
            while (k < starts_.size() && starts_[k] < static_cast<size_t>(at)) ++k;
            if (k < starts_.size() && starts_[k] == static_cast<size_t>(at))
                pieces_[begin + k].word = Piece::Word::starts;
        }
    }

    // For the comparison of windows with whole runs: the whole Thai run that
    // the piece at placed_ begins, analysed before any of it is placed.
    bool analyse_whole_run(bool at_end) {
        const Piece &piece = pieces_[placed_];
        if (piece.kind != BreakClass::thai || piece.word != Piece::Word::unknown) return true;
        size_t end = placed_;
        while (end < pieces_.size() && pieces_[end].kind == BreakClass::thai &&
               end - placed_ < kLongestWholeRun)
            ++end;
        if (end == pieces_.size() && end - placed_ < kLongestWholeRun && !at_end) return false;
        analyse(placed_, end);
        return true;
    }

    // A word wider than the line, cut: in *cut the piece the next line
    // starts with; false when that needs pieces not yet come.
    bool cut_word(bool at_end, size_t *cut) {
        const size_t overflow = placed_;
        const auto column = [&](size_t q) { return q == overflow ? used_ : pieces_[q].column; };
        const auto may_cut = [&](size_t q) {
            return !pieces_[q - 1].blank && may_start_line(pieces_[q]);
        };
        for (size_t q = overflow; q > first_; --q)
            if (may_cut(q) && ends_address_part(pieces_[q - 1].last) &&
                2 * column(q) >= columns_) {
                *cut = q;
                return true;
            }
        for (const bool keep_numbers : {true, false})
            for (size_t q = overflow; q > first_; --q)
                if (may_cut(q) && !(keep_numbers && in_number(pieces_[q - 1], pieces_[q]))) {
                    *cut = q;
                    return true;
                }
        // Not even a syllable fits: it stands alone on a line wider than
        // COLUMNS.
        for (size_t q = overflow + 1; q < pieces_.size(); ++q)
            if (may_cut(q)) {
                *cut = q;
                return true;
            }
        if (!at_end) return false;
        *cut = pieces_.size();
        return true;
    }

    // Ends the output line before the piece `cut`; the pieces from it on
    // are placed afresh on the next line.
    void end_line(size_t cut) {
        write_line(cut, true);
        first_ = placed_ = cut;
        used_ = 0;
        drop_blanks_ = true;
        if (first_ >= kForgetAfter) forget_written();
    }

    // Writes pieces [first_, end) as (the rest of) the line being filled,
    // without the blanks at its end when `at_break` (but for a line that is
    // all indent).
    void write_line(size_t end, bool at_break) {
        size_t last = end;
        if (at_break) {
            while (last > first_ && pieces_[last - 1].blank) --last;
            if (last == first_ && !line_open_ && lines_ == 0) last = end;
        }
        if (last > first_ || line_open_) {
            if (!line_open_ && lines_ > 0) out_.append("\n");
            write_pieces(first_, last);
            ++lines_;
        }
        line_open_ = false;
    }

    void write_pieces(size_t begin, size_t end) {
        for (size_t k = begin; k < end; ++k) {
            const Piece &piece = pieces_[k];
            if (piece.tab)
                out_.append(std::string(static_cast<size_t>(tabs_ - piece.column % tabs_), ' '));
            else
                out_.append({bytes_.data() + piece.bytes_begin, piece.bytes_end - piece.bytes_begin});
        }
    }

    // Writes out the older half of the placed pieces of a line that has
    // too many to keep.
    void write_older_half() {
        const size_t middle = first_ + (placed_ - first_) / 2;
        if (!line_open_ && lines_ > 0) out_.append("\n");
        write_pieces(first_, middle);
        line_open_ = true;
        first_ = middle;
        forget_written();
    }

    // Drops the pieces before first_, which are written.
    void forget_written() {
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
        wait_for_ = wait_for_ > first_ ? wait_for_ - first_ : 0;
        first_ = 0;
    }

    const int columns_;
    const int tabs_;
    const bool whole_runs_;
    Painter &painter_;
    WordBreaker &breaker_;
    Reporter &reporter_;
    std::vector<Piece> pieces_;
    std::string bytes_;
    std::vector<wchar_t> wide_;
    size_t wait_for_ = 0;      // the pieces a window needs, while they are Thai
    size_t first_ = 0;         // the output line's first piece
    size_t placed_ = 0;        // past its last placed piece
    int used_ = 0;             // the columns placed
    size_t lines_ = 0;         // output lines of this input line written
    bool line_open_ = false;   // the line being filled is partly written
    bool drop_blanks_ = false;  // a line has just broken
    bool passed_ = false;      // the input line passed whole
    Spool out_;                // the input line's output, a newline at each break
    std::vector<wchar_t> text_;  // for the word breaker
    std::vector<size_t> starts_;
};

}  // namespace

int run_wrap(ToolFiles &tool, const Operands &files, const Options &options) {
    charmap::Module &module = tool.module();
    Widths widths(module, options.widths);
    Painter painter(module, widths, options.tabs);
    WordBreaker breaker;
    return for_each_input(files, [&](Input &input) {
        TextReader reader(module, input, options.block_size, &widths);
        ClusterReader clusters(reader, widths);
        Reporter reporter(reader);
        LineFolder folder(options, painter, breaker, reporter);
        for (Cluster cluster;;) {
            if (Run run; folder.at_line_start() && clusters.run_ahead(&run) && run.ends_line &&
                         run.width <= options.columns) {
                folder.pass(run.bytes);
                clusters.take_run();
                continue;
            }
            if (!clusters.next(&cluster)) break;
            if (cluster.is_line_end())
                folder.finish(cluster.first().text());
            else
                folder.add(cluster);
        }
        return reporter.count() > 0 ? kExitFound : kExitOk;
    });
}

}  // namespace thcharmap
