// thcharmap: a command-line host for the th_TH.UTF-8 character-map methods
// module. It reads the command line, finds and loads the module through the
// host layer's loader, and runs the command; every answer about the text
// comes from the module's operations.

#include "tool/output.h"
#include "tool/tool.h"

#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

namespace thcharmap {
namespace {

constexpr int kLargestColumns = 10000;
constexpr long long kLargestCount = 1000000000;
constexpr size_t kLargestBlock = 64 * 1024 * 1024;

// Not in the help: the size of the blocks input is read in, so that tests can
// cut characters and line ends at every byte.
constexpr const char *kBlockVariable = "THCHARMAP_BLOCK_SIZE";

constexpr const char *kHelpText = R"(Usage: thcharmap [--module PATH] COMMAND [OPTION...] [ARG...]

Puts the th_TH.UTF-8 character-map module to work on text. The module is
loaded as a host C library loads it, and every answer comes from its
operations.

Commands:
  width [--max] [--tabs N] [FILE...]
      Each line's display width in terminal columns, a tab, and the line.
      --max prints only the widest width.
  fit COLUMNS [--align left|right|center] [--tabs N] [FILE...]
      Each line cut or padded with spaces to exactly COLUMNS columns (1 to
      10000), aligned left (the default), right or centred. The cut never
      parts a cluster, and a wide character that does not fit whole is
      left out and padded for.
  wrap COLUMNS [--tabs N] [FILE...]
      Each line folded into lines of at most COLUMNS columns (1 to 10000).
      A line breaks at a space or TAB, which the break drops, and inside
      Thai text at the word boundaries that libthai's dictionary finds; a
      word wider than COLUMNS is cut between clusters, and a cluster wider
      than COLUMNS stands alone. Lines that fit pass unchanged; blank lines
      and each line's ending are kept.
  decode [FILE...]
      One line per character: its byte offset, its bytes in hex, its value,
      its width and the character. Read with the module's stream decoder.
  encode [--raw] VALUE...
      The UTF-8 bytes of each VALUE (U+0E01, 0xE01 or 3585; 0 to 0x7FFFFFFF),
      in hex, or with --raw the bytes themselves.
  check [-q] [--max-errors N] [FILE...]
      Each invalid byte sequence reported on standard error as
        FILE:LINE:COLUMN: invalid byte sequence XX XX
      -q (--quiet) reports nothing and stops at the first: the exit status
      tells. --max-errors N stops after N reports.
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
  --tabs N       (width, fit, wrap) a tab stop every N columns, 1 to 10000;
                 8 without it
  -h, --help     show this help and exit
  --version      show the version and exit
An option may come before or after the command's arguments, be shortened
to any unambiguous beginning (--al for --align), and take its value as
--align=right or --align right; -- ends the options.

Lines and clusters:
  A line ends at each newline byte; a CR just before it belongs to the
  ending, which takes no column and which fit and wrap keep (CRLF stays
  CRLF). The last line needs no newline. LINE counts newline bytes from 1,
  COLUMN characters from 1. A TAB advances to the next tab stop; fit and
  wrap write the spaces it stands for.
  A cluster is a character with the zero-width marks after it (a Thai vowel
  sign or tone mark), led by any Thai leading vowels (U+0E40..U+0E44, which
  are written before their consonant). fit and wrap never part a cluster:
  no line they make starts with a mark or ends on a leading vowel.

Characters that cannot be shown:
  An invalid sequence is its lead byte and the continuation bytes accepted
  after it; the byte that ended it is read again as the start of what
  follows. Some characters have no display width: controls (a CR that ends
  no line among them) and code points the module leaves unassigned.
  width: a line holding such a character, or an invalid sequence, has no
    width and says so: "no width: U+000D at column 4".
  fit, wrap: such a character, and each invalid sequence, is shown as
    U+FFFD (one column) and reported on standard error.
  decode: an invalid sequence is shown with its bytes; a width of "none" is
    no display width.

Exit status:
  0  all is well
  1  the input held an invalid sequence (check, decode, fit, width, wrap)
     or a character without a display width (fit, width, wrap)
  2  trouble: a file that cannot be read, a module that cannot be loaded, a
     bad option or argument, or output that cannot be written
  Output into a closed pipe ends the tool at once and silently, by SIGPIPE,
  as it ends cat.

Examples:
  thcharmap width menu.txt
  thcharmap width --max --tabs 4 menu.txt
  thcharmap fit 12 --align right menu.txt
  thcharmap wrap 20 notes.txt
  printf 'ก่' | thcharmap decode
  thcharmap encode U+0E01 0x1F600 65
  thcharmap encode --raw U+0E2A U+0E27 U+0E31 U+0E2A U+0E14 U+0E35
  thcharmap check -q notes.txt && echo "notes.txt is clean UTF-8"
  thcharmap check --max-errors 10 menu.txt notes.txt; echo "status $?"
  thcharmap run wc -m notes.txt
)";

enum OptionId {
    kModule = 256,
    kHelp,
    kVersion,
    kTabs,
    kMax,
    kAlign,
    kRaw,
    kQuiet,
    kMaxErrors,
};

// The options every command takes, then each command's own.
const std::vector<option> kCommonOptions = {
    {"module", required_argument, nullptr, kModule},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
};

struct Command {
    const char *name;
    std::vector<option> options;
    // Whether its first operand is COLUMNS.
    bool takes_columns;
};

const std::vector<Command> kCommands = {
    {"width", {{"max", no_argument, nullptr, kMax}, {"tabs", required_argument, nullptr, kTabs}},
     false},
    {"fit",
     {{"align", required_argument, nullptr, kAlign}, {"tabs", required_argument, nullptr, kTabs}},
     true},
    {"wrap", {{"tabs", required_argument, nullptr, kTabs}}, true},
    {"decode", {}, false},
    {"encode", {{"raw", no_argument, nullptr, kRaw}}, false},
    {"check",
     {{"quiet", no_argument, nullptr, kQuiet},
      {"max-errors", required_argument, nullptr, kMaxErrors}},
     false},
    {"run", {}, false},
};

struct CommandLine {
    std::string command;
    Operands operands;
    std::string module_path;
    int columns = 0;
    WidthOptions width;
    LayoutOptions layout;
    CheckOptions check;
    bool raw = false;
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

// The number `text` given for `what`, from `min` to `max`; a usage error
// otherwise.
long long parse_number(const std::string &what, const std::string &text, long long min,
                       long long max) {
    long long value = 0;
    if (!parse_count(text, min, max, &value))
        usage_error(what + " must be a whole number from " + std::to_string(min) + " to " +
                    std::to_string(max) + ", not '" + text + "'");
    return value;
}

// The long options of `table` that `name` (what follows "--", up to any
// "=") stands for: itself, else every one it begins.
std::vector<std::string> matches(const std::vector<option> &table, const std::string &name) {
    std::vector<std::string> found;
    for (const option &o : table) {
        if (name == o.name) return {o.name};
        if (std::string_view(o.name).starts_with(name)) found.push_back(o.name);
    }
    return found;
}

// Says what is wrong with the long option `word`, which getopt_long refused.
[[noreturn]] void bad_option(const std::vector<option> &table, const std::string &word,
                             int refused) {
    const std::string name = word.substr(2, word.find('=') - 2);
    const std::vector<std::string> own = matches(table, name);
    if (own.size() > 1) {
        std::string list;
        for (const std::string &o : own) list += (list.empty() ? "--" : ", --") + o;
        usage_error("option --" + name + " is ambiguous: " + list);
    }
    if (own.size() == 1) {
        if (refused == ':') usage_error("option --" + own.front() + " needs a value");
        usage_error("option --" + own.front() + " takes no value");
    }
    for (const Command &other : kCommands)
        if (const std::vector<std::string> theirs = matches(other.options, name);
            theirs.size() == 1)
            usage_error("option --" + theirs.front() + " is for " + other.name + " only");
    usage_error("unknown option --" + name);
}

[[noreturn]] void print_and_exit(const char *text) {
    fputs(text, stdout);
    finish_output();
    exit(kExitOk);
}

// Parses `words` (a program name, then arguments) with getopt_long against
// `table` and the short options in `shorts`, permuting as GNU tools do
// unless `in_order`; calls take(id, value) for each option and answers the
// operands.
template <typename Take>
Operands parse_options(const std::vector<char *> &words, const std::vector<option> &table,
                       const char *shorts, bool in_order, Take take) {
    std::vector<char *> argv(words);
    argv.push_back(nullptr);
    std::vector<option> options(table);
    options.push_back({nullptr, 0, nullptr, 0});
    const std::string optstring = std::string(in_order ? "+:" : ":") + shorts;
    opterr = 0;
    optind = 0;  // starts getopt afresh
    const int argc = static_cast<int>(words.size());
    for (int id; (id = getopt_long(argc, argv.data(), optstring.c_str(), options.data(),
                                   nullptr)) != -1;) {
        if (id == '?' || id == ':') {
            // A short option refused is named by optopt; a long one is the
            // word getopt has just gone past.
            if (optopt > 0 && optopt < kModule)
                usage_error("unknown option -" + std::string(1, static_cast<char>(optopt)));
            bad_option(table, argv[static_cast<size_t>(optind - 1)], id);
        }
        take(id, optarg != nullptr ? std::string(optarg) : std::string());
    }
    return Operands(argv.begin() + optind, argv.begin() + argc);
}

// Exits for --help and --version; throws Failure for a bad command line.
CommandLine parse(int argc, char **argv) {
    CommandLine line;
    const auto take = [&](int id, const std::string &value) {
        switch (id) {
        case kModule:
            if (value.empty()) usage_error("--module needs a file");
            line.module_path = value;
            break;
        case 'h':
        case kHelp: print_and_exit(kHelpText);
        case kVersion: print_and_exit("thcharmap " CHARMAP_VERSION "\n");
        case kTabs:
            line.width.tabs = line.layout.tabs =
                static_cast<int>(parse_number("--tabs", value, 1, kLargestColumns));
            break;
        case kMax: line.width.widest_only = true; break;
        case kAlign: line.layout.align = parse_align(value); break;
        case kRaw: line.raw = true; break;
        case 'q':
        case kQuiet: line.check.quiet = true; break;
        case kMaxErrors:
            line.check.max_errors =
                static_cast<size_t>(parse_number("--max-errors", value, 1, kLargestCount));
            break;
        }
    };

    // The options before the command, up to the command itself.
    std::vector<char *> words(argv, argv + argc);
    Operands rest = parse_options(words, kCommonOptions, "h", true, take);
    if (rest.empty()) usage_error("no command given");
    line.command = rest.front();
    const auto command = std::find_if(kCommands.begin(), kCommands.end(),
                                      [&](const Command &c) { return line.command == c.name; });
    if (command == kCommands.end()) usage_error("unknown command '" + line.command + "'");
    // The words after run are the program's, options among them.
    if (line.command == "run") {
        line.operands.assign(rest.begin() + 1, rest.end());
        if (line.operands.empty()) usage_error("run: PROGRAM is missing");
        return line;
    }

    std::vector<option> table = kCommonOptions;
    table.insert(table.end(), command->options.begin(), command->options.end());
    words.assign({argv[0]});
    const int first = argc - static_cast<int>(rest.size()) + 1;
    words.insert(words.end(), argv + first, argv + argc);
    const char *shorts = line.command == "check" ? "hq" : "h";
    line.operands = parse_options(words, table, shorts, false, take);

    if (command->takes_columns) {
        if (line.operands.empty()) usage_error(line.command + ": COLUMNS is missing");
        line.layout.columns = static_cast<int>(
            parse_number(line.command + ": COLUMNS", line.operands.front(), 1, kLargestColumns));
        line.operands.erase(line.operands.begin());
    }
    return line;
}

// $THCHARMAP_BLOCK_SIZE, else the default.
size_t block_size() {
    const char *text = getenv(kBlockVariable);
    if (text == nullptr) return ReadOptions{}.block_size;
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

// The file `name` installed beside this program (in the module directory),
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
    CommandLine line = parse(argc, argv);
    // Checked before the module is looked for: a bad argument is told first.
    const std::vector<wchar_t> values =
        line.command == "encode" ? parse_values(line.operands) : std::vector<wchar_t>{};
    line.width.block_size = line.layout.block_size = line.check.block_size = block_size();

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
        status = run_width(*module, line.operands, line.width);
    } else if (line.command == "fit") {
        status = run_fit(*module, line.operands, line.layout);
    } else if (line.command == "wrap") {
        status = run_wrap(*module, line.operands, line.layout);
    } else if (line.command == "decode") {
        status = run_decode(*module, line.operands);
    } else if (line.command == "encode") {
        status = run_encode(*module, values, line.raw);
    } else {
        status = run_check(*module, line.operands, line.check);
    }
    finish_output();
    return status;
}

}  // namespace
}  // namespace thcharmap

int main(int argc, char **argv) {
    // Output into a closed pipe ends the tool at once and silently, as it
    // ends cat, whatever the parent left of SIGPIPE's handling.
    signal(SIGPIPE, SIG_DFL);
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigprocmask(SIG_UNBLOCK, &pipe_signal, nullptr);
    try {
        return thcharmap::run(argc, argv);
    } catch (const thcharmap::Failure &failure) {
        fflush(stdout);
        fprintf(stderr, "thcharmap: %s\n", failure.message.c_str());
        return thcharmap::kExitTrouble;
    }
}
