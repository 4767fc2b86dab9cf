// What a command says on standard error about one input's characters that it
// cannot show: where each lies, the first few of each kind and then how many
// more, and at the first, when the input looks like text in an older Thai
// encoding, which one and how to convert it.
#ifndef CHARMAP_TOOL_REPORT_H
#define CHARMAP_TOOL_REPORT_H

#include "tool/input.h"

#include <cstddef>
#include <string>

namespace thcharmap {

// The reports of each kind shown for one input; the rest are counted.
constexpr size_t kShownReports = 10;

class Reporter {
public:
    enum class Kind { invalid, no_width, not_interchange };

    // `limit` reports of each kind at most; 0 for all of them.
    explicit Reporter(const TextReader &reader, size_t limit = kShownReports);
    // Says how many reports of each kind were not shown.
    ~Reporter();
    Reporter(const Reporter &) = delete;
    Reporter &operator=(const Reporter &) = delete;

    // "FILE:LINE:COLUMN: what" for the character `c`, counted as an invalid
    // sequence or a character without a display width, as `c` is.
    void note(const Char &c, const std::string &what) {
        note(c, what, c.kind == Char::Kind::invalid ? Kind::invalid : Kind::no_width);
    }
    void note(const Char &c, const std::string &what, Kind kind);
    // At the first report or when asked, once: when the input looks like
    // text in an older Thai encoding, says so and how to read it.
    void hint_encoding();
    size_t count() const { return seen_[0] + seen_[1] + seen_[2]; }

private:
    const TextReader &reader_;
    const size_t limit_;
    size_t seen_[3] = {};  // by Kind
    bool hinted_ = false;
};

// Why `c` cannot be shown: "U+0009 has no display width", "invalid byte
// sequence E0 B8".
std::string unshowable(const Char &c);

// Says on standard error that the input `name` looks like text in
// `encoding` (TIS-620, WINDOWS-874), and how to read or convert it.
void hint_legacy_encoding(const std::string &name, const char *encoding);

}  // namespace thcharmap

#endif
