// The tool's clusters with terminal widths against ICU's grapheme rules run
// over whole lines: outside Thai they are the same, whatever the blocks cut
// and however long the stretch of characters the rules must look at. The
// texts are the corpus's CJK, emoji and mixed ones (the lines without Thai)
// and lines of emoji sequences, flags, keycaps, Hangul jamo, combining marks,
// spacing marks and format characters, runs of them past the stretch the
// tool gives ICU at once.

#include "module.h"
#include "temp_file.h"

#include "tool/input.h"
#include "tool/layout.h"

#include <unicode/ubrk.h>
#include <unicode/utf16.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace charmap::testing {
namespace {

using thcharmap::Cluster;
using thcharmap::ClusterReader;
using thcharmap::TextReader;
using thcharmap::Widths;

const char *const kSequences[] = {
    "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7",  // family
    "\xf0\x9f\x87\xb9\xf0\x9f\x87\xad",          // a flag
    "\xf0\x9f\x87\xb9",                          // half a flag
    "\xe2\x9d\xa4\xef\xb8\x8f",                  // heart, variation selector 16
    "\xe2\x98\xba\xef\xb8\x8e",                  // smiling face, variation selector 15
    "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd",          // thumbs up, skin tone
    "1\xef\xb8\x8f\xe2\x83\xa3",                 // keycap one
    "\xf0\x9f\x8f\xb3\xef\xb8\x8f\xe2\x80\x8d\xf0\x9f\x8c\x88",  // rainbow flag
    "\xf0\x9f\x8f\xb4\xf3\xa0\x81\xa7\xf3\xa0\x81\xa2\xf3\xa0\x81\xb3\xf3\xa0\x81\xa3"
    "\xf3\xa0\x81\xb4\xf3\xa0\x81\xbf",          // a tag sequence
    "e\xcc\x81", "a\xcc\x88\xcc\xa3",            // combining marks
    "\xe1\x84\x80\xe1\x85\xa1\xe1\x86\xa8",      // Hangul jamo L V T
    "\xed\x95\x9c\xea\xb5\xad\xec\x96\xb4",      // Hangul syllables
    "\xe0\xa4\x95\xe0\xa5\x8d\xe0\xa4\xb7", "\xe0\xa4\x95\xe0\xa4\xbf",  // Devanagari
    "\xd8\x80\xd9\xa1",                          // a prepended mark and a digit
    "\xe2\x80\x8b", "\xe2\x80\x8e", "a\xe2\x80\x8d" "b",  // format characters
    "\xe4\xb8\xad\xe6\x96\x87", "\xe2\x80\x9cquoted\xe2\x80\x9d", " ", "x", "42",
};

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Lines of the sequences in a seeded random order, from short to past the
// stretch the tool gives ICU at once, and lines with a sequence across
// where that stretch is cut.
std::string sequence_lines() {
    std::mt19937 random(20261225);
    std::string text;
    for (int line = 0; line < 300; ++line) {
        const size_t pieces = std::uniform_int_distribution<size_t>(1, line % 10 == 0 ? 400 : 12)(random);
        for (size_t k = 0; k < pieces; ++k)
            text += kSequences[std::uniform_int_distribution<size_t>(0, std::size(kSequences) - 1)(random)];
        text += '\n';
    }
    // A family of three emoji right where a stretch of faces is cut.
    for (size_t faces = 250; faces <= 258; ++faces) {
        for (size_t k = 0; k < faces; ++k) text += "\xf0\x9f\x98\x80";
        text += std::string(kSequences[0]) + "\n";
    }
    return text;
}

// How many characters each cluster of `line` holds, by ICU's rules.
std::vector<size_t> icu_clusters(const std::wstring &line) {
    std::vector<UChar> text;
    std::vector<int32_t> offsets;
    for (const wchar_t wc : line) {
        offsets.push_back(static_cast<int32_t>(text.size()));
        if (wc <= 0xFFFF) {
            text.push_back(static_cast<UChar>(wc));
        } else {
            text.push_back(static_cast<UChar>(U16_LEAD(wc)));
            text.push_back(static_cast<UChar>(U16_TRAIL(wc)));
        }
    }
    offsets.push_back(static_cast<int32_t>(text.size()));
    UErrorCode status = U_ZERO_ERROR;
    UBreakIterator *iterator = ubrk_open(UBRK_CHARACTER, "", text.data(),
                                         static_cast<int32_t>(text.size()), &status);
    EXPECT_TRUE(U_SUCCESS(status));
    std::vector<size_t> sizes;
    size_t k = 0, begun = 0;
    for (int32_t at = ubrk_next(iterator); at != UBRK_DONE; at = ubrk_next(iterator)) {
        while (offsets[k] < at) ++k;
        sizes.push_back(k - begun);
        begun = k;
    }
    ubrk_close(iterator);
    return sizes;
}

bool has_thai(const std::wstring &line) {
    for (const wchar_t wc : line)
        if (thcharmap::in_thai_block(wc)) return true;
    return false;
}

void expect_icu_clusters(const std::string &text, size_t block) {
    const TempFile file(text);
    auto input = thcharmap::Input::open(file.path());
    Widths widths(module(), thcharmap::WidthChoice{});
    TextReader reader(module(), *input, block, &widths);
    ClusterReader clusters(reader, widths);
    std::wstring line;
    std::vector<size_t> sizes;
    size_t compared = 0;
    for (Cluster cluster; clusters.next(&cluster);) {
        if (!cluster.is_line_end()) {
            for (const auto &c : cluster.chars) line += c.wc;
            sizes.push_back(cluster.chars.size());
            continue;
        }
        if (!has_thai(line)) {
            EXPECT_EQ(sizes, icu_clusters(line)) << "line " << cluster.first().line;
            ++compared;
        }
        line.clear();
        sizes.clear();
    }
    EXPECT_GT(compared, size_t{0});
}

TEST(Clusters, AreIcusGraphemesOutsideThai) {
    // Blocks that cut every character, and the tool's own.
    for (const size_t block : {size_t{1}, size_t{7}, size_t{4096}, size_t{64 * 1024}}) {
        SCOPED_TRACE("blocks of " + std::to_string(block));
        expect_icu_clusters(sequence_lines(), block);
    }
    for (const char *name : {"emoji.txt", "cjk.txt", "mixed.txt"}) {
        SCOPED_TRACE(name);
        expect_icu_clusters(read_file(std::string(CHARMAP_CORPUS_DIR) + "/" + name) + "\n",
                            64 * 1024);
    }
}

}  // namespace
}  // namespace charmap::testing
