// What the tool's commands share: their entry points and options, the exit
// statuses, and the failure that ends a command with status 2. Each command
// lives in a file of its own and reaches the module only through
// charmap::Module.
#ifndef CHARMAP_TOOL_TOOL_H
#define CHARMAP_TOOL_TOOL_H

#include "host/loader.h"
#include "tool/char_info.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace thcharmap {

// 0: all is well. 1: the input held something the module could not decode or
// measure. 2: the command could not do its work (a file, the module, an
// argument or the output).
constexpr int kExitOk = 0;
constexpr int kExitFound = 1;
constexpr int kExitTrouble = 2;

// Thrown for anything that ends the command with kExitTrouble; `message` is
// printed after "thcharmap: ".
struct Failure {
    std::string message;
};

// A command line that is wrong: said as a Failure, with where the help is.
struct UsageError {
    std::string message;
};

enum class Align { left, right, center };

using Operands = std::vector<std::string>;

// What the command line says, for every command: each command reads the
// options its row of the command table lists.
struct Options {
    // Every command that reads text reads it in blocks of this many bytes.
    size_t block_size = 64 * 1024;
    WidthChoice widths;
    bool widths_given = false;  // run: a program's widths are the module's without it
    int tabs = 8;
    bool widest_only = false;  // width --max
    int columns = 0;           // fit, wrap and fill
    Align align = Align::left;
    size_t thai_stretch = 0;  // wrap, fill, segment: the clusters of a Thai run asked at once
    bool quiet = false;       // check
    bool strict = false;      // check: refuse what interchange UTF-8 refuses too
    // check: stop after this many reports, each shown; 0, every one shown.
    // Without it, 10 of each kind in an input are shown, and the rest counted.
    std::optional<size_t> max_errors;
    bool raw = false;         // encode
    std::string mark = "|";   // segment: what goes between two Thai words
    // The encoding the inputs are in, read through iconv; empty: the
    // module's UTF-8.
    std::string from;
};

// The module and the preload library the commands use, found as the command
// line and the environment say, else beside this program. The module is
// loaded when a command first asks for it, so that a command tells a bad
// argument first.
class ToolFiles {
public:
    // `module_option`: --module, or empty.
    explicit ToolFiles(std::string module_option);
    ~ToolFiles();
    ToolFiles(const ToolFiles &) = delete;
    ToolFiles &operator=(const ToolFiles &) = delete;

    // Throws Failure when it cannot be found or loaded.
    charmap::Module &module();
    // The file module() loaded.
    const std::string &module_path();
    // Throws Failure when it cannot be found.
    std::string preload_library();

private:
    std::string module_path_;
    std::unique_ptr<charmap::Module> module_;
};

// The entry points of the command table.
int run_width(ToolFiles &files, const Operands &operands, const Options &options);
int run_fit(ToolFiles &files, const Operands &operands, const Options &options);
int run_wrap(ToolFiles &files, const Operands &operands, const Options &options);
int run_fill(ToolFiles &files, const Operands &operands, const Options &options);
int run_segment(ToolFiles &files, const Operands &operands, const Options &options);
int run_decode(ToolFiles &files, const Operands &operands, const Options &options);
int run_encode(ToolFiles &files, const Operands &operands, const Options &options);
int run_check(ToolFiles &files, const Operands &operands, const Options &options);
int run_program(ToolFiles &files, const Operands &operands, const Options &options);
int run_help(ToolFiles &files, const Operands &operands, const Options &options);

}  // namespace thcharmap

#endif
