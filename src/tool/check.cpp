// check: the input read in blocks of a fixed size and decoded by the module's
// restartable decoder, whose state carries a character cut by a block
// boundary into the next block. Memory stays that of one block.

#include "tool/input.h"
#include "tool/text.h"
#include "tool/tool.h"

#include <algorithm>
#include <cstdio>

namespace thcharmap {
namespace {

// Checks one input; answers whether it held an invalid sequence.
bool check_input(charmap::Module &module, Input &input, std::vector<char> &block) {
    charmap::mbstate state{};
    std::string pending;  // the bytes the state holds, for the report
    size_t line = 1;
    size_t column = 1;    // in characters, an invalid sequence counting as one
    bool found_invalid = false;
    const auto report = [&](std::string_view sequence) {
        fprintf(stderr, "%s:%zu:%zu: invalid byte sequence %s\n", input.name().c_str(), line,
                column, hex_bytes(sequence).c_str());
        found_invalid = true;
        ++column;
    };
    for (;;) {
        const size_t got = fread(block.data(), 1, block.size(), input.stream());
        if (got == 0) break;
        for (size_t at = 0; at < got;) {
            const char *const bytes = block.data() + at;
            const size_t left = got - at;
            wchar_t wc = 0;
            const size_t taken = module.mbrtowc(&wc, bytes, left, &state);
            if (taken == charmap::kIncomplete) {
                pending.append(bytes, left);
                break;
            }
            if (taken == charmap::kInvalid) {
                // The sequence may have begun in an earlier block.
                std::string window = pending;
                window.append(bytes, std::min(left, charmap::kLongestSequence));
                const size_t length = invalid_sequence_length(module, window);
                report(std::string_view(window).substr(0, length));
                at += length - pending.size();
                pending.clear();
                continue;
            }
            pending.clear();
            at += taken == 0 ? 1 : taken;  // 0 is the NUL byte
            if (wc == L'\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
    }
    input.check_read_error();
    // At the end of the input the decoder, told there is no more, refuses a
    // character still pending.
    if (!pending.empty() && module.mbrtowc(nullptr, nullptr, 0, &state) == charmap::kInvalid)
        report(pending);
    return found_invalid;
}

}  // namespace

int run_check(charmap::Module &module, const Operands &files, size_t block_size) {
    std::vector<char> block(block_size);
    bool found_invalid = false;
    for (const std::string &operand : inputs_or_stdin(files)) {
        auto input = Input::open(operand);
        if (check_input(module, *input, block)) found_invalid = true;
    }
    return found_invalid ? kExitFound : kExitOk;
}

}  // namespace thcharmap
