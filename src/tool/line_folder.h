// The clusters of an input line, or of a paragraph that fill has joined,
// laid out into output lines of at most a given width, filled greedily: the
// breaking rules that wrap and fill share.
//
// The clusters wait, painted, as pieces of the output line being filled;
// when one does not fit, the line ends at the last place it may break
// before it:
//
//   - at blanks (which the break drops), unless what follows them must not
//     start a line (ๆ ฯ ฯลฯ … ) ] , ! % ...), or a number's unit follows
//     (27,381.25 บ., 15 กก.);
//   - where Thai meets Latin letters, digits or brackets, after a dash
//     (but one inside an address), around CJK and emoji, after a zero-width
//     space; never inside a number (1,200 35.5) or a hashtag (#ทีมชาติไทย),
//     nor before closing punctuation or after opening;
//   - inside Thai, where a word begins (ThaiWords): the dictionary is asked
//     once about each stretch of a Thai run, whatever the width.
//
// Where none of these is on the line, it breaks at the last blank before
// ๆ, ฯ or ฯลฯ or between a number and its unit, so that a word that fits is
// not cut. A word
// wider than the line is cut: after / . ? & = @ when one leaves the line at
// least half full (addresses, paths), else after such a - , else at the
// last Thai syllable boundary that fits (ราเมง, not ราเม|ง) and outside a
// number, else between clusters; a cluster wider than the line stands alone
// on one. A following vowel (ะ า ำ ๅ), a letter under the thanthakhat and
// the ล of ฯลฯ never start a line. The indent of the first line stays on it;
// with a hanging indent (fill), every later line starts with it. Each output
// line ends as the input did (CRLF stays CRLF); the output is spooled until
// that ending is known.
#ifndef CHARMAP_TOOL_LINE_FOLDER_H
#define CHARMAP_TOOL_LINE_FOLDER_H

#include "tool/layout.h"
#include "tool/report.h"
#include "tool/spool.h"
#include "tool/syllables.h"
#include "tool/thai_words.h"
#include "tool/tool.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace thcharmap {

class LineFolder {
public:
    LineFolder(int columns, int tabs, Widths &widths, Painter &painter, ThaiWords &words,
               Reporter &reporter);

    // Nothing of the input line has come yet.
    bool at_line_start() const { return !begun_ && !passed_; }
    // A whole input line that fits, before its ending.
    void pass(std::string_view bytes);
    void add(const Cluster &cluster);
    // A run of the block reader (TextReader::run_ahead: valid characters,
    // each with a width, none that needs grapheme rules, no TAB), added as
    // the clusters it makes; its last may take marks from what follows.
    void add_run(const Run &run);
    // The columns of blanks every output line but the first starts with;
    // none when that leaves no room.
    void set_hanging_indent(int columns) { hanging_ = columns < columns_ ? columns : 0; }
    // Ends the input line (or paragraph) with `ending`.
    void finish(std::string_view ending);

    // A cluster on its way to an output line.
    struct Piece {
        uint32_t bytes_begin, bytes_end;  // what it shows as, in bytes_
        uint32_t wide_begin, wide_end;    // its characters' values, in wide_
        int width;                        // columns, but for a TAB
        int column;                       // where it starts, once placed
        BreakClass kind;
        // Thai: Boundary::word or ::inside once its run is settled, raised to
        // ::syllable where a word that must be cut has a syllable boundary
        Boundary mark;
        bool known;  // its mark is: it is not Thai, or its stretch has been asked about
        bool tab;
        bool blank;
        bool glued;    // never starts a line: ะ า ำ ๅ, a silent letter, ฯลฯ's ล and last ฯ
        bool tagged;   // in a hashtag, after its #
        bool address;  // in an address or path (a URL, an e-mail address)
        wchar_t first, last;
    };

private:
    void lay_out(bool at_end);
    bool choose_break(bool at_end, size_t *cut);
    int blanks_break(size_t q, bool at_end) const;
    bool gives_way(size_t q) const;
    size_t indent_end() const;
    bool cut_word(bool at_end, size_t *cut);
    void end_line(size_t cut);
    void begin_output_line();
    void write_line(size_t end, bool at_break);
    void write_pieces(size_t begin, size_t end);
    void write_older_half();
    void forget_written();
    // Makes the mark of the Thai piece q, after a Thai piece, known: asks
    // ThaiWords about the stretch of its run that holds it, unless it is
    // known already. False when that needs pieces not yet come.
    bool know_mark(size_t q, bool at_end);
    // The characters of pieces [begin, end) into run_text_ and run_starts_.
    void gather_run(size_t begin, size_t end);
    // Raises the marks of the Thai pieces of [begin, end) to their
    // syllables' (Boundary::syllable where one begins).
    void read_syllables(size_t begin, size_t end);
    void push(Piece *piece);
    void note_context(Piece *piece);

    const int columns_;
    const int tabs_;
    int hanging_ = 0;
    Widths &widths_;
    Painter &painter_;
    ThaiWords &words_;
    Reporter &reporter_;
    std::vector<Piece> pieces_;
    std::string bytes_;
    std::vector<wchar_t> wide_;
    size_t wait_until_ = 0;    // a break waits for this many pieces, while they are Thai
    size_t first_ = 0;         // the output line's first piece
    size_t placed_ = 0;        // past its last placed piece
    int used_ = 0;             // the columns placed
    size_t lines_ = 0;         // output lines of this input line written
    bool line_open_ = false;   // the line being filled is partly written
    bool drop_blanks_ = false;  // a line has just broken
    bool passed_ = false;      // the input line passed whole
    // A piece of the input line has come (it may have gone since: the blanks
    // of an indent as wide as the line).
    bool begun_ = false;
    bool open_ = false;        // the last piece came from a run, and may take marks
    // What the pieces before the next one were, for its own kind.
    bool in_tag_ = false;
    bool in_address_ = false;
    size_t stretch_length_ = 0;  // characters since the last blank
    char stretch_start_[4] = {};
    Spool out_;  // the output, a newline at each break
    std::vector<wchar_t> run_text_;  // for ThaiWords
    std::vector<uint32_t> run_starts_;
    std::vector<Boundary> run_marks_;
};

}  // namespace thcharmap

#endif
