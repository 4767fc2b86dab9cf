// width: each line measured in terminal columns, cluster by cluster, a run
// of characters at a time where the block reader can take one, TABs to the
// next tab stop. The line follows its width in the output, so it is spooled
// until its end.

#include "tool/input.h"
#include "tool/layout.h"
#include "tool/output.h"
#include "tool/spool.h"
#include "tool/text.h"
#include "tool/tool.h"

#include <algorithm>

namespace thcharmap {
namespace {

// Gives a pointer into the cluster's own characters, good only while the cluster is unchanged, or
// null when each of them can be shown.
const Char *first_unshown(const Cluster &cluster) {
    for (const Char &c : cluster.chars)
        if (is_unshowable(c)) return &c;
    return nullptr;
}

}  // namespace

int run_width(ToolFiles &tool, const Operands &files, const Options &options) {
    charmap::Module &module = tool.module();
    Widths widths(module, options.widths);
    // A byte iconv refused shows as U+FFFD, so that the lines of a converted
    // input stay UTF-8.
    const std::string replacement = encoded(module, 0xFFFD);
    long long widest = 0;
    Spool line;
    const int status = for_each_input(files, options, [&](Input &input) {
        TextReader reader(module, input, options.block_size, &widths);
        ClusterReader clusters(reader, widths);
        Reporter reporter(reader);
        int found = kExitOk;
        long long width = 0;
        Char problem{};
        bool measured = true;
        for (Cluster cluster;;) {
            if (Run run; clusters.run_ahead(&run)) {
                if (!options.widest_only) line.append(run.bytes);
                if (measured) width += run.width;
                clusters.take_run();
                continue;
            }
            if (!clusters.next(&cluster)) break;
            if (!cluster.is_line_end()) {
                if (!options.widest_only)
                    for (const Char &c : cluster.chars)
                        line.append(input.converted() && c.kind == Char::Kind::invalid
                                        ? replacement
                                        : c.text());
                if (!measured) continue;
                if (cluster.is_tab()) {
                    width += options.tabs - width % options.tabs;
                } else if (const Char *unshown = first_unshown(cluster)) {
                    measured = false;
                    problem = *unshown;
                } else {
                    width += cluster.width;
                }
                continue;
            }
            if (measured) {
                widest = std::max(widest, width);
                if (!options.widest_only) write_out(std::to_string(width) + "\t");
            } else {
                found = kExitFound;
                if (options.widest_only) {
                    reporter.note(problem, unshowable(problem));
                } else {
                    // Said in the line, but for the hint of an older encoding.
                    reporter.hint_encoding();
                    write_out("no width: " + problem.describe() + " at column " +
                              std::to_string(problem.column) + "\t");
                }
            }
            if (!options.widest_only) {
                line.drain(write_out);
                write_out("\n");
                line.clear();
            }
            width = 0;
            measured = true;
        }
        return found;
    });
    if (options.widest_only) write_out(std::to_string(widest) + "\n");
    return status;
}

}  // namespace thcharmap
