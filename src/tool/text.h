// Text helpers the commands share: how bytes and values are written in
// reports, how far an invalid sequence reaches, and a line taken apart into
// its characters with their bytes and widths.
#ifndef CHARMAP_TOOL_TEXT_H
#define CHARMAP_TOOL_TEXT_H

#include "host/loader.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace thcharmap {

// "E0 B8 81"
std::string hex_bytes(std::string_view bytes);
// "U+0E01", with more digits above 0xFFFF: "U+1F600".
std::string code_point(wchar_t wc);

// The length of the invalid sequence at the start of `bytes`, which the
// module's decoder has refused: its lead byte and the continuation bytes that
// the decoder accepted after it, or all of `bytes` when they end first. The
// byte that ended the sequence is not part of it and is decoded afresh, as
// the stream decoder leaves it on the stream.
size_t invalid_sequence_length(charmap::Module &module, std::string_view bytes);

// One character of a line, or one invalid sequence, and where its bytes lie.
struct Cell {
    size_t offset;
    size_t length;
    bool valid;
    wchar_t wc;  // when valid
    int width;   // when valid: the module's wcwidth, -1 for no display width
};

// The characters of `line` (no newline in it), decoded by the module's
// restartable decoder, with their widths by the module's wcwidth.
std::vector<Cell> decode_line(charmap::Module &module, std::string_view line);

// Reads one line of `stream`, without its newline; false at the end. Sets
// *ended when the line had a newline.
bool read_line(FILE *stream, std::string *line, bool *ended);

}  // namespace thcharmap

#endif
