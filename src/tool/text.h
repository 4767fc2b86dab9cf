// Text helpers the commands share: how bytes and values are written in
// reports, how far an invalid sequence reaches, what interchange UTF-8
// refuses of the module's forms, and which older Thai encoding a file that
// is not UTF-8 may be in.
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
// The bytes the module's encoder gives `wc`, its shortest form; empty when
// it cannot encode it.
std::string encoded(charmap::Module &module, wchar_t wc);

// The length of the invalid sequence at the start of `bytes`, which the
// module's decoder has refused: its lead byte and the continuation bytes that
// the decoder accepted after it, or all of `bytes` when they end first. The
// byte that ended the sequence is not part of it and is decoded afresh, as
// the stream decoder leaves it on the stream.
size_t invalid_sequence_length(charmap::Module &module, std::string_view bytes);

// Why interchange UTF-8 refuses `bytes`, which the module decodes to `wc`:
// "overlong form of U+0000", "surrogate U+D800", ...; empty when it does not.
std::string interchange_refusal(charmap::Module &module, std::string_view bytes, wchar_t wc);
// Whether the `chars` values of `wide`, decoded from `bytes` bytes, hold
// nothing interchange UTF-8 refuses: no surrogate, no value above U+10FFFF,
// and every one in its shortest form.
bool is_interchange(charmap::Module &module, const wchar_t *wide, size_t chars, size_t bytes);

// "TIS-620" or "WINDOWS-874" when `block`, the first bytes of an input, is
// not what the module decodes but holds only what that encoding defines
// (Thai letters above 0x80); null otherwise.
const char *guess_legacy_encoding(charmap::Module &module, std::string_view block);

}  // namespace thcharmap

#endif
