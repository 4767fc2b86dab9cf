// wrap: each line folded into lines of at most COLUMNS columns. A line may
// break at a blank (which the break drops) and, inside a run of Thai text,
// where libthai's dictionary word breaker finds a word boundary; a word wider
// than COLUMNS is cut between clusters. Each output line ends as the input
// line did (CRLF stays CRLF); the output of an input line is spooled with a
// newline byte at each break until the ending is known.

#include "tool/input.h"
#include "tool/layout.h"
#include "tool/output.h"
#include "tool/spool.h"
#include "tool/tool.h"

#include <thai/thwbrk.h>

#include <string>
#include <vector>

namespace thcharmap {
namespace {

// The most clusters of one Thai run given to the word breaker at once. A
// longer run is broken a window at a time; each window is cut at its last
// word boundary, and what follows goes on into the next.
constexpr size_t kThaiWindow = 1024;

class WordBreaker {
public:
    WordBreaker() : breaker_(th_brk_new(nullptr)) {
        if (breaker_ == nullptr)
            throw Failure{"wrap: libthai's word breaker cannot load its dictionary"};
    }
    ~WordBreaker() { th_brk_delete(breaker_); }
    WordBreaker(const WordBreaker &) = delete;
    WordBreaker &operator=(const WordBreaker &) = delete;

    // Sets breaks[k] for each cluster k of `clusters` that a word begins.
    void find(const std::vector<Cluster> &clusters, std::vector<bool> *breaks) {
        text_.clear();
        starts_.clear();
        for (const Cluster &cluster : clusters) {
            starts_.push_back(text_.size());
            for (const Char &c : cluster.chars)
                text_.push_back(c.kind == Char::Kind::character ? c.wc : 0xFFFD);
        }
        text_.push_back(0);
        positions_.resize(text_.size());
        const int found = th_brk_wc_find_breaks(breaker_, text_.data(), positions_.data(),
                                                positions_.size());
        breaks->assign(clusters.size(), false);
        // A boundary inside a cluster is no place to break.
        size_t k = 0;
        for (int i = 0; i < found; ++i) {
            const size_t at = static_cast<size_t>(positions_[static_cast<size_t>(i)]);
            while (k < starts_.size() && starts_[k] < at) ++k;
            if (k < starts_.size() && starts_[k] == at) (*breaks)[k] = true;
        }
    }

private:
    ThBrk *breaker_;
    std::vector<wchar_t> text_;
    std::vector<size_t> starts_;
    std::vector<int> positions_;
};

// Lays out the clusters of one line after another. The word being read (the
// clusters since the last place to break) waits in a spool; at the next
// place to break it goes on the current output line when it fits there,
// after the blanks before it, and starts a new line when it does not.
class LineFolder {
public:
    LineFolder(const LayoutOptions &options, Painter &painter, const Input &input)
        : columns_(options.columns), painter_(painter), input_(input) {}

    void add(const Cluster &cluster, bool break_before) {
        if (cluster.is_blank()) {
            place_word();
            if (blanks_dropped_) return;
            blanks_.chars.push_back(cluster.chars.front());
            if (used_ + blanks_width() > columns_) {
                // The line breaks here: the blanks go.
                blanks_dropped_ = true;
                blanks_.chars.clear();
            }
            return;
        }
        if (break_before) place_word();
        const int column = used_ + (blanks_dropped_ ? 0 : blanks_width()) + word_width_;
        const int width = painter_.width(cluster, column);
        // A word wider than the line starts a line of its own and is cut
        // before the first cluster that does not fit.
        if (word_started_ && word_width_ + width > columns_) {
            if (has_content_) end_line();
            put_word();
        }
        painter_.paint(cluster, column, input_, &word_);
        word_width_ += width;
        word_started_ = true;
    }

    // Ends the input line with `ending`.
    void finish(std::string_view ending) {
        place_word();
        // Blanks at the end stay when they fit.
        if (!blanks_dropped_) put_blanks();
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
        used_ = 0;
        has_content_ = false;
        blanks_dropped_ = false;
    }

private:
    int blanks_width() const { return painter_.width(blanks_, used_); }

    void place_word() {
        if (!word_started_) return;
        if (!blanks_dropped_ && used_ + blanks_width() + word_width_ <= columns_)
            put_blanks();
        else if (has_content_)
            end_line();
        put_word();
    }

    void put_blanks() {
        if (!blanks_.chars.empty()) {
            painter_.paint(blanks_, used_, input_, &out_);
            used_ += blanks_width();
            has_content_ = true;
        }
        blanks_.chars.clear();
    }

    void put_word() {
        word_.drain([&](std::string_view piece) { out_.append(piece); });
        used_ += word_width_;
        has_content_ = true;
        word_.clear();
        word_width_ = 0;
        word_started_ = false;
        blanks_.chars.clear();
        blanks_dropped_ = false;
    }

    void end_line() {
        out_.append("\n");
        used_ = 0;
        has_content_ = false;
        blanks_.chars.clear();
        blanks_dropped_ = false;
    }

    const int columns_;
    Painter &painter_;
    const Input &input_;
    Spool out_;                    // the input line's output so far
    int used_ = 0;                 // columns on the current output line
    bool has_content_ = false;     // it holds something, if only marks
    Cluster blanks_;               // since the last word
    bool blanks_dropped_ = false;  // a break falls on them
    Spool word_;
    int word_width_ = 0;
    bool word_started_ = false;
};

}  // namespace

int run_wrap(charmap::Module &module, const Operands &files, const LayoutOptions &options) {
    Painter painter(module, options.tabs);
    WordBreaker breaker;
    std::vector<Cluster> thai;  // a run of Thai clusters not yet laid out
    std::vector<bool> breaks;
    for (const std::string &operand : inputs_or_stdin(files)) {
        auto input = Input::open(operand);
        TextReader reader(module, *input, options.block_size);
        ClusterReader clusters(reader);
        LineFolder folder(options, painter, *input);
        // Lays out the Thai run, or when `whole` is false the part of it
        // before the last word boundary, which the breaker may have found
        // too early for want of what follows.
        bool thai_break_before = false;
        const auto lay_out_thai = [&](bool whole) {
            if (thai.empty()) return;
            breaker.find(thai, &breaks);
            breaks[0] = thai_break_before;
            size_t end = thai.size();
            if (!whole)
                for (size_t k = thai.size() - 1; k > 0; --k)
                    if (breaks[k]) {
                        end = k;
                        break;
                    }
            for (size_t k = 0; k < end; ++k) folder.add(thai[k], breaks[k]);
            thai_break_before = end < thai.size();
            thai.erase(thai.begin(), thai.begin() + static_cast<std::ptrdiff_t>(end));
        };
        for (Cluster cluster; clusters.next(&cluster);) {
            if (cluster.is_thai()) {
                thai.push_back(cluster);
                if (thai.size() == kThaiWindow) lay_out_thai(false);
                continue;
            }
            lay_out_thai(true);
            thai_break_before = false;
            if (cluster.is_line_end())
                folder.finish(cluster.chars.front().text());
            else
                folder.add(cluster, false);
        }
    }
    return painter.reported() ? kExitFound : kExitOk;
}

}  // namespace thcharmap
