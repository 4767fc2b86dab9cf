// thcharmap: a command-line host for the th_TH.UTF-8 character-map methods
// module. It reads the command line by the tables of commands and options,
// and runs the entry point of the command's row, which finds and loads the
// module through the host layer's loader; every answer about the text comes
// from the module's operations.

#include "tool/commands.h"
#include "tool/input.h"
#include "tool/output.h"
#include "tool/thai_words.h"
#include "tool/tool.h"

#include <getopt.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string_view>
#include <vector>

namespace thcharmap {
namespace {

constexpr int kLargestColumns = 10000;
// The width of lines when neither the command line, the environment nor a
// terminal gives one, as fold takes.
constexpr int kDefaultColumns = 80;
constexpr const char *kColumnsVariable = "COLUMNS";
constexpr long long kLargestCount = 1000000000;
constexpr size_t kLargestBlock = 64 * 1024 * 1024;

// Not in the help: the size of the blocks input is read in, so that tests can
// cut characters and line ends at every byte.
constexpr const char *kBlockVariable = "THCHARMAP_BLOCK_SIZE";

// Not in the help: the clusters of a Thai run that wrap, fill and segment give
// the word breaker at once, so that tests can make a run's stretches meet at
// every place.
constexpr const char *kThaiStretchVariable = "THCHARMAP_THAI_STRETCH";
constexpr size_t kLargestThaiStretch = 1024 * 1024;

option getopt_entry(const OptionDoc &doc) {
    return {doc.name, doc.takes_value ? required_argument : no_argument, nullptr, doc.id};
}

std::vector<option> common_table() {
    std::vector<option> table;
    for (const OptionId id : kCommonOptions) table.push_back(getopt_entry(option_doc(id)));
    return table;
}

std::vector<option> command_table(const CommandDoc &command) {
    std::vector<option> table = common_table();
    for (const OptionId id : command.options) table.push_back(getopt_entry(option_doc(id)));
    return table;
}

// The short options of `command`'s table for getopt: -h, and its own, each
// that takes a value followed by a colon.
std::string short_options(const CommandDoc &command) {
    std::string shorts = "h";
    for (const OptionId id : command.options) {
        const OptionDoc &option = option_doc(id);
        if (option.short_name == '\0') continue;
        shorts += option.short_name;
        if (option.takes_value) shorts += ':';
    }
    return shorts;
}

struct CommandLine {
    const CommandDoc *command = nullptr;
    Operands operands;
    std::string module_path;
    Options options;
    bool ambiguous_given = false;
    bool width_given = false;
};

[[noreturn]] void usage_error(const std::string &message) { throw UsageError{message}; }

WidthTable parse_widths(const std::string &value) {
    if (value == "terminal") return WidthTable::terminal;
    if (value == "codepoint") return WidthTable::codepoint;
    if (value == "locale") return WidthTable::locale;
    usage_error("--widths takes terminal, codepoint or locale, not '" + value + "'");
}

bool parse_ambiguous(const std::string &value) {
    if (value == "narrow") return false;
    if (value == "wide") return true;
    usage_error("--ambiguous takes narrow or wide, not '" + value + "'");
}

// The mark segment writes: a name's string, else `value` itself.
std::string parse_mark(const std::string &value) {
    if (value == "zwsp") return "\u200b";
    if (value == "wbr") return "<wbr>";
    if (value == "space") return " ";
    if (value.empty()) usage_error("--mark needs a string: zwsp, wbr, space or the string itself");
    return value;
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

// Whether `text` reads as a number: digits, a sign before them or a
// fraction after them.
bool is_number(std::string_view text) {
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
    const size_t point = text.find('.');
    const auto digits = [](std::string_view part) {
        return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
    };
    return digits(text.substr(0, point)) &&
           (point == std::string_view::npos || digits(text.substr(point + 1)));
}

bool takes(const CommandDoc &command, OptionId id) {
    return std::find(command.options.begin(), command.options.end(), id) != command.options.end();
}

// The width of lines when none is given: $COLUMNS, as the shell sets it,
// else the width of the terminal on standard output, else on standard error
// (output piped on, reports still on the terminal), else 80.
int default_columns() {
    if (const char *text = getenv(kColumnsVariable); text != nullptr && *text != '\0') {
        long long columns = 0;
        if (parse_count(text, 1, kLargestColumns, &columns)) return static_cast<int>(columns);
        fprintf(stderr, "thcharmap: ignoring $%s: '%s' is not a whole number from 1 to %d\n",
                kColumnsVariable, text, kLargestColumns);
    }
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        winsize size{};
        if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
            return std::min<int>(size.ws_col, kLargestColumns);
    }
    return kDefaultColumns;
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

// Refuses the long option `name` as one of other commands: the one of that
// very name, else, unless `exact_only`, the one it begins; named with all of
// the commands that take it. Returns when no command takes one.
void refuse_others_option(const std::string &name, bool exact_only) {
    for (const bool exact : {true, false}) {
        if (!exact && exact_only) break;
        std::string theirs;
        std::vector<std::string> users;
        for (const CommandDoc &other : all_commands())
            for (const std::string &found : matches(command_table(other), name))
                if ((found == name) == exact && (theirs.empty() || found == theirs)) {
                    theirs = found;
                    users.push_back(other.name);
                }
        if (!users.empty())
            usage_error("option --" + theirs + " is for " + listed(users) + " only");
    }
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
    refuse_others_option(name, false);
    usage_error("unknown option --" + name);
}

// Says what is wrong with the short option `letter`, which getopt_long
// refused.
[[noreturn]] void bad_short_option(char letter, int refused) {
    const std::string shown = std::string("-") + letter;
    std::vector<std::string> users;
    for (const CommandDoc &command : all_commands())
        for (const OptionId id : command.options)
            if (option_doc(id).short_name == letter && users.empty()) users = commands_taking(id);
    if (refused == ':' && !users.empty()) usage_error("option " + shown + " needs a value");
    if (!users.empty()) usage_error("option " + shown + " is for " + listed(users) + " only");
    usage_error("unknown option " + shown);
}

[[noreturn]] void print_and_exit(const std::string &text) {
    fputs(text.c_str(), stdout);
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
    int index = -1;
    for (int id; (id = getopt_long(argc, argv.data(), optstring.c_str(), options.data(),
                                   &index)) != -1;
         index = -1) {
        if (id == '?' || id == ':') {
            // A short option refused is named by optopt; a long one is the
            // word getopt has just gone past.
            if (optopt > 0 && optopt < kModule) bad_short_option(static_cast<char>(optopt), id);
            bad_option(table, argv[static_cast<size_t>(optind - 1)], id);
        }
        // A long option given by a beginning of its name: the word, before
        // its value when that came as the next one. The very name of another
        // command's option is not taken for a beginning of this one's
        // (--width for --widths).
        if (index >= 0) {
            const size_t last = static_cast<size_t>(optind - 1);
            const bool value_apart = optarg != nullptr && optarg == argv[last];
            const std::string word = argv[value_apart ? last - 1 : last];
            const std::string name = word.substr(2, word.find('=') - 2);
            if (name != table[static_cast<size_t>(index)].name) refuse_others_option(name, true);
        }
        take(id, optarg != nullptr ? std::string(optarg) : std::string());
    }
    return Operands(argv.begin() + optind, argv.begin() + argc);
}

// Exits for --help and --version; throws UsageError for a bad command line,
// with `line->command` set once it is known.
void parse(int argc, char **argv, CommandLine *out) {
    CommandLine &line = *out;
    Options &options = line.options;
    const auto take = [&](int id, const std::string &value) {
        switch (id) {
        case kModule:
            if (value.empty()) usage_error("--module needs a file");
            line.module_path = value;
            break;
        case 'h':
        case kHelp:
            print_and_exit(line.command != nullptr ? command_help(*line.command) : whole_help());
        case kVersion: print_and_exit("thcharmap " CHARMAP_VERSION "\n");
        case kWidths:
            options.widths.table = parse_widths(value);
            options.widths_given = true;
            break;
        case kAmbiguous:
            options.widths.ambiguous_wide = parse_ambiguous(value);
            line.ambiguous_given = true;
            break;
        case kTabs:
            options.tabs = static_cast<int>(parse_number("--tabs", value, 1, kLargestColumns));
            break;
        case kMax: options.widest_only = true; break;
        case kAlign: options.align = parse_align(value); break;
        case kRaw: options.raw = true; break;
        case kMark: options.mark = parse_mark(value); break;
        case 'q':
        case kQuiet: options.quiet = true; break;
        case kStrict: options.strict = true; break;
        case 'w':
        case kWidth:
            options.columns = static_cast<int>(parse_number("--width", value, 1, kLargestColumns));
            line.width_given = true;
            break;
        case kFrom:
            if (std::string error; !Input::knows_encoding(value, &error)) usage_error(error);
            options.from = value;
            break;
        case kMaxErrors:
            options.max_errors =
                static_cast<size_t>(parse_number("--max-errors", value, 0, kLargestCount));
            break;
        }
    };

    // The options before the command, up to the command itself.
    std::vector<char *> words(argv, argv + argc);
    Operands rest = parse_options(words, common_table(), "h", true, take);
    if (rest.empty()) usage_error("no command given");
    const CommandDoc *command = find_command(rest.front());
    if (command == nullptr) usage_error("unknown command '" + rest.front() + "'");
    line.command = command;

    words.assign({argv[0]});
    const int first = argc - static_cast<int>(rest.size()) + 1;
    words.insert(words.end(), argv + first, argv + argc);
    line.operands = parse_options(words, command_table(*command), short_options(*command).c_str(),
                                  command->options_end_at_operand, take);

    if (line.ambiguous_given && options.widths.table == WidthTable::locale)
        usage_error("--ambiguous is for terminal and codepoint widths: the module's table has "
                    "its own");
    if (takes(*command, kWidth) && !line.width_given) {
        // A first operand that reads as a number is COLUMNS, and must be one
        // that fits: a file named so is given as ./80, or after -w.
        if (!line.operands.empty() && is_number(line.operands.front())) {
            options.columns = static_cast<int>(parse_number(
                std::string(command->name) + ": COLUMNS", line.operands.front(), 1,
                kLargestColumns));
            line.operands.erase(line.operands.begin());
        } else {
            options.columns = default_columns();
        }
    }
}

// The size in `variable`, from `smallest` to `largest`, else `otherwise`.
size_t size_variable(const char *variable, size_t otherwise, size_t smallest, size_t largest) {
    const char *text = getenv(variable);
    if (text == nullptr) return otherwise;
    long long size = 0;
    if (!parse_count(text, static_cast<long long>(smallest), static_cast<long long>(largest),
                     &size))
        throw Failure{std::string(variable) + " must be a whole number from " +
                      std::to_string(smallest) + " to " + std::to_string(largest)};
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

}  // namespace

ToolFiles::ToolFiles(std::string module_option) : module_path_(std::move(module_option)) {}

ToolFiles::~ToolFiles() = default;

// --module, else $THCHARMAP_MODULE, else the module installed beside this
// program, else the one built beside it.
const std::string &ToolFiles::module_path() {
    if (module_path_.empty()) {
        std::string error;
        module_path_ = charmap::find_module(
            places_beside_program(charmap::kModuleFile, CHARMAP_MODULE_DIR_BUILT), &error);
        if (module_path_.empty())
            throw Failure{error + "; give --module PATH or set " + charmap::kModuleVariable};
    }
    return module_path_;
}

charmap::Module &ToolFiles::module() {
    if (!module_) {
        std::string error;
        module_ = charmap::Module::load(module_path(), &error);
        if (!module_) throw Failure{error};
    }
    return *module_;
}

std::string ToolFiles::preload_library() {
    std::string error;
    const std::string found = charmap::first_existing(
        places_beside_program(CHARMAP_PRELOAD_NAME, CHARMAP_PRELOAD_DIR_BUILT), "preload library",
        &error);
    if (found.empty()) throw Failure{error};
    return found;
}

namespace {


// "Try 'thcharmap help wrap' for more information.": the command's own
// help, else the whole help, which lists the commands.
std::string help_hint(const CommandDoc *command) {
    const std::string help = command != nullptr && command->run != run_help
                                 ? std::string("thcharmap help ") + command->name
                                 : "thcharmap --help";
    return "\nTry '" + help + "' for more information.";
}

int run(int argc, char **argv) {
    CommandLine line;
    try {
        parse(argc, argv, &line);
        line.options.block_size =
            size_variable(kBlockVariable, Options{}.block_size, 1, kLargestBlock);
        line.options.thai_stretch = size_variable(kThaiStretchVariable, kThaiStretch,
                                                  2 * kThaiLookAhead, kLargestThaiStretch);
        ToolFiles files(line.module_path);
        const int status = line.command->run(files, line.operands, line.options);
        finish_output();
        return status;
    } catch (const UsageError &error) {
        throw Failure{error.message + help_hint(line.command)};
    }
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
        thcharmap::report_failure(failure);
        return thcharmap::kExitTrouble;
    } catch (const std::bad_alloc &) {
        thcharmap::report_failure({"out of memory"});
        return thcharmap::kExitTrouble;
    }
}
