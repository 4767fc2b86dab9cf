// The tool's standard output, checked at every write: output that cannot be
// written (a full disk) ends the command with a Failure instead of being
// lost.
#ifndef CHARMAP_TOOL_OUTPUT_H
#define CHARMAP_TOOL_OUTPUT_H

#include <string_view>

namespace thcharmap {

void write_out(std::string_view bytes);
// Flushes and closes standard output; throws Failure if anything was lost.
void finish_output();

}  // namespace thcharmap

#endif
