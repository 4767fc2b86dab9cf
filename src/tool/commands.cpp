// The tables of the tool's commands and options, which the command line,
// the help and the dispatch all read.

#include "tool/commands.h"

#include <algorithm>

namespace thcharmap {
namespace {

// Two constant tables hold what is known of each option and each command, and four small lookups
// and one joiner of names read them. A command's row names its options by id, so a caller goes
// from a typed word through find_command to the row, calls the entry point held there, and reaches
// an option's wording through option_doc. Nothing changes the tables once they are built, so the
// references and pointers handed out stay good while the program runs. Both are vectors filled at
// start-up, so initializers of globals in other source files must not rely on them.
const std::vector<OptionDoc> kOptions = {
    {kModule, "module", true, '\0', "--module PATH",
     "load the module file at PATH; without it, the file named by $THCHARMAP_MODULE, else "
     "the module installed or built beside this program"},
    {kHelp, "help", false, 'h', "-h, --help", "show the help and exit"},
    {kVersion, "version", false, '\0', "--version", "show the version and exit"},
    {kWidths, "widths", true, '\0', "--widths terminal|codepoint|locale",
     "count columns as a current terminal draws the text (terminal, the default: an emoji "
     "sequence or a flag is one glyph of two columns), as the sum of each code point's "
     "terminal width, as terminals that draw a sequence's code points apart and wcwidth count "
     "them (codepoint), or by the module's width table (locale); for run, the widths that "
     "the program's wcwidth and wcswidth answer: terminal widths of each code point, or the "
     "module's table (locale, the default there)"},
    {kAmbiguous, "ambiguous", true, '\0', "--ambiguous narrow|wide",
     "with terminal or codepoint widths, give the East Asian ambiguous characters (curly "
     "quotes, dashes, degree signs, box drawing) one column (narrow, the default) or two "
     "(wide)"},
    {kWidth, "width", true, 'w', "-w, --width N",
     "lines of N columns, 1 to 10000; without it the COLUMNS given, else $COLUMNS, else "
     "the width of the terminal on standard output or standard error, else 80"},
    {kFrom, "from", true, '\0', "--from ENCODING",
     "read the input as text in ENCODING (TIS-620, WINDOWS-874, or any other name iconv -l "
     "lists), turned into UTF-8 by the C library's iconv before the module's rules apply; "
     "a byte the encoding does not define is an invalid sequence of that byte, and lines, "
     "columns and offsets are the input's own"},
    {kTabs, "tabs", true, '\0', "--tabs N", "a tab stop every N columns, 1 to 10000; 8 without it"},
    {kMax, "max", false, '\0', "--max", "print only the widest width"},
    {kAlign, "align", true, '\0', "--align left|right|center",
     "where the padding goes; left without it"},
    {kRaw, "raw", false, '\0', "--raw", "write the bytes themselves"},
    {kMark, "mark", true, '\0', "--mark zwsp|wbr|space|STRING",
     "what goes between two Thai words: a zero-width space (U+200B), <wbr> for HTML, a "
     "space, or STRING itself; | without it"},
    {kQuiet, "quiet", false, 'q', "-q, --quiet",
     "report nothing and stop at the first refused sequence: the exit status tells"},
    {kStrict, "strict", false, '\0', "--strict",
     "refuse what interchange UTF-8 refuses too: overlong forms, surrogates, values above "
     "U+10FFFF, five- and six-byte forms"},
    {kMaxErrors, "max-errors", true, '\0', "--max-errors N",
     "show every report up to the N-th, then stop; 0: show every one. Without it, the first "
     "10 of each kind in a file are shown, and the rest counted"},
};

// Each row is filled by position: name, entry point, whether options end at the first operand,
// option ids, synopsis, summary, examples. Only run sets the flag, because the words after its
// program belong to that program. The synopsis is plain text apart from the id list, so an option
// added to a row has to go into both. The common options stay out of the lists. In width's example
// the literal is split before "C" because C is a hex digit, and a hex escape takes in every hex
// digit that follows it: unsplit, \xb0 would swallow it.
const std::vector<CommandDoc> kCommands = {
    {"width", run_width, false, {kWidths, kAmbiguous, kMax, kTabs, kFrom},
     "width [--widths terminal|codepoint|locale] [--ambiguous narrow|wide] [--max] [--tabs N] "
     "[--from ENCODING] [FILE...]",
     "Each line's display width in columns, a tab, and the line. --max\n"
     "prints only the widest width.",
     {"thcharmap width menu.txt", "thcharmap width --max --tabs 4 menu.txt",
      "printf '\xe2\x80\x9c\xe0\xb8\x82\xe0\xb9\x88\xe0\xb8\xb2\xe0\xb8\xa7\xe2\x80\x9d 35\xc2\xb0"
      "C \xf0\x9f\x98\x80\\n' | thcharmap width"}},
    {"fit", run_fit, false, {kWidth, kAlign, kWidths, kAmbiguous, kTabs, kFrom},
     "fit [-w N | COLUMNS] [--align left|right|center] [--widths terminal|codepoint|locale] "
     "[--ambiguous narrow|wide] [--tabs N] [--from ENCODING] [FILE...]",
     "Each line cut or padded with spaces to exactly COLUMNS columns (1 to\n"
     "10000; -w N, else $COLUMNS, else the terminal's width, else 80),\n"
     "aligned left (the default), right or centred. The cut never parts a\n"
     "cluster, and a wide character that does not fit whole is left out and\n"
     "padded for. What cannot be shown past the cut is reported.",
     {"thcharmap fit 12 --align right menu.txt"}},
    {"wrap", run_wrap, false, {kWidth, kWidths, kAmbiguous, kTabs, kFrom},
     "wrap [-w N | COLUMNS] [--widths terminal|codepoint|locale] [--ambiguous narrow|wide] "
     "[--tabs N] [--from ENCODING] [FILE...]",
     "Each line folded into lines of at most COLUMNS columns (1 to 10000;\n"
     "-w N, else $COLUMNS, else the terminal's width, else 80).\n"
     "A line breaks at a space or TAB, which the break drops; where Thai\n"
     "meets Latin letters, digits or brackets; after a dash; around CJK and\n"
     "emoji; and inside Thai text where libthai's dictionary finds a word,\n"
     "but never inside a syllable. Numbers, a number with its unit\n"
     "(27,381.25 \xe0\xb8\x9a.) and hashtags stay whole; no line starts with closing\n"
     "punctuation or \xe2\x80\xa6; \xe0\xb9\x86 and \xe0\xb8\xaf stay with the word before where there is\n"
     "room, and \xe0\xb8\xaf\xe0\xb8\xa5\xe0\xb8\xaf is one unit: a word that fits is never cut. A word wider than\n"
     "COLUMNS is cut after / . ? & = @ when one leaves the line at least half\n"
     "full, else after such a -, else between Thai syllables, else between\n"
     "clusters. A cluster wider than COLUMNS stands alone.\n"
     "Lines that fit pass unchanged; blank lines, each line's indent (on its\n"
     "first line) and each line's ending are kept.",
     {"thcharmap wrap 20 notes.txt", "thcharmap wrap 40 --ambiguous wide notes.txt"}},
    {"fill", run_fill, false, {kWidth, kWidths, kAmbiguous, kTabs, kFrom},
     "fill [-w N | COLUMNS] [--widths terminal|codepoint|locale] [--ambiguous narrow|wide] "
     "[--tabs N] [--from ENCODING] [FILE...]",
     "Paragraphs filled into lines of at most COLUMNS columns, as fmt fills\n"
     "them. A paragraph is a run of lines with the same indent between blank\n"
     "lines; its lines are joined and laid out as wrap lays out a line, each\n"
     "output line starting with the paragraph's indent. Where Thai meets\n"
     "Thai across a joined line end nothing goes between them; elsewhere one\n"
     "space. Blank lines stay, written empty.",
     {"thcharmap fill 60 notes.txt"}},
    {"segment", run_segment, false, {kMark, kFrom},
     "segment [--mark zwsp|wbr|space|STRING] [--from ENCODING] [FILE...]",
     "The input with a mark (| without --mark) between each two Thai words,\n"
     "where wrap may break a line inside Thai text: where libthai's\n"
     "dictionary finds a word, but never inside a syllable, and after\n"
     "\xe0\xb9\x86 or \xe0\xb8\xaf run on into Thai. No mark goes next to anything but Thai\n"
     "(none inside Latin words or numbers, next to a space or at a line's\n"
     "ends), and nothing else changes: an invalid sequence is written as it\n"
     "is, and reported. With --from, the output is the UTF-8 iconv made.",
     {"thcharmap segment notes.txt", "thcharmap segment --mark zwsp notes.txt"}},
    {"decode", run_decode, false, {kFrom}, "decode [--from ENCODING] [FILE...]",
     "One line per character: its byte offset, its bytes in hex, its value,\n"
     "the module's width for it and the character. Read with the module's\n"
     "stream decoder. With --from, the offset and the bytes are the input's\n"
     "own, and the value is what iconv made of them.",
     {"printf '\xe0\xb8\x81\xe0\xb9\x88' | thcharmap decode"}},
    {"encode", run_encode, false, {kRaw}, "encode [--raw] VALUE...",
     "The UTF-8 bytes of each VALUE (U+0E01, 0xE01 or 3585; 0 to 0x7FFFFFFF),\n"
     "in hex, or with --raw the bytes themselves.",
     {"thcharmap encode U+0E01 0x1F600 65",
      "thcharmap encode --raw U+0E2A U+0E27 U+0E31 U+0E2A U+0E14 U+0E35"}},
    {"check", run_check, false, {kQuiet, kStrict, kMaxErrors, kFrom},
     "check [-q] [--strict] [--max-errors N] [--from ENCODING] [FILE...]",
     "Each sequence the module's decoder refuses, reported on standard error:\n"
     "  FILE:LINE:COLUMN: invalid byte sequence XX XX\n"
     "The module's rules are wider than interchange UTF-8: they take\n"
     "overlong forms, surrogates and values up to 0x7FFFFFFF in forms of up\n"
     "to six bytes. --strict refuses those too, as interchange UTF-8 does:\n"
     "  FILE:LINE:COLUMN: not interchange UTF-8: C0 80 (overlong form of U+0000)\n"
     "The first 10 of each kind in a file are shown, then how many more\n"
     "there were; --max-errors N shows N and stops, --max-errors 0 shows\n"
     "every one. -q (--quiet) reports nothing and stops at the first: the\n"
     "exit status tells.",
     {"thcharmap check -q --strict notes.txt && echo \"notes.txt is interchange UTF-8\"",
      "thcharmap check --max-errors 10 menu.txt notes.txt; echo \"status $?\""}},
    {"run", run_program, true, {kWidths}, "run [--widths terminal|locale] [--] PROGRAM [ARG...]",
     "Runs PROGRAM in th_TH.UTF-8 with its own multibyte and wide-character\n"
     "calls (mbrtowc, wcwidth and the rest) served by the module: sets\n"
     "LC_ALL=th_TH.UTF-8, appends the preload library to LD_PRELOAD and\n"
     "passes the module on in $THCHARMAP_MODULE. --widths terminal sets\n"
     "THCHARMAP_WIDTHS=terminal, with which the preload library answers\n"
     "wcwidth and wcswidth by terminal widths of each code point (an emoji\n"
     "two columns) instead of the module's table; --widths locale unsets it.\n"
     "The options end at PROGRAM (or --): everything after it is its own.\n"
     "The exit status is PROGRAM's; 127 when it is not found, 126 when it\n"
     "cannot be run.",
     {"thcharmap run wc -m notes.txt", "thcharmap run --widths terminal -- wc -L notes.txt"}},
    {"help", run_help, false, {}, "help [COMMAND]",
     "This help, or COMMAND's own: its usage, options and examples, which\n"
     "COMMAND --help shows too.",
     {"thcharmap help wrap"}},
};

}  // namespace

// Finds the row by searching for its id, not by using the id as an index, because the rows stand
// in another order than the enumerators. kWidth, for instance, is 268, which is 12 past kModule,
// yet its row is at index 5. The reference points into the table itself, so the caller neither
// owns nor copies anything.
const OptionDoc &option_doc(OptionId id) {
    // The iterator is dereferenced without a test against end(). This holds because each of the
    // enumerators of OptionId has its row in kOptions; a new enumerator needs a row as well, or
    // asking for it here is undefined behaviour.
    return *std::find_if(kOptions.begin(), kOptions.end(),
                         [id](const OptionDoc &o) { return o.id == id; });
}

// Gives the table itself and not a copy, in the order of its rows. commands_taking walks the same
// order, so moving a row changes the order of the names it returns too.
const std::vector<CommandDoc> &all_commands() { return kCommands; }

// Compares whole names, length and case included: "wrap" finds its row, while "Wrap" and "wra"
// find none. The first match wins, so a second row with the same name would never be reached. The
// pointer leads into kCommands; the caller must not free it, and has to test it for null before
// using the row.
const CommandDoc *find_command(std::string_view name) {
    for (const CommandDoc &command : kCommands)
        if (name == command.name) return &command;
    // Reached by an unknown word and also by an empty one, since no row has an empty name. Null is
    // a plain answer here, not an exception, so what to tell the user is left to the caller.
    return nullptr;
}

// Looks through each row's own option list and collects the names in table order, so kWidth gives
// fit, wrap and fill, and kMax gives width alone. A row adds its name at most once, even if its
// list held an id twice. The names are copied into strings, so the caller may change the result
// without touching the table.
std::vector<std::string> commands_taking(OptionId id) {
    std::vector<std::string> names;
    for (const CommandDoc &command : kCommands)
        if (std::find(command.options.begin(), command.options.end(), id) !=
            command.options.end())
            names.push_back(command.name);
    // The result is empty for kModule, kHelp and kVersion, because no row lists the options that
    // all commands share. An empty result therefore does not mean that no command takes the
    // option; kCommonOptions has to be consulted for that.
    return names;
}

// Puts the separator in front of each name, chosen by the name's place. With fit, wrap and fill, k
// = 0 adds nothing before "fit", k = 1 adds ", " and k = 2, where k + 1 equals the size, adds "
// and ", which makes "fit, wrap and fill". The test for k == 0 has to come first: a lone name is
// both first and last, and would otherwise begin with " and ". The parentheses matter as well,
// since + binds tighter than the conditional.
std::string listed(const std::vector<std::string> &names) {
    std::string list;
    for (size_t k = 0; k < names.size(); ++k)
        list += (k == 0 ? "" : k + 1 == names.size() ? " and " : ", ") + names[k];
    // No names give an empty string, and two are joined by " and " with no comma. Names are taken
    // as they come, neither sorted nor stripped of duplicates.
    return list;
}

}  // namespace thcharmap
