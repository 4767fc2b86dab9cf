// width and fit: lines measured and laid out in terminal columns. A line's
// width comes from the module's string operations (mbsrtowcs, then
// wcswidth); fit works cell by cell, since it must know where each
// character's bytes lie in order to cut between them.

#include "tool/input.h"
#include "tool/output.h"
#include "tool/text.h"
#include "tool/tool.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

namespace thcharmap {
namespace {

constexpr wchar_t kReplacement = 0xFFFD;

// The width of `line` by mbsrtowcs and wcswidth, or nothing when the line
// holds an invalid sequence or a character without a display width. A 0 ends
// a string for both operations, so the line is measured a stretch at a time:
// a NUL byte ends mbsrtowcs's string, and a wide 0 (a NUL byte, or an
// overlong form of one) ends wcswidth's; each takes no column, the module's
// width of U+0000.
std::optional<int> string_width(charmap::Module &module, const std::string &line) {
    std::vector<wchar_t> wide(line.size() + 1);
    int total = 0;
    for (size_t at = 0; at <= line.size(); at += strlen(line.c_str() + at) + 1) {
        const char *cursor = line.c_str() + at;
        charmap::mbstate state{};
        const size_t count = module.mbsrtowcs(wide.data(), &cursor, wide.size(), &state);
        if (count == charmap::kInvalid) return std::nullopt;
        for (size_t from = 0; from < count;) {
            const int width = module.wcswidth(wide.data() + from, count - from);
            if (width < 0) return std::nullopt;
            total += width;
            from = static_cast<size_t>(std::find(wide.data() + from, wide.data() + count, 0) -
                                       wide.data()) + 1;
        }
    }
    return total;
}

bool is_displayable(const Cell &cell) { return cell.valid && cell.width >= 0; }

// What keeps `cell` off the screen, in words.
std::string problem(const Cell &cell, std::string_view line) {
    if (!cell.valid)
        return "invalid byte sequence " + hex_bytes(line.substr(cell.offset, cell.length));
    return code_point(cell.wc) + " has no display width";
}

// The first cell of `line` without a display width, which explains why the
// string operations could not measure it.
const Cell *first_problem(const std::vector<Cell> &cells) {
    for (const Cell &cell : cells)
        if (!is_displayable(cell)) return &cell;
    return nullptr;
}

size_t column_of(const std::vector<Cell> &cells, const Cell &cell) {
    return static_cast<size_t>(&cell - cells.data()) + 1;
}

void note(const Input &input, size_t line_number, size_t column, const std::string &what) {
    fprintf(stderr, "%s:%zu:%zu: %s\n", input.name().c_str(), line_number, column, what.c_str());
}

// Calls visit(input, line number, line, whether it ended in a newline) for
// every line of every input.
template <typename Visit>
void for_each_line(const Operands &files, Visit visit) {
    for (const std::string &operand : inputs_or_stdin(files)) {
        auto input = Input::open(operand);
        std::string line;
        bool ended = false;
        for (size_t number = 1; read_line(input->stream(), &line, &ended); ++number)
            visit(*input, number, line, ended);
        input->check_read_error();
    }
}

}  // namespace

int run_width(charmap::Module &module, const Operands &files, bool widest_only) {
    int status = kExitOk;
    int widest = 0;
    for_each_line(files, [&](const Input &input, size_t number, const std::string &line, bool) {
        const std::optional<int> width = string_width(module, line);
        if (width) {
            widest = std::max(widest, *width);
            if (!widest_only) write_out(std::to_string(*width) + "\t" + line + "\n");
            return;
        }
        status = kExitFound;
        const std::vector<Cell> cells = decode_line(module, line);
        const Cell *cell = first_problem(cells);
        if (cell == nullptr) throw Failure{input.name() + ": the module measured no width"};
        const size_t column = column_of(cells, *cell);
        if (widest_only) {
            note(input, number, column, problem(*cell, line));
            return;
        }
        const std::string what = cell->valid ? code_point(cell->wc) : problem(*cell, line);
        write_out("no width: " + what + " at column " + std::to_string(column) + "\t" + line +
                  "\n");
    });
    if (widest_only) write_out(std::to_string(widest) + "\n");
    return status;
}

int run_fit(charmap::Module &module, const Operands &files, int columns, Align align) {
    // Whatever cannot be shown is shown as the replacement character.
    const int replacement_width = module.wcwidth(kReplacement);
    if (replacement_width < 0) throw Failure{"the module gives U+FFFD no display width"};
    char replacement[charmap::kLongestSequence];
    charmap::mbstate encoder_state{};
    const size_t replacement_length = module.wcrtomb(replacement, kReplacement, &encoder_state);
    const std::string_view replacement_bytes(replacement, replacement_length);

    int status = kExitOk;
    for_each_line(files, [&](const Input &input, size_t number, const std::string &line,
                             bool ended) {
        const std::vector<Cell> cells = decode_line(module, line);
        // The cut comes before the first character that does not fit whole.
        // The zero-width marks after a character that fits take no column
        // and so always fit too: a character never loses its marks.
        std::string kept;
        int used = 0;
        for (size_t k = 0; k < cells.size(); ++k) {
            const Cell &cell = cells[k];
            const bool shown = is_displayable(cell);
            const int width = shown ? cell.width : replacement_width;
            if (used + width > columns) break;
            used += width;
            if (shown) {
                kept.append(line, cell.offset, cell.length);
                continue;
            }
            status = kExitFound;
            note(input, number, k + 1, problem(cell, line) + ", shown as U+FFFD");
            kept += replacement_bytes;
        }
        const size_t padding = static_cast<size_t>(columns - used);
        const size_t before = align == Align::left    ? 0
                              : align == Align::right ? padding
                                                      : padding / 2;
        std::string out(before, ' ');
        out += kept;
        out.append(padding - before, ' ');
        if (ended) out += '\n';
        write_out(out);
    });
    return status;
}

}  // namespace thcharmap
