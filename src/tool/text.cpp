// Reports' spelling of bytes and values, the reach of invalid sequences, the
// forms interchange UTF-8 refuses, and the older Thai encodings.

#include "tool/text.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace thcharmap {
namespace {

constexpr wchar_t kLargestUnicode = 0x10FFFF;
constexpr size_t kLongestInterchange = 4;
// A block in an older Thai encoding is told by at least this many letters.
constexpr size_t kLegacyLetters = 8;

bool is_surrogate(wchar_t wc) { return wc >= 0xD800 && wc <= 0xDFFF; }

}  // namespace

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

std::string encoded(charmap::Module &module, wchar_t wc) {
    char bytes[charmap::kLongestSequence];
    charmap::mbstate state{};
    const size_t length = module.wcrtomb(bytes, wc, &state);
    return length == charmap::kInvalid ? std::string() : std::string(bytes, length);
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

std::string interchange_refusal(charmap::Module &module, std::string_view bytes, wchar_t wc) {
    if (bytes.size() > kLongestInterchange)
        return std::to_string(bytes.size()) + "-byte form of " + code_point(wc);
    if (bytes.size() != encoded(module, wc).size()) return "overlong form of " + code_point(wc);
    if (is_surrogate(wc)) return "surrogate " + code_point(wc);
    if (wc > kLargestUnicode) return code_point(wc) + ", above U+10FFFF";
    return {};
}

bool is_interchange(charmap::Module &module, const wchar_t *wide, size_t chars, size_t bytes) {
    for (size_t k = 0; k < chars; ++k)
        if (is_surrogate(wide[k]) || wide[k] > kLargestUnicode) return false;
    // The shortest forms of the values take as many bytes as were read only
    // when none was overlong. An overlong NUL ends the count early: refused.
    return module.wcstombs(nullptr, wide, 0) == bytes;
}

const char *guess_legacy_encoding(charmap::Module &module, std::string_view block) {
    // TIS-620 defines 0xA1..0xDA and 0xDF..0xFB above ASCII; Windows-874
    // adds the euro sign, the ellipsis, curly quotes, dashes and the no-break
    // space at 0x80, 0x85, 0x91..0x97 and 0xA0.
    size_t high = 0;
    bool windows = false;
    for (const char byte : block) {
        const unsigned b = static_cast<unsigned char>(byte);
        if (b < 0x80) continue;
        ++high;
        if ((b >= 0xA1 && b <= 0xDA) || (b >= 0xDF && b <= 0xFB)) continue;
        if (b == 0x80 || b == 0x85 || (b >= 0x91 && b <= 0x97) || b == 0xA0) {
            windows = true;
            continue;
        }
        return nullptr;
    }
    if (high < kLegacyLetters) return nullptr;
    // What the module decodes of it must be mostly refused: a character cut
    // by the block's end is not counted.
    size_t refused = 0, taken = 0;
    for (size_t at = 0; at < block.size();) {
        if (static_cast<unsigned char>(block[at]) < 0x80) {
            ++at;
            continue;
        }
        charmap::mbstate state{};
        const size_t length = module.mbrtowc(nullptr, block.data() + at, block.size() - at, &state);
        if (length == charmap::kIncomplete) break;
        if (length == charmap::kInvalid) {
            ++refused;
            at += invalid_sequence_length(module, block.substr(at, charmap::kLongestSequence));
        } else {
            ++taken;
            at += length;
        }
    }
    if (refused <= taken) return nullptr;
    return windows ? "WINDOWS-874" : "TIS-620";
}

}  // namespace thcharmap
