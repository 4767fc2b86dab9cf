// The string converters and wcswidth on inputs and outputs in heap blocks of
// exactly their size, for valgrind's memcheck to watch (CTest runs this
// program under it, with --error-exitcode): texts of every kind of character,
// of 1 to 400 bytes, starting at every offset of a 64-byte line, NUL-
// terminated or arrays cut after a character with no terminator at all, in
// output mode with room to spare or cut short, and counting. A read or write
// past a block, an uninitialised byte that decides a branch, or an answer
// other than the model's, fails it.

#include "model/model.h"
#include "module.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace charmap::testing {
namespace {

int failures = 0;

void expect(bool holds, const char *what, const std::string &text, size_t offset) {
    if (holds) return;
    if (++failures <= 20)
        fprintf(stderr, "memcheck_strings: %s differs from the model for %s at offset %zu\n", what,
                hex_dump(text).c_str(), offset);
}

// Heap memory of exactly `count` elements at `offset` elements into a block,
// the block ending right after them.
template <typename T>
class Placed {
public:
    Placed(const T *values, size_t count, size_t offset)
        : block_(static_cast<T *>(malloc((offset + count) * sizeof(T)))), data_(block_ + offset) {
        if (count != 0) memcpy(data_, values, count * sizeof(T));
    }
    ~Placed() { free(block_); }
    Placed(const Placed &) = delete;
    Placed &operator=(const Placed &) = delete;
    T *get() { return data_; }

private:
    T *block_;
    T *data_;
};

// Pieces the texts are made of: ASCII words and spaces, Thai, CJK, every
// other sequence length, a run of emoji, and what ends a run early: an
// overlong NUL (a wide 0, which ends a wide string), invalid and cut
// sequences.
const char *const kPieces[] = {
    "a", "Thai ", "  ", "0123456789", "\xe0\xb8\x81", "\xe0\xb8\xb2\xe0\xb8\xa9\xe0\xb8\xb2",
    "\xe0\xb9\x88", "\xe4\xb8\xad\xe6\x96\x87", "\xc3\xa9", "\xf0\x9f\x98\x80",
    "\xf0\x9f\x98\x80\xf0\x9f\x98\x81\xf0\x9f\x98\x82\xf0\x9f\xa4\xa3\xf0\x9f\xa6\x8a", "\xf8\x88\x80\x80\x80",
    "\xfd\xbf\xbf\xbf\xbf\xbf", "\xc0\x80", "\x80", "\xe0\xb8", "\xe0\x41", "\xff",
};

// A text of about `length` bytes, mostly Thai and ASCII, from a seed; with
// `wide`, one whose characters make a wide string.
std::string text_of(size_t length, unsigned seed, bool wide) {
    std::string text;
    const size_t pieces = sizeof kPieces / sizeof *kPieces - (wide ? 5 : 0);
    while (text.size() < length) {
        seed = seed * 1103515245u + 12345u;
        const unsigned draw = seed >> 16 & 0xFF;
        // Thai and spaces most of the time, as in Thai text.
        const size_t piece = draw < 128 ? 4 + (draw & 1) : draw < 170 ? 1 : draw % pieces;
        text += kPieces[piece];
    }
    return text;
}

void check_decoders(const std::string &text, size_t offset) {
    // NUL-terminated, in output mode with room to spare and cut short, and
    // counting.
    Placed<char> source(text.c_str(), text.size() + 1, offset);
    int err = 0;
    const size_t whole = model::mbstowcs(nullptr, text.c_str(), 0, &err);
    for (size_t room : {text.size() + 1, whole == kInvalid ? size_t{1} : whole / 2 + 1}) {
        std::vector<wchar_t> model_out(room, 0);
        Placed<wchar_t> out(model_out.data(), room, 0);
        const size_t expected = model::mbstowcs(model_out.data(), text.c_str(), room, &err);
        expect(module().mbstowcs(out.get(), source.get(), room) == expected, "mbstowcs", text, offset);
        expect(memcmp(out.get(), model_out.data(), room * sizeof(wchar_t)) == 0, "mbstowcs's output",
               text, offset);
        mbstate state{};
        const char *cursor = source.get();
        expect(module().mbsrtowcs(out.get(), &cursor, room, &state) == expected, "mbsrtowcs", text,
               offset);
    }
    expect(module().mbstowcs(nullptr, source.get(), 0) == whole, "mbstowcs counting", text, offset);
    mbstate state{};
    const char *cursor = source.get();
    expect(module().mbsrtowcs(nullptr, &cursor, 0, &state) == whole, "mbsrtowcs counting", text, offset);
}

// The characters of `text`, and how many bytes each ends at.
void decoded(const std::string &text, std::vector<wchar_t> *wide, std::vector<size_t> *ends) {
    mbstate state{};
    for (size_t at = 0; at < text.size();) {
        wchar_t wc;
        const size_t taken = module().mbrtowc(&wc, text.data() + at, text.size() - at, &state);
        if (taken == 0 || taken > kLongestSequence) return;
        at += taken;
        wide->push_back(wc);
        ends->push_back(at);
    }
}

void check_arrays(const std::string &text, size_t offset) {
    std::vector<wchar_t> wide;
    std::vector<size_t> ends;
    decoded(text, &wide, &ends);
    if (wide.empty()) return;
    // Arrays of the first k characters and no terminator, converted k at a
    // time: nothing past the k-th may be read.
    wide.push_back(0);  // the value after the last, which wcstombs's sign test reads
    for (size_t k : {size_t{1}, wide.size() / 2, wide.size() - 1}) {
        if (k == 0) continue;
        const size_t bytes = ends[k - 1];
        Placed<char> source(text.data(), bytes, offset);
        Placed<wchar_t> out(wide.data(), k, 0);
        expect(module().mbstowcs(out.get(), source.get(), k) == k, "mbstowcs of an array", text, offset);
        mbstate state{};
        const char *cursor = source.get();
        expect(module().mbsrtowcs(out.get(), &cursor, k, &state) == k, "mbsrtowcs of an array", text,
               offset);
        // wcstombs tests the sign of the value after the room is used up
        // (its sign test comes first), so its array holds one value more;
        // wcsrtombs reads no value once the room is used up.
        Placed<wchar_t> values(wide.data(), k, offset % 16);
        Placed<wchar_t> with_next(wide.data(), k + 1, offset % 16);
        Placed<char> encoded(text.data(), bytes, 0);
        expect(module().wcstombs(encoded.get(), with_next.get(), bytes) == bytes, "wcstombs of an array",
               text, offset);
        expect(memcmp(encoded.get(), text.data(), bytes) == 0, "wcstombs's output", text, offset);
        const wchar_t *from = values.get();
        expect(module().wcsrtombs(encoded.get(), &from, bytes, &state) == bytes, "wcsrtombs of an array",
               text, offset);
        expect(module().wcswidth(values.get(), k) == model::wcswidth(wide.data(), k, [](wchar_t wc) {
                   return module().wcwidth(wc);
               }),
               "wcswidth of an array", text, offset);
    }
    // Terminated wide strings, encoded with room to spare and counted.
    Placed<wchar_t> values(wide.data(), wide.size(), offset % 16);
    const size_t bytes = ends.back();
    Placed<char> encoded(text.data(), bytes + 1, 0);
    expect(module().wcstombs(encoded.get(), values.get(), bytes + 1) == bytes, "wcstombs", text, offset);
    expect(module().wcstombs(nullptr, values.get(), 0) == bytes, "wcstombs counting", text, offset);
    mbstate state{};
    const wchar_t *from = values.get();
    expect(module().wcsrtombs(nullptr, &from, 0, &state) == bytes, "wcsrtombs counting", text, offset);
    expect(module().wcswidth(values.get(), wide.size()) ==
               model::wcswidth(wide.data(), wide.size(), [](wchar_t wc) { return module().wcwidth(wc); }),
           "wcswidth", text, offset);
    // A value of width -1 amid the string, with more after it in its block,
    // which wcswidth's block through the width table reads one by one.
    std::vector<wchar_t> no_width = wide;
    no_width[no_width.size() / 2] = 0xE3B;
    Placed<wchar_t> ended(no_width.data(), no_width.size(), offset % 16);
    expect(module().wcswidth(ended.get(), no_width.size()) ==
               model::wcswidth(no_width.data(), no_width.size(), [](wchar_t wc) { return module().wcwidth(wc); }),
           "wcswidth to a value of width -1", text, offset);
}

}  // namespace
}  // namespace charmap::testing

int main() {
    using namespace charmap::testing;
    for (size_t length = 1; length <= 400; length += length < 80 ? 1 : 7) {
        for (size_t offset = 0; offset < 64; offset += length < 80 ? 1 : 5) {
            const unsigned seed = static_cast<unsigned>(length * 64 + offset);
            check_decoders(text_of(length, seed, false), offset);
            check_arrays(text_of(length, seed, true), offset);
        }
    }
    if (failures != 0) fprintf(stderr, "memcheck_strings: %d differences from the model\n", failures);
    return failures == 0 ? 0 : 1;
}
