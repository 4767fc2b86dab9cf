// fit: each line cut or padded to exactly COLUMNS columns. The cut comes
// before the first cluster that does not fit whole, so a character keeps its
// marks and a leading vowel its consonant, and a wide character that does
// not fit is padded for; what cannot be shown past the cut is reported all
// the same. The padding of a right or centred line goes in front, so the
// kept clusters are spooled until the line's end.

#include "tool/input.h"
#include "tool/layout.h"
#include "tool/output.h"
#include "tool/spool.h"
#include "tool/tool.h"

#include <string>

namespace thcharmap {

int run_fit(ToolFiles &tool, const Operands &files, const Options &options) {
    charmap::Module &module = tool.module();
    Widths widths(module, options.widths);
    Painter painter(module, widths, options.tabs);
    Spool kept;
    std::string painted;
    return for_each_input(files, options, [&](Input &input) {
        TextReader reader(module, input, options.block_size, &widths);
        ClusterReader clusters(reader, widths);
        Reporter reporter(reader);
        int used = 0;
        bool cut = false;
        for (Cluster cluster;;) {
            // A run that ends its line is kept whole when it fits, and passed
            // over after the cut: it holds nothing to report.
            if (Run run; clusters.run_ahead(&run) && run.ends_line &&
                         (cut || used + run.width <= options.columns)) {
                if (!cut) {
                    kept.append(run.bytes);
                    used += static_cast<int>(run.width);
                }
                clusters.take_run();
                continue;
            }
            if (!clusters.next(&cluster)) break;
            if (!cluster.is_line_end()) {
                const int width = painter.width(cluster, used);
                if (!cut && used + width > options.columns) cut = true;
                if (cut) {
                    for (const Char &c : cluster.chars)
                        if (is_unshowable(c)) reporter.note(c, unshowable(c) + ", cut off");
                    continue;
                }
                painted.clear();
                painter.paint(cluster, used, reporter, &painted);
                kept.append(painted);
                used += width;
                continue;
            }
            const size_t padding = static_cast<size_t>(options.columns - used);
            const size_t before = options.align == Align::left    ? 0
                                  : options.align == Align::right ? padding
                                                                  : padding / 2;
            write_out(std::string(before, ' '));
            kept.drain(write_out);
            write_out(std::string(padding - before, ' '));
            write_out(cluster.first().text());
            kept.clear();
            used = 0;
            cut = false;
        }
        return reporter.count() > 0 ? kExitFound : kExitOk;
    });
}

}  // namespace thcharmap
