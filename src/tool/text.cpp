// Reports' spelling of bytes and values, and the reach of invalid sequences.

#include "tool/text.h"

#include <cstdio>
#include <cstdlib>

namespace thcharmap {

std::string hex_bytes(std::string_view bytes) {
    std::string out;
    char hex[4];
    for (const char byte : bytes) {
        snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(byte));
        if (!out.empty()) out += ' ';
        out += hex;
    }
    return out;
}

std::string code_point(wchar_t wc) {
    char text[16];
    snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(wc));
    return text;
}

size_t invalid_sequence_length(charmap::Module &module, std::string_view bytes) {
    // Feed the decoder one byte at a time: the byte it refuses ends the
    // sequence, unless it is the lead byte itself.
    charmap::mbstate state{};
    for (size_t k = 0; k < bytes.size(); ++k) {
        const size_t taken = module.mbrtowc(nullptr, bytes.data() + k, 1, &state);
        if (taken == charmap::kInvalid) return k == 0 ? 1 : k;
        if (taken != charmap::kIncomplete) return k + 1;
    }
    return bytes.size();
}

}  // namespace thcharmap
