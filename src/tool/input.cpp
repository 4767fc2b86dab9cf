// Inputs opened and read, and the block reader over them.

#include "tool/input.h"

#include "tool/tool.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace thcharmap {

std::unique_ptr<Input> Input::open(const std::string &operand) {
    std::unique_ptr<Input> input(new Input());
    if (operand == "-") {
        input->name_ = "<stdin>";
        input->fd_ = STDIN_FILENO;
        return input;
    }
    input->name_ = operand;
    input->fd_ = ::open(operand.c_str(), O_RDONLY | O_CLOEXEC);
    if (input->fd_ < 0) throw Failure{operand + ": cannot open: " + strerror(errno)};
    input->owns_fd_ = true;
    // Said here rather than at the first read, in the same words.
    struct stat info;
    if (fstat(input->fd_, &info) == 0 && S_ISDIR(info.st_mode))
        throw Failure{operand + ": cannot read: " + strerror(EISDIR)};
    return input;
}

Input::~Input() {
    if (owns_fd_) ::close(fd_);
}

ssize_t Input::read(char *buffer, size_t size) {
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, size);
        if (got >= 0) return got;
        if (errno == EINTR) continue;
        read_errno_ = errno;
        return -1;
    }
}

void Input::fail_read() const {
    throw Failure{name_ + ": cannot read: " + strerror(read_errno_)};
}

std::vector<std::string> inputs_or_stdin(const std::vector<std::string> &files) {
    if (files.empty()) return {"-"};
    return files;
}

std::string Char::describe() const {
    if (kind == Kind::invalid) return "invalid byte sequence " + hex_bytes(text());
    return code_point(wc);
}

TextReader::TextReader(charmap::Module &module, Input &input, size_t block_size)
    // Room for a block behind a carried character, and the NUL after it.
    : module_(module), input_(input), block_size_(block_size),
      buffer_(charmap::kLongestSequence - 1 + block_size + 1) {}

bool TextReader::fill() {
    if (end_ - begin_ >= charmap::kLongestSequence || at_end_) return begin_ < end_;
    memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    while (end_ < charmap::kLongestSequence && !at_end_) {
        const ssize_t got = input_.read(buffer_.data() + end_, block_size_);
        if (got < 0) input_.fail_read();
        if (got == 0) at_end_ = true;
        end_ += static_cast<size_t>(got);
    }
    buffer_[end_] = '\0';
    return begin_ < end_;
}

bool TextReader::next(Char *out) {
    out->line = line_;
    out->column = column_;
    out->wc = 0;
    out->width = -1;
    const auto take = [&](Char::Kind kind, size_t length) {
        out->kind = kind;
        out->length = static_cast<uint8_t>(length);
        memcpy(out->bytes, buffer_.data() + begin_, length);
        begin_ += length;
        if (kind == Char::Kind::line_end) {
            ++line_;
            column_ = 1;
        } else {
            ++column_;
        }
        return true;
    };
    if (!fill()) {
        // A last line without a newline still ends, once.
        if (column_ == 1) return false;
        return take(Char::Kind::line_end, 0);
    }
    const char *const bytes = buffer_.data() + begin_;
    const size_t left = end_ - begin_;
    // A line ends at each newline byte, and a CR just before it is part of
    // the ending. An overlong form of either is an ordinary character.
    if (bytes[0] == '\n') return take(Char::Kind::line_end, 1);
    if (bytes[0] == '\r' && left >= 2 && bytes[1] == '\n') return take(Char::Kind::line_end, 2);

    charmap::mbstate state{};
    const size_t taken = module_.mbrtowc(&out->wc, bytes, left, &state);
    // Refused, or cut short by the end of the input: fill() leaves at least
    // the longest sequence in the block whenever more is to come.
    if (taken == charmap::kInvalid || taken == charmap::kIncomplete)
        return take(Char::Kind::invalid,
                    invalid_sequence_length(module_, {bytes, std::min(left, charmap::kLongestSequence)}));
    out->width = module_.wcwidth(out->wc);
    return take(Char::Kind::character, taken == 0 ? 1 : taken);  // 0 is the NUL byte
}

}  // namespace thcharmap
