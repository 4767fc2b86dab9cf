// fit: each line cut or padded to exactly COLUMNS columns. The cut comes
// before the first cluster that does not fit whole, so a character keeps its
// marks and a leading vowel its consonant, and a wide character that does
// not fit is padded for. The padding of a right or centred line goes in
// front, so the kept clusters are spooled until the line's end.

#include "tool/input.h"
#include "tool/layout.h"
#include "tool/output.h"
#include "tool/tool.h"

#include <string>

namespace thcharmap {

int run_fit(charmap::Module &module, const Operands &files, const LayoutOptions &options) {
    Painter painter(module, options.tabs);
    Spool kept;
    for (const std::string &operand : inputs_or_stdin(files)) {
        auto input = Input::open(operand);
        TextReader reader(module, *input, options.block_size);
        ClusterReader clusters(reader);
        int used = 0;
        bool cut = false;
        for (Cluster cluster; clusters.next(&cluster);) {
            if (!cluster.is_line_end()) {
                if (cut) continue;
                const int width = painter.width(cluster, used);
                if (used + width > options.columns) {
                    cut = true;
                    continue;
                }
                painter.paint(cluster, used, *input, &kept);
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
            write_out(cluster.chars.front().text());
            kept.clear();
            used = 0;
            cut = false;
        }
    }
    return painter.reported() ? kExitFound : kExitOk;
}

}  // namespace thcharmap
