// wcwidth and wcswidth of the loaded module: every code point of
// U+0000..U+FFFF against the run list tools/width_rows.txt (read here by its
// own parser), the packing of the table, the rule above U+FFFF, and where the
// string query stops reading.

#include "tests/support/guard_page.h"
#include "module.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace charmap::testing {
namespace {

using guarded::GuardedBuffer;

constexpr int kCodePoints = 0x10000;
constexpr int kWidthOfClass[4] = {0, 1, 2, -1};
constexpr size_t kNoLimit = SIZE_MAX;

int class_of_width(int width) { return width < 0 ? 3 : width; }

// A code point's class as the queries show it. U+0000 answers 0; the table
// stores class 3 for it, like the other C0 controls (the packed-table test
// below reads that stored entry).
int observed_class(int c) {
    return c == 0 ? 3 : class_of_width(module().wcwidth(static_cast<wchar_t>(c)));
}

// ---------------------------------------------------------------------------
// The run list, read independently of the generator.

constexpr int kFromDatabase = -1;  // a gaps position: the edition decides

struct RunList {
    std::string edition;
    std::vector<int> classes;  // one per code point, or kFromDatabase
};

bool read_range(const std::string &token, int *first, int *last) {
    unsigned lo = 0, hi = 0;
    int used = 0;
    if (sscanf(token.c_str(), "U+%4x..U+%4x%n", &lo, &hi, &used) == 2 &&
        used == static_cast<int>(token.size())) {
    } else if (sscanf(token.c_str(), "U+%4x%n", &lo, &used) == 1 &&
               used == static_cast<int>(token.size())) {
        hi = lo;
    } else {
        return false;
    }
    *first = static_cast<int>(lo);
    *last = static_cast<int>(hi);
    return lo <= hi;
}

// Parses one row into `list`; an empty answer means success.
std::string read_row(const std::string &line, RunList *list) {
    std::string spaced = line;
    std::replace(spaced.begin(), spaced.end(), ',', ' ');
    std::replace(spaced.begin(), spaced.end(), ';', ' ');
    std::istringstream in(spaced);
    std::vector<std::string> words{std::istream_iterator<std::string>(in), {}};
    int first = 0, last = 0;
    if (words.size() < 2 || !read_range(words[0], &first, &last)) return "bad range";
    if (first != static_cast<int>(list->classes.size())) return "rows out of order";

    size_t next = 1;
    int fill;
    if (words[1] == "all" && words.size() == 3 && words[2].size() == 1) {
        fill = words[2][0] - '0';
        next = 3;
    } else if (words.size() >= 6 && words[1] == "1" && words[2] == "with" &&
               words[3] == "class" && words[4] == "3" && words[5] == "gaps") {
        fill = kFromDatabase;
        next = 6;
    } else if (words.size() >= 3 && words[1].size() == 1 && words[2] == "except") {
        fill = words[1][0] - '0';
        next = 3;
    } else {
        return "bad classes";
    }
    if (fill != kFromDatabase && (fill < 0 || fill > 3)) return "bad class";
    list->classes.resize(static_cast<size_t>(last) + 1, fill);

    std::vector<bool> listed(static_cast<size_t>(last - first + 1));
    int current = -1;
    for (size_t i = next; i < words.size(); ++i) {
        if (words[i].size() == 1 && i + 1 < words.size() && words[i + 1] == "at") {
            current = words[i][0] - '0';
            if (current < 0 || current > 3) return "bad class";
            ++i;
            continue;
        }
        int lo = 0, hi = 0;
        if (current < 0 || !read_range(words[i], &lo, &hi)) return "bad run " + words[i];
        if (lo < first || hi > last) return "run outside its row";
        for (int c = lo; c <= hi; ++c) {
            if (listed[static_cast<size_t>(c - first)]) return "code point listed twice";
            listed[static_cast<size_t>(c - first)] = true;
            list->classes[static_cast<size_t>(c)] = current;
        }
    }
    return "";
}

// The 65536 classes of the run list, its gaps filled from the assigned code
// points that tests/list_assigned.py lists for the edition the list names.
const RunList &run_list() {
    static const RunList list = [] {
        RunList parsed;
        std::ifstream rows(CHARMAP_WIDTH_ROWS_PATH);
        EXPECT_TRUE(rows) << CHARMAP_WIDTH_ROWS_PATH;
        int lineno = 0;
        for (std::string line; std::getline(rows, line);) {
            ++lineno;
            line = line.substr(0, line.find('#'));
            if (line.find_first_not_of(' ') == std::string::npos) continue;
            if (line.rfind("gaps:", 0) == 0) {
                parsed.edition = line.substr(line.find_first_not_of(' ', 5));
                parsed.edition.erase(parsed.edition.find_last_not_of(' ') + 1);
                continue;
            }
            const std::string error = read_row(line, &parsed);
            EXPECT_EQ(error, "") << "width_rows.txt:" << lineno;
        }
        EXPECT_EQ(parsed.classes.size(), static_cast<size_t>(kCodePoints));
        parsed.classes.resize(kCodePoints, 3);

        std::ifstream assigned(CHARMAP_ASSIGNED_PATH);
        std::string header;
        std::getline(assigned, header);
        EXPECT_EQ(header, "# " + parsed.edition) << "gaps taken from another edition";
        std::vector<bool> is_assigned(kCodePoints);
        for (unsigned lo, hi; assigned >> std::hex >> lo >> hi;)
            for (unsigned c = lo; c <= hi; ++c) is_assigned[c] = true;
        for (int c = 0; c < kCodePoints; ++c) {
            int &cls = parsed.classes[static_cast<size_t>(c)];
            if (cls == kFromDatabase) cls = is_assigned[static_cast<size_t>(c)] ? 1 : 3;
        }
        return parsed;
    }();
    return list;
}

// ---------------------------------------------------------------------------
// The table.

// Both queries, since each code point range has a lookup of its own: the
// string query measures the code point as a string of one value.
TEST(WidthTable, EveryCodePointFollowsTheRunList) {
    const RunList &list = run_list();
    EXPECT_EQ(list.edition, "Unicode 3.2.0");
    EXPECT_EQ(list.classes[0], 3);
    std::string mismatches;
    int count = 0;
    for (int c = 1; c < kCodePoints; ++c) {
        const int want = kWidthOfClass[list.classes[static_cast<size_t>(c)]];
        const wchar_t one[] = {static_cast<wchar_t>(c), 0};
        const int single = module().wcwidth(one[0]);
        const int string = module().wcswidth(one, 2);
        if ((single != want || string != want) && ++count <= 20) {
            char text[64];
            snprintf(text, sizeof text, " U+%04X:%d,%d(want %d)", c, single, string, want);
            mismatches += text;
        }
    }
    EXPECT_EQ(count, 0) << mismatches;
}

// The generated table holds the run list packed four to a byte, lowest code
// point in the top bits: this pins the bit order and the stored class of
// U+0000, which no answer of the queries shows. The module reads it expanded
// to a width a byte, which the test above checks code point by code point.
TEST(WidthTable, GeneratedTableHoldsThePackedRunList) {
    const RunList &list = run_list();
    std::vector<unsigned char> packed(kCodePoints / 4);
    for (size_t i = 0; i < packed.size(); ++i) {
        const int *four = &list.classes[4 * i];
        packed[i] = static_cast<unsigned char>(four[0] << 6 | four[1] << 4 | four[2] << 2 | four[3]);
    }
    // Every "0xHH" of the array's rows, in order; the row comments name
    // code points as U+HHHH, which this skips.
    std::ifstream file(CHARMAP_UCODE_PATH);
    ASSERT_TRUE(file) << CHARMAP_UCODE_PATH;
    std::vector<unsigned char> generated;
    for (std::string line; std::getline(file, line);) {
        const std::string row = line.substr(0, line.find("//"));
        for (size_t at = row.find("0x"); at != std::string::npos; at = row.find("0x", at + 2))
            generated.push_back(static_cast<unsigned char>(std::stoi(row.substr(at + 2, 2), nullptr, 16)));
    }
    EXPECT_EQ(generated, packed);
}

TEST(WidthTable, PackingExamples) {
    const struct {
        int index;
        int byte;
    } kBytes[] = {{0, 0xFF}, {8, 0x55}, {0x38C, 0x45}, {0x804, 0x96}, {0x3FFF, 0x5F}};
    for (const auto &b : kBytes) {
        int byte = 0;
        for (int c = 4 * b.index; c < 4 * b.index + 4; ++c) byte = byte << 2 | observed_class(c);
        EXPECT_EQ(byte, b.byte) << "byte " << b.index;
    }
}

// Classes 0 and 2 come from fixed runs only; 1 and 3 depend on the edition
// the gaps are taken from.
TEST(WidthTable, ClassTotals) {
    int totals[4] = {};
    for (int c = 0; c < kCodePoints; ++c) ++totals[observed_class(c)];
    EXPECT_EQ(totals[0], 462);
    EXPECT_EQ(totals[2], 34222);
    EXPECT_EQ(totals[0] + totals[1] + totals[2] + totals[3], kCodePoints);
    printf("class totals: 0:%d 1:%d 2:%d 3:%d\n", totals[0], totals[1], totals[2], totals[3]);
    ::testing::Test::RecordProperty("class1_total", totals[1]);
    ::testing::Test::RecordProperty("class3_total", totals[3]);
}

// The Thai block, U+0E00..U+0E80, written out here rather than read from the
// run list: consonants and leading vowels take a column, the vowel signs
// above and below and the tone marks none.
TEST(WidthTable, ThaiBlock) {
    const struct {
        int first, last, width;
    } kThai[] = {
        {0x0E00, 0x0E00, -1},  // unassigned
        {0x0E01, 0x0E30, 1},   // consonants, PAIYANNOI, SARA A
        {0x0E31, 0x0E31, 0},   // MAI HAN-AKAT
        {0x0E32, 0x0E33, 1},   // SARA AA, SARA AM
        {0x0E34, 0x0E3A, 0},   // SARA I .. SARA UU, PHINTHU
        {0x0E3B, 0x0E3E, -1},  // unassigned
        {0x0E3F, 0x0E46, 1},   // baht sign, leading vowels, LAKKHANGYAO, MAIYAMOK
        {0x0E47, 0x0E4E, 0},   // MAITAIKHU, tone marks, THANTHAKHAT, NIKHAHIT, YAMAKKAN
        {0x0E4F, 0x0E5B, 1},   // FONGMAN, digits, ANGKHANKHU, KHOMUT
        {0x0E5C, 0x0E80, -1},  // unassigned
    };
    int next = 0x0E00;
    for (const auto &run : kThai) {
        ASSERT_EQ(run.first, next);
        for (int c = run.first; c <= run.last; ++c)
            EXPECT_EQ(module().wcwidth(static_cast<wchar_t>(c)), run.width) << std::hex << c;
        next = run.last + 1;
    }
    EXPECT_EQ(next, 0x0E81);
}

// ---------------------------------------------------------------------------
// The single-character query.

TEST(Wcwidth, Examples) {
    const struct {
        wchar_t wc;
        int width;
    } kCases[] = {
        // 0 answers 0 before the table, which stores class 3 for it.
        {0, 0},
        // Controls, ASCII, Latin-1.
        {0x01, -1}, {0x1F, -1}, {0x20, 1}, {0x41, 1}, {0x7E, 1}, {0x7F, -1}, {0x9F, -1},
        {0xA0, 1},
        // The selection of wide Latin letters and modifiers; combining marks.
        {0x01CD, 1}, {0x01CE, 2}, {0x01CF, 1}, {0x0126, 2}, {0x02C9, 2},
        {0x0300, 0}, {0x0345, 0}, {0x0346, -1}, {0x0361, 0},
        // Thai.
        {0x0E01, 1}, {0x0E30, 1}, {0x0E31, 0}, {0x0E33, 1}, {0x0E34, 0}, {0x0E3A, 0},
        {0x0E3B, -1}, {0x0E3F, 1}, {0x0E47, 0}, {0x0E48, 0}, {0x0E4E, 0}, {0x0E4F, 1},
        {0x0E50, 1}, {0x0E5B, 1}, {0x0E5C, -1},
        // Hangul Jamo: every assigned one is wide.
        {0x1100, 2}, {0x115F, 2}, {0x11A8, 2}, {0x115A, -1}, {0x11FA, -1},
        // General punctuation: zero-width and format characters, wide dashes.
        {0x200B, 0}, {0x2028, 0}, {0x2010, 2}, {0x2011, 1}, {0x202F, -1},
        // CJK symbols, ideographs, Hangul syllables, surrogates, private use.
        {0x3000, 2}, {0x302A, 0}, {0x303F, 1}, {0x3099, 0},
        {0x4E00, 2}, {0x9FA5, 2}, {0x9FA6, -1}, {0xAC00, 2}, {0xD7A3, 2}, {0xD7A4, -1},
        {0xD800, -1}, {0xDFFF, -1}, {0xE000, 1}, {0xF8FF, 1},
        {0xF900, 2}, {0xFA2D, 2}, {0xFA2E, -1},
        // Presentation forms, halfwidth and fullwidth forms, specials.
        {0xFEFF, 0}, {0xFF01, 2}, {0xFF5E, 2}, {0xFF61, 1}, {0xFFE0, 2}, {0xFFE8, 1},
        {0xFFFC, 1}, {0xFFFD, 1}, {0xFFFE, -1}, {0xFFFF, -1},
        // Above the table: only the two private-use ranges have a width.
        {0x10000, -1}, {0xDFFFFF, -1}, {0xE00000, 1}, {0xFFFFFF, 1},
        {0x1000000, -1}, {0x5FFFFFFF, -1}, {0x60000000, 1}, {0x7FFFFFFF, 1},
        // Negative values, including those whose bits would fall in a range.
        {-1, -1}, {-4, -1}, {INT32_MIN, -1}, {static_cast<wchar_t>(0xE0000000u), -1},
        {-0xFFFF, -1},
    };
    for (const auto &c : kCases) {
        arm_errno();
        EXPECT_EQ(module().wcwidth(c.wc), c.width) << std::hex << static_cast<int>(c.wc);
        EXPECT_EQ(errno, kErrnoSentinel);
    }
}

// ---------------------------------------------------------------------------
// The string query.

TEST(Wcswidth, SumsUntilTheEndTheLimitOrTheFirstMinusOne) {
    // A letter, a Thai consonant with a vowel sign above and a tone mark, an
    // ideograph: widths 1, 1, 0, 0, 2.
    const std::vector<wchar_t> syllable = {0x41, 0xE01, 0xE34, 0xE48, 0x4E00, 0};
    const struct {
        std::vector<wchar_t> values;
        size_t n;
        int result;
    } kCases[] = {
        {syllable, kNoLimit, 4}, {syllable, 6, 4}, {syllable, 5, 4},
        {syllable, 4, 2},        {syllable, 1, 1}, {syllable, 0, 0},
        {{0x41, 0x01, 0x42, 0}, kNoLimit, -1},   // the sum before -1 is dropped
        {{0x4E00, 0x4E00, 0xFFFE, 0}, kNoLimit, -1},
        {{0x41, 0, 0x01}, 3, 1},                 // nothing after the 0 counts
        {{0x41, 0x42, 0x01}, 2, 2},              // nor anything past n
        {{0x01}, 0, 0},
        {{0x41, -1, 0}, kNoLimit, -1},
        {{0x41, -4, 0}, kNoLimit, -1},
        {{0x41, INT32_MIN, 0}, kNoLimit, -1},
        {{0x41, 0xE00000, 0}, kNoLimit, 2},
        {{0x41, 0x10000, 0}, kNoLimit, -1},
        {{0x7FFFFFFF, 0x60000000, 0xFFFFFF, 0}, kNoLimit, 3},
        {{0}, 0, 0}, {{0}, 1, 0}, {{0}, kNoLimit, 0},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE("n=" + std::to_string(c.n) + " first=" + std::to_string(c.values[0]) +
                     " size=" + std::to_string(c.values.size()));
        arm_errno();
        EXPECT_EQ(module().wcswidth(c.values.data(), c.n), c.result);
        EXPECT_EQ(errno, kErrnoSentinel);
    }
    for (size_t n : {size_t{0}, size_t{1}, kNoLimit}) EXPECT_EQ(module().wcswidth(nullptr, n), 0);
}

// Each string ends at the last readable wide value: a read past the
// terminator, past n or past a value of width -1 faults.
TEST(Wcswidth, ReadsNothingPastWhereItStops) {
    const struct {
        std::vector<wchar_t> values;
        size_t n;
        int result;
    } kCases[] = {
        {{0x41, 0xE01, 0xE48, 0}, kNoLimit, 2},  // stops at the 0
        {{0x41, 0x4E00}, 2, 3},                  // stops at n
        {{0x41, 0x01}, kNoLimit, -1},            // stops at the first -1
        {{0x41, -1}, kNoLimit, -1},
        {{0x41, 0x110000}, kNoLimit, -1},
        {{0}, kNoLimit, 0},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE("size=" + std::to_string(c.values.size()) + " n=" + std::to_string(c.n));
        GuardedBuffer buffer(c.values.size() * sizeof(wchar_t));
        memcpy(buffer.data(), c.values.data(), buffer.size());
        buffer.protect_read_only();
        EXPECT_EQ(module().wcswidth(buffer.as<wchar_t>(), c.n), c.result);
    }
    // With n = 0 nothing is read, not even from an unreadable address.
    GuardedBuffer empty(sizeof(wchar_t));
    EXPECT_EQ(module().wcswidth(empty.as<wchar_t>() + 1, 0), 0);
}

// About 1.07e9 values of width 2 without the memory: one chunk of a memory
// file mapped read-only over and over into a reserved range, followed by one
// writable page for the values that end the string.
class RepeatedWideString {
public:
    static constexpr size_t kChunkBytes = size_t{1} << 20;
    static constexpr size_t kChunks = 4097;
    static constexpr size_t kValues = kChunks * kChunkBytes / sizeof(wchar_t);

    RepeatedWideString() {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        fd_ = memfd_create("wide_string", 0);
        if (fd_ < 0 || ftruncate(fd_, static_cast<off_t>(kChunkBytes)) != 0) return;
        void *chunk = mmap(nullptr, kChunkBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
        if (chunk == MAP_FAILED) return;
        std::fill_n(static_cast<wchar_t *>(chunk), kChunkBytes / sizeof(wchar_t), 0x4E00);
        munmap(chunk, kChunkBytes);

        size_ = kChunks * kChunkBytes + page_;
        void *base = mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                          -1, 0);
        if (base == MAP_FAILED) return;
        base_ = static_cast<unsigned char *>(base);
        for (size_t i = 0; i < kChunks; ++i)
            if (mmap(base_ + i * kChunkBytes, kChunkBytes, PROT_READ, MAP_SHARED | MAP_FIXED, fd_,
                     0) == MAP_FAILED)
                return;
        if (mmap(tail(), page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
                 -1, 0) == MAP_FAILED)
            return;
        ready_ = true;
    }
    ~RepeatedWideString() {
        if (base_ != nullptr) munmap(base_, size_);
        if (fd_ >= 0) close(fd_);
    }
    RepeatedWideString(const RepeatedWideString &) = delete;
    RepeatedWideString &operator=(const RepeatedWideString &) = delete;

    bool ready() const { return ready_; }
    const wchar_t *data() const { return reinterpret_cast<const wchar_t *>(base_); }
    // The values right after the kValues wide ones.
    wchar_t *tail() { return reinterpret_cast<wchar_t *>(base_ + kChunks * kChunkBytes); }

private:
    int fd_ = -1;
    size_t page_ = 0;
    size_t size_ = 0;
    unsigned char *base_ = nullptr;
    bool ready_ = false;
};

TEST(Wcswidth, SaturatesAtIntMax) {
    RepeatedWideString s;
    if (!s.ready()) GTEST_SKIP() << "cannot map the repeated string";
    constexpr size_t kLastBelow = INT_MAX / 2;  // 2 * kLastBelow = INT_MAX - 1
    static_assert(RepeatedWideString::kValues > kLastBelow + 1);
    EXPECT_EQ(module().wcswidth(s.data(), kLastBelow), INT_MAX - 1);
    EXPECT_EQ(module().wcswidth(s.data(), kLastBelow + 1), INT_MAX);
    s.tail()[0] = 0x01;  // a -1 after the sum has passed INT_MAX still answers -1
    EXPECT_EQ(module().wcswidth(s.data(), kNoLimit), -1);
}

}  // namespace
}  // namespace charmap::testing
