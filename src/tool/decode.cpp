// decode: one line per character, read from the input's stream by the
// module's stream decoder. The stream tells the offsets, so each line shows
// exactly the bytes the decoder took, overlong forms included.

#include "tool/input.h"
#include "tool/output.h"
#include "tool/text.h"
#include "tool/tool.h"

#include <cerrno>
#include <cstdio>

namespace thcharmap {
namespace {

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
    if (width >= 0 && wc != 0 && wc <= 0x10FFFF) {
        char encoded[charmap::kLongestSequence];
        charmap::mbstate state{};
        const size_t length = module.wcrtomb(encoded, wc, &state);
        out += "  ";
        out.append(encoded, length);
    }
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
    FILE *stream = input.stream();
    bool found_invalid = false;
    for (;;) {
        // The lock is held across the decoder's unlocked reads and the skip.
        flockfile(stream);
        const uint64_t start = input.offset();
        errno = 0;
        const charmap::wint wc = module.fgetwc_locked(stream);
        const bool invalid = wc == charmap::kWeof && errno == EILSEQ && !ferror(stream);
        // An invalid lead byte is pushed back and stays unread: skip it here,
        // and decoding goes on after it.
        if (invalid && input.offset() == start) getc_unlocked(stream);
        const uint64_t end = input.offset();
        funlockfile(stream);
        if (wc == charmap::kWeof && !invalid) break;
        const std::string bytes = input.bytes(start, end);
        if (invalid) {
            found_invalid = true;
            write_out(invalid_line(start, bytes));
        } else {
            write_out(character_line(module, start, bytes, static_cast<wchar_t>(wc)));
        }
    }
    input.check_read_error();
    return found_invalid;
}

}  // namespace

int run_decode(charmap::Module &module, const Operands &files) {
    bool found_invalid = false;
    for (const std::string &operand : inputs_or_stdin(files)) {
        auto input = Input::open(operand);
        // Offsets start again in each input, so several are told apart.
        if (files.size() > 1) write_out(input->name() + ":\n");
        if (decode_input(module, *input)) found_invalid = true;
    }
    return found_invalid ? kExitFound : kExitOk;
}

}  // namespace thcharmap
