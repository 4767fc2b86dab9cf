// The commands and options, and the help made from them. The whole help
// lists every command with its summary, every option with the commands that
// take it, and the rules the commands share; a command's own help gives its
// usage, its summary, its options and its examples.

#include "tool/commands.h"

#include <algorithm>

namespace thcharmap {
namespace {

// Where the text of an option starts in a list of options.
constexpr size_t kOptionColumn = 20;
// Used by fill alone: the summaries and the fixed texts below carry their own line breaks, so a
// change here leaves them as they are.
constexpr size_t kLineWidth = 78;

// One entry for each OptionId, which option_doc relies on, in the order the whole help lists them.
// fill breaks `text` at its spaces and counts its bytes as columns, so it holds no newline and
// stays ASCII. The table is built while the program starts, so no other file's static initializer
// may read it.
const std::vector<OptionDoc> kOptions = {
    {kModule, "module", true, '\0', "--module PATH",
     "load the module file at PATH; without it, the file named by $THCHARMAP_MODULE, else "
     "the module installed or built beside this program"},
    {kHelp, "help", false, 'h', "-h, --help", "show the help and exit"},
    {kVersion, "version", false, '\0', "--version", "show the version and exit"},
    {kWidths, "widths", true, '\0', "--widths terminal|locale",
     "count columns as a current terminal draws the text (terminal, the default) or by the "
     "module's width table (locale)"},
    {kAmbiguous, "ambiguous", true, '\0', "--ambiguous narrow|wide",
     "with terminal widths, give the East Asian ambiguous characters (curly quotes, dashes, "
     "degree signs, box drawing) one column (narrow, the default) or two (wide)"},
    {kTabs, "tabs", true, '\0', "--tabs N", "a tab stop every N columns, 1 to 10000; 8 without it"},
    {kMax, "max", false, '\0', "--max", "print only the widest width"},
    {kAlign, "align", true, '\0', "--align left|right|center",
     "where the padding goes; left without it"},
    {kRaw, "raw", false, '\0', "--raw", "write the bytes themselves"},
    {kQuiet, "quiet", false, 'q', "-q, --quiet",
     "report nothing and stop at the first refused sequence: the exit status tells"},
    {kStrict, "strict", false, '\0', "--strict",
     "refuse what interchange UTF-8 refuses too: overlong forms, surrogates, values above "
     "U+10FFFF, five- and six-byte forms"},
    {kMaxErrors, "max-errors", true, '\0', "--max-errors N", "stop after N reports"},
};

// The order here is the order of the commands and of the examples in the whole help, and the order
// of a command's option list is that of its own help. Summaries are printed line by line as they
// are broken here, the last without a newline because indented adds it. Where a hex escape comes
// before a letter that is also a hex digit, as in the degree sign before C, the literal is split
// in two; joined, the escape would swallow the C.
const std::vector<CommandDoc> kCommands = {
    {"width", false, {kWidths, kAmbiguous, kMax, kTabs},
     "width [--widths terminal|locale] [--ambiguous narrow|wide] [--max] [--tabs N] [FILE...]",
     "Each line's display width in columns, a tab, and the line. --max\n"
     "prints only the widest width.",
     {"thcharmap width menu.txt", "thcharmap width --max --tabs 4 menu.txt",
      "printf '\xe2\x80\x9c\xe0\xb8\x82\xe0\xb9\x88\xe0\xb8\xb2\xe0\xb8\xa7\xe2\x80\x9d 35\xc2\xb0"
      "C \xf0\x9f\x98\x80\\n' | thcharmap width"}},
    {"fit", true, {kAlign, kWidths, kAmbiguous, kTabs},
     "fit COLUMNS [--align left|right|center] [--widths terminal|locale] "
     "[--ambiguous narrow|wide] [--tabs N] [FILE...]",
     "Each line cut or padded with spaces to exactly COLUMNS columns (1 to\n"
     "10000), aligned left (the default), right or centred. The cut never\n"
     "parts a cluster, and a wide character that does not fit whole is left\n"
     "out and padded for. What cannot be shown past the cut is reported.",
     {"thcharmap fit 12 --align right menu.txt"}},
    {"wrap", true, {kWidths, kAmbiguous, kTabs},
     "wrap COLUMNS [--widths terminal|locale] [--ambiguous narrow|wide] [--tabs N] [FILE...]",
     "Each line folded into lines of at most COLUMNS columns (1 to 10000).\n"
     "A line breaks at a space or TAB, which the break drops; where Thai\n"
     "meets Latin letters, digits or brackets; after a dash; around CJK and\n"
     "emoji; and inside Thai text at the word boundaries that libthai's\n"
     "dictionary finds. Numbers stay whole, and no line starts with closing\n"
     "punctuation, \xe0\xb9\x86 or \xe0\xb8\xaf. A word wider than COLUMNS is cut "
     "after / . @ - ? & =\n"
     "when one leaves the line at least half full, else where a Thai\n"
     "syllable may end: never before a following vowel (\xe0\xb8\xb0 \xe0\xb8\xb2 "
     "\xe0\xb8\xb3 \xe0\xb9\x85) and\n"
     "never after a leading one. A cluster wider than COLUMNS stands alone.\n"
     "Lines that fit pass unchanged; blank lines, each line's indent (on its\n"
     "first line) and each line's ending are kept.",
     {"thcharmap wrap 20 notes.txt", "thcharmap wrap 40 --ambiguous wide notes.txt"}},
    {"decode", false, {}, "decode [FILE...]",
     "One line per character: its byte offset, its bytes in hex, its value,\n"
     "the module's width for it and the character. Read with the module's\n"
     "stream decoder.",
     {"printf '\xe0\xb8\x81\xe0\xb9\x88' | thcharmap decode"}},
    {"encode", false, {kRaw}, "encode [--raw] VALUE...",
     "The UTF-8 bytes of each VALUE (U+0E01, 0xE01 or 3585; 0 to 0x7FFFFFFF),\n"
     "in hex, or with --raw the bytes themselves.",
     {"thcharmap encode U+0E01 0x1F600 65",
      "thcharmap encode --raw U+0E2A U+0E27 U+0E31 U+0E2A U+0E14 U+0E35"}},
    {"check", false, {kQuiet, kStrict, kMaxErrors}, "check [-q] [--strict] [--max-errors N] [FILE...]",
     "Each sequence the module's decoder refuses, reported on standard error:\n"
     "  FILE:LINE:COLUMN: invalid byte sequence XX XX\n"
     "The module's rules are wider than interchange UTF-8: they take\n"
     "overlong forms, surrogates and values up to 0x7FFFFFFF in forms of up\n"
     "to six bytes. --strict refuses those too, as interchange UTF-8 does:\n"
     "  FILE:LINE:COLUMN: not interchange UTF-8: C0 80 (overlong form of U+0000)\n"
     "-q (--quiet) reports nothing and stops at the first: the exit status\n"
     "tells. --max-errors N stops after N reports.",
     {"thcharmap check -q --strict notes.txt && echo \"notes.txt is interchange UTF-8\"",
      "thcharmap check --max-errors 10 menu.txt notes.txt; echo \"status $?\""}},
    {"run", false, {}, "run PROGRAM [ARG...]",
     "Runs PROGRAM in th_TH.UTF-8 with its own multibyte and wide-character\n"
     "calls (mbrtowc, wcwidth and the rest) served by the module: sets\n"
     "LC_ALL=th_TH.UTF-8, appends the preload library to LD_PRELOAD and\n"
     "passes the module on in $THCHARMAP_MODULE. Everything after PROGRAM is\n"
     "its own. The exit status is PROGRAM's; 127 when it is not found, 126\n"
     "when it cannot be run.",
     {"thcharmap run wc -m notes.txt"}},
    {"help", false, {}, "help [COMMAND]",
     "This help, or COMMAND's own: its usage, options and examples, which\n"
     "COMMAND --help shows too.",
     {"thcharmap help wrap"}},
};

// Like the other fixed texts, it ends with its own newline; the blank lines between sections come
// from whole_help.
constexpr const char *kIntroduction =
    "Puts the th_TH.UTF-8 character-map module to work on text. The module is\n"
    "loaded as a host C library loads it, and every answer about the text's\n"
    "bytes comes from its operations.\n";

// Shown by whole_help alone, between the commands and the options.
constexpr const char *kInputs =
    "With no FILE, or when FILE is -, the standard input is read. A FILE that\n"
    "cannot be opened or read is reported, and the others are read all the\n"
    "same.\n";

// Follows the last option line without a blank line between, as a closing note to the list.
constexpr const char *kOptionSyntax =
    "An option may come before or after the command's arguments, be shortened\n"
    "to any unambiguous beginning (--al for --align), and take its value as\n"
    "--align=right or --align right; -- ends the options.\n";

// A raw literal: spaces and newlines are printed as typed, and the text starts right after the
// opening parenthesis so that no empty line comes first. A closing parenthesis directly followed
// by a double quote would end it early. What it says of defaults, limits and exit statuses is
// plain text, to be changed by hand when the commands change.
constexpr const char *kRules = R"(Widths:
  width, fit and wrap count columns as a current terminal draws text
  (terminal widths, the default), from ICU's Unicode data: East Asian wide
  and fullwidth characters and emoji take two columns, combining marks and
  format characters none, controls and unassigned code points no width, and
  the East Asian ambiguous ones (curly quotes, dashes, degree signs, box
  drawing) one, or two with --ambiguous wide. An emoji with its modifiers,
  joiners and variation selector 16, a character that variation selector
  16 makes an emoji, and a flag (a pair of regional indicators) are each
  one cluster of two columns. --widths locale counts by the module's own
  width table, as its wcwidth answers: there the ambiguous characters are
  wide, and above U+FFFF only private use has a width, so an emoji has
  none. Thai takes the same columns either way.

Lines and clusters:
  A line ends at each newline byte; a CR just before it belongs to the
  ending, which takes no column and which fit and wrap keep (CRLF stays
  CRLF). The last line needs no newline. LINE counts newline bytes from 1,
  COLUMN characters from 1. A TAB advances to the next tab stop; fit and
  wrap write the spaces it stands for.
  A cluster is a character with the zero-width marks after it (a Thai vowel
  sign or tone mark), led by any Thai leading vowels (U+0E40..U+0E44, which
  are written before their consonant); beyond Thai, with terminal widths,
  clusters follow ICU's grapheme rules. fit and wrap never part a cluster:
  no line they make starts with a mark or ends on a leading vowel.

Characters that cannot be shown:
  An invalid sequence is its lead byte and the continuation bytes accepted
  after it; the byte that ended it is read again as the start of what
  follows. Some characters have no display width: controls (a CR that ends
  no line among them) and code points the width table leaves unassigned.
  width: a line holding such a character, or an invalid sequence, has no
    width and says so: "no width: U+000D at column 4".
  fit, wrap: such a character, and each invalid sequence, is shown as
    U+FFFD (one column) and reported on standard error.
  decode: an invalid sequence is shown with its bytes; a width of "none" is
    no display width.
  fit, wrap and width --max report the first 10 of each kind in a file,
  then how many more there were. When a file's first block is not UTF-8
  but reads as TIS-620 or Windows-874 Thai, the first report says so and
  how to convert it (iconv -f TIS-620 -t UTF-8 FILE).

Exit status:
  0  all is well
  1  the input held an invalid sequence (check, decode, fit, width, wrap),
     a character without a display width (fit, width, wrap), or, with
     check --strict, a form interchange UTF-8 refuses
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
    // With an indent of 20, "  --tabs N" ends at column 10 and its text starts on the same line. "
    // --widths terminal|locale" ends at 26, so its text starts on the next. An option ending at
    // column 18 is the longest that keeps its text beside it.
    if (column + 2 > indent) {
        out += "\n";
        column = 0;
    }
    // One word a turn; an empty text skips the loop and gives just the line's end.
    for (size_t at = 0; at < text.size();) {
        const size_t space = text.find(' ', at);
        const std::string word = text.substr(at, space == std::string::npos ? space : space - at);
        // The 1 is the space before the word: at column 70 a word of 7 letters reaches 78 and
        // stays, one of 8 moves down. The first test holds only once the line has text, so a word
        // too long for any line runs over the width rather than leaving an empty line before it.
        if (column > indent && column + 1 + word.size() > kLineWidth) {
            out += "\n";
            column = 0;
        }
        // Below the indent only before a line's first word, which takes the padding in place of a
        // space. On the first line the padding runs from the end of the option, 10 spaces after "
        // --tabs N".
        if (column < indent) {
            out.append(indent - column, ' ');
            column = indent;
        } else {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        // Needed before the step below: npos + 1 wraps round to 0, and the text would start again
        // without end.
        if (space == std::string::npos) break;
        at = space + 1;
    }
    return out + "\n";
}

// Puts `indent` spaces before each line of `text` and keeps the spaces a line has of its own, so
// the report formats in check's summary stand two columns deeper than the text around them. The
// result ends with a newline whether or not `text` does.
std::string indented(const char *text, size_t indent) {
    std::string out;
    const std::string_view lines(text);
    for (size_t at = 0; at < lines.size();) {
        // The last line may have no newline, and find then answers npos. Held to the size, it
        // gives the rest of the text, and `at` moves past the end and stops the loop.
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
    // The two leading spaces count in the size handed to fill, which goes on from the column where
    // this text really ends.
    const std::string shown = std::string("  ") + option.shown;
    return shown + fill(text, kOptionColumn, shown.size());
}

// "width, fit and wrap"
std::string command_list(OptionId id) {
    // The commands whose own list holds `id`, in the order of kCommands. Options that every
    // command takes, such as --module, are in no list, so the answer for them is empty.
    std::vector<std::string> names;
    for (const CommandDoc &command : kCommands)
        if (std::find(command.options.begin(), command.options.end(), id) !=
            command.options.end())
            names.push_back(command.name);
    std::string list;
    // The separator goes before each name: nothing before the first, " and " before the last, ", "
    // before the others. For kTabs that makes "width, fit and wrap"; a single name, as for kAlign,
    // stands alone because the first test wins.
    for (size_t k = 0; k < names.size(); ++k)
        list += (k == 0 ? "" : k + 1 == names.size() ? " and " : ", ") + names[k];
    return list;
}

}  // namespace

// A reference to the table itself, good until the program ends.
const std::vector<OptionDoc> &all_options() { return kOptions; }

// The search result is used unchecked, so `id` must have its entry in kOptions: a new OptionId
// needs one before any command lists it.
const OptionDoc &option_doc(OptionId id) {
    return *std::find_if(kOptions.begin(), kOptions.end(),
                         [id](const OptionDoc &o) { return o.id == id; });
}

const std::vector<CommandDoc> &all_commands() { return kCommands; }

// Takes the exact name only; the shortening that kOptionSyntax describes is for options. The
// pointer leads into kCommands, so the caller doesn't free it.
const CommandDoc *find_command(std::string_view name) {
    for (const CommandDoc &command : kCommands)
        if (name == command.name) return &command;
    return nullptr;
}

// Builds the whole text from the tables and returns it without printing. A command or option added
// to its table shows up here with no change to this function.
std::string whole_help() {
    std::string help = "Usage: thcharmap [--module PATH] COMMAND [OPTION...] [ARG...]\n"
                       "       thcharmap help [COMMAND]\n\n";
    help += kIntroduction;
    help += "\nCommands:\n";
    // Each synopsis stands at column 2 and its summary at column 6, with no blank line between
    // commands.
    for (const CommandDoc &command : kCommands)
        help += std::string("  ") + command.synopsis + "\n" + indented(command.summary, 6);
    help += "\n";
    help += kInputs;
    help += "\nOptions:\n";
    for (const OptionDoc &option : kOptions) {
        // Tells the reader which commands take the option, as in "(check) stop after N reports".
        // An option in no command's list goes without the parentheses.
        const std::string users = command_list(option.id);
        help += option_line(option, users.empty() ? option.text
                                                  : "(" + users + ") " + option.text);
    }
    help += kOptionSyntax;
    help += "\n";
    help += kRules;
    help += "\nExamples:\n";
    // Gathered from all commands into one list; a command without examples would add nothing.
    for (const CommandDoc &command : kCommands)
        for (const char *example : command.examples) help += std::string("  ") + example + "\n";
    return help;
}

// Builds the help of one command from the same entry whole_help uses, so the two agree. `command`
// need only outlive the call.
std::string command_help(const CommandDoc &command) {
    std::string help = std::string("Usage: thcharmap ") + command.synopsis + "\n\n";
    help += indented(command.summary, 2);
    help += "\nOptions:\n";
    // In the order of the command's own list, which may differ from that of kOptions: width shows
    // --max before --tabs. The text goes without the list of commands, since the reader has
    // already chosen one.
    for (const OptionId id : command.options) {
        const OptionDoc &option = option_doc(id);
        help += option_line(option, option.text);
    }
    // The two options that the commands' lists leave out. They also keep the heading from standing
    // over nothing for a command such as decode, whose list is empty.
    for (const OptionId id : {kModule, kHelp}) help += option_line(option_doc(id), option_doc(id).text);
    help += "\nExamples:\n";
    for (const char *example : command.examples) help += std::string("  ") + example + "\n";
    // The rules on widths, clusters and exit statuses are only in the whole help, so each
    // command's help ends by pointing there.
    help += "\n'thcharmap --help' tells the rest: widths, clusters, reports, exit statuses.\n";
    return help;
}

}  // namespace thcharmap
