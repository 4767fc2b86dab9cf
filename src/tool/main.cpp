// thcharmap: a command-line host for the th_TH.UTF-8 character-map methods
// module. It reads the command line, finds and loads the module through the
// host layer's loader, and runs the command; every answer about the text
// comes from the module's operations.

#include "tool/output.h"
#include "tool/tool.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

namespace thcharmap {
namespace {

constexpr int kLargestColumns = 10000;
constexpr size_t kDefaultBlock = 64 * 1024;
constexpr size_t kLargestBlock = 64 * 1024 * 1024;

// Not in the help: the block size of check, so that tests can try every one.
constexpr const char *kBlockVariable = "THCHARMAP_BLOCK_SIZE";

constexpr const char *kHelp = R"(Usage: thcharmap [--module PATH] COMMAND [OPTION...] [ARG...]

Puts the th_TH.UTF-8 character-map module to work on text. The module is
loaded as a host C library loads it, and every answer comes from its
operations.

Commands:
  width [--max] [FILE...]
      Each line's display width in terminal columns, a tab, and the line.
      --max prints only the widest width.
  fit COLUMNS [--align left|right|center] [FILE...]
      Each line cut or padded with spaces to exactly COLUMNS columns (1 to
      10000), aligned left (the default), right or centred. A character is
      never parted from the zero-width marks that follow it (a Thai vowel
      sign or tone mark stays with its consonant), and a wide character that
      does not fit whole is left out and padded for.
  decode [FILE...]
      One line per character: its byte offset, its bytes in hex, its value,
      its width and the character. Read with the module's stream decoder.
  encode [--raw] VALUE...
      The UTF-8 bytes of each VALUE (U+0E01, 0xE01 or 3585; 0 to 0x7FFFFFFF),
      in hex, or with --raw the bytes themselves.
  check [FILE...]
      Each invalid byte sequence reported on standard error as
        FILE:LINE:COLUMN: invalid byte sequence XX XX
  run PROGRAM [ARG...]
      Runs PROGRAM in th_TH.UTF-8 with its own multibyte and wide-character
      calls (mbrtowc, wcwidth and the rest) served by the module: sets
      LC_ALL=th_TH.UTF-8, appends the preload library to LD_PRELOAD and
      passes the module on in $THCHARMAP_MODULE. Everything after PROGRAM is
      its own. The exit status is PROGRAM's; 127 when it is not found, 126
      when it cannot be run.

With no FILE, or when FILE is -, the standard input is read.

Options:
  --module PATH  load the module file at PATH; without it, the file named by
                 $THCHARMAP_MODULE, else the module installed or built beside
                 this program
  --help         show this help and exit
  --version      show the version and exit

Characters that cannot be shown:
  A line ends at each newline byte; COLUMN counts characters from 1. An
  invalid sequence is its lead byte and the continuation bytes accepted after
  it; the byte that ended it is read again as the start of what follows.
  Some characters have no display width: controls (TAB, CR among them) and
  code points the module leaves unassigned.
  width: a line holding such a character, or an invalid sequence, has no
    width and says so: "no width: U+0009 at column 4".
  fit: such a character, and each invalid sequence, is shown as U+FFFD (one
    column) and reported on standard error.
  decode: an invalid sequence is shown with its bytes; a width of "none" is
    no display width.

Exit status:
  0  all is well
  1  the input held an invalid sequence (check, decode, fit, width) or a
     character without a display width (fit, width)
  2  trouble: a file that cannot be read, a module that cannot be loaded, a
     bad option or argument, or output that cannot be written

Examples:
  thcharmap width menu.txt
  thcharmap width --max menu.txt
  thcharmap fit 12 --align right menu.txt
  printf 'ก่' | thcharmap decode
  thcharmap encode U+0E01 0x1F600 65
  thcharmap encode --raw U+0E2A U+0E27 U+0E31 U+0E2A U+0E14 U+0E35
  thcharmap check notes.txt && echo "notes.txt is clean UTF-8"
  thcharmap run wc -m notes.txt
)";

struct CommandLine {
    std::string command;
    Operands operands;
    std::string module_path;
    bool widest_only = false;
    bool raw = false;
    bool align_given = false;
    Align align = Align::left;
};

[[noreturn]] void usage_error(const std::string &message) {
    throw Failure{message + "\nTry 'thcharmap --help' for more information."};
}

Align parse_align(const std::string &value) {
    if (value == "left") return Align::left;
    if (value == "right") return Align::right;
    if (value == "center" || value == "centre") return Align::center;
    usage_error("--align takes left, right or center, not '" + value + "'");
}

// A whole number from `min` to `max`, or nothing.
bool parse_count(const std::string &text, long long min, long long max, long long *value) {
    if (text.empty() || text.size() > 12) return false;
    long long v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < min || v > max) return false;
    *value = v;
    return true;
}

// Exits for --help and --version; throws Failure for a bad command line.
CommandLine parse(int argc, char **argv) {
    CommandLine line;
    bool options_ended = false;
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (options_ended || arg == "-" || arg.empty() || arg[0] != '-') {
            words.push_back(arg);
            // The words after run are the program's, options among them.
            if (words.size() == 1 && arg == "run") {
                words.insert(words.end(), argv + i + 1, argv + argc);
                break;
            }
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        // --name VALUE or --name=VALUE
        const size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        const auto value = [&]() -> std::string {
            if (equals != std::string::npos) return arg.substr(equals + 1);
            if (i + 1 >= argc) usage_error("option " + name + " needs a value");
            return argv[++i];
        };
        const auto no_value = [&] {
            if (equals != std::string::npos) usage_error("option " + name + " takes no value");
        };
        if (name == "--help" || name == "-h") {
            no_value();
            fputs(kHelp, stdout);
            finish_output();
            exit(kExitOk);
        } else if (name == "--version") {
            no_value();
            fputs("thcharmap " CHARMAP_VERSION "\n", stdout);
            finish_output();
            exit(kExitOk);
        } else if (name == "--module") {
            line.module_path = value();
            if (line.module_path.empty()) usage_error("--module needs a file");
        } else if (name == "--max") {
            no_value();
            line.widest_only = true;
        } else if (name == "--raw") {
            no_value();
            line.raw = true;
        } else if (name == "--align") {
            line.align = parse_align(value());
            line.align_given = true;
        } else {
            usage_error("unknown option " + arg);
        }
    }
    if (words.empty()) usage_error("no command given");
    line.command = words.front();
    line.operands.assign(words.begin() + 1, words.end());

    const auto only_for = [&](bool given, const char *option, const char *command) {
        if (given && line.command != command)
            usage_error(std::string("option ") + option + " is for " + command + " only");
    };
    if (line.command != "width" && line.command != "fit" && line.command != "decode" &&
        line.command != "encode" && line.command != "check" && line.command != "run")
        usage_error("unknown command '" + line.command + "'");
    only_for(line.widest_only, "--max", "width");
    only_for(line.align_given, "--align", "fit");
    only_for(line.raw, "--raw", "encode");
    return line;
}

int fit_columns(const Operands &operands) {
    if (operands.empty()) usage_error("fit: COLUMNS is missing");
    long long columns = 0;
    if (!parse_count(operands.front(), 1, kLargestColumns, &columns))
        usage_error("fit: COLUMNS must be a whole number from 1 to " +
                    std::to_string(kLargestColumns) + ", not '" + operands.front() + "'");
    return static_cast<int>(columns);
}

size_t check_block_size() {
    const char *text = getenv(kBlockVariable);
    if (text == nullptr) return kDefaultBlock;
    long long size = 0;
    if (!parse_count(text, 1, static_cast<long long>(kLargestBlock), &size))
        throw Failure{std::string(kBlockVariable) + " must be a whole number from 1 to " +
                      std::to_string(kLargestBlock)};
    return static_cast<size_t>(size);
}

// The directory of this program's own file.
std::string program_directory() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) throw Failure{std::string("cannot find this program's file: ") +
                                   strerror(errno) + "; give --module PATH"};
    std::string self(path, static_cast<size_t>(length));
    return self.substr(0, self.rfind('/'));
}

// The file `name` installed beside this program (in the library directory),
// else the one in the build tree's `built_directory`.
std::vector<std::string> places_beside_program(const char *name, const char *built_directory) {
    const std::filesystem::path directory = program_directory();
    return {(directory / CHARMAP_MODULE_DIR_INSTALLED / name).lexically_normal(),
            (directory / built_directory / name).lexically_normal()};
}

// --module, else $THCHARMAP_MODULE, else the module installed beside this
// program, else the one built beside it.
std::string module_path(const CommandLine &line) {
    if (!line.module_path.empty()) return line.module_path;
    std::string error;
    const std::string found = charmap::find_module(
        places_beside_program(charmap::kModuleFile, CHARMAP_MODULE_DIR_BUILT), &error);
    if (found.empty())
        throw Failure{error + "; give --module PATH or set " + charmap::kModuleVariable};
    return found;
}

int run(int argc, char **argv) {
    const CommandLine line = parse(argc, argv);
    // Checked before the module is looked for: a bad argument is told first.
    const int columns = line.command == "fit" ? fit_columns(line.operands) : 0;
    const size_t block_size = line.command == "check" ? check_block_size() : 0;
    const std::vector<wchar_t> values =
        line.command == "encode" ? parse_values(line.operands) : std::vector<wchar_t>{};
    if (line.command == "run" && line.operands.empty()) usage_error("run: PROGRAM is missing");

    std::string error;
    const std::string path = module_path(line);
    const auto module = charmap::Module::load(path, &error);
    if (!module) throw Failure{error};
    if (line.command == "run") {
        const std::string preload = charmap::first_existing(
            places_beside_program(CHARMAP_PRELOAD_NAME, CHARMAP_PRELOAD_DIR_BUILT),
            "preload library", &error);
        if (preload.empty()) throw Failure{error};
        return run_program(line.operands, preload, path);
    }

    int status = kExitOk;
    if (line.command == "width") {
        status = run_width(*module, line.operands, line.widest_only);
    } else if (line.command == "fit") {
        const Operands files(line.operands.begin() + 1, line.operands.end());
        status = run_fit(*module, files, columns, line.align);
    } else if (line.command == "decode") {
        status = run_decode(*module, line.operands);
    } else if (line.command == "encode") {
        status = run_encode(*module, values, line.raw);
    } else {
        status = run_check(*module, line.operands, block_size);
    }
    finish_output();
    return status;
}

}  // namespace
}  // namespace thcharmap

int main(int argc, char **argv) {
    // A closed pipe is then a write error like any other, reported and not
    // a silent death by signal.
    signal(SIGPIPE, SIG_IGN);
    try {
        return thcharmap::run(argc, argv);
    } catch (const thcharmap::Failure &failure) {
        fflush(stdout);
        fprintf(stderr, "thcharmap: %s\n", failure.message.c_str());
        return thcharmap::kExitTrouble;
    }
}
