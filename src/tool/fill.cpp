// fill: paragraphs, as fmt fills them. A paragraph is a run of lines with
// the same indent (in columns) between blank lines; its lines are joined
// and laid out by the line folder's rules, every output line starting with
// the paragraph's indent. Where Thai meets Thai across a joined line end
// nothing goes between them (a line break in Thai text stands for no
// space); elsewhere one space. Blanks at the ends of joined lines go; a
// blank line is written empty, with its own ending. A paragraph's lines end
// as its last input line does.

#include "tool/input.h"
#include "tool/layout.h"
#include "tool/line_folder.h"
#include "tool/output.h"
#include "tool/thai_words.h"
#include "tool/tool.h"

#include <string>
#include <vector>

namespace thcharmap {
namespace {

class Paragraphs {
public:
    Paragraphs(LineFolder &folder, Widths &widths, const Cluster &space, int tabs)
        : folder_(folder), widths_(widths), space_(space), tabs_(tabs) {}

    // A run of the block reader: its blanks are spaces.
    void add(const Run &run) {
        size_t first = 0, end = run.chars;
        const char *bytes = run.bytes.data();
        if (at_line_start_) {
            while (first < end && run.wide[first] == L' ') {
                indent_.push_back(space_);
                ++indent_width_;
                ++first;
            }
            if (first == end) return;
            begin_line(widths_.info(run.wide[first]).break_class);
        }
        // Blanks at the end wait for what follows them; so do those held
        // when this run is blanks alone (the line's end may follow).
        while (end > first && run.wide[end - 1] == L' ') --end;
        if (end > first) flush_held();
        for (size_t k = end; k < run.chars; ++k) held_.push_back(space_);
        if (end == first) return;
        // The run's characters are one byte each up to the first that is not
        // a space, and its last `run.chars - end` bytes are spaces.
        const size_t bytes_end = run.bytes.size() - (run.chars - end);
        Run part = run;
        part.bytes = std::string_view(bytes + first, bytes_end - first);
        part.wide = run.wide + first;
        part.chars = end - first;
        folder_.add_run(part);
        last_thai_ = widths_.info(run.wide[end - 1]).break_class == BreakClass::thai;
    }

    void add(const Cluster &cluster) {
        if (cluster.is_line_end()) {
            end_line(cluster.first().text());
            return;
        }
        if (at_line_start_) {
            if (cluster.is_blank()) {
                indent_width_ += cluster.is_tab() ? tabs_ - indent_width_ % tabs_ : cluster.width;
                indent_.push_back(cluster);
                return;
            }
            begin_line(cluster.break_class());
        } else if (cluster.is_blank()) {
            held_.push_back(cluster);
            return;
        } else {
            flush_held();
        }
        folder_.add(cluster);
        last_thai_ = cluster.break_class() == BreakClass::thai;
    }

    void end() {
        if (in_paragraph_) folder_.finish(ending_);
        in_paragraph_ = false;
    }

private:
    void flush_held() {
        for (const Cluster &blank : held_) folder_.add(blank);
        held_.clear();
    }

    // What begins a line that is not blank, of class `first`: the line goes
    // on the paragraph, or begins one.
    void begin_line(BreakClass first) {
        at_line_start_ = false;
        if (in_paragraph_ && indent_width_ == paragraph_indent_) {
            if (!(last_thai_ && first == BreakClass::thai)) folder_.add(space_);
        } else {
            end();
            in_paragraph_ = true;
            paragraph_indent_ = indent_width_;
            folder_.set_hanging_indent(indent_width_);
            for (const Cluster &blank : indent_) folder_.add(blank);
        }
        indent_.clear();
    }

    void end_line(std::string_view ending) {
        // A blank line ends the paragraph and is written empty.
        if (at_line_start_) {
            end();
            write_out(ending);
        } else {
            ending_.assign(ending);
        }
        held_.clear();
        indent_.clear();
        indent_width_ = 0;
        at_line_start_ = true;
    }

    LineFolder &folder_;
    Widths &widths_;
    const Cluster &space_;
    const int tabs_;
    bool in_paragraph_ = false;
    int paragraph_indent_ = 0;
    bool at_line_start_ = true;
    std::vector<Cluster> indent_;  // the blanks the line begins with
    int indent_width_ = 0;
    std::vector<Cluster> held_;  // blanks that may end the line
    bool last_thai_ = false;     // the last cluster given to the folder was Thai
    std::string ending_;         // the last line's ending, for the paragraph's lines
};

}  // namespace

int run_fill(ToolFiles &tool, const Operands &files, const Options &options) {
    charmap::Module &module = tool.module();
    Widths widths(module, options.widths);
    Painter painter(module, widths, options.tabs);
    ThaiWords words(options.thai_stretch);
    Cluster space;
    Char blank{};
    blank.kind = Char::Kind::character;
    blank.length = 1;
    blank.bytes[0] = ' ';
    blank.wc = L' ';
    blank.info = widths.info(L' ');
    space.chars.push_back(blank);
    space.width = 1;
    return for_each_input(files, options, [&](Input &input) {
        TextReader reader(module, input, options.block_size, &widths);
        ClusterReader clusters(reader, widths);
        Reporter reporter(reader);
        LineFolder folder(options.columns, options.tabs, widths, painter, words, reporter);
        Paragraphs paragraphs(folder, widths, space, options.tabs);
        for (Cluster cluster;;) {
            if (Run run; clusters.run_ahead(&run)) {
                paragraphs.add(run);
                clusters.take_run();
                continue;
            }
            if (!clusters.next(&cluster)) break;
            paragraphs.add(cluster);
        }
        paragraphs.end();
        return reporter.count() > 0 ? kExitFound : kExitOk;
    });
}

}  // namespace thcharmap
