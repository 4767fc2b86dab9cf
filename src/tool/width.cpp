// width: each line measured in terminal columns with the module's decoders
// and width queries, a run of characters at a time where the block reader
// can take one, TABs to the next tab stop. The line follows its width in the
// output, so it is spooled until its end.

#include "tool/input.h"
#include "tool/layout.h"
#include "tool/output.h"
#include "tool/spool.h"
#include "tool/tool.h"

#include <algorithm>

namespace thcharmap {

int run_width(charmap::Module &module, const Operands &files, const WidthOptions &options) {
    int status = kExitOk;
    long long widest = 0;
    Spool line;
    for (const std::string &operand : inputs_or_stdin(files)) {
        auto input = Input::open(operand);
        TextReader reader(module, *input, options.block_size);
        long long width = 0;
        Char problem{};
        bool measured = true;
        for (Char c;;) {
            if (Run run; reader.next_run(&run)) {
                if (!options.widest_only) line.append(run.bytes);
                if (measured) width += run.width;
                continue;
            }
            if (!reader.next(&c)) break;
            if (c.kind != Char::Kind::line_end) {
                if (!options.widest_only) line.append(c.text());
                if (!measured) continue;
                if (c.is(L'\t')) {
                    width += options.tabs - width % options.tabs;
                } else if (c.kind == Char::Kind::character && c.width >= 0) {
                    width += c.width;
                } else {
                    measured = false;
                    problem = c;
                }
                continue;
            }
            if (measured) {
                widest = std::max(widest, width);
                if (!options.widest_only) write_out(std::to_string(width) + "\t");
            } else {
                status = kExitFound;
                if (options.widest_only)
                    note(*input, problem, unshowable(problem));
                else
                    write_out("no width: " + problem.describe() + " at column " +
                              std::to_string(problem.column) + "\t");
            }
            if (!options.widest_only) {
                line.drain(write_out);
                write_out("\n");
                line.clear();
            }
            width = 0;
            measured = true;
        }
    }
    if (options.widest_only) write_out(std::to_string(widest) + "\n");
    return status;
}

}  // namespace thcharmap
