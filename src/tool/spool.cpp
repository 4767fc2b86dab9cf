// The spool's file: made on the first line that outgrows memory, in $TMPDIR
// (else /tmp), and unlinked at once so that nothing is left behind.

#include "tool/spool.h"

#include "tool/tool.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace thcharmap {
namespace {

// What a line may hold in memory before it goes to the file.
constexpr size_t kInMemory = 1 << 20;
constexpr size_t kReadBack = 64 * 1024;

[[noreturn]] void fail_file(const std::string &what) {
    throw Failure{"cannot " + what + " the temporary file for a long line: " + strerror(errno)};
}

}  // namespace

Spool::~Spool() {
    if (fd_ >= 0) close(fd_);
}

void Spool::append(std::string_view bytes) {
    memory_.append(bytes);
    if (memory_.size() >= kInMemory) spill();
}

void Spool::spill() {
    if (fd_ < 0) {
        const char *directory = getenv("TMPDIR");
        std::string path = directory != nullptr && *directory != '\0' ? directory : "/tmp";
        path += "/thcharmap.XXXXXX";
        fd_ = mkostemp(path.data(), O_CLOEXEC);
        if (fd_ < 0) fail_file("make");
        unlink(path.c_str());
    }
    for (size_t done = 0; done < memory_.size();) {
        const ssize_t wrote = pwrite(fd_, memory_.data() + done, memory_.size() - done,
                                     static_cast<off_t>(spilled_ + done));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) fail_file("write");
        done += static_cast<size_t>(wrote);
    }
    spilled_ += memory_.size();
    memory_.clear();
}

void Spool::drain(const std::function<void(std::string_view)> &sink) const {
    if (spilled_ > 0) {
        std::vector<char> piece(kReadBack);
        for (size_t done = 0; done < spilled_;) {
            const ssize_t got = pread(fd_, piece.data(), std::min(piece.size(), spilled_ - done),
                                      static_cast<off_t>(done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) fail_file("read");
            sink({piece.data(), static_cast<size_t>(got)});
            done += static_cast<size_t>(got);
        }
    }
    if (!memory_.empty()) sink(memory_);
}

void Spool::clear() {
    memory_.clear();
    spilled_ = 0;
}

}  // namespace thcharmap
