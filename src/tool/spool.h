// The bytes of one output line on their way out, when something must be
// known before they can be written (a line's width goes in front of it, the
// padding of a right-aligned line, the ending of a wrapped one). They stay in
// memory up to a bound and go on in an unlinked temporary file past it, so
// that a line of any length takes bounded memory.
#ifndef CHARMAP_TOOL_SPOOL_H
#define CHARMAP_TOOL_SPOOL_H

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace thcharmap {

class Spool {
public:
    Spool() = default;
    ~Spool();
    Spool(const Spool &) = delete;
    Spool &operator=(const Spool &) = delete;

    void append(std::string_view bytes);
    // Hands every byte to `sink`, in order, in pieces.
    void drain(const std::function<void(std::string_view)> &sink) const;
    // Empties it; the temporary file is kept for the next line.
    void clear();
    bool empty() const { return memory_.empty() && spilled_ == 0; }

private:
    void spill();

    std::string memory_;  // the bytes after those in the file
    int fd_ = -1;         // the temporary file, once needed
    size_t spilled_ = 0;  // bytes in the file
};

}  // namespace thcharmap

#endif
