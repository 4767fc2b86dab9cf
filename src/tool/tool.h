// What the tool's commands share: their entry points and options, the exit
// statuses, and the failure that ends a command with status 2. Each command
// lives in a file of its own and reaches the module only through
// charmap::Module.
#ifndef CHARMAP_TOOL_TOOL_H
#define CHARMAP_TOOL_TOOL_H

#include "host/loader.h"
#include "tool/widths.h"

#include <cstddef>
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

enum class Align { left, right, center };

using Operands = std::vector<std::string>;

// Every command that reads text reads it in blocks of this many bytes.
struct ReadOptions {
    size_t block_size = 64 * 1024;
};

struct WidthOptions : ReadOptions {
    WidthChoice widths;
    int tabs = 8;
    bool widest_only = false;
};

// fit and wrap.
struct LayoutOptions : WidthOptions {
    int columns = 0;
    Align align = Align::left;
    bool whole_runs = false;  // wrap: the word breaker asked about whole Thai runs
};

struct CheckOptions : ReadOptions {
    bool quiet = false;
    bool strict = false;    // refuse what interchange UTF-8 refuses too
    size_t max_errors = 0;  // 0: no limit
};

int run_width(charmap::Module &module, const Operands &files, const WidthOptions &options);
int run_fit(charmap::Module &module, const Operands &files, const LayoutOptions &options);
int run_wrap(charmap::Module &module, const Operands &files, const LayoutOptions &options);
int run_decode(charmap::Module &module, const Operands &files);
// The values of encode, read before the module is loaded; throws Failure
// naming every bad one.
std::vector<wchar_t> parse_values(const Operands &values);
int run_encode(charmap::Module &module, const std::vector<wchar_t> &values, bool raw);
int run_check(charmap::Module &module, const Operands &files, const CheckOptions &options);
// Replaces this process by `command` (a program and its arguments) run with
// `preload_library` in LD_PRELOAD, in th_TH.UTF-8, on the module at
// `module_path`. Returns only when the program cannot be started (126, 127);
// throws Failure when the preload library or the locale is missing.
int run_program(const Operands &command, const std::string &preload_library,
                const std::string &module_path);

}  // namespace thcharmap

#endif
