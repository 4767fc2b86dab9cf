// An input of a command: a named file, or the standard input for "-". It is
// read through a stdio stream of the tool's own over the file descriptor, so
// that the stream can tell the offset of every byte it hands out, on pipes as
// well as files, and keeps the bytes read lately for the decoder's report.
#ifndef CHARMAP_TOOL_INPUT_H
#define CHARMAP_TOOL_INPUT_H

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace thcharmap {

class Input {
public:
    // Opens `operand` ("-" is the standard input); throws Failure naming the
    // file and the reason.
    static std::unique_ptr<Input> open(const std::string &operand);
    ~Input();
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;

    // The input as messages name it.
    const std::string &name() const { return name_; }
    FILE *stream() { return stream_; }

    // Offset of the next byte the stream hands out, push-back included.
    uint64_t offset();
    // The input's bytes at [from, to), which the stream read lately.
    std::string bytes(uint64_t from, uint64_t to) const;
    // Throws Failure naming the input when the stream met a read error.
    void check_read_error() const;

private:
    Input() = default;
    static ssize_t read_into(void *cookie, char *buffer, size_t size);
    static int tell(void *cookie, off64_t *offset, int whence);

    std::string name_;
    int fd_ = -1;
    bool owns_fd_ = false;
    FILE *stream_ = nullptr;
    int read_errno_ = 0;
    uint64_t delivered_ = 0;          // bytes handed to the stream so far
    std::vector<unsigned char> recent_;  // the last bytes delivered, by offset
    std::vector<char> buffer_;           // the stream's buffer
};

// The inputs a command reads: the files named, or the standard input.
std::vector<std::string> inputs_or_stdin(const std::vector<std::string> &files);

}  // namespace thcharmap

#endif
