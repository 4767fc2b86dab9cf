// What every fuzz check shares besides the comparison with the model
// (model/compare.h): a reader that turns fuzz bytes into call arguments and
// into long texts built as runs, and the checks of each family.
#ifndef CHARMAP_FUZZ_HARNESS_H
#define CHARMAP_FUZZ_HARNESS_H

#include "model/compare.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

namespace charmap::fuzz {

using compare::compare_call;
using compare::Exact;
using compare::expect_same;
using compare::expect_same_array;
using compare::kCanaryByte;
using compare::kErrnoSentinel;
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

// The values of one run: a few fuzz bytes give its kind, its length and a
// seed, from which a small generator draws the values, so that long texts
// come from short inputs.
struct Run {
    uint8_t kind;
    size_t length;
    uint32_t state;

    explicit Run(Input &in) : kind(in.byte()) {
        // Mostly short, now and then as long as a page.
        const size_t scale = (kind & 0xC0) == 0xC0 ? 16 : 1;
        length = 1 + in.byte() * scale;
        state = in.u32() | 1;
    }
    uint32_t next() {  // xorshift32
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

// A text of up to `limit` bytes, built as runs: ASCII runs of any length,
// Thai words, CJK, characters of every length up to six bytes (overlong
// forms and surrogates among them), and now and then a bad or cut sequence,
// a NUL or raw bytes. Characters are encoded by the model.
inline std::vector<unsigned char> draw_text(Input &in, size_t limit) {
    std::vector<unsigned char> text;
    auto put = [&text](uint32_t value) {
        char bytes[kLongestSequence];
        const int length = model::wctomb(bytes, static_cast<wchar_t>(value));
        text.insert(text.end(), bytes, bytes + length);
    };
    while (text.size() < limit && !in.empty()) {
        Run run(in);
        for (size_t i = 0; i < run.length && text.size() < limit; ++i) {
            const uint32_t r = run.next();
            switch (run.kind % 16) {
            case 0: case 1: case 2: case 3: put(0x20 + r % 0x5F); break;  // ASCII text
            case 4: put(1 + r % 0x7F); break;                              // any ASCII but NUL
            case 5: case 6: case 7: case 8:                                // Thai, a space now and then
                put(r % 16 == 0 ? 0x20 : 0xE01 + r % 0x5B);
                break;
            case 9: put(0x4E00 + r % 0x5200); break;                       // CJK
            case 10: put(0x80 + r % 0x780); break;                         // two bytes
            case 11: put(0x800 + r % 0xF800); break;                       // three, surrogates too
            case 12: put(0x10000 + r % 0x1F0000); break;                   // four
            case 13: put(r % 2 ? 0x200000 + r % 0x3E00000 : 0x4000000 + (r & 0x3FFFFFF)); break;
            case 14: {  // an overlong form, or a sequence cut or broken
                static constexpr unsigned char kOdd[][3] = {
                    {0xC0, 0x80, 0}, {0xC1, 0xBF, 0}, {0xE0, 0x80, 0x80}, {0xE0, 0xB8, 0x41},
                    {0x80, 0, 0},    {0xFE, 0, 0},    {0xFF, 0, 0},       {0xE0, 0xB8, 0},
                    {0xF0, 0x9F, 0}, {0xC3, 0, 0},    {0xBF, 0xBF, 0},    {0xFD, 0xBF, 0xBF},
                };
                for (const unsigned char b : kOdd[r % (sizeof kOdd / sizeof kOdd[0])])
                    if (b != 0) text.push_back(b);
                i = run.length;  // one at a time
                break;
            }
            default:  // a NUL, or a raw byte
                text.push_back(r % 4 == 0 ? 0 : static_cast<unsigned char>(r >> 8));
                break;
            }
        }
    }
    if (text.size() > limit) text.resize(limit);
    return text;
}

// A wide text of up to `limit` values, built as runs of ASCII values, Thai,
// CJK and values of every sequence length, and now and then a negative value
// or a 0.
inline std::vector<wchar_t> draw_wide_text(Input &in, size_t limit) {
    std::vector<wchar_t> text;
    while (text.size() < limit && !in.empty()) {
        Run run(in);
        for (size_t i = 0; i < run.length && text.size() < limit; ++i) {
            const uint32_t r = run.next();
            uint32_t v;
            switch (run.kind % 12) {
            case 0: case 1: case 2: v = 0x20 + r % 0x5F; break;
            case 3: case 4: case 5: v = r % 16 == 0 ? 0x20 : 0xE01 + r % 0x5B; break;
            case 6: v = 0x4E00 + r % 0x5200; break;
            case 7: v = 0x80 + r % 0x780; break;
            case 8: v = 0x10000 + r % 0x1F0000; break;
            case 9: v = r & 0x7FFFFFFF; break;
            case 10: v = r % 8 == 0 ? r | 0x80000000u : r & 0x3FFFFFF; break;  // negative now and then
            default: v = r % 4 == 0 ? 0 : 1 + r % 0x7F; break;
            }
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
