// The help, made from the tables of commands and options, and the help
// command. The whole help lists every command with its summary, every option
// with the commands that take it, and the rules the commands share; a
// command's own help gives its usage, its summary, its options and its
// examples.

#include "tool/commands.h"
#include "tool/output.h"

#include <algorithm>

namespace thcharmap {
namespace {

// Where the text of an option starts in a list of options.
constexpr size_t kOptionColumn = 20;
// Measured in bytes and applied by fill() alone. The prose constants below and the command
// summaries are written out with the line breaks they already have, so a reworded line there is
// not wrapped again.
constexpr size_t kLineWidth = 78;

// Ends in a newline of its own, as the other prose constants do: whole_help() puts "\n" before or
// after them to make the blank lines between sections, and without the final newline a heading
// would run on from the last sentence.
constexpr const char *kIntroduction =
    "Puts the th_TH.UTF-8 character-map module to work on text. The module is\n"
    "loaded as a host C library loads it, and every answer about the text's\n"
    "bytes comes from its operations.\n";

constexpr const char *kInputs =
    "With no FILE, or when FILE is -, the standard input is read. A FILE that\n"
    "cannot be opened or read is reported, and the others are read all the\n"
    "same.\n";

constexpr const char *kOptionSyntax =
    "An option may come before or after the command's arguments, be shortened\n"
    "to a beginning that names one of the command's options (--al for\n"
    "--align; never the whole name of another command's option), and take\n"
    "its value as --align=right or --align right; -- ends the options, and\n"
    "run's end at PROGRAM.\n";

// A raw string, so its line breaks and leading spaces are printed as they stand, and the text
// begins right after the opening parenthesis to avoid an empty first line. A closing parenthesis
// followed directly by a double quote would end it early. Nothing here comes from the tables: when
// a command changes how it behaves, the wording has to be changed by hand.
constexpr const char *kRules = R"(Widths:
  width, fit, wrap and fill count columns as a current terminal draws text
  (terminal widths, the default), from ICU's Unicode data: East Asian wide
  and fullwidth characters and emoji take two columns, combining marks and
  format characters none, controls and unassigned code points no width, and
  the East Asian ambiguous ones (curly quotes, dashes, degree signs, box
  drawing) one, or two with --ambiguous wide. An emoji with its modifiers,
  joiners and variation selector 16, a character that variation selector
  16 makes an emoji, and a flag (a pair of regional indicators) are each
  one cluster of two columns. --widths codepoint adds up each code point's
  width by the same data, as wcwidth and terminals that draw the code
  points of a sequence apart count them: a thumb with its skin tone takes
  4 columns, a heart made emoji 1; clusters stay whole all the same.
  --widths locale counts by the module's own width table, as its wcwidth
  answers: there the ambiguous characters are wide, and above U+FFFF only
  private use has a width, so an emoji has none. Thai takes the same
  columns in all three.

Lines and clusters:
  A line ends at each newline byte; a CR just before it belongs to the
  ending, which takes no column and which fit, wrap, fill and segment keep
  (CRLF stays CRLF). The last line needs no newline. LINE counts newline
  bytes from 1, COLUMN characters from 1. A TAB advances to the next tab
  stop; fit, wrap and fill write the spaces it stands for.
  A cluster is a character with the zero-width marks after it (a Thai vowel
  sign or tone mark), led by any Thai leading vowels (U+0E40..U+0E44, which
  are written before their consonant); beyond Thai, with terminal widths,
  clusters follow ICU's grapheme rules. fit, wrap and fill never part a
  cluster: no line they make starts with a mark or ends on a leading vowel,
  and segment puts no mark inside one.

Characters that cannot be shown:
  An invalid sequence is its lead byte and the continuation bytes accepted
  after it; the byte that ended it is read again as the start of what
  follows. Some characters have no display width: controls (a CR that ends
  no line among them) and code points the width table leaves unassigned.
  width: a line holding such a character, or an invalid sequence, has no
    width and says so: "no width: U+000D at column 4".
  fit, wrap, fill: such a character, and each invalid sequence, is shown
    as U+FFFD (one column) and reported on standard error.
  segment: an invalid sequence is written as it is, and reported.
  decode: an invalid sequence is shown with its bytes; a width of "none" is
    no display width.
  check, fit, wrap, fill, segment and width --max report the first 10 of
  each kind in a file, then how many more there were (check --max-errors
  N shows N and stops, --max-errors 0 every one). When a file's first
  block is not UTF-8 but reads as TIS-620 or Windows-874 Thai, the first
  report (for width, the first line without a width) says so and how to
  read it (--from TIS-620) or convert it (iconv -f TIS-620 -t UTF-8 FILE).

Exit status:
  0  all is well
  1  the input held an invalid sequence (check, decode, fit, width, wrap,
     fill, segment), a character without a display width (fit, width,
     wrap, fill), or, with check --strict, a form interchange UTF-8 refuses
  2  trouble: a file that cannot be opened or read, a module that cannot be
     loaded, a bad option or argument, or output that cannot be written
  The worst of all the files counts. Output into a closed pipe ends the
  tool at once and silently, by SIGPIPE, as it ends cat.
)";

// `text` in lines of at most kLineWidth columns, each after `indent`
// spaces; the first goes on from `first_column` when two spaces and more
// fit before `indent`.
std::string fill(const std::string &text, size_t indent, size_t first_column) {
    std::string out;
    size_t column = first_column;
    // The text shares the line only if two spaces at least remain before `indent`. With an indent
    // of 20, a name ending at column 18 keeps its text beside it; one ending at 19 gets a line
    // break first.
    if (column + 2 > indent) {
        out += "\n";
        column = 0;
    }
    for (size_t at = 0; at < text.size();) {
        const size_t space = text.find(' ', at);
        // When no space is left, npos as the count makes substr take the rest of the text, which
        // is the last word.
        const std::string word = text.substr(at, space == std::string::npos ? space : space - at);
        // The 1 is the space before the word: at column 70 a word of 7 bytes fits exactly (78),
        // one of 8 goes to the next line. Asking for column > indent means a break comes only
        // after something was put on the line, so a word wider than the line is written whole and
        // overflows, with no empty line before it.
        if (column > indent && column + 1 + word.size() > kLineWidth) {
            out += "\n";
            column = 0;
        }
        // True at the start of a line, the first included, where the padding takes the place of
        // the space between words. This relies on `indent` being greater than 0; at 0 each line
        // would begin with a stray space.
        if (column < indent) {
            out.append(indent - column, ' ');
            column = indent;
        } else {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        // Stops before npos + 1 wraps round to 0, which would start the text again.
        if (space == std::string::npos) break;
        at = space + 1;
    }
    return out + "\n";
}

std::string indented(const char *text, size_t indent) {
    std::string out;
    const std::string_view lines(text);
    for (size_t at = 0; at < lines.size();) {
        // npos is the largest size_t, so min turns "no newline found" into the end of the text. A
        // last line is thus handled alike with or without its newline, and a final newline adds no
        // empty line: `at` then equals the size and the loop ends.
        const size_t newline = std::min(lines.find('\n', at), lines.size());
        out.append(indent, ' ');
        out.append(lines.substr(at, newline - at));
        out += "\n";
        at = newline + 1;
    }
    return out;
}

// "  --tabs N       text", the text on lines of its own when the option is long.
std::string option_line(const OptionDoc &option, const std::string &text) {
    const std::string shown = std::string("  ") + option.shown;
    // The two leading spaces are part of `shown`, so its size is the column really reached. fill()
    // returns only what follows that column, hence the concatenation.
    return shown + fill(text, kOptionColumn, shown.size());
}

// Every option: those every command takes, then the others in the order
// the commands first take them.
std::vector<OptionId> options_in_order() {
    // Seeding the list with the common options puts them first and also keeps the search below
    // from adding them again when a command lists one. With commands taking {a, b} and then {b,
    // c}, the rest follows as a, b, c.
    std::vector<OptionId> ids(std::begin(kCommonOptions), std::end(kCommonOptions));
    for (const CommandDoc &command : all_commands())
        for (const OptionId id : command.options)
            if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    return ids;
}

}  // namespace

std::string whole_help() {
    std::string help = "Usage: thcharmap [--module PATH] COMMAND [OPTION...] [ARG...]\n"
                       "       thcharmap help [COMMAND]\n\n";
    help += kIntroduction;
    help += "\nCommands:\n";
    // Six columns set the summary deeper than the synopsis, which stands at two.
    for (const CommandDoc &command : all_commands())
        help += std::string("  ") + command.synopsis + "\n" + indented(command.summary, 6);
    help += "\n";
    help += kInputs;
    help += "\nOptions:\n";
    for (const OptionId id : options_in_order()) {
        const OptionDoc &option = option_doc(id);
        const std::string users = listed(commands_taking(id));
        // The users are joined to the text before option_line() lays it out, so a long list of
        // commands wraps in the text column too. An option that no command lists gets no empty
        // parentheses.
        help += option_line(option, users.empty() ? option.text
                                                  : "(" + users + ") " + option.text);
    }
    help += kOptionSyntax;
    help += "\n";
    help += kRules;
    help += "\nExamples:\n";
    for (const CommandDoc &command : all_commands())
        for (const char *example : command.examples) help += std::string("  ") + example + "\n";
    return help;
}

// Unlike whole_help(), this leaves out who else takes an option and the shared rules; the closing
// line points to them.
std::string command_help(const CommandDoc &command) {
    std::string help = std::string("Usage: thcharmap ") + command.synopsis + "\n\n";
    help += indented(command.summary, 2);
    help += "\nOptions:\n";
    for (const OptionId id : command.options) {
        const OptionDoc &option = option_doc(id);
        help += option_line(option, option.text);
    }
    // Added by hand after the command's own options, so a command that listed either would show it
    // twice. An option newly put in kCommonOptions reaches the whole help by itself, but not this
    // one.
    for (const OptionId id : {kModule, kHelp}) help += option_line(option_doc(id), option_doc(id).text);
    help += "\nExamples:\n";
    for (const char *example : command.examples) help += std::string("  ") + example + "\n";
    help += "\n'thcharmap --help' tells the rest: widths, clusters, reports, exit statuses.\n";
    return help;
}

// Neither the tool files nor the options are used, so nothing here asks for the module. A wrong
// operand leaves by UsageError before anything is written.
int run_help(ToolFiles &, const Operands &operands, const Options &) {
    if (operands.size() > 1) throw UsageError{"help: give one COMMAND at most"};
    const CommandDoc *asked = operands.empty() ? nullptr : find_command(operands.front());
    // A null `asked` can mean no operand or an unknown name. Once the unknown name has thrown,
    // null means only that the whole help is wanted.
    if (!operands.empty() && asked == nullptr)
        throw UsageError{"help: no command '" + operands.front() + "'"};
    write_out(asked != nullptr ? command_help(*asked) : whole_help());
    return kExitOk;
}

}  // namespace thcharmap
