// check: every sequence the module's decoder refuses reported with its line
// and column, and with --strict every form interchange UTF-8 refuses that the
// module takes. The module's string decoder crosses what is clean; the block
// reader finds the rest one character at a time with the restartable decoder.

#include "tool/input.h"
#include "tool/report.h"
#include "tool/text.h"
#include "tool/tool.h"

#include <cstdio>

namespace thcharmap {

int run_check(ToolFiles &tool, const Operands &files, const Options &options) {
    charmap::Module &module = tool.module();
    size_t found = 0;
    bool stopped = false;  // by -q or --max-errors: no further input is read
    const auto check_input = [&](Input &input) {
        TextReader reader(module, input, options.block_size, nullptr);
        // --max-errors N shows every report up to the N-th.
        Reporter reporter(reader, options.max_errors.has_value() ? 0 : kShownReports);
        for (Char c;;) {
            if (reader.skip_valid(options.strict)) continue;
            if (!reader.next(&c)) break;
            std::string refusal;
            Reporter::Kind kind = Reporter::Kind::invalid;
            if (c.kind == Char::Kind::invalid) {
                refusal = c.describe();
            } else if (options.strict && c.kind == Char::Kind::character) {
                if (const std::string why = interchange_refusal(module, c.text(), c.wc);
                    !why.empty()) {
                    refusal = "not interchange UTF-8: " + hex_bytes(c.text()) + " (" + why + ")";
                    kind = Reporter::Kind::not_interchange;
                }
            }
            if (refusal.empty()) continue;
            ++found;
            // The status is known at the first one.
            if (options.quiet) {
                stopped = true;
                return kExitFound;
            }
            reporter.note(c, refusal, kind);
            if (found == options.max_errors) {
                fprintf(stderr, "thcharmap: %s: stopped after %zu invalid sequences\n",
                        input.name().c_str(), found);
                stopped = true;
                return kExitFound;
            }
        }
        return found > 0 ? kExitFound : kExitOk;
    };
    return for_each_input(files, options, check_input, &stopped);
}

}  // namespace thcharmap
