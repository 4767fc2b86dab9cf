// Writes to standard output. A closed pipe never shows here: SIGPIPE keeps
// its default action (main), which ends the tool at the write.

#include "tool/output.h"

#include "tool/tool.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

namespace thcharmap {
namespace {

[[noreturn]] void fail_output() {
    throw Failure{std::string("cannot write the output: ") + strerror(errno)};
}

}  // namespace

void write_out(std::string_view bytes) {
    if (fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) fail_output();
}

void finish_output() {
    if (fflush(stdout) != 0 || ferror(stdout)) fail_output();
    if (fclose(stdout) != 0) fail_output();
}

}  // namespace thcharmap
