// The inputs of a command, and the reader that takes one apart into
// characters and line ends, a block at a time. A character cut by the end of
// a block is carried to the front of the next, so every character lies whole
// in the block when it is decoded; memory stays one block whatever the length
// of a line.
#ifndef CHARMAP_TOOL_INPUT_H
#define CHARMAP_TOOL_INPUT_H

#include "host/loader.h"
#include "tool/text.h"
#include "tool/tool.h"
#include "tool/char_info.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace thcharmap {

// A file that cannot be opened or read: the command reports it and goes on
// with the next.
struct InputFailure : Failure {};

// A named file, or the standard input for "-"; with an encoding to read it
// from, its text turned into UTF-8 as it is read (conversion.cpp).
class Input {
public:
    // What a converted input gives in place of a byte iconv refuses: never
    // in UTF-8, and refused by the module alone.
    static constexpr char kRefused = '\xFF';

    // Opens `operand`; throws InputFailure naming the file and the reason,
    // Failure when iconv does not know `from` (empty: the input is read as
    // it is).
    static std::unique_ptr<Input> open(const std::string &operand, const std::string &from = {});
    ~Input();
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;

    // The input as messages name it.
    const std::string &name() const { return name_; }
    // Reads up to `size` bytes: the count, 0 at the end, -1 on an error
    // (errno set, and kept for fail_read). A converted input gives UTF-8,
    // with kRefused in place of each byte iconv refuses, and ends where a
    // read fails.
    ssize_t read(char *buffer, size_t size);
    // Whether a read has failed.
    bool failed() const { return read_errno_ != 0; }
    // Throws InputFailure naming the input and the last read error.
    [[noreturn]] void fail_read() const;

    // Whether the input is read from another encoding.
    bool converted() const { return conversion_ != nullptr; }
    // A converted input: the next of its bytes that iconv refused, in the
    // order read() gave them as kRefused (never part of an encoded character).
    char take_refused();
    // A converted input, for decode: from now on it is converted a character
    // at a time, and keeps where in its own bytes each character lies.
    void keep_source();
    // The offset in the input's own bytes of the converted byte at `offset`,
    // which starts a character or ends all read; `offset` never goes back.
    uint64_t source_offset(uint64_t offset);
    // The input's own bytes at [from, to), read lately.
    std::string source_bytes(uint64_t from, uint64_t to) const;

    // Whether iconv knows the encoding `from`; the error said otherwise.
    static bool knows_encoding(const std::string &from, std::string *error);

private:
    class Conversion;

    Input();
    // Reads the input's own bytes, as read() does without a conversion.
    ssize_t read_own(char *buffer, size_t size);

    std::string name_;
    int fd_ = -1;
    bool owns_fd_ = false;
    int read_errno_ = 0;
    std::unique_ptr<Conversion> conversion_;
};

// The inputs a command reads: the files named, or the standard input.
std::vector<std::string> inputs_or_stdin(const std::vector<std::string> &files);

// Says on standard error what `failure` says, after the output so far.
void report_failure(const Failure &failure);

// Calls read(input) for each input of `files` in turn, opened as `options`
// say, which answers its exit status, until `*stop` (when given) is set. An input that cannot be
// opened, or whose reading fails (the reader takes what was read as all
// there is), is reported and the others are read all the same. Answers the
// worst status: 2 over 1 over 0.
template <typename Read>
int for_each_input(const std::vector<std::string> &files, const Options &options, Read read,
                   const bool *stop = nullptr) {
    int worst = kExitOk;
    for (const std::string &operand : inputs_or_stdin(files)) {
        if (stop != nullptr && *stop) break;
        try {
            const std::unique_ptr<Input> input = Input::open(operand, options.from);
            const int status = read(*input);
            worst = status > worst ? status : worst;
            if (input->failed()) input->fail_read();
        } catch (const InputFailure &failure) {
            report_failure(failure);
            worst = kExitTrouble;
        }
    }
    return worst;
}

// One character of the input, one invalid sequence, or the end of a line.
struct Char {
    enum class Kind : uint8_t { character, invalid, line_end };
    Kind kind;
    uint8_t length;                // bytes in `bytes`
    char bytes[charmap::kLongestSequence];  // as read; a line end's "\n" or "\r\n", or
                                   // nothing for a last line without a newline
    wchar_t wc;                    // character: its value
    CharInfo info;                 // character: its width (-1 for none) and classes
                                   // (not looked up when the reader skips widths)
    size_t line;                   // from 1, counted by newline bytes
    size_t column;                 // from 1, in characters

    std::string_view text() const { return {bytes, length}; }
    bool is(wchar_t value) const { return kind == Kind::character && wc == value; }
    // What a report calls it: "U+0009" or "invalid byte sequence E0 B8".
    std::string describe() const;
};

// Valid characters taken together: neither a line end, a TAB nor a NUL byte
// among them.
struct Run {
    std::string_view bytes;
    size_t chars;         // characters in `bytes`
    long long width;      // their columns; 0 when the reader skips widths
    size_t line;          // where the run starts, as for Char
    size_t column;
    const wchar_t *wide;  // the characters' values
    bool ends_line;       // a line end, or the end of the input, follows
};

class TextReader {
public:
    // Reads `input` in blocks of `block_size` bytes; looks each character up
    // in `widths`, or skips widths when there are none.
    TextReader(charmap::Module &module, Input &input, size_t block_size, Widths *widths);

    // The next character, invalid sequence or line end; false at the end of
    // the input. A line end comes after every line, the last one included:
    // with no bytes when the input ends without a newline.
    bool next(Char *out);

    // The fast paths: the module's string decoder takes a stretch of the
    // block whole where it holds nothing that next() would report on its
    // own. Each answers false where next() is to take what comes; after
    // next() has taken it, they may be asked again.
    //
    // The valid characters that come next, up to a line end, TAB or NUL byte,
    // as one run, left in place until take_run(); unless the reader skips
    // widths, only those that each have a width and need no grapheme rules,
    // so that the run's columns are the sum of its characters'. A run cut
    // short by one that does not, or by the stretch's end inside a line,
    // ends where the cluster of its last character begins (joins_cluster),
    // so that next() gathers that cluster with what may join it. next()
    // hands out the characters of a run not taken, and no run is offered
    // again before the character that cut it.
    bool run_ahead(Run *out);
    void take_run();
    // Puts back the character next() has just handed out, when it came from
    // the stretch a run is taken from; false when it did not.
    bool put_back(const Char &c);
    // Takes every valid character that comes next, line ends included, up to
    // a NUL byte, counting lines and columns as next() does; for a command
    // that looks at nothing but invalid sequences. With `interchange_only`,
    // also leaves to next() the forms that interchange UTF-8 refuses.
    bool skip_valid(bool interchange_only = false);

    Input &input() { return input_; }
    const Input &input() const { return input_; }
    // "TIS-620" or "WINDOWS-874" when the first block read is not the
    // module's UTF-8 but is text in that encoding; null otherwise.
    const char *legacy_encoding() const { return legacy_encoding_; }

private:
    // Moves what is left of the block to its front and reads on until the
    // longest sequence, or all that is left, lies there; answers whether any
    // byte is left.
    bool fill();
    // Where a fast path's stretch from the next byte ends: at most kRunBytes
    // on, before the first NUL byte (and the first line end or TAB, when
    // `whole_lines`), on a character's first byte, and short of a character
    // that the block's end may cut. Answers begin_ when there is none.
    size_t stretch_end(bool whole_lines);
    // Decodes the stretch up to `end` with the module's string decoder, into
    // wide_ when `to_wide`: the characters, or kInvalid. After kInvalid the
    // stretch is left to next().
    size_t decode_stretch(size_t end, bool to_wide);
    // Decodes the stretch that comes next into wide_ and keeps it for
    // run_ahead() and next(); false when there is none.
    bool decode_ahead();
    // Hands out the next character of the stretch kept.
    void serve(Char *out);

    charmap::Module &module_;
    Input &input_;
    size_t block_size_;
    Widths *widths_;
    std::vector<char> buffer_;
    size_t begin_ = 0;  // the next byte
    size_t end_ = 0;    // past the last byte read; a NUL lies there, so that
                        // the module's string converters can cross the block
    bool at_end_ = false;
    size_t line_ = 1;
    size_t column_ = 1;
    // next() takes every byte before this one with the module's restartable
    // decoder: a fast path found an invalid sequence up to here.
    size_t slow_until_ = 0;
    std::vector<wchar_t> wide_;  // the stretch kept: its characters' values
    size_t kept_end_ = 0;        // past its last byte
    size_t kept_chars_ = 0;      // 0: none kept
    size_t served_ = 0;          // how many next() has handed out
    // The run offered: run_chars_ characters from served_, ending at byte
    // run_end_; and the character that cut it short (kept_chars_ for none).
    bool offered_ = false;
    size_t run_chars_ = 0, run_end_ = 0, cut_at_ = 0;
    // No run is offered while served_ is below this: next() has begun the
    // stretch up to a character no run may hold.
    size_t no_run_before_ = 0;
    const char *legacy_encoding_ = nullptr;
    bool first_read_ = true;
};

}  // namespace thcharmap

#endif
