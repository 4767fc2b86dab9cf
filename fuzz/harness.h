// What every fuzz check shares besides the comparison with the model
// (tests/support/compare.h): a reader that turns fuzz bytes into call arguments and
// into long texts built as runs, and the checks of each family.
#ifndef CHARMAP_FUZZ_HARNESS_H
#define CHARMAP_FUZZ_HARNESS_H

#include "tests/support/compare.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

namespace charmap::fuzz {

using compare::compare_call;
using compare::Exact;
using compare::expect_same;
using compare::expect_same_array;
using compare::place_as_read;
using compare::Target;
using compare::Twin;

// Call arguments drawn from the fuzz bytes; zeros once they run out.
class Input {
public:
    Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    bool empty() const { return position_ >= size_; }
    size_t remaining() const { return size_ - position_; }

    uint8_t byte() { return empty() ? 0 : data_[position_++]; }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
        return v;
    }
    // A number in 0..limit.
    size_t upto(size_t limit) { return limit == 0 ? 0 : u32() % (limit + 1); }
    bool coin() { return (byte() & 1) != 0; }

    // Up to `limit` raw bytes.
    size_t bytes(unsigned char *out, size_t limit) {
        size_t n = upto(limit);
        if (n > remaining()) n = remaining();
        memcpy(out, data_ + position_, n);
        position_ += n;
        return n;
    }

    // A wide value, drawn so that every sequence length, every width rule
    // and every boundary between them come up often.
    wchar_t wide() {
        static constexpr int32_t kBoundaries[] = {
            0,          1,          0x7F,       0x80,       0x7FF,      0x800,
            0xE01,      0xD800,     0xFFFF,     0x10000,    0x10FFFF,   0x110000,
            0x1FFFFF,   0x200000,   0x3FFFFFF,  0x4000000,  0xDFFFFF,   0xE00000,
            0xFFFFFF,   0x1000000,  0x5FFFFFFF, 0x60000000, 0x7FFFFFFF, -1,
            -4,         INT32_MIN,
        };
        const uint8_t kind = byte();
        const uint32_t raw = u32();
        switch (kind % 8) {
        case 0: return static_cast<wchar_t>(raw & 0x7F);
        case 1: return static_cast<wchar_t>(raw & 0x7FF);
        case 2: return static_cast<wchar_t>(raw & 0xFFFF);
        case 3: return static_cast<wchar_t>(raw & 0x1FFFFF);
        case 4: return static_cast<wchar_t>(raw & 0x3FFFFFF);
        case 5: return static_cast<wchar_t>(raw & 0x7FFFFFFF);
        case 6: return static_cast<wchar_t>(raw | 0x80000000u);
        default: {
            const size_t count = sizeof kBoundaries / sizeof kBoundaries[0];
            // A boundary, or one off it.
            const int32_t base = kBoundaries[raw % count];
            const int delta = static_cast<int>((raw >> 8) % 3) - 1;
            if ((delta < 0 && base == INT32_MIN) || (delta > 0 && base == 0x7FFFFFFF))
                return base;
            return base + delta;
        }
        }
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t position_ = 0;
};

// The longest text a check builds: beyond every block, run and look-ahead
// of the module's fast paths.
constexpr size_t kMaxText = 4096;

// One run of a text: its kind and length, and either a seed from which a
// small generator draws its values, so that long texts come from short
// inputs, or, for a literal run, its elements themselves.
struct Run {
    uint8_t kind;
    size_t length;
    uint32_t state = 1;

    Run(Input &in, bool literal_kind(uint8_t)) : kind(in.byte()) {
        // Mostly short, now and then as long as a page.
        const size_t scale = (kind & 0xC0) == 0xC0 ? 16 : 1;
        length = 1 + in.byte() * scale;
        if (!literal_kind(kind)) state = in.u32() | 1;
    }
    uint32_t next() {  // xorshift32
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

// The kinds of the runs of a byte text, by kind % 16.
enum TextRun : uint8_t {
    kAsciiText = 0,    // 0..3: printable ASCII
    kAnyAscii = 4,     // control characters and NULs too
    kThai = 5,         // 5..6: Thai, a space now and then
    kThaiSentence = 7, // 7..8: Thai words parted by a few spaces, digits, punctuation
    kCjk = 9,
    kTwoBytes = 10,
    kThreeBytes = 11,  // surrogates among them
    kFourBytes = 12,
    kFiveOrSix = 13,
    kOdd = 14,         // an overlong form, or a sequence cut or broken
    kLiteral = 15,     // the run's bytes follow in the input
};

// A text of up to `limit` bytes in up to 32 runs: ASCII runs of any length,
// Thai words, CJK, characters of every length up to six bytes, overlong
// forms, bad and cut sequences, NULs, literal bytes. Characters are encoded
// by the model.
inline std::vector<unsigned char> draw_text(Input &in, size_t limit) {
    std::vector<unsigned char> text;
    auto put = [&text](uint32_t value) {
        char bytes[kLongestSequence];
        const int length = model::wctomb(bytes, static_cast<wchar_t>(value));
        text.insert(text.end(), bytes, bytes + length);
    };
    auto literal = [](uint8_t kind) { return kind % 16 == kLiteral; };
    for (size_t runs = 1 + in.byte() % 32; runs != 0 && text.size() < limit; --runs) {
        Run run(in, literal);
        for (size_t i = 0; i < run.length && text.size() < limit; ++i) {
            const uint32_t r = literal(run.kind) ? 0 : run.next();
            const uint8_t kind = run.kind % 16;
            if (kind < kAnyAscii) put(0x20 + r % 0x5F);
            else if (kind == kAnyAscii) put(r % 0x80);
            else if (kind < kThaiSentence) put(r % 16 == 0 ? 0x20 : 0xE01 + r % 0x5B);
            else if (kind < kCjk) put(r >> 28 < 5 ? 0x20 + (r >> 8) % 0x20 : 0xE01 + r % 0x5B);
            else if (kind == kCjk) put(0x4E00 + r % 0x5200);
            else if (kind == kTwoBytes) put(0x80 + r % 0x780);
            else if (kind == kThreeBytes) put(0x800 + r % 0xF800);
            else if (kind == kFourBytes) put(0x10000 + r % 0x1F0000);
            else if (kind == kFiveOrSix) put(r % 2 ? 0x200000 + r % 0x3E00000 : 0x4000000 + (r & 0x3FFFFFF));
            else if (kind == kOdd) {
                static constexpr unsigned char kOddForms[][3] = {
                    {0xC0, 0x80, 0}, {0xC1, 0xBF, 0}, {0xE0, 0x80, 0x80}, {0xE0, 0xB8, 0x41},
                    {0x80, 0, 0},    {0xFE, 0, 0},    {0xFF, 0, 0},       {0xE0, 0xB8, 0},
                    {0xF0, 0x9F, 0}, {0xC3, 0, 0},    {0xBF, 0xBF, 0},    {0xFD, 0xBF, 0xBF},
                };
                for (const unsigned char b : kOddForms[r % (sizeof kOddForms / sizeof kOddForms[0])])
                    if (b != 0) text.push_back(b);
                i = run.length;  // one at a time
            } else {
                text.push_back(in.byte());
            }
        }
    }
    if (text.size() > limit) text.resize(limit);
    return text;
}

// The kinds of the runs of a wide text, by kind % 12.
enum WideRun : uint8_t {
    kAsciiValues = 0,  // 0..2
    kThaiValues = 3,   // 3..4: a space now and then
    kThaiSentenceValues = 5,  // Thai words parted by a few spaces, digits, punctuation
    kCjkValues = 6,
    kTwoByteValues = 7,
    kFourByteValues = 8,
    kAnyValues = 9,       // 0..0x7FFFFFFF
    kSometimesNegative = 10,
    kLiteralValues = 11,  // each value follows in the input, as Input::wide draws it
};

// A wide text of up to `limit` values in up to 32 runs: ASCII values, Thai,
// CJK, values of every sequence length, now and then a negative value or a
// 0, and literal values.
inline std::vector<wchar_t> draw_wide_text(Input &in, size_t limit) {
    std::vector<wchar_t> text;
    auto literal = [](uint8_t kind) { return kind % 12 == kLiteralValues; };
    for (size_t runs = 1 + in.byte() % 32; runs != 0 && text.size() < limit; --runs) {
        Run run(in, literal);
        for (size_t i = 0; i < run.length && text.size() < limit; ++i) {
            const uint8_t kind = run.kind % 12;
            if (kind == kLiteralValues) {
                text.push_back(in.wide());
                continue;
            }
            const uint32_t r = run.next();
            uint32_t v;
            if (kind < kThaiValues) v = 0x20 + r % 0x5F;
            else if (kind < kThaiSentenceValues) v = r % 16 == 0 ? 0x20 : 0xE01 + r % 0x5B;
            else if (kind < kCjkValues) v = r >> 28 < 5 ? 0x20 + (r >> 8) % 0x20 : 0xE01 + r % 0x5B;
            else if (kind == kCjkValues) v = 0x4E00 + r % 0x5200;
            else if (kind == kTwoByteValues) v = 0x80 + r % 0x780;
            else if (kind == kFourByteValues) v = 0x10000 + r % 0x1F0000;
            else if (kind == kAnyValues) v = r & 0x7FFFFFFF;
            else v = r % 8 == 0 ? r | 0x80000000u : r % 8 == 1 ? 0 : r & 0x3FFFFFF;
            text.push_back(static_cast<wchar_t>(v));
        }
    }
    return text;
}

// Where a check places its source: how many bytes of junk follow what the
// model read, before the unreadable page (less than a block, so that the
// block after the source's last one is that page), and what the junk is.
struct Placement {
    size_t gap;
    unsigned char junk;
};

inline Placement draw_placement(Input &in) {
    const uint8_t b = in.byte();
    return {static_cast<size_t>(b % 16), static_cast<unsigned char>(in.byte())};
}

// A byte string ending at its first NUL, in an allocation that ends there.
inline Exact<char> terminated(const unsigned char *bytes, size_t count) {
    size_t length = 0;
    while (length < count && bytes[length] != 0) ++length;
    Exact<char> s(length + 1);
    if (length != 0) memcpy(s.get(), bytes, length);
    s[length] = 0;
    return s;
}

// The checks, one per family of operations; each aborts on a divergence.
void check_memory_decoders(const Target &target, const uint8_t *data, size_t size);
void check_encoders(const Target &target, const uint8_t *data, size_t size);
void check_restartable_characters(const Target &target, const uint8_t *data, size_t size);
void check_string_converters(const Target &target, const uint8_t *data, size_t size);
void check_stream_decoders(const Target &target, const uint8_t *data, size_t size);
void check_width(const Target &target, const uint8_t *data, size_t size);

}  // namespace charmap::fuzz

#endif
