// Inputs through a cookie stream: the read function records how many bytes
// it has handed to stdio and keeps the last of them; the seek function only
// tells that count, which is all ftell needs to give exact offsets.

#include "tool/input.h"

#include "tool/tool.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace thcharmap {
namespace {

// The stream's buffer; the kept bytes reach well behind anything it holds.
constexpr size_t kStreamBuffer = 4096;
constexpr size_t kRecentBytes = 4 * kStreamBuffer;

}  // namespace

std::unique_ptr<Input> Input::open(const std::string &operand) {
    std::unique_ptr<Input> input(new Input());
    if (operand == "-") {
        input->name_ = "<stdin>";
        input->fd_ = STDIN_FILENO;
    } else {
        input->name_ = operand;
        input->fd_ = ::open(operand.c_str(), O_RDONLY | O_CLOEXEC);
        if (input->fd_ < 0) throw Failure{operand + ": cannot open: " + strerror(errno)};
        input->owns_fd_ = true;
        // Said here rather than at the first read, in the same words.
        struct stat info;
        if (fstat(input->fd_, &info) == 0 && S_ISDIR(info.st_mode))
            throw Failure{operand + ": cannot read: " + strerror(EISDIR)};
    }
    input->recent_.resize(kRecentBytes);
    input->buffer_.resize(kStreamBuffer);
    const cookie_io_functions_t functions = {&Input::read_into, nullptr, &Input::tell, nullptr};
    input->stream_ = fopencookie(input.get(), "r", functions);
    if (input->stream_ == nullptr) throw Failure{input->name_ + ": " + strerror(errno)};
    setvbuf(input->stream_, input->buffer_.data(), _IOFBF, input->buffer_.size());
    return input;
}

Input::~Input() {
    if (stream_ != nullptr) fclose(stream_);
    if (owns_fd_) ::close(fd_);
}

ssize_t Input::read_into(void *cookie, char *buffer, size_t size) {
    Input *input = static_cast<Input *>(cookie);
    for (;;) {
        const ssize_t got = ::read(input->fd_, buffer, size);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            input->read_errno_ = errno;
            return -1;
        }
        for (ssize_t i = 0; i < got; ++i)
            input->recent_[(input->delivered_ + static_cast<uint64_t>(i)) % kRecentBytes] =
                static_cast<unsigned char>(buffer[i]);
        input->delivered_ += static_cast<uint64_t>(got);
        return got;
    }
}

int Input::tell(void *cookie, off64_t *offset, int whence) {
    if (whence != SEEK_CUR || *offset != 0) {
        errno = ESPIPE;
        return -1;
    }
    *offset = static_cast<off64_t>(static_cast<Input *>(cookie)->delivered_);
    return 0;
}

uint64_t Input::offset() {
    const off64_t at = ftello64(stream_);
    if (at < 0) throw Failure{name_ + ": cannot tell the offset: " + strerror(errno)};
    return static_cast<uint64_t>(at);
}

std::string Input::bytes(uint64_t from, uint64_t to) const {
    std::string out;
    for (uint64_t at = from; at < to; ++at) out += static_cast<char>(recent_[at % kRecentBytes]);
    return out;
}

void Input::check_read_error() const {
    if (ferror(stream_)) throw Failure{name_ + ": cannot read: " + strerror(read_errno_)};
}

std::vector<std::string> inputs_or_stdin(const std::vector<std::string> &files) {
    if (files.empty()) return {"-"};
    return files;
}

}  // namespace thcharmap
