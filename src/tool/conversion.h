// An input in another encoding (--from), turned into UTF-8 by the C
// library's iconv(3) as it is read, so that the module's rules apply to the
// text it holds.
//
// iconv writes only valid UTF-8, which the module takes whole. A byte it
// refuses (one the encoding does not define, or one of a character cut by
// the end of the input) becomes Input::kRefused, which the module refuses
// alone and which joins nothing before or after it; the byte itself is
// kept, in order, for the reader to report in its place. So every invalid
// sequence the reader meets in a converted input is one refused byte, and
// lines and columns count the input's own lines and characters.
#ifndef CHARMAP_TOOL_CONVERSION_H
#define CHARMAP_TOOL_CONVERSION_H

#include "tool/input.h"

#include <iconv.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace thcharmap {

class Input::Conversion {
public:
    // Throws Failure when iconv does not know `from`.
    explicit Conversion(const std::string &from);
    ~Conversion();
    Conversion(const Conversion &) = delete;
    Conversion &operator=(const Conversion &) = delete;

    // As Input: up to `size` converted bytes of what `input` reads.
    ssize_t read(Input &input, char *buffer, size_t size);
    char take_refused();
    void keep_source();
    uint64_t source_offset(uint64_t offset);
    std::string source_bytes(uint64_t from, uint64_t to) const;

private:
    void read_raw(Input &input);
    void convert(size_t wanted);
    void consume(size_t count, size_t converted_before);
    void refuse();
    void finish();

    iconv_t converter_;
    std::vector<char> raw_;  // the input's own bytes read
    size_t raw_begin_ = 0;   // the first not yet converted
    size_t raw_end_ = 0;
    bool raw_at_end_ = false;
    bool done_ = false;      // all converted, the end of a stateful encoding too
    std::string converted_;  // made, the first not handed out at handed_
    size_t handed_ = 0;
    uint64_t consumed_ = 0;  // the input's own bytes converted
    uint64_t produced_ = 0;  // converted bytes made
    std::deque<char> refused_;
    // With keep_source(): for each character made, its converted offset and
    // the input offset it comes from; the input's bytes lately converted.
    bool by_character_ = false;
    std::deque<std::pair<uint64_t, uint64_t>> marks_;
    uint64_t unattributed_ = 0;  // the first input byte no character comes from
    std::vector<char> recent_;
};

}  // namespace thcharmap

#endif
