// Reports' spelling of bytes and values, and lines decoded cell by cell.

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

std::vector<Cell> decode_line(charmap::Module &module, std::string_view line) {
    std::vector<Cell> cells;
    charmap::mbstate state{};
    size_t at = 0;
    while (at < line.size()) {
        wchar_t wc = 0;
        const std::string_view rest = line.substr(at);
        const size_t taken = module.mbrtowc(&wc, rest.data(), rest.size(), &state);
        if (taken == charmap::kInvalid || taken == charmap::kIncomplete) {
            // Refused, or cut short by the end of the line.
            state = charmap::mbstate{};
            const size_t length = invalid_sequence_length(module, rest);
            cells.push_back({at, length, false, 0, -1});
            at += length;
            continue;
        }
        const size_t length = taken == 0 ? 1 : taken;  // 0 is the NUL byte
        cells.push_back({at, length, true, wc, module.wcwidth(wc)});
        at += length;
    }
    return cells;
}

bool read_line(FILE *stream, std::string *line, bool *ended) {
    line->clear();
    for (;;) {
        const int c = getc(stream);
        if (c == EOF) {
            *ended = false;
            return !line->empty();
        }
        if (c == '\n') {
            *ended = true;
            return true;
        }
        *line += static_cast<char>(c);
    }
}

}  // namespace thcharmap
