// check: every invalid sequence of the input reported with its line and
// column. The module's string decoder crosses what is valid; the block
// reader finds the invalid sequences with its restartable decoder.

#include "tool/input.h"
#include "tool/layout.h"
#include "tool/tool.h"

#include <cstdio>

namespace thcharmap {

int run_check(charmap::Module &module, const Operands &files, const CheckOptions &options) {
    size_t found = 0;
    for (const std::string &operand : inputs_or_stdin(files)) {
        auto input = Input::open(operand);
        TextReader reader(module, *input, options.block_size, true);
        for (Char c;;) {
            if (reader.skip_valid()) continue;
            if (!reader.next(&c)) break;
            if (c.kind != Char::Kind::invalid) continue;
            ++found;
            // The status is known at the first one.
            if (options.quiet) return kExitFound;
            note(*input, c, c.describe());
            if (found == options.max_errors) {
                fprintf(stderr, "thcharmap: %s: stopped after %zu invalid sequences\n",
                        input->name().c_str(), found);
                return kExitFound;
            }
        }
    }
    return found > 0 ? kExitFound : kExitOk;
}

}  // namespace thcharmap
