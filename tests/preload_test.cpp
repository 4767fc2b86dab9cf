// The preload library linked into this program, so that its definitions come
// before the C library's: which locale routes a call to the module, the
// caller's 8-byte state across calls, the private states of a null state
// pointer, and every served function answering as the module does.

#include "module.h"
#include "platform.h"
#include "preload/state_record.h"

#include <locale.h>
#include <wchar.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace charmap::testing {
namespace {

using preload::narrow;

// C0 80, the overlong form of U+0000: a character of two bytes to the module,
// an invalid sequence to the platform.
constexpr char kOverlong[] = "\xc0\x80";

size_t decode_overlong() {
    mbstate_t state{};
    return ::mbrtowc(nullptr, kOverlong, 2, &state);
}

constexpr size_t kModuleAnswer = 2;
constexpr size_t kPlatformAnswer = kInvalid;

class PreloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_THAI_LOCALE();
        ASSERT_NE(::setlocale(LC_ALL, kThaiLocale), nullptr);
    }
    void TearDown() override { ::setlocale(LC_ALL, "C"); }
};

// ---- Which calls the module serves -----------------------------------------

TEST_F(PreloadTest, FollowsTheGlobalLocalesCtypeCategory) {
    struct Step {
        int category;
        const char *name;
        size_t answer;
    };
    const Step steps[] = {
        {LC_ALL, "C.UTF-8", kPlatformAnswer},
        {LC_ALL, kThaiLocale, kModuleAnswer},
        {LC_COLLATE, "C.UTF-8", kModuleAnswer},  // not LC_CTYPE: no change
        {LC_CTYPE, "C.UTF-8", kPlatformAnswer},
        {LC_CTYPE, "th_TH.utf8", kModuleAnswer},  // the codeset however spelled
        {LC_ALL, "no_SUCH.UTF-8", kModuleAnswer},  // a failed setlocale changes nothing
        {LC_ALL, "C", kPlatformAnswer},
        {LC_NUMERIC, kThaiLocale, kPlatformAnswer},
    };
    for (const auto &step : steps) {
        ::setlocale(step.category, step.name);
        EXPECT_EQ(decode_overlong(), step.answer) << step.category << " " << step.name;
    }
}

TEST_F(PreloadTest, FollowsEachThreadsOwnLocale) {
    const locale_t platform = ::newlocale(LC_ALL_MASK, "C.UTF-8", nullptr);
    const locale_t thai = ::newlocale(LC_ALL_MASK, kThaiLocale, nullptr);
    ASSERT_NE(platform, nullptr);
    ASSERT_NE(thai, nullptr);

    ::uselocale(platform);
    EXPECT_EQ(decode_overlong(), kPlatformAnswer) << "own locale over a Thai global one";
    ::uselocale(nullptr);  // a query changes nothing
    EXPECT_EQ(decode_overlong(), kPlatformAnswer);
    size_t other_thread = 0;
    std::thread([&] { other_thread = decode_overlong(); }).join();
    EXPECT_EQ(other_thread, kModuleAnswer) << "a new thread uses the global locale";
    ::uselocale(LC_GLOBAL_LOCALE);
    EXPECT_EQ(decode_overlong(), kModuleAnswer);

    ::setlocale(LC_ALL, "C");
    ::uselocale(thai);
    EXPECT_EQ(decode_overlong(), kModuleAnswer) << "Thai own locale over a C global one";
    std::thread([&] { other_thread = decode_overlong(); }).join();
    EXPECT_EQ(other_thread, kPlatformAnswer);
    ::uselocale(LC_GLOBAL_LOCALE);
    EXPECT_EQ(decode_overlong(), kPlatformAnswer);

    ::freelocale(platform);
    ::freelocale(thai);
}

// ---- The caller's state ----------------------------------------------------

// Sequences that end complete, cut, or invalid after a cut.
const char *const kSequences[] = {
    "\xe0\xb8\x81",              // U+0E01
    "\xc3\xa9",                  // U+00E9
    "\xf0\x9f\x98\x80",          // U+1F600
    "\xfd\xbf\xbf\xbf\xbf\xbf",  // 0x7FFFFFFF, five bytes pending at most
    "\xc0\x80",                  // the overlong zero
    "\xed\xa0\x80",              // a surrogate
    "\xe0\xb8\x41",              // a cut character the next byte breaks
    "\xfc\x84\x80\x80\x80\x80\x41",
};

// Feeds `bytes` in pieces cut at `cuts` to the served function and to the
// module through the loader, side by side, and compares everything each call
// leaves: result, character, errno, the state record, mbsinit.
void expect_cut_decoding_as_module(const std::string &bytes, const std::vector<size_t> &cuts,
                                   bool through_mbrlen) {
    mbstate_t record{};
    mbstate module_state{};
    size_t from = 0;
    for (size_t i = 0; i <= cuts.size(); ++i) {
        const size_t to = i < cuts.size() ? cuts[i] : bytes.size();
        const char *s = bytes.data() + from;
        const size_t n = to - from;
        SCOPED_TRACE(::testing::PrintToString(bytes) + " piece at " + std::to_string(from));
        wchar_t served_wc = 0x5A5A, module_wc = 0x5A5A;
        arm_errno();
        const size_t served = through_mbrlen ? ::mbrlen(s, n, &record)
                                             : ::mbrtowc(&served_wc, s, n, &record);
        const int served_errno = errno;
        arm_errno();
        const size_t expected =
            module().mbrtowc(through_mbrlen ? nullptr : &module_wc, s, n, &module_state);
        EXPECT_EQ(served, expected);
        EXPECT_EQ(served_wc, module_wc);
        EXPECT_EQ(served_errno, errno);
        mbstate_t expected_record;
        narrow(module_state, &expected_record);
        EXPECT_EQ(memcmp(&record, &expected_record, sizeof record), 0);
        const bool pending =
            static_cast<signed char>(module_state.bytes[CHARMAP_STATE_PENDING_COUNT]) > 0;
        EXPECT_EQ(::mbsinit(&record) != 0, !pending);
        if (served == kInvalid) return;
        // What the module did not take of the piece starts the next one.
        from = served == kIncomplete ? to : from + (served == 0 ? 1 : served);
    }
}

TEST_F(PreloadTest, CallersStateCarriesACutCharacterAsTheModulesStateDoes) {
    for (const char *sequence : kSequences) {
        const std::string bytes = sequence;
        for (const bool through_mbrlen : {false, true}) {
            std::vector<size_t> every_byte;
            for (size_t k = 1; k < bytes.size(); ++k) every_byte.push_back(k);
            expect_cut_decoding_as_module(bytes, every_byte, through_mbrlen);
            for (size_t k = 1; k < bytes.size(); ++k)
                expect_cut_decoding_as_module(bytes, {k}, through_mbrlen);
        }
    }
}

TEST_F(PreloadTest, StringDecoderCompletesACharacterLeftPendingByMbrtowc) {
    const std::string text = "\xe0\xb8\x81\xc0\x80z";
    for (size_t cut = 1; cut < 3; ++cut) {
        mbstate_t record{};
        mbstate module_state{};
        ASSERT_EQ(::mbrtowc(nullptr, text.data(), cut, &record), kIncomplete);
        module().mbrtowc(nullptr, text.data(), cut, &module_state);
        const std::string rest = text.substr(cut);
        const char *served_src = rest.c_str(), *module_src = rest.c_str();
        wchar_t served_out[8] = {}, module_out[8] = {};
        EXPECT_EQ(::mbsrtowcs(served_out, &served_src, 8, &record),
                  module().mbsrtowcs(module_out, &module_src, 8, &module_state));
        EXPECT_EQ(served_src, module_src);
        EXPECT_EQ(memcmp(served_out, module_out, sizeof served_out), 0);
        EXPECT_EQ(served_out[0], 0x0E01);
        EXPECT_TRUE(::mbsinit(&record));
    }
}

TEST_F(PreloadTest, MbsinitTestsTheCountAsSigned) {
    unsigned char bytes[sizeof(mbstate_t)] = {};
    mbstate_t record;
    const struct {
        unsigned char count;
        bool initial;
    } cases[] = {{0, true}, {1, false}, {5, false}, {0x7F, false}, {0x80, true}, {0xFF, true}};
    for (const auto &c : cases) {
        bytes[preload::kRecordCount] = c.count;
        bytes[preload::kRecordPendingBytes] = 0xE0;
        memcpy(&record, bytes, sizeof record);
        EXPECT_EQ(::mbsinit(&record) != 0, c.initial) << int{c.count};
    }
    EXPECT_TRUE(::mbsinit(nullptr));
}

TEST_F(PreloadTest, NullStateIsPrivatePerFunctionAndPerThread) {
    // E0 left pending in mbrtowc's own state: mbrlen's own state and another
    // thread's know nothing of it, so B8 81 is an invalid lead to them.
    ASSERT_EQ(::mbrtowc(nullptr, "\xe0", 1, nullptr), kIncomplete);
    size_t other_thread = 0;
    std::thread([&] { other_thread = ::mbrtowc(nullptr, "\xb8\x81", 2, nullptr); }).join();
    EXPECT_EQ(other_thread, kInvalid);
    EXPECT_EQ(::mbrlen("\xb8\x81", 2, nullptr), kInvalid);
    wchar_t wc = 0;
    EXPECT_EQ(::mbrtowc(&wc, "\xb8\x81", 2, nullptr), 2u);
    EXPECT_EQ(wc, 0x0E01);

    // mbrlen keeps its own across calls.
    EXPECT_EQ(::mbrlen("\xe0\xb8", 2, nullptr), kIncomplete);
    EXPECT_EQ(::mbrtowc(nullptr, "A", 1, nullptr), 1u);
    EXPECT_EQ(::mbrlen("\x81", 1, nullptr), 1u);
}

// ---- Every served function -------------------------------------------------

// What one call leaves behind: its result, its output buffer and errno.
struct Outcome {
    long long result;
    std::vector<unsigned char> output;
    int error;
    bool operator==(const Outcome &) const = default;
};

void PrintTo(const Outcome &o, std::ostream *os) {
    *os << "result " << o.result << ", errno " << o.error << ", output "
        << ::testing::PrintToString(o.output);
}

constexpr size_t kOutputBytes = 32;

// Calls `call` with a poisoned output buffer and an armed errno.
template <typename Call>
Outcome observe(Call call) {
    std::vector<unsigned char> output(kOutputBytes, 0xCC);
    arm_errno();
    const long long result = call(output.data());
    return {result, output, errno};
}

// One served function called three ways: through the program's own call
// (the preload library), on the module through the loader, and on the C
// library directly. `differs` marks the rows where module and platform
// disagree, which shows who answered; btowc and wctob agree on every input.
struct ServedCase {
    const char *what;
    bool differs;
    std::function<long long(unsigned char *)> served;
    std::function<long long(unsigned char *)> module;
    std::function<long long(unsigned char *)> platform;
};

wchar_t *as_wide(unsigned char *output) { return reinterpret_cast<wchar_t *>(output); }
char *as_chars(unsigned char *output) { return reinterpret_cast<char *>(output); }

// A string converter's result and where it left the source cursor.
long long with_cursor(size_t result, const void *cursor, const void *start, size_t element) {
    const long long moved =
        cursor == nullptr ? -1
                          : (static_cast<const char *>(cursor) - static_cast<const char *>(start)) /
                                static_cast<long long>(element);
    return static_cast<long long>(result) * 100 + moved;
}

const wchar_t kSurrogateText[] = {L'a', 0xD800, 0x7FFFFFFF, 0};
constexpr char kOverlongText[] = "a\xc0\x80z\xed\xa0\x80";
const wchar_t kThaiAndEmoji[] = {0x0E01, 0x0E34, L'z', 0x1F300, 0};

template <typename Mbsrtowcs, typename State>
long long decode_string(Mbsrtowcs mbsrtowcs, unsigned char *o, State *state) {
    const char *src = kOverlongText;
    const size_t r = mbsrtowcs(as_wide(o), &src, size_t{8}, state);
    return with_cursor(r, src, kOverlongText, 1);
}

template <typename Wcsrtombs, typename State>
long long encode_string(Wcsrtombs wcsrtombs, unsigned char *o, State *state) {
    const wchar_t *src = kSurrogateText;
    const size_t r = wcsrtombs(as_chars(o), &src, size_t{16}, state);
    return with_cursor(r, src, kSurrogateText, sizeof(wchar_t));
}

std::vector<ServedCase> served_cases() {
    Module &m = module();
    mbstate_t *const null_state = nullptr;
    return {
        {"mbtowc overlong", true, [](auto *o) { return ::mbtowc(as_wide(o), kOverlong, 2); },
         [&m](auto *o) { return m.mbtowc(as_wide(o), kOverlong, 2); },
         [](auto *o) { return LIBC(mbtowc)(as_wide(o), kOverlong, 2); }},
        {"mblen overlong", true, [](auto *) { return ::mblen(kOverlong, 2); },
         [&m](auto *) { return m.mblen(kOverlong, 2); },
         [](auto *) { return LIBC(mblen)(kOverlong, 2); }},
        {"mbstowcs", true, [](auto *o) { return ::mbstowcs(as_wide(o), kOverlongText, 8); },
         [&m](auto *o) { return m.mbstowcs(as_wide(o), kOverlongText, 8); },
         [](auto *o) { return LIBC(mbstowcs)(as_wide(o), kOverlongText, 8); }},
        {"mbstowcs counting", true, [](auto *) { return ::mbstowcs(nullptr, kOverlongText, 0); },
         [&m](auto *) { return m.mbstowcs(nullptr, kOverlongText, 0); },
         [](auto *) { return LIBC(mbstowcs)(nullptr, kOverlongText, 0); }},
        {"btowc", false, [](auto *) { return static_cast<wint>(::btowc(0x80)); },
         [&m](auto *) { return m.btowc(0x80); },
         [](auto *) { return static_cast<wint>(LIBC(btowc)(0x80)); }},
        {"wctomb surrogate", true, [](auto *o) { return ::wctomb(as_chars(o), 0xD800); },
         [&m](auto *o) { return m.wctomb(as_chars(o), 0xD800); },
         [](auto *o) { return LIBC(wctomb)(as_chars(o), 0xD800); }},
        {"wcstombs", true, [](auto *o) { return ::wcstombs(as_chars(o), kSurrogateText, 16); },
         [&m](auto *o) { return m.wcstombs(as_chars(o), kSurrogateText, 16); },
         [](auto *o) { return LIBC(wcstombs)(as_chars(o), kSurrogateText, 16); }},
        {"wctob", false, [](auto *) { return ::wctob(0x0E01) * 1000 + ::wctob(L'A'); },
         [&m](auto *) { return m.wctob(0x0E01) * 1000 + m.wctob(L'A'); },
         [](auto *) { return LIBC(wctob)(0x0E01) * 1000 + LIBC(wctob)(L'A'); }},
        {"wcrtomb surrogate", true,
         [](auto *o) { mbstate_t s{}; return ::wcrtomb(as_chars(o), 0xD800, &s); },
         [&m](auto *o) { mbstate s{}; return m.wcrtomb(as_chars(o), 0xD800, &s); },
         [](auto *o) { mbstate_t s{}; return LIBC(wcrtomb)(as_chars(o), 0xD800, &s); }},
        {"mbsrtowcs", true, [=](auto *o) { return decode_string(::mbsrtowcs, o, null_state); },
         [&m](auto *o) {
             mbstate s{};
             return decode_string([&m](auto... a) { return m.mbsrtowcs(a...); }, o, &s);
         },
         [=](auto *o) { return decode_string(LIBC(mbsrtowcs), o, null_state); }},
        {"wcsrtombs", true, [=](auto *o) { return encode_string(::wcsrtombs, o, null_state); },
         [&m](auto *o) {
             mbstate s{};
             return encode_string([&m](auto... a) { return m.wcsrtombs(a...); }, o, &s);
         },
         [=](auto *o) { return encode_string(LIBC(wcsrtombs), o, null_state); }},
        {"wcwidth", true, [](auto *) { return ::wcwidth(0x1F300) * 10 + ::wcwidth(0x0E31); },
         [&m](auto *) { return m.wcwidth(0x1F300) * 10 + m.wcwidth(0x0E31); },
         [](auto *) { return LIBC(wcwidth)(0x1F300) * 10 + LIBC(wcwidth)(0x0E31); }},
        {"wcswidth", true, [](auto *) { return ::wcswidth(kThaiAndEmoji, 4); },
         [&m](auto *) { return m.wcswidth(kThaiAndEmoji, 4); },
         [](auto *) { return LIBC(wcswidth)(kThaiAndEmoji, 4); }},
    };
}

TEST_F(PreloadTest, EveryServedFunctionAnswersAsTheModule) {
    for (const auto &c : served_cases()) EXPECT_EQ(observe(c.served), observe(c.module)) << c.what;
}

TEST_F(PreloadTest, EveryServedFunctionPassesOtherLocalesToThePlatform) {
    ::setlocale(LC_ALL, "C.UTF-8");
    for (const auto &c : served_cases()) {
        const Outcome got = observe(c.served);
        EXPECT_EQ(got, observe(c.platform)) << c.what;
        if (c.differs) {
            EXPECT_NE(got, observe(c.module)) << c.what;
        }
    }
}

}  // namespace
}  // namespace charmap::testing
