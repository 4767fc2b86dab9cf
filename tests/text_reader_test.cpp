// The tool's block reader: its fast paths, which hand stretches of the block
// to the module's string decoder (whole, or a character at a time), against
// its character-at-a-time path with the restartable decoder on the same
// input. Inputs are long (lines and runs past the fast paths' 4 KiB
// stretch and past the blocks) and hold everything the fast paths must stop
// at or hand back: invalid and cut sequences, NUL bytes and overlong NULs,
// TABs, CRs, newlines and characters without a width.

#include "module.h"
#include "temp_file.h"

#include "tool/input.h"


#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace charmap::testing {
namespace {

using thcharmap::Char;
using thcharmap::Run;
using thcharmap::TextReader;

// Block sizes that cut characters at every byte, that lie just around the
// fast paths' stretch, and the tool's own.
constexpr size_t kBlockSizes[] = {1, 5, 6, 7, 13, 4095, 4096, 4097, 64 * 1024};

// Characters with a width: a Thai word with marks, one with a leading vowel,
// CJK (two columns each), two bytes, and the private-use values above U+FFFF
// of five and six bytes.
const char *const kClean[] = {
    "\xe0\xb8\x81\xe0\xb8\xb4\xe0\xb9\x88\xe0\xb8\x99", "\xe0\xb9\x80\xe0\xb8\x82\xe0\xb9\x89",
    "\xe4\xb8\xad\xe6\x96\x87", "\xc3\xa9", "\xf8\xb8\x80\x80\x80", "\xfd\xa0\x80\x80\x80\x80",
    "abc ", "0123456789",
};
// What a fast path must stop at or hand back.
const char *const kSpecial[] = {
    "\t", "\r",                                           // a TAB, a CR that ends no line
    "\x01", "\xe0\xb8\xbb", "\xf0\x9f\x98\x80",           // no width: a control, U+0E3B, U+1F600
    "\xc0\x80", "\xe0\x80\x80", "\xfc\x80\x80\x80\x80\x80",  // overlong NULs: a 0, no column
    "\x80", "\xff", "\xfe", "\xe0\xb8", "\xf0\x9f\x98", "\xc3",  // invalid, cut
};

// Random lines of about `size` bytes in all: clean runs of any length, from
// none to past the fast paths' stretch, with now and then one of what a fast
// path must stop at, a NUL byte among them, between them.
std::string random_text(std::mt19937 &random, size_t size) {
    auto below = [&random](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
    std::string text;
    while (text.size() < size) {
        for (size_t part = 0, parts = 1 + below(4); part < parts; ++part) {
            const size_t pieces = below(4) == 0 ? below(3000) : below(40);
            const char *const clean = kClean[below(std::size(kClean))];
            for (size_t i = 0; i < pieces; ++i) text += below(8) == 0 ? kClean[below(std::size(kClean))] : clean;
            const size_t special = below(3 * std::size(kSpecial));
            if (special < std::size(kSpecial))
                text += kSpecial[special];
            else if (special == std::size(kSpecial))
                text += '\0';
        }
        text += below(3) == 0 ? "\r\n" : "\n";
    }
    // Now and then a last line with no newline, or a character cut by the end.
    switch (below(3)) {
    case 0: text += "last"; break;
    case 1: text += "\xe0\xb8"; break;
    }
    return text;
}

std::string where(const Char &c) {
    return std::to_string(c.line) + ":" + std::to_string(c.column) + " " + c.describe();
}

struct Reading {
    std::vector<std::string> reports;
    size_t fast_bytes = 0;  // what the fast paths took
};

// What check sees: each invalid sequence with its line and column.
Reading invalid_sequences(const std::string &path, size_t block, bool fast) {
    Reading reading;
    auto input = thcharmap::Input::open(path);
    TextReader reader(module(), *input, block, nullptr);
    for (Char c;;) {
        if (fast && reader.skip_valid()) continue;
        if (!reader.next(&c)) break;
        if (c.kind == Char::Kind::invalid) reading.reports.push_back(where(c));
    }
    return reading;
}

// What width sees: each line's columns (TABs to every 8th) and bytes, or
// its first character without a width. Without the fast paths, the reader
// is given no widths, and so takes each character with the restartable
// decoder; the widths are looked up here.
Reading line_widths(const std::string &path, size_t block, bool fast,
                    thcharmap::WidthTable table = thcharmap::WidthTable::locale) {
    Reading reading;
    auto input = thcharmap::Input::open(path);
    thcharmap::Widths widths(module(), {table, false});
    TextReader reader(module(), *input, block, fast ? &widths : nullptr);
    long long width = 0;
    std::string line, problem;
    for (Char c;;) {
        if (Run run; fast && reader.run_ahead(&run)) {
            reading.fast_bytes += run.bytes.size();
            line += run.bytes;
            if (problem.empty()) width += run.width;
            reader.take_run();
            continue;
        }
        if (!reader.next(&c)) break;
        if (c.kind == Char::Kind::line_end) {
            reading.reports.push_back((problem.empty() ? std::to_string(width) : problem) + " " +
                                      line);
            width = 0;
            line.clear();
            problem.clear();
            continue;
        }
        line += c.text();
        if (!fast && c.kind == Char::Kind::character) c.info = widths.info(c.wc);
        if (!problem.empty()) continue;
        if (c.is(L'\t'))
            width += 8 - width % 8;
        else if (c.kind == Char::Kind::character && c.info.width >= 0)
            width += c.info.width;
        else
            problem = where(c);
    }
    return reading;
}

TEST(TextReader, FastPathsReadAsOneCharacterAtATime) {
    std::mt19937 random(20261222);
    for (int sample = 0; sample < 12; ++sample) {
        const std::string text = random_text(random, 40000);
        const TempFile file(text);
        const Reading invalid = invalid_sequences(file.path(), 64 * 1024, false);
        for (const auto table : {thcharmap::WidthTable::locale, thcharmap::WidthTable::terminal}) {
            const Reading widths = line_widths(file.path(), 64 * 1024, false, table);
            for (const size_t block : kBlockSizes) {
                SCOPED_TRACE("sample " + std::to_string(sample) + ", blocks of " +
                             std::to_string(block));
                EXPECT_EQ(invalid_sequences(file.path(), block, true).reports, invalid.reports);
                const Reading fast = line_widths(file.path(), block, true, table);
                EXPECT_EQ(fast.reports, widths.reports);
                // Most of the text has the module's widths: the fast path
                // must have taken it.
                if (block >= 4096 && table == thcharmap::WidthTable::locale) {
                    EXPECT_GT(fast.fast_bytes, text.size() / 2);
                }
            }
        }
    }
}

// Clean lines, with either ending, go the fast way but for their endings
// (the CR of a CRLF belongs to the ending, not to the run before it), a
// character that each block's end may cut and the cluster before it, which
// what the next block begins with may join (of kClean's, เข้ and กิ่ are the
// longest: 9 bytes).
TEST(TextReader, CleanLinesTakeTheFastPath) {
    constexpr size_t kBlock = 64 * 1024;
    for (const std::string ending : {"\n", "\r\n"}) {
        std::string text;
        for (size_t line = 0; line < 200; ++line) {
            for (size_t word = 0; word < line; ++word)
                text += kClean[(line + word) % std::size(kClean)];
            text += ending;
        }
        const TempFile file(text);
        const Reading fast = line_widths(file.path(), kBlock, true);
        EXPECT_EQ(fast.reports, line_widths(file.path(), kBlock, false).reports);
        const size_t blocks = text.size() / kBlock + 1;
        constexpr size_t kLongestCleanCluster = 9;
        EXPECT_GE(fast.fast_bytes + blocks * (kLongestSequence + kLongestCleanCluster),
                  text.size() - 200 * ending.size());
    }
}

// A stretch that ends where the next byte is a NUL, a line end or a TAB, or
// a character cut by the block: each right at the fast path's 4 KiB limit.
TEST(TextReader, StretchEndsAtTheLimit) {
    const std::string thai = "\xe0\xb8\x81";
    const std::string nexts[] = {"\n", "\t", "\r\n", std::string(1, '\0'), "\xff", thai};
    for (const std::string &next : nexts) {
        for (size_t before = 4090; before <= 4100; ++before) {
            const std::string text = std::string(before, 'a') + next + thai + "z\n";
            const TempFile file(text);
            for (const size_t block : {size_t{4096}, size_t{4097}, size_t{64 * 1024}}) {
                SCOPED_TRACE(std::to_string(before) + " bytes, blocks of " + std::to_string(block));
                EXPECT_EQ(invalid_sequences(file.path(), block, true).reports,
                          invalid_sequences(file.path(), block, false).reports);
                EXPECT_EQ(line_widths(file.path(), block, true).reports,
                          line_widths(file.path(), block, false).reports);
            }
        }
    }
}

}  // namespace
}  // namespace charmap::testing
