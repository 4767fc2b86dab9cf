// wrap: each line folded into lines of at most COLUMNS columns by the
// line folder's rules. A line that fits passes unchanged, taken whole from
// the block reader; the others go to the folder a run or a cluster at a
// time.

#include "tool/input.h"
#include "tool/layout.h"
#include "tool/line_folder.h"
#include "tool/thai_words.h"
#include "tool/tool.h"

namespace thcharmap {

int run_wrap(ToolFiles &tool, const Operands &files, const Options &options) {
    charmap::Module &module = tool.module();
    Widths widths(module, options.widths);
    Painter painter(module, widths, options.tabs);
    ThaiWords words(options.thai_stretch);
    return for_each_input(files, options, [&](Input &input) {
        TextReader reader(module, input, options.block_size, &widths);
        ClusterReader clusters(reader, widths);
        Reporter reporter(reader);
        LineFolder folder(options.columns, options.tabs, widths, painter, words, reporter);
        for (Cluster cluster;;) {
            if (Run run; clusters.run_ahead(&run)) {
                if (folder.at_line_start() && run.ends_line && run.width <= options.columns)
                    folder.pass(run.bytes);
                else
                    folder.add_run(run);
                clusters.take_run();
                continue;
            }
            if (!clusters.next(&cluster)) break;
            if (cluster.is_line_end())
                folder.finish(cluster.first().text());
            else
                folder.add(cluster);
        }
        return reporter.count() > 0 ? kExitFound : kExitOk;
    });
}

}  // namespace thcharmap
