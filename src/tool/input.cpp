// Inputs opened and read, and the block reader over them.

#include "tool/input.h"

#include "tool/conversion.h"
#include "tool/layout.h"

#include <algorithm>
#include <cstdio>

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wchar.h>

namespace thcharmap {

std::unique_ptr<Input> Input::open(const std::string &operand, const std::string &from) {
    std::unique_ptr<Input> input(new Input());
    if (!from.empty()) input->conversion_ = std::make_unique<Conversion>(from);
    if (operand == "-") {
        input->name_ = "<stdin>";
        input->fd_ = STDIN_FILENO;
        return input;
    }
    input->name_ = operand;
    input->fd_ = ::open(operand.c_str(), O_RDONLY | O_CLOEXEC);
    if (input->fd_ < 0) throw InputFailure{{operand + ": cannot open: " + strerror(errno)}};
    input->owns_fd_ = true;
    // Said here rather than at the first read, in the same words.
    struct stat info;
    if (fstat(input->fd_, &info) == 0 && S_ISDIR(info.st_mode))
        throw InputFailure{{operand + ": cannot read: " + strerror(EISDIR)}};
    return input;
}

Input::Input() = default;

Input::~Input() {
    if (owns_fd_) ::close(fd_);
}

ssize_t Input::read(char *buffer, size_t size) {
    return conversion_ ? conversion_->read(*this, buffer, size) : read_own(buffer, size);
}

char Input::take_refused() { return conversion_->take_refused(); }
void Input::keep_source() { conversion_->keep_source(); }
uint64_t Input::source_offset(uint64_t offset) { return conversion_->source_offset(offset); }
std::string Input::source_bytes(uint64_t from, uint64_t to) const {
    return conversion_->source_bytes(from, to);
}

ssize_t Input::read_own(char *buffer, size_t size) {
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, size);
        if (got >= 0) return got;
        if (errno == EINTR) continue;
        read_errno_ = errno;
        return -1;
    }
}

void Input::fail_read() const {
    throw InputFailure{{name_ + ": cannot read: " + strerror(read_errno_)}};
}

std::vector<std::string> inputs_or_stdin(const std::vector<std::string> &files) {
    if (files.empty()) return {"-"};
    return files;
}

void report_failure(const Failure &failure) {
    fflush(stdout);
    fprintf(stderr, "thcharmap: %s\n", failure.message.c_str());
}

std::string Char::describe() const {
    if (kind == Kind::invalid) return "invalid byte sequence " + hex_bytes(text());
    return code_point(wc);
}

namespace {

// The most bytes a fast path takes at once. After an invalid sequence or a
// character without a width, next() takes at most this many bytes before a
// fast path is tried again.
constexpr size_t kRunBytes = 4096;

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The bytes of [first, last) that continue no character: in valid text, one
// for each character. In slices of 255 bytes, each counted in a byte that
// the compiler can keep in a vector lane.
size_t character_starts(const char *first, const char *last) {
    size_t starts = 0;
    while (first < last) {
        const size_t slice = std::min<size_t>(static_cast<size_t>(last - first), 255);
        uint8_t counted = 0;
        for (size_t i = 0; i < slice; ++i) counted += !is_continuation(first[i]);
        starts += counted;
        first += slice;
    }
    return starts;
}

}  // namespace

TextReader::TextReader(charmap::Module &module, Input &input, size_t block_size,
                       Widths *widths)
    // Room for a block behind a carried character, and the NUL after it.
    : module_(module), input_(input), block_size_(block_size), widths_(widths),
      buffer_(charmap::kLongestSequence - 1 + block_size + 1), wide_(kRunBytes + 1) {}

bool TextReader::fill() {
    memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    slow_until_ = slow_until_ > begin_ ? slow_until_ - begin_ : 0;
    kept_end_ = kept_end_ > begin_ ? kept_end_ - begin_ : 0;
    begin_ = 0;
    while (end_ < charmap::kLongestSequence && !at_end_) {
        ssize_t got = input_.read(buffer_.data() + end_, block_size_);
        // What was read before a read failed is all there is; the command
        // reports the failure at the end.
        if (got < 0) got = 0;
        if (got == 0) at_end_ = true;
        // A converted input is known not to be UTF-8.
        if (first_read_ && got > 0 && !input_.converted()) {
            legacy_encoding_ = guess_legacy_encoding(module_, {buffer_.data() + end_,
                                                               static_cast<size_t>(got)});
            first_read_ = false;
        }
        end_ += static_cast<size_t>(got);
    }
    buffer_[end_] = '\0';
    return begin_ < end_;
}

void TextReader::serve(Char *out) {
    const char *const bytes = buffer_.data() + begin_;
    // In a stretch the module has decoded, each character is a byte that
    // continues none and the continuation bytes after it.
    size_t length = 1;
    while (begin_ + length < kept_end_ && is_continuation(bytes[length])) ++length;
    out->kind = Char::Kind::character;
    out->length = static_cast<uint8_t>(length);
    memcpy(out->bytes, bytes, length);
    out->wc = wide_[served_];
    out->info = widths_ != nullptr ? widths_->info(out->wc) : CharInfo{-1, false, false, {}};
    out->line = line_;
    out->column = column_++;
    begin_ += length;
    // A run offered and not taken: next() takes its characters up to the
    // one that cut it.
    if (offered_) no_run_before_ = cut_at_ + 1;
    offered_ = false;
    if (++served_ == kept_chars_) kept_chars_ = 0;
}

bool TextReader::put_back(const Char &c) {
    if (kept_chars_ == 0 || served_ == 0 || c.kind != Char::Kind::character) return false;
    --served_;
    begin_ -= c.length;
    --column_;
    return true;
}

bool TextReader::decode_ahead() {
    if (begin_ < slow_until_) return false;
    const size_t end = stretch_end(true);
    if (end == begin_) return false;
    const size_t chars = decode_stretch(end, true);
    if (chars == charmap::kInvalid) return false;
    kept_end_ = end;
    kept_chars_ = chars;
    served_ = 0;
    offered_ = false;
    no_run_before_ = 0;
    return true;
}

bool TextReader::next(Char *out) {
    if (kept_chars_ > 0 || (widths_ != nullptr && decode_ahead())) {
        serve(out);
        return true;
    }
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
    out->info = {-1, false, false, {}};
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
            // The byte iconv refused, in its own place.
            if (input_.converted()) out->bytes[0] = input_.take_refused();
        } else {
            out->kind = Char::Kind::character;
            if (taken > 1) length = taken;  // 0 is the NUL byte
            if (widths_ != nullptr) out->info = widths_->info(out->wc);
        }
        ++column_;
    }
    out->length = static_cast<uint8_t>(length);
    begin_ += length;
    return true;
}

size_t TextReader::stretch_end(bool whole_lines) {
    if (end_ - begin_ < charmap::kLongestSequence && !fill()) return begin_;
    if (begin_ < slow_until_) return begin_;
    const char *const bytes = buffer_.data();
    size_t end = std::min(end_, begin_ + kRunBytes);
    // A character the block's end may cut is left to the next block; past
    // the input's end, a cut one is invalid and the decoder says so.
    if (end == end_ && !at_end_) --end;
    for (int back = 1; back < static_cast<int>(charmap::kLongestSequence) && end > begin_ &&
                       is_continuation(bytes[end]);
         ++back)
        --end;
    auto before = [&](char byte) {
        const void *found = memchr(bytes + begin_, byte, end - begin_);
        if (found != nullptr) end = static_cast<size_t>(static_cast<const char *>(found) - bytes);
    };
    if (whole_lines) {
        before('\n');  // first: lines are short, and each search is cut to the one before
        // A CR before the newline belongs to the line end.
        if (end < end_ && bytes[end] == '\n' && end > begin_ && bytes[end - 1] == '\r') --end;
        before('\t');
    }
    before('\0');  // the decoder's terminator
    return end;
}

size_t TextReader::decode_stretch(size_t end, bool to_wide) {
    char *const stretch = buffer_.data() + begin_;
    const char kept = buffer_[end];
    buffer_[end] = '\0';
    const size_t chars = to_wide ? module_.mbstowcs(wide_.data(), stretch, wide_.size())
                                 : module_.mbstowcs(nullptr, stretch, 0);
    buffer_[end] = kept;
    if (chars == charmap::kInvalid) slow_until_ = end;
    return chars;
}

bool TextReader::run_ahead(Run *out) {
    if (kept_chars_ == 0 && !decode_ahead()) return false;
    if (served_ < no_run_before_) return false;
    const char *const bytes = buffer_.data();
    const bool stretch_ends_line = bytes[kept_end_] == '\n' ||
                                   (bytes[kept_end_] == '\r' && kept_end_ + 1 < end_ &&
                                    bytes[kept_end_ + 1] == '\n') ||
                                   (kept_end_ == end_ && at_end_);
    const wchar_t *const wide = wide_.data() + served_;
    const size_t left = kept_chars_ - served_;
    long long width = 0;
    size_t chars = widths_ != nullptr ? widths_->run_prefix(wide, left, &width) : left;
    const size_t cut = served_ + chars;
    // Cut short by a character no run may hold, or by the stretch's end
    // inside a line: the run ends where the cluster that holds its last
    // character begins (which the characters before cannot join), so that
    // next() gathers that cluster with what may join it.
    if (widths_ != nullptr && (chars < left || !stretch_ends_line)) {
        const bool grapheme_rules = widths_->from_unicode_data();
        size_t start = chars > 0 ? chars - 1 : 0;
        while (start > 0 && joins_cluster(wide[start - 1], wide[start],
                                          widths_->info(wide[start]), grapheme_rules))
            --start;
        for (size_t k = start; k < chars; ++k) width -= widths_->width(wide[k]);
        chars = start;
        if (chars == 0) {
            no_run_before_ = cut + 1;
            return false;
        }
    }
    size_t end = kept_end_;
    if (chars < left)
        for (size_t k = 0, at = begin_;; ++at)
            if (!is_continuation(bytes[at]) && k++ == chars) {
                end = at;
                break;
            }
    *out = {{bytes + begin_, end - begin_}, chars, width, line_, column_, wide,
            chars == left && stretch_ends_line};
    offered_ = true;
    run_chars_ = chars;
    run_end_ = end;
    cut_at_ = cut;
    return true;
}

void TextReader::take_run() {
    column_ += run_chars_;
    begin_ = run_end_;
    served_ += run_chars_;
    offered_ = false;
    if (served_ == kept_chars_) kept_chars_ = 0;
}

bool TextReader::skip_valid(bool interchange_only) {
    const size_t end = stretch_end(false);
    if (end == begin_) return false;
    const size_t chars = decode_stretch(end, interchange_only);
    if (chars == charmap::kInvalid) return false;
    if (interchange_only && !is_interchange(module_, wide_.data(), chars, end - begin_)) {
        slow_until_ = end;
        return false;
    }
    const char *const last = buffer_.data() + end;
    const char *after = buffer_.data() + begin_;  // the last line's first byte
    size_t lines = 0;
    for (const void *nl; (nl = memchr(after, '\n', static_cast<size_t>(last - after))) != nullptr;
         ++lines)
        after = static_cast<const char *>(nl) + 1;
    if (lines == 0) {
        column_ += chars;
    } else {
        line_ += lines;
        column_ = 1 + character_starts(after, last);
    }
    begin_ = end;
    return true;
}

}  // namespace thcharmap
