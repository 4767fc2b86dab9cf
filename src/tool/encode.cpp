// encode: the bytes of each value by the module's restartable encoder, in
// hex or raw. Every value is read before the module is loaded, so a bad one
// leaves no partial output.

#include "tool/output.h"
#include "tool/text.h"
#include "tool/tool.h"

#include <algorithm>
#include <cstdint>

namespace thcharmap {
namespace {

// The largest value that fits a 32-bit signed wchar_t, so the cast that ends parse_value cannot
// turn a value it let through into a negative one.
constexpr uint32_t kLargestValue = 0x7FFFFFFF;

// The value of `c` as a digit, or -1 when `base` has no such digit. Starting at 16 makes any other
// character fail in both bases, and the one comparison at the end refuses 'A' (10) in a decimal
// number.
int digit_value(char c, unsigned base) {
    unsigned value = 16;
    if (c >= '0' && c <= '9') value = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') value = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') value = static_cast<unsigned>(c - 'A' + 10);
    return value < base ? static_cast<int>(value) : -1;
}

// U+XXXX or 0xXXXX in hex, otherwise decimal; 0 to 0x7FFFFFFF.
wchar_t parse_value(const std::string &text) {
    std::string_view digits = text;
    unsigned base = 10;
    if (digits.starts_with("U+") || digits.starts_with("u+") || digits.starts_with("0x") ||
        digits.starts_with("0X")) {
        digits.remove_prefix(2);
        base = 16;
    }
    // Made from the whole argument, prefix included, and shared by the two throws below.
    const Failure bad{"encode: '" + text +
                      "' is not a value: give U+XXXX, 0xXXXX or a decimal number, "
                      "0 to 0x7FFFFFFF"};
    // A prefix with nothing after it, as in "U+", ends here as an empty argument does; the loop
    // would answer 0 for either.
    if (digits.empty()) throw bad;
    uint64_t value = 0;
    for (const char c : digits) {
        const int digit = digit_value(c, base);
        if (digit < 0) throw bad;
        value = value * base + static_cast<unsigned>(digit);
        // Tested after each digit, so `value` is at most 0x7FFFFFFF before it is multiplied and 64
        // bits cannot overflow, however long the argument.
        if (value > kLargestValue)
            throw Failure{"encode: " + text + " is out of range: the largest value is 0x7FFFFFFF"};
    }
    return static_cast<wchar_t>(value);
}

// The values, every bad one named, one message each.
std::vector<wchar_t> parse_values(const Operands &values) {
    if (values.empty()) throw Failure{"encode: no VALUE given"};
    std::vector<wchar_t> parsed;
    // Every bad value is named, one message each.
    std::string bad;
    for (const std::string &text : values) {
        try {
            parsed.push_back(parse_value(text));
        } catch (const Failure &failure) {
            bad += (bad.empty() ? "" : "\nthcharmap: ") + failure.message;
        }
    }
    if (!bad.empty()) throw Failure{bad};
    return parsed;
}

}  // namespace

int run_encode(ToolFiles &tool, const Operands &operands, const Options &options) {
    // Read before the module is loaded: a bad value is told first.
    const std::vector<wchar_t> values = parse_values(operands);
    charmap::Module &module = tool.module();
    for (const wchar_t wc : values) {
        char bytes[charmap::kLongestSequence];
        charmap::mbstate state{};
        const size_t length = module.wcrtomb(bytes, wc, &state);
        if (length == charmap::kInvalid)
            throw Failure{"encode: the module cannot encode " + code_point(wc)};
        const std::string_view encoded(bytes, length);
        if (options.raw) {
            write_out(encoded);
        } else {
            std::string label = code_point(wc);
            label.resize(std::max<size_t>(label.size(), 10), ' ');
            write_out(label + " " + hex_bytes(encoded) + "\n");
        }
    }
    return kExitOk;
}

}  // namespace thcharmap
