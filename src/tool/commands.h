// The tool's commands and options, described once: the command line is
// parsed by this table, and the help (the whole of it, and each command's
// own) is made from it.
#ifndef CHARMAP_TOOL_COMMANDS_H
#define CHARMAP_TOOL_COMMANDS_H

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
};

struct OptionDoc {
    OptionId id;
    const char *name;   // the long name, without its dashes
    bool takes_value;
    char short_name;    // '\0': none
    const char *shown;  // as the help shows it: "--align left|right|center"
    const char *text;   // what it does
};

struct CommandDoc {
    const char *name;
    bool takes_columns;  // its first operand is COLUMNS
    std::vector<OptionId> options;  // its own, besides --module and --help
    const char *synopsis;           // after "thcharmap "
    const char *summary;            // lines of at most 70 columns
    std::vector<const char *> examples;
};

// Every option; the first three every command takes.
const std::vector<OptionDoc> &all_options();
const OptionDoc &option_doc(OptionId id);
const std::vector<CommandDoc> &all_commands();
// Null when there is no such command.
const CommandDoc *find_command(std::string_view name);

std::string whole_help();
std::string command_help(const CommandDoc &command);

}  // namespace thcharmap

#endif
