// decode: one line per character, read from a stdio stream over the input by
// the module's stream decoder. The stream is a cookie stream of the tool's
// own, so that it can tell the offset of every byte it hands out, on pipes as
// well as files, and keeps the bytes read lately: each line shows exactly the
// bytes the decoder took, overlong forms included. Input in an older Thai
// encoding is told apart by its first block, as the other commands do; read
// from one (--from), each line shows the input's own offset and bytes.

#include "tool/input.h"
#include "tool/output.h"
#include "tool/report.h"
#include "tool/text.h"
#include "tool/tool.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace thcharmap {
namespace {

// The stream's buffer; the kept bytes reach well behind anything it holds.
constexpr size_t kStreamBuffer = 4096;
constexpr size_t kRecentBytes = 4 * kStreamBuffer;

class DecoderStream {
public:
    DecoderStream(charmap::Module &module, Input &input)
        : module_(module), input_(input), recent_(kRecentBytes), buffer_(kStreamBuffer) {
        const cookie_io_functions_t functions = {&DecoderStream::read, nullptr,
                                                 &DecoderStream::tell, nullptr};
        stream_ = fopencookie(this, "r", functions);
        if (stream_ == nullptr) throw Failure{input.name() + ": " + strerror(errno)};
        setvbuf(stream_, buffer_.data(), _IOFBF, buffer_.size());
    }
    ~DecoderStream() { fclose(stream_); }
    DecoderStream(const DecoderStream &) = delete;
    DecoderStream &operator=(const DecoderStream &) = delete;

    FILE *stream() { return stream_; }

    // Offset of the next byte the stream hands out, push-back included.
    uint64_t offset() {
        const off64_t at = ftello64(stream_);
        if (at < 0) throw Failure{input_.name() + ": cannot tell the offset: " + strerror(errno)};
        return static_cast<uint64_t>(at);
    }

    // The input's bytes at [from, to), which the stream read lately.
    std::string bytes(uint64_t from, uint64_t to) const {
        std::string out;
        for (uint64_t at = from; at < to; ++at) out += static_cast<char>(recent_[at % kRecentBytes]);
        return out;
    }

    void check_read_error() const {
        if (ferror(stream_)) input_.fail_read();
    }

    // "TIS-620" or "WINDOWS-874" when the first block read looks like text
    // in that encoding and not UTF-8.
    const char *legacy_encoding() const { return legacy_encoding_; }

private:
    static ssize_t read(void *cookie, char *buffer, size_t size) {
        DecoderStream *self = static_cast<DecoderStream *>(cookie);
        const ssize_t got = self->input_.read(buffer, size);
        if (self->delivered_ == 0 && got > 0 && !self->input_.converted())
            self->legacy_encoding_ =
                guess_legacy_encoding(self->module_, {buffer, static_cast<size_t>(got)});
        for (ssize_t i = 0; i < got; ++i)
            self->recent_[(self->delivered_ + static_cast<uint64_t>(i)) % kRecentBytes] =
                static_cast<unsigned char>(buffer[i]);
        if (got > 0) self->delivered_ += static_cast<uint64_t>(got);
        return got;
    }

    // Only tells the count of bytes handed out, which is all ftell needs.
    static int tell(void *cookie, off64_t *offset, int whence) {
        if (whence != SEEK_CUR || *offset != 0) {
            errno = ESPIPE;
            return -1;
        }
        *offset = static_cast<off64_t>(static_cast<DecoderStream *>(cookie)->delivered_);
        return 0;
    }

    charmap::Module &module_;
    Input &input_;
    const char *legacy_encoding_ = nullptr;
    FILE *stream_ = nullptr;
    uint64_t delivered_ = 0;             // bytes handed to the stream so far
    std::vector<unsigned char> recent_;  // the last bytes delivered, by offset
    std::vector<char> buffer_;           // the stream's buffer
};

// offset, bytes, value, width, and the character itself when it can be shown.
std::string character_line(charmap::Module &module, uint64_t offset, const std::string &bytes,
                           wchar_t wc) {
    const int width = module.wcwidth(wc);
    char line[96];
    snprintf(line, sizeof line, "%-7llu %-11s %-8s %s", static_cast<unsigned long long>(offset),
             hex_bytes(bytes).c_str(), code_point(wc).c_str(),
             width < 0 ? "none" : std::to_string(width).c_str());
    std::string out = line;
    // The character in its shortest form: never a control, a NUL or a value
    // a terminal cannot take.
    if (width >= 0 && wc != 0 && wc <= 0x10FFFF) out += "  " + encoded(module, wc);
    return out + "\n";
}

std::string invalid_line(uint64_t offset, const std::string &bytes) {
    char line[64];
    snprintf(line, sizeof line, "%-7llu %-11s ", static_cast<unsigned long long>(offset),
             hex_bytes(bytes).c_str());
    return std::string(line) + "invalid byte sequence\n";
}

// Decodes one input to the end; answers whether it held an invalid sequence.
bool decode_input(charmap::Module &module, Input &input) {
    if (input.converted()) input.keep_source();
    DecoderStream decoder(module, input);
    FILE *stream = decoder.stream();
    bool found_invalid = false;
    for (;;) {
        // The lock is held across the decoder's unlocked reads and the skip.
        flockfile(stream);
        const uint64_t start = decoder.offset();
        errno = 0;
        const charmap::wint wc = module.fgetwc_locked(stream);
        const bool invalid = wc == charmap::kWeof && errno == EILSEQ && !ferror(stream);
        // An invalid lead byte is pushed back and stays unread: skip it here,
        // and decoding goes on after it.
        if (invalid && decoder.offset() == start) getc_unlocked(stream);
        const uint64_t end = decoder.offset();
        funlockfile(stream);
        if (wc == charmap::kWeof && !invalid) break;
        // A converted input shows its own offsets and bytes: those a
        // character was made of, the byte iconv refused.
        uint64_t offset = start;
        std::string bytes;
        if (!input.converted()) {
            bytes = decoder.bytes(start, end);
        } else {
            offset = input.source_offset(start);
            bytes = invalid ? std::string(1, input.take_refused())
                            : input.source_bytes(offset, input.source_offset(end));
        }
        if (invalid) {
            if (!found_invalid && decoder.legacy_encoding() != nullptr)
                hint_legacy_encoding(input.name(), decoder.legacy_encoding());
            found_invalid = true;
            write_out(invalid_line(offset, bytes));
        } else {
            write_out(character_line(module, offset, bytes, static_cast<wchar_t>(wc)));
        }
    }
    decoder.check_read_error();
    return found_invalid;
}

}  // namespace

int run_decode(ToolFiles &tool, const Operands &files, const Options &options) {
    charmap::Module &module = tool.module();
    return for_each_input(files, options, [&](Input &input) {
        // Offsets start again in each input, so several are told apart.
        if (files.size() > 1) write_out(input.name() + ":\n");
        return decode_input(module, input) ? kExitFound : kExitOk;
    });
}

}  // namespace thcharmap
