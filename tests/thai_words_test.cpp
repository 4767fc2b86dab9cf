// Where Thai syllables and words begin: the syllables' readings of words
// whose spelling is known, the parts read where the letters tell nothing
// against every part read, libthai's boundaries inside a syllable moved to
// its end, and a long run given to the dictionary a stretch at a time
// against the whole run at once.

#include "tool/syllables.h"
#include "tool/thai_words.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cwchar>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace charmap::testing {
namespace {

using thcharmap::Boundary;
using thcharmap::Syllables;
using thcharmap::ThaiWords;

std::wstring wide(const std::string &utf8) {
    std::mbstate_t state{};
    std::wstring out;
    const char *at = utf8.data(), *end = at + utf8.size();
    while (at < end) {
        wchar_t wc = 0;
        const size_t taken = std::mbrtowc(&wc, at, static_cast<size_t>(end - at), &state);
        if (taken == 0 || taken > static_cast<size_t>(end - at)) break;
        out += wc;
        at += taken;
    }
    return out;
}

std::string narrow(const std::wstring &text) {
    std::string out;
    char bytes[MB_LEN_MAX];
    std::mbstate_t state{};
    for (const wchar_t wc : text) out.append(bytes, std::wcrtomb(bytes, wc, &state));
    return out;
}

bool is_thai_mark(wchar_t wc) {
    return wc == 0x0E31 || (wc >= 0x0E34 && wc <= 0x0E3A) || (wc >= 0x0E47 && wc <= 0x0E4E);
}
bool in_thai_run(wchar_t wc) {
    return wc >= 0x0E01 && wc < 0x0E4F && wc != 0x0E2F && wc != 0x0E46 && wc != 0x0E3F;
}

// A Thai run and where its clusters begin, as the tool gathers them: leading
// vowels with what follows them, a character with the marks after it.
struct ThaiRun {
    std::wstring text;
    std::vector<uint32_t> starts;  // one more at the end

    explicit ThaiRun(std::wstring run) : text(std::move(run)) {
        for (size_t k = 0; k < text.size(); ++k) {
            const bool joins = k > 0 && ((text[k - 1] >= 0x0E40 && text[k - 1] <= 0x0E44) ||
                                         is_thai_mark(text[k]));
            if (!joins) starts.push_back(static_cast<uint32_t>(k));
        }
        starts.push_back(static_cast<uint32_t>(text.size()));
    }
    size_t clusters() const { return starts.size() - 1; }
    // The run with `mark` before each cluster k > 0 where `at(k)`.
    template <typename At> std::string marked(At at, const char *mark = "|") const {
        std::wstring out;
        for (size_t k = 0; k < clusters(); ++k) {
            if (k > 0 && at(k)) out += wide(mark);
            out.append(text, starts[k], starts[k + 1] - starts[k]);
        }
        return narrow(out);
    }
};

// The Thai runs of a file of the corpus or the fixtures.
std::vector<ThaiRun> thai_runs(const std::string &path) {
    std::ifstream file(path);
    std::stringstream bytes;
    bytes << file.rdbuf();
    const std::wstring text = wide(bytes.str());
    std::vector<ThaiRun> runs;
    for (size_t k = 0; k < text.size();) {
        if (!in_thai_run(text[k])) {
            ++k;
            continue;
        }
        size_t end = k;
        while (end < text.size() && in_thai_run(text[end])) ++end;
        runs.emplace_back(text.substr(k, end - k));
        k = end;
    }
    return runs;
}

class ThaiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr); }
};

// Each word with | where its syllables begin on the cheapest reading.
const char *const kSpelled[] = {
    // A leading vowel begins a syllable; a final consonant and the marks on
    // it end one (the trial's faults: เม|ง, มหิ|น, ติ|ย).
    "เม|นู|รา|เมง|รา|คา",
    "ม|หิน|ทรา|ยุธ|ยา",
    "ทัต|ติย|วิษ|ณุ",
    "ป้าย|ร้าน|อา|หาร|ญี่|ปุ่น",
    "กรุง|เทพ|ม|หา",
    // Initial pairs, and ห and อ leading.
    "เปรี้ยว",
    "เกลือ",
    "ครู|สอน|หนัง|สือ",
    "ไม่|ใหม่",
    "อยู่",
    "มาก|อยู่",
    "หน้า|ต่าง",
    // Vowels written around, of more than one letter.
    "เรือ|เสีย|เกาะ|เธอ|เยอะ",
    "ตัว|อย่าง",
    "ส่วน|ผ|สม",
    "กรรม|การ",
    "รถ|บรร|ทุก",
    "ก็|ได้",
    "เด็ก|ผู้|หญิง",
    // Silent letters, and ร written after a final but not sounded.
    "จันทร์",
    "ศาสตร์",
    "วิท|ยา|ศาสตร์",
    "สัตว์|แพทย์",
    "อา|จารย์",
    "ลักษณ์",
    "พันธุ์",
    "เสาร์|อา|ทิตย์",
    "บุตร|สาว",
    "ส|มัคร|งาน",
    "บู|รี|รมย์",
    // Inherent vowels.
    "ส|มา|ชิก",
    "ถ|นน|หน|ทาง",
    "ข|นม|ปัง",
    "ประ|เทศ|ไทย",
    "ภาพ|ยนตร์",
    "กาญ|จน|บุ|รี",
    // Loan words.
    "คอม|พิว|เตอร์",
    "อิน|เทอร์|เน็ต",
    "ครัว|ซองต์",
};

TEST_F(ThaiTest, SyllablesOfWordsWhoseSpellingIsKnown) {
    Syllables syllables;
    for (const char *spelled : kSpelled) {
        std::wstring word = wide(spelled);
        std::erase(word, L'|');
        const ThaiRun run(word);
        std::vector<Boundary> marks(run.clusters());
        syllables.take(run.text.data(), run.starts.data(), run.clusters());
        syllables.read(marks.data());
        EXPECT_EQ(run.marked([&](size_t k) { return marks[k] >= Boundary::syllable; }), spelled);
        // A syllable boundary of the cheapest reading may always begin one.
        for (size_t k = 1; k < run.clusters(); ++k)
            if (marks[k] == Boundary::syllable) {
                EXPECT_EQ(syllables.at(k), Boundary::syllable);
            }
    }
}

// Where the letters tell that a syllable begins, read() takes their word and
// reads no part: it must answer as the part read would.
TEST_F(ThaiTest, LettersTellWhatTheirPartWould) {
    Syllables syllables;
    size_t clusters = 0;
    for (const char *name : {"thai.txt", "mixed.txt"})
        for (const ThaiRun &run : thai_runs(std::string(CHARMAP_CORPUS_DIR) + "/" + name)) {
            std::vector<Boundary> read(run.clusters()), every(run.clusters());
            syllables.take(run.text.data(), run.starts.data(), run.clusters());
            syllables.read(read.data());
            syllables.take(run.text.data(), run.starts.data(), run.clusters());
            syllables.read_every_part(every.data());
            ASSERT_EQ(run.marked([&](size_t k) { return read[k] != every[k]; }, "#"),
                      run.marked([](size_t) { return false; }));
            clusters += run.clusters();
        }
    EXPECT_GT(clusters, 100000u);
}

std::string words(ThaiWords &breaker, const ThaiRun &run) {
    std::vector<Boundary> marks(run.clusters() + 1);
    EXPECT_EQ(breaker.find(run.text.data(), run.starts.data(), run.clusters(), true, marks.data()),
              run.clusters());
    return run.marked([&](size_t k) { return marks[k] == Boundary::word; });
}

// libthai's guesses at words it does not know fall inside syllables
// (รา|เม|งราคา, มหิ|นทรายุธ, ติ|ย|วิษณุ): each moves to the end of its
// syllable.
TEST_F(ThaiTest, WordsBeginWhereASyllableMay) {
    ThaiWords breaker;
    const std::pair<const char *, const char *> kRuns[] = {
        {"ป้ายร้านอาหารญี่ปุ่นมีเมนูราเมงราคา", "ป้าย|ร้าน|อาหาร|ญี่ปุ่น|มี|เมนู|รา|เมง|ราคา"},
        {"สักกะทัตติยวิษณุกรรมประสิทธิ์", "สักกะ|ทัต|ติย|วิษณุกรรม|ประสิทธิ์"},
    };
    for (const auto &[text, expected] : kRuns) EXPECT_EQ(words(breaker, ThaiRun(wide(text))), expected);
    const std::string bangkok = words(
        breaker, ThaiRun(wide("กรุงเทพมหานครอมรรัตนโกสินทร์มหินทรายุธยามหาดิลกภพนพรัตนราชธานีบูรีรมย์")));
    EXPECT_NE(bangkok.find("มหิน|ทรา"), std::string::npos) << bangkok;
    EXPECT_NE(bangkok.find("ราช|ธานี"), std::string::npos) << bangkok;
}

// A run longer than a stretch is given to the dictionary a stretch at a time,
// each from a word start of the last: the words are those of the whole run
// at once, wherever the stretches meet.
TEST_F(ThaiTest, StretchesFindTheWordsOfTheWholeRun) {
    std::wstring joined;
    for (const ThaiRun &run : thai_runs(std::string(CHARMAP_CORPUS_DIR) + "/thai.txt")) {
        joined += run.text;
        if (joined.size() > 20000) break;
    }
    const ThaiRun run(joined);
    ThaiWords whole(run.clusters() + 1);
    const std::string expected = words(whole, run);
    for (const size_t stretch : {2 * thcharmap::kThaiLookAhead, size_t{200}, size_t{1001}}) {
        ThaiWords breaker(stretch);
        std::vector<Boundary> marks(run.clusters() + 1, Boundary::inside);
        for (size_t begin = 0; begin < run.clusters();) {
            const size_t end = std::min(begin + stretch, run.clusters());
            std::vector<uint32_t> starts(run.starts.begin() + static_cast<long>(begin),
                                         run.starts.begin() + static_cast<long>(end) + 1);
            for (uint32_t &s : starts) s -= run.starts[begin];
            const size_t done =
                breaker.find(run.text.data() + run.starts[begin], starts.data(), end - begin,
                             end == run.clusters(), marks.data() + begin);
            ASSERT_GT(done, 0u);
            begin += done;
        }
        EXPECT_EQ(run.marked([&](size_t k) { return marks[k] == Boundary::word; }), expected)
            << "stretch " << stretch;
    }
}

}  // namespace
}  // namespace charmap::testing
