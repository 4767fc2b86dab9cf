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

TextReader::TextReader(charmap::Module &module, Input &input, size_t block_size,
                       bool skip_widths)
    // Room for a block behind a carried character, and the NUL after it.
    : module_(module), input_(input), block_size_(block_size), skip_widths_(skip_widths),
      buffer_(charmap::kLongestSequence - 1 + block_size + 1) {}

bool TextReader::fill() {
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
    if (end_ - begin_ < charmap::kLongestSequence && !fill()) {
        // A last line without a newline still ends, once.
        if (column_ == 1) return false;
        out->kind = Char::Kind::line_end;
        out->length = 0;
        out->line = line_++;
        out->column = column_;
        column_ = 1;
        return true;
    }
    const char *const bytes = buffer_.data() + begin_;
    const size_t left = end_ - begin_;
    // Whole: the longest sequence lies in the block, or fill() has just
    // moved what is left to its front.
    memcpy(out->bytes, bytes, charmap::kLongestSequence);
    out->line = line_;
    out->column = column_;
    out->wc = 0;
    out->width = -1;
    size_t length = 1;
    // A line ends at each newline byte, and a CR just before it is part of
    // the ending. An overlong form of either is an ordinary character.
    if (bytes[0] == '\n' || (bytes[0] == '\r' && left >= 2 && bytes[1] == '\n')) {
        length = bytes[0] == '\n' ? 1 : 2;
        out->kind = Char::Kind::line_end;
        ++line_;
        column_ = 1;
    } else {
        charmap::mbstate state{};
        const size_t taken = module_.mbrtowc(&out->wc, bytes, left, &state);
        // Refused, or cut short by the end of the input: whenever more is to
        // come, the block holds the longest sequence.
        if (taken == charmap::kInvalid || taken == charmap::kIncomplete) {
            out->kind = Char::Kind::invalid;
            length = invalid_sequence_length(module_,
                                             {bytes, std::min(left, charmap::kLongestSequence)});
        } else {
            out->kind = Char::Kind::character;
            if (taken > 1) length = taken;  // 0 is the NUL byte
            if (!skip_widths_) out->width = module_.wcwidth(out->wc);
        }
        ++column_;
    }
    out->length = static_cast<uint8_t>(length);
    begin_ += length;
    return true;
}

}  // namespace thcharmap
