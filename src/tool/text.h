// Text helpers the commands share: how bytes and values are written in
// reports, and how far an invalid sequence reaches.
#ifndef CHARMAP_TOOL_TEXT_H
#define CHARMAP_TOOL_TEXT_H

#include "host/loader.h"

#include <cstddef>
#include <string>
#include <string_view>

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

}  // namespace thcharmap

#endif
