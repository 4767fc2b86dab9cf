// The tool's commands and options, described once: the command line is
// parsed by these tables, each command is run by its row's entry point, and
// the help (the whole of it, and each command's own) is made from them. A new
// command is a file with its entry point, a row of the command table and a
// section of the manual.
#ifndef CHARMAP_TOOL_COMMANDS_H
#define CHARMAP_TOOL_COMMANDS_H

#include "tool/tool.h"

#include <string>
#include <string_view>
#include <vector>

namespace thcharmap {

enum OptionId {
    kModule = 256,
    kHelp,
    kVersion,
    kWidths,
    kAmbiguous,
    kTabs,
    kMax,
    kAlign,
    kRaw,
    kQuiet,
    kStrict,
    kMaxErrors,
    kWidth,
    kMark,
    kFrom,
};

// The options every command takes.
constexpr OptionId kCommonOptions[] = {kModule, kHelp, kVersion};

struct OptionDoc {
    OptionId id;
    const char *name;   // the long name, without its dashes
    bool takes_value;
    char short_name;    // '\0': none
    const char *shown;  // as the help shows it: "--align left|right|center"
    const char *text;   // what it does
};

// A command's entry point: its operands (COLUMNS taken out) and the options
// of the command line.
using Entry = int (*)(ToolFiles &files, const Operands &operands, const Options &options);

struct CommandDoc {
    const char *name;
    Entry run;
    // Its options end at its first operand, which begins words of their own
    // (run's program and its arguments).
    bool options_end_at_operand;
    // Its own, besides --module and --help. With kWidth, the width of its
    // lines, its first operand may be COLUMNS.
    std::vector<OptionId> options;
    const char *synopsis;           // after "thcharmap "
    const char *summary;            // lines of at most 70 columns
    std::vector<const char *> examples;
};

const OptionDoc &option_doc(OptionId id);
const std::vector<CommandDoc> &all_commands();
// Null when there is no such command.
const CommandDoc *find_command(std::string_view name);
// The names of the commands whose own options hold `id`.
std::vector<std::string> commands_taking(OptionId id);
// "width, fit and wrap"
std::string listed(const std::vector<std::string> &names);

std::string whole_help();
std::string command_help(const CommandDoc &command);

}  // namespace thcharmap

#endif
