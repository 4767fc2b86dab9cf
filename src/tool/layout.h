// What fit and wrap share: a line taken apart into clusters, the units they
// never part, and how a character is shown. A cluster is a character with
// the zero-width marks after it (a Thai vowel sign or tone mark stays with
// its consonant), led by any Thai leading vowels (U+0E40..U+0E44), which are
// written before the consonant they belong to and stay with it. A TAB shows
// as the spaces to the next tab stop; whatever has no display width (a
// control, an unassigned code point, an invalid sequence) as U+FFFD, reported
// on standard error.
#ifndef CHARMAP_TOOL_LAYOUT_H
#define CHARMAP_TOOL_LAYOUT_H

#include "tool/input.h"
#include "tool/spool.h"

#include <cstddef>
#include <string>
#include <vector>

namespace thcharmap {

// A cluster carries at most this many characters: a longer run of marks
// (no script stacks so many) goes on in a cluster of its own, so that one
// cluster never takes more than a little memory.
constexpr size_t kLongestCluster = 32;

struct Cluster {
    std::vector<Char> chars;

    bool is_line_end() const { return chars.front().kind == Char::Kind::line_end; }
    // A lone space or TAB, where wrap may break a line.
    bool is_blank() const;
    // Its first character is a Thai one (U+0E00..U+0E7F).
    bool is_thai() const;
};

// The clusters of an input, each line's end a cluster of its own.
class ClusterReader {
public:
    explicit ClusterReader(TextReader &reader) : reader_(reader) {}
    // False at the end of the input.
    bool next(Cluster *out);

private:
    TextReader &reader_;
    Char ahead_{};
    bool have_ahead_ = false;
};

class Painter {
public:
    // Throws Failure when the module cannot show U+FFFD.
    Painter(charmap::Module &module, int tabs);

    // The columns `c` takes when it starts at `column`.
    int width(const Char &c, int column) const;
    int width(const Cluster &cluster, int column) const;
    // Appends what `cluster` shows as, starting at `column`, to `out`, and
    // reports what it cannot show.
    void paint(const Cluster &cluster, int column, const Input &input, Spool *out);
    // Whether anything was reported.
    bool reported() const { return reported_; }

private:
    int tabs_;
    int replacement_width_;
    std::string replacement_;
    bool reported_ = false;
};

// Why `c` cannot be shown: "U+0009 has no display width", "invalid byte
// sequence E0 B8".
std::string unshowable(const Char &c);
// "FILE:LINE:COLUMN: what" on standard error, for the character `c`.
void note(const Input &input, const Char &c, const std::string &what);

}  // namespace thcharmap

#endif
