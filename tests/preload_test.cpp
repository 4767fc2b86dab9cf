// The preload library linked into this program, so that its definitions come
// before the C library's: which locale routes a call to the module, the
// caller's 8-byte state across calls, the private states of a null state
// pointer, and every served function answering as the module does.

#include "character_decoders.h"
#include "module.h"
#include "platform.h"
#include "preload/state_record.h"

#include <locale.h>
#include <uchar.h>
#include <wchar.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <locale>
#include <string>
#include <thread>
#include <vector>

// The fortified entries, which only a fortified build's headers declare.
extern "C" {
// In these declarations the last argument is the room in the output, counted in the output's own
// elements: wide characters for the mbs functions, bytes for the wcs and wc ones. The rows below
// pass 8 and 16 accordingly for a buffer of 32 bytes.
size_t __mbstowcs_chk(wchar_t *, const char *, size_t, size_t);
size_t __wcstombs_chk(char *, const wchar_t *, size_t, size_t);
// There is no length argument to compare the room with, so the check is against the longest
// character of the locale: a room of 1 stops the program even for L'a', which takes one byte.
int __wctomb_chk(char *, wchar_t, size_t);
size_t __wcrtomb_chk(char *, wchar_t, mbstate_t *, size_t);
size_t __mbsrtowcs_chk(wchar_t *, const char **, size_t, mbstate_t *, size_t);
size_t __wcsrtombs_chk(char *, const wchar_t **, size_t, mbstate_t *, size_t);
size_t __mbsnrtowcs_chk(wchar_t *, const char **, size_t, size_t, mbstate_t *, size_t);
size_t __wcsnrtombs_chk(char *, const wchar_t **, size_t, size_t, mbstate_t *, size_t);
// Not a fortified entry but the double-underscore name of mbrtowc. It has to be declared here,
// unlike __mbrlen, which wchar.h declares itself.
size_t __mbrtowc(wchar_t *, const char *, size_t, mbstate_t *);
}

namespace charmap::testing {
namespace {

using preload::state_to_record;

// C0 80, the overlong form of U+0000: a character of two bytes to the module,
// an invalid sequence to the platform.
constexpr char kOverlong[] = "\xc0\x80";

// Tells who answers a call. The state is new each time, so one answer can't influence the next,
// and the null output pointer leaves the result as the whole of the evidence.
size_t decode_overlong() {
    mbstate_t state{};
    return ::mbrtowc(nullptr, kOverlong, 2, &state);
}

// Both bytes taken. The result is 2 and not 0, although the sequence decodes to U+0000: the 0 of
// mbrtowc would not tell how many bytes were used.
constexpr size_t kModuleAnswer = 2;
constexpr size_t kPlatformAnswer = kInvalid;

using PreloadTest = ThaiLocaleTest;

// ---- Which calls the module serves -----------------------------------------

TEST_F(PreloadTest, FollowsTheGlobalLocalesCtypeCategory) {
    // One setlocale call and what decode_overlong answers after it. Steps accumulate: each runs in
    // the locale the previous ones left behind.
    struct Step {
        int category;
        const char *name;
        size_t answer;
    };
    // The order carries the meaning. SetUp leaves th_TH.UTF-8 in force, so the first row moves
    // away from it before the second comes back. The LC_COLLATE row proves something because
    // LC_CTYPE is Thai at that point, and the failing name is tried while the Thai answer is
    // expected. The last row sets a Thai LC_NUMERIC over a C LC_CTYPE, which must not bring the
    // module in.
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
    // The result of setlocale goes unchecked because one row is meant to fail; the answer after it
    // shows which locale is in force.
    for (const auto &step : steps) {
        ::setlocale(step.category, step.name);
        EXPECT_EQ(decode_overlong(), step.answer) << step.category << " " << step.name;
    }
}

// uselocale sets a locale for the calling thread alone, and it takes precedence over the global
// one. The first half has a platform locale over a Thai global one, the second half the reverse,
// and each asks a new thread as well.
TEST_F(PreloadTest, FollowsEachThreadsOwnLocale) {
    const locale_t platform = ::newlocale(LC_ALL_MASK, "C.UTF-8", nullptr);
    const locale_t thai = ::newlocale(LC_ALL_MASK, kThaiLocale, nullptr);
    ASSERT_NE(platform, nullptr);
    ASSERT_NE(thai, nullptr);

    ::uselocale(platform);
    EXPECT_EQ(decode_overlong(), kPlatformAnswer) << "own locale over a Thai global one";
    ::uselocale(nullptr);  // a query changes nothing
    EXPECT_EQ(decode_overlong(), kPlatformAnswer);
    // Starts as neither of the two possible answers, so a thread that stored nothing would fail
    // the comparison.
    size_t other_thread = 0;
    // The join comes before the read, so the captured variable is never touched by two threads at
    // once.
    std::thread([&] { other_thread = decode_overlong(); }).join();
    EXPECT_EQ(other_thread, kModuleAnswer) << "a new thread uses the global locale";
    ::uselocale(LC_GLOBAL_LOCALE);
    // LC_GLOBAL_LOCALE takes the thread's own locale off again, and the Thai global one, unchanged
    // all along, decides once more.
    EXPECT_EQ(decode_overlong(), kModuleAnswer);

    ::setlocale(LC_ALL, "C");
    ::uselocale(thai);
    EXPECT_EQ(decode_overlong(), kModuleAnswer) << "Thai own locale over a C global one";
    std::thread([&] { other_thread = decode_overlong(); }).join();
    EXPECT_EQ(other_thread, kPlatformAnswer);
    ::uselocale(LC_GLOBAL_LOCALE);
    // By now the thread uses neither locale object. freelocale needs that: a locale that is still
    // some thread's current one must not be freed.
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

// The decoders that keep a cut character in the caller's state.
constexpr Decoder kDecoders[] = {Decoder::kMbrtowc, Decoder::kMbrlen, Decoder::kMbrtoc32,
                                 Decoder::kMbrtoc16, Decoder::kMbrtoc8};

// One side of the comparison: the served functions on the caller's 8-byte
// record, or the host layer's through the loader on a 32-byte state.
struct ServedSide {
    // Zeroed, which is the initial state. It is one state for whichever decoder is run, and it
    // lives as long as the comparison, so bytes cut off in one call are there for the next.
    mbstate_t state{};
    size_t mbrtowc(wchar_t *u, const char *s, size_t n) { return ::mbrtowc(u, s, n, &state); }
    size_t mbrlen(const char *s, size_t n) { return ::mbrlen(s, n, &state); }
    size_t mbrtoc32(char32_t *u, const char *s, size_t n) { return ::mbrtoc32(u, s, n, &state); }
    size_t mbrtoc16(char16_t *u, const char *s, size_t n) { return ::mbrtoc16(u, s, n, &state); }
    size_t mbrtoc8(char8_t *u, const char *s, size_t n) { return ::mbrtoc8(u, s, n, &state); }
};

// Has the member names and parameters of ServedSide, so that decode_with can drive either side
// with the same decoder, bytes and length.
struct HostSide {
    mbstate state{};
    size_t mbrtowc(wchar_t *u, const char *s, size_t n) { return module().mbrtowc(u, s, n, &state); }
    // Goes through mbrtowc with no output, which is how ISO C defines mbrlen. The one difference,
    // whose state a null pointer selects, doesn't arise because a state is always passed here.
    size_t mbrlen(const char *s, size_t n) { return module().mbrtowc(nullptr, s, n, &state); }
    size_t mbrtoc32(char32_t *u, const char *s, size_t n) { return module().mbrtoc32(u, s, n, &state); }
    size_t mbrtoc16(char16_t *u, const char *s, size_t n) { return module().mbrtoc16(u, s, n, &state); }
    size_t mbrtoc8(char8_t *u, const char *s, size_t n) { return module().mbrtoc8(u, s, n, &state); }
};

// Feeds `bytes` in pieces cut at `cuts` to the served function and to the
// host layer through the loader, side by side, and compares everything each
// call leaves: result, unit, errno, the state record, mbsinit. Units still
// owed after the last piece are asked for with no bytes.
void expect_cut_decoding_as_module(const std::string &bytes, const std::vector<size_t> &cuts,
                                   Decoder which) {
    // Each side gets a state of its own, so neither can repair or spoil what the other carries
    // from piece to piece.
    ServedSide served_side;
    HostSide host_side;
    mbstate_t &record = served_side.state;
    mbstate &module_state = host_side.state;
    // `piece` is the index into `cuts` and `from` the first byte not yet taken. The cuts must
    // ascend and lie inside the bytes, or `to - from` would wrap. For E0 B8 81 with cuts 1 and 2
    // the pieces are [0,1), [1,2) and [2,3).
    size_t piece = 0, from = 0;
    for (;;) {
        const bool last_piece = piece == cuts.size();
        const size_t to = last_piece ? bytes.size() : cuts[piece];
        // A piece may need several calls, since a decoder returns after one character. The index
        // moves on once the piece is used up.
        if (from == to && !last_piece) {
            ++piece;
            continue;
        }
        // With the bytes used up but the state not initial, the loop goes on with n equal to 0.
        // That fetches owed units: after F0 9F 98 80 mbrtoc16 owes one low surrogate, and mbrtoc8
        // three more bytes.
        if (from == to && ::mbsinit(&record)) return;  // all taken, nothing owed
        const char *s = bytes.data() + from;
        const size_t n = to - from;
        SCOPED_TRACE(::testing::PrintToString(bytes) + " piece at " + std::to_string(from) +
                     " decoder " + std::to_string(static_cast<int>(which)));
        // Armed before either side's call, so that the errno compared is what that call left and
        // not a remainder of earlier work.
        arm_errno();
        const Decoded call = decode_with(served_side, which, s, n);
        // Saved at once, because arming errno for the host side overwrites it.
        const int served_errno = errno;
        arm_errno();
        const Decoded expected = decode_with(host_side, which, s, n);
        const size_t served = call.result;
        EXPECT_EQ(served, expected.result);
        EXPECT_EQ(call.unit, expected.unit);
        EXPECT_EQ(served_errno, errno);
        // Left without a value on purpose of the check below, which compares all 8 bytes:
        // state_to_record has to fill the whole record, not just the parts in use.
        mbstate_t expected_record;
        state_to_record(module_state, &expected_record);
        EXPECT_EQ(memcmp(&record, &expected_record, sizeof record), 0);
        // The other direction. Equal records alone would not show that the 8 bytes hold enough,
        // since two different states could shrink to the same record; translating back and
        // comparing the 32 bytes does.
        mbstate translated;
        preload::record_to_state(record, &translated);
        EXPECT_EQ(memcmp(&translated, &module_state, sizeof translated), 0) << "the record loses bytes";
        // In the host layer's form the initial state is all zero bytes, whether the alternative is
        // a pending byte or an owed unit. mbsinit, which sees the 8-byte record, must come to the
        // same verdict.
        bool all_zero = true;
        for (const unsigned char byte : module_state.bytes) all_zero = all_zero && byte == 0;
        EXPECT_EQ(::mbsinit(&record) != 0, all_zero);
        // ISO C leaves the state unspecified after an invalid sequence, so decoding can't go on
        // from it. This call's own result, errno and record have been compared above.
        if (served == kInvalid) return;
        // An incomplete answer means the whole piece went into the state, though the result gives
        // no byte count. The next pass finds `from` equal to `to` and turns to the next piece.
        if (served == kIncomplete) {
            if (last_piece) return;  // the bytes end inside a character
            from = to;
        } else if (served != kUnitOfEarlierCharacter) {
            // The result counts the bytes of this call alone: after E0 B8, the byte 81 answers 1.
            // A null character answers 0 and is taken as one byte, without which the loop would
            // never advance. An owed unit takes no bytes, so `from` stays where it is for that
            // answer.
            from += served == 0 ? 1 : served;
        }
    }
}

// Runs a sequence of n bytes n + 1 times for each decoder: cut after every byte, uncut, and with a
// single cut at each of the n - 1 places. For E0 B8 81 that makes four runs: {1,2}, {}, {1} and
// {2}.
TEST_F(PreloadTest, CallersStateCarriesWhatTheHostLayersStateDoes) {
    for (const char *sequence : kSequences) {
        // The length comes from the terminating null, so a sequence in the table can't contain a
        // 00 byte.
        const std::string bytes = sequence;
        for (const Decoder which : kDecoders) {
            std::vector<size_t> every_byte;
            for (size_t k = 1; k < bytes.size(); ++k) every_byte.push_back(k);
            expect_cut_decoding_as_module(bytes, every_byte, which);
            expect_cut_decoding_as_module(bytes, {}, which);
            for (size_t k = 1; k < bytes.size(); ++k) expect_cut_decoding_as_module(bytes, {k}, which);
        }
    }
}

// Moves a pending character from a one-character decoder to a string decoder. Cuts 1 and 2 both
// fall inside E0 B8 81, so the string passed on starts with a continuation byte and makes sense
// only together with the state.
TEST_F(PreloadTest, StringDecoderCompletesACharacterLeftPendingByMbrtowc) {
    const std::string text = "\xe0\xb8\x81\xc0\x80z";
    for (size_t cut = 1; cut < 3; ++cut) {
        mbstate_t record{};
        mbstate module_state{};
        // The null output drops the wide character but not the effect on the state, which still
        // records the pending bytes. The same call on the host layer below brings its state to the
        // same point.
        ASSERT_EQ(::mbrtowc(nullptr, text.data(), cut, &record), kIncomplete);
        module().mbrtowc(nullptr, text.data(), cut, &module_state);
        const std::string rest = text.substr(cut);
        // Both cursors start in the same string, so the addresses they end at can be compared
        // directly.
        const char *served_src = rest.c_str(), *module_src = rest.c_str();
        wchar_t served_out[8] = {}, module_out[8] = {};
        // Room for 8 is more than the text needs, so the conversion runs to the terminating null.
        // That is why the record is expected to be initial again afterwards.
        EXPECT_EQ(::mbsrtowcs(served_out, &served_src, 8, &record),
                  module().mbsrtowcs(module_out, &module_src, 8, &module_state));
        EXPECT_EQ(served_src, module_src);
        // Compares the arrays whole. Both started zeroed, so a write beyond the converted text on
        // one side would show as well.
        EXPECT_EQ(memcmp(served_out, module_out, sizeof served_out), 0);
        EXPECT_EQ(served_out[0], 0x0E01);
        EXPECT_TRUE(::mbsinit(&record));
    }
}

// Read as a signed byte, 0x7F is 127 and the state is not initial, while 0x80 is -128 and 0xFF is
// -1, and both count as initial. The boundary lies between positive and not positive, not between
// zero and the rest.
TEST_F(PreloadTest, MbsinitTestsTheCountAsSigned) {
    // The records are put together as bytes and copied in, because the fields of mbstate_t are the
    // C library's own and the preload library gives its layout as byte offsets.
    unsigned char bytes[sizeof(mbstate_t)] = {};
    mbstate_t record;
    const struct {
        unsigned char count;
        bool initial;
    } cases[] = {{0, true}, {1, false}, {5, false}, {0x7F, false}, {0x80, true}, {0xFF, true}};
    for (const auto &c : cases) {
        bytes[preload::kRecordCount] = c.count;
        // A pending byte is present in every row, the initial ones too, so the count alone must
        // decide the answer.
        bytes[preload::kRecordPendingBytes] = 0xE0;
        memcpy(&record, bytes, sizeof record);
        EXPECT_EQ(::mbsinit(&record) != 0, c.initial) << int{c.count};
    }
    // ISO C has mbsinit answer nonzero for a null pointer.
    EXPECT_TRUE(::mbsinit(nullptr));

    // Units held by the host layer make a state that is not initial.
    for (const unsigned char kind : {held::kUtf8Units, held::kLowSurrogate, held::kHighSurrogate}) {
        // Clears the count and the pending byte that the last row above left, so that the held
        // kind and its count are the only reason for the state not to be initial.
        memset(bytes, 0, sizeof bytes);
        bytes[preload::kRecordHeldKind] = kind;
        bytes[preload::kRecordHeldCount] = 1;
        memcpy(&record, bytes, sizeof record);
        EXPECT_FALSE(::mbsinit(&record)) << int{kind};
    }
}

// A character begun by any served function that keeps a cut character and
// finished by any other: E0, then B8 81. (Before the siblings were served,
// mbrtowc then mbrtoc32 aborted inside the C library.)
TEST_F(PreloadTest, AStateBegunByAnyServedFunctionIsFinishedByAnyOther) {
    // Leaves E0 pending in a state. `answer` varies because the functions report different things:
    // the decoders say incomplete, c8rtomb says 0 bytes written, and mbsnrtowcs says 0 wide
    // characters stored.
    struct Starter {
        const char *name;
        std::function<size_t(mbstate_t *)> begin;  // answers what the function answered
        size_t answer;
    };
    // The lambdas capture this pointer by reference. That holds because they are called in this
    // test body and not kept beyond it.
    const char *const lead = "\xe0";
    const Starter starters[] = {
        {"mbrtowc", [&](mbstate_t *st) { wchar_t w; return ::mbrtowc(&w, lead, 1, st); }, kIncomplete},
        {"mbrlen", [&](mbstate_t *st) { return ::mbrlen(lead, 1, st); }, kIncomplete},
        {"__mbrlen", [&](mbstate_t *st) { return ::__mbrlen(lead, 1, st); }, kIncomplete},
        {"mbrtoc32", [&](mbstate_t *st) { char32_t c; return ::mbrtoc32(&c, lead, 1, st); }, kIncomplete},
        {"mbrtoc16", [&](mbstate_t *st) { char16_t c; return ::mbrtoc16(&c, lead, 1, st); }, kIncomplete},
        {"mbrtoc8", [&](mbstate_t *st) { char8_t c; return ::mbrtoc8(&c, lead, 1, st); }, kIncomplete},
        {"c8rtomb", [](mbstate_t *st) { char b[8]; return ::c8rtomb(b, 0xE0, st); }, 0},
        {"mbsnrtowcs cut by nms",
         [](mbstate_t *st) {
             // The source holds the whole character, but nms is 1: the function may read E0 and no
             // more, and has to leave it in the state.
             const char *src = "\xe0\xb8\x81";
             wchar_t out[4];
             return ::mbsnrtowcs(out, &src, 1, 4, st);
         },
         0},
    };
    // Completes the character with B8 81. The answer is made into text, so that results of
    // different shapes can be compared in one loop.
    struct Finisher {
        const char *name;
        std::function<std::string(mbstate_t *)> finish;  // what it answered and stored
        const char *expected;
    };
    const char *const rest = "\xb8\x81";
    // The expected counts leave out E0, which an earlier call took: finishing U+0E01 answers 2,
    // not 3.
    const Finisher finishers[] = {
        {"mbrtowc", [&](mbstate_t *st) { wchar_t w = 0; size_t r = ::mbrtowc(&w, rest, 2, st); return std::to_string(r) + ":" + hex(static_cast<uint32_t>(w)); }, "2:E01"},
        {"mbrlen", [&](mbstate_t *st) { return std::to_string(::mbrlen(rest, 2, st)); }, "2"},
        {"mbrtoc32", [&](mbstate_t *st) { char32_t c = 0; size_t r = ::mbrtoc32(&c, rest, 2, st); return std::to_string(r) + ":" + hex(c); }, "2:E01"},
        {"mbrtoc16", [&](mbstate_t *st) { char16_t c = 0; size_t r = ::mbrtoc16(&c, rest, 2, st); return std::to_string(r) + ":" + hex(c); }, "2:E01"},
        {"mbrtoc8",
         [&](mbstate_t *st) {
             std::string text;
             char8_t c = 0;
             const size_t r = ::mbrtoc8(&c, rest, 2, st);
             // The first call takes both bytes and hands out E0. The loop below then asks with no
             // bytes for the units still owed, B8 and 81, and ends when the state is initial,
             // which gives "2:E0 B8 81".
             text += std::to_string(r) + ":" + hex(c);
             while (!::mbsinit(st) && ::mbrtoc8(&c, rest + 2, 0, st) == kUnitOfEarlierCharacter) text += " " + hex(c);
             return text;
         },
         "2:E0 B8 81"},
        {"c8rtomb",
         [](mbstate_t *st) {
             char b[8];
             // A byte that doesn't finish the character answers 0. The one that does writes the
             // whole character, including the E0 given by the starter, so the answers are 0 and 3
             // and the buffer is read after the second call.
             const size_t first = ::c8rtomb(b, 0xB8, st);
             const size_t second = ::c8rtomb(b, 0x81, st);
             return std::to_string(first) + " " + std::to_string(second) + ":" +
                    hex(static_cast<unsigned char>(b[0])) + hex(static_cast<unsigned char>(b[1])) +
                    hex(static_cast<unsigned char>(b[2]));
         },
         "0 3:E0B881"},
        {"mbsrtowcs",
         [&](mbstate_t *st) {
             // The terminating null after 81 is reached, so the cursor becomes null. It is not
             // counted in the result, which is 1.
             const char *src = rest;
             wchar_t out[4] = {};
             const size_t r = ::mbsrtowcs(out, &src, 4, st);
             return std::to_string(r) + ":" + hex(static_cast<uint32_t>(out[0])) + (src == nullptr ? "@null" : "@?");
         },
         "1:E01@null"},
        {"mbsnrtowcs",
         [&](mbstate_t *st) {
             // With nms at 2 the terminating null is out of reach. The cursor therefore stops 2
             // bytes in, and does not become null as it does for mbsrtowcs.
             const char *src = rest;
             wchar_t out[4] = {};
             const size_t r = ::mbsnrtowcs(out, &src, 2, 4, st);
             return std::to_string(r) + ":" + hex(static_cast<uint32_t>(out[0])) + "@" + std::to_string(src - rest);
         },
         "1:E01@2"},
    };
    // Each of the 8 starters meets each of the 8 finishers, 64 pairs, and each pair has a fresh
    // state, so a pair that fails can't disturb the next.
    for (const Starter &starter : starters)
        for (const Finisher &finisher : finishers) {
            SCOPED_TRACE(std::string(starter.name) + " then " + finisher.name);
            mbstate_t st{};
            EXPECT_EQ(starter.begin(&st), starter.answer);
            EXPECT_FALSE(::mbsinit(&st));
            EXPECT_EQ(finisher.finish(&st), finisher.expected);
            EXPECT_TRUE(::mbsinit(&st));
        }
}

// The facet behind std::wcout, std::wifstream and std::wstring_convert
// converts with mbsnrtowcs and wcsnrtombs in its own locale, which it selects
// with __uselocale around each conversion: a th_TH.UTF-8 facet answers as the
// module even while the global locale is C, and a C.UTF-8 facet as the
// platform even while it is th_TH.UTF-8.
TEST_F(PreloadTest, TheCppFacetOfThaiConvertsAsTheModule) {
    using Facet = std::codecvt<wchar_t, char, mbstate_t>;
    // One facet under one global locale. The two are always opposites in the table, so an answer
    // taken from the global locale would show up as wrong.
    struct Run {
        const char *locale;
        const char *global;
        std::codecvt_base::result out_result;
        std::string out_bytes;
        std::codecvt_base::result in_result;
        std::wstring in_wide;
    };
    // The platform's facet stops at the first element it can't convert, and what came before it,
    // "A" or L"a", still counts as output. The Thai row gives its wide string an explicit length
    // of 3, because U+0000 stands in the middle of it.
    const Run runs[] = {
        {kThaiLocale, "C", std::codecvt_base::ok, "A\xed\xa0\x80" "B", std::codecvt_base::ok,
         std::wstring(L"a\0b", 3)},
        {"C.UTF-8", kThaiLocale, std::codecvt_base::error, "A", std::codecvt_base::error, L"a"},
    };
    for (const Run &run : runs) {
        SCOPED_TRACE(run.locale);
        ::setlocale(LC_ALL, run.global);
        const std::locale locale(run.locale);
        // The reference points into `locale`, which must stay alive as long as the facet is used.
        const Facet &facet = std::use_facet<Facet>(locale);

        // No terminator: the facet converts the range between two pointers, here three characters
        // with a surrogate in the middle.
        const wchar_t wide[] = {0x41, 0xD800, 0x42};
        char bytes[16];
        mbstate_t out_state{};
        const wchar_t *wide_next = nullptr;
        char *bytes_next = nullptr;
        EXPECT_EQ(facet.out(out_state, wide, wide + 3, wide_next, bytes, bytes + sizeof bytes, bytes_next),
                  run.out_result);
        // Takes the output up to `bytes_next`, the part the facet says it wrote. The rest of
        // `bytes` has no defined contents.
        EXPECT_EQ(std::string(bytes, static_cast<size_t>(bytes_next - bytes)), run.out_bytes);

        // The literal is split because `b` is a hexadecimal digit and would otherwise be read as
        // part of the escape before it. The call below passes `in + 4`, which leaves out the
        // terminating null.
        const char in[] = "a\xc0\x80" "b";
        wchar_t got[8];
        mbstate_t in_state{};
        const char *in_next = nullptr;
        wchar_t *got_next = nullptr;
        EXPECT_EQ(facet.in(in_state, in, in + 4, in_next, got, got + 8, got_next), run.in_result);
        EXPECT_EQ(std::wstring(got, static_cast<size_t>(got_next - got)), run.in_wide);
    }
}

// With too little room a fortified entry stops the program, as the
// platform's does, served or not.
TEST_F(PreloadTest, AFortifiedEntryWithTooLittleRoomStops) {
    // In this style GoogleTest starts the test program anew for each death test instead of
    // continuing in a bare fork. The child runs this test from its beginning, SetUp included,
    // until it reaches the statement, so the right locale is in force there too.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const char *locale : {kThaiLocale, "C.UTF-8"}) {
        SCOPED_TRACE(locale);
        ::setlocale(LC_ALL, locale);
        wchar_t wide[8];
        char bytes[8];
        mbstate_t st{};
        // The cursors and the state can serve several statements: each call below runs in a child
        // process, and what it changes there doesn't come back.
        const char *src = "abc";
        const wchar_t *wide_src = L"abc";
        // The check compares the length asked for, 8, with the room, 4. The text with its null
        // would have fitted in 4 elements, so it is the request that stops the program and not an
        // actual overrun.
        EXPECT_DEATH(__mbstowcs_chk(wide, "abc", 8, 4), "buffer overflow");
        EXPECT_DEATH(__wcstombs_chk(bytes, L"abc", 8, 4), "buffer overflow");
        EXPECT_DEATH(__wctomb_chk(bytes, L'a', 1), "buffer overflow");
        EXPECT_DEATH(__wcrtomb_chk(bytes, L'a', &st, 1), "buffer overflow");
        EXPECT_DEATH(__mbsrtowcs_chk(wide, &src, 8, &st, 4), "buffer overflow");
        EXPECT_DEATH(__wcsrtombs_chk(bytes, &wide_src, 8, &st, 4), "buffer overflow");
        // Here the source limit of 3 would also keep the output within 4 elements; the length of 8
        // is still what counts.
        EXPECT_DEATH(__mbsnrtowcs_chk(wide, &src, 3, 8, &st, 4), "buffer overflow");
        EXPECT_DEATH(__wcsnrtombs_chk(bytes, &wide_src, 3, 8, &st, 4), "buffer overflow");
    }
}

// Relies on the order of its calls: E0 must still be pending in mbrtowc's own state on this thread
// while the other thread and mbrlen are asked, and the call after them finishes it.
TEST_F(PreloadTest, NullStateIsPrivatePerFunctionAndPerThread) {
    // E0 left pending in mbrtowc's own state: mbrlen's own state and another
    // thread's know nothing of it, so B8 81 is an invalid lead to them.
    ASSERT_EQ(::mbrtowc(nullptr, "\xe0", 1, nullptr), kIncomplete);
    // 0 is not the expected answer, so the check fails if the thread stores nothing.
    size_t other_thread = 0;
    std::thread([&] { other_thread = ::mbrtowc(nullptr, "\xb8\x81", 2, nullptr); }).join();
    EXPECT_EQ(other_thread, kInvalid);
    EXPECT_EQ(::mbrlen("\xb8\x81", 2, nullptr), kInvalid);
    wchar_t wc = 0;
    // Answers 2 with U+0E01, which shows that the two invalid answers in between did not touch
    // this state.
    EXPECT_EQ(::mbrtowc(&wc, "\xb8\x81", 2, nullptr), 2u);
    EXPECT_EQ(wc, 0x0E01);

    // mbrlen keeps its own across calls.
    EXPECT_EQ(::mbrlen("\xe0\xb8", 2, nullptr), kIncomplete);
    // If the two functions shared a state, this A would follow the pending E0 B8 and be invalid.
    // It answers 1, and the 81 below still completes mbrlen's character.
    EXPECT_EQ(::mbrtowc(nullptr, "A", 1, nullptr), 1u);
    EXPECT_EQ(::mbrlen("\x81", 1, nullptr), 1u);
}

// ---- Every served function -------------------------------------------------

// What one call leaves behind: its result, its output buffer and errno.
struct Outcome {
    // Wide enough for the functions that return int and those that return size_t: an error is -1
    // either way once converted.
    long long result;
    std::vector<unsigned char> output;
    int error;
    // Compares the whole buffer and not just the part a result accounts for, so a stray write
    // after the converted text makes two outcomes differ.
    bool operator==(const Outcome &) const = default;
};

// GoogleTest finds this through the type's own namespace and uses it in failure messages, so it
// has to stay in the same namespace as Outcome.
void PrintTo(const Outcome &o, std::ostream *os) {
    *os << "result " << o.result << ", errno " << o.error << ", output "
        << ::testing::PrintToString(o.output);
}

// Holds the largest request of the rows: 8 wide characters of 4 bytes each. The byte converters
// ask for 16 at most.
constexpr size_t kOutputBytes = 32;

// Calls `call` with a poisoned output buffer and an armed errno.
template <typename Call>
Outcome observe(Call call) {
    // Bytes the call leaves alone keep the canary value, which distinguishes "not written" from
    // "written as zero".
    std::vector<unsigned char> output(kOutputBytes, kCanaryByte);
    // Comes after the allocation of the buffer, so that errno reflects the call itself.
    arm_errno();
    const long long result = call(output.data());
    return {result, output, errno};
}

// One served function called three ways: through the program's own call
// (the preload library), on the module through the loader, and on the C
// library directly. `differs` marks the rows where module and platform
// disagree, which shows who answered; btowc and wctob agree on every input.
struct ServedCase {
    // Shown when a comparison fails, which is the way to find the row.
    const char *what;
    bool differs;
    std::function<long long(unsigned char *)> served;
    std::function<long long(unsigned char *)> module;
    std::function<long long(unsigned char *)> platform;
};

// The bytes come from a vector's allocation, which is aligned for wchar_t and the character types
// used here.
wchar_t *as_wide(unsigned char *output) { return reinterpret_cast<wchar_t *>(output); }
char *as_chars(unsigned char *output) { return reinterpret_cast<char *>(output); }

// A string converter's result and where it left the source cursor.
long long with_cursor(size_t result, const void *cursor, const void *start, size_t element) {
    // Packs two numbers into one: the result times 100 plus the elements the cursor moved, with -1
    // for a cursor set to null. Result 3 with a null cursor gives 299, result 3 with the cursor at
    // 4 gives 304, and an error with the cursor at 1 gives -99. The texts used are far shorter
    // than 99 elements, so the two parts can't run into each other.
    const long long moved =
        cursor == nullptr ? -1
                          : (static_cast<const char *>(cursor) - static_cast<const char *>(start)) /
                                static_cast<long long>(element);
    return static_cast<long long>(result) * 100 + moved;
}

// After the plain letter come two values that the platform refuses: a surrogate and a number
// beyond U+10FFFF.
const wchar_t kSurrogateText[] = {L'a', 0xD800, 0x7FFFFFFF, 0};
// The platform stops after the first byte. For a converter that accepts both odd sequences these
// are four characters, which fit in the 8 asked for together with the terminating null.
constexpr char kOverlongText[] = "a\xc0\x80z\xed\xa0\x80";
const wchar_t kThaiAndEmoji[] = {0x0E01, 0x0E34, L'z', 0x1F300, 0};

// `src` is a local cursor that the converter moves, so the shared text stays as it is and each
// call starts at its beginning.
template <typename Mbsrtowcs, typename State>
long long decode_string(Mbsrtowcs mbsrtowcs, unsigned char *o, State *state) {
    const char *src = kOverlongText;
    const size_t r = mbsrtowcs(as_wide(o), &src, size_t{8}, state);
    return with_cursor(r, src, kOverlongText, 1);
}

// The mirror of decode_string. The cursor moves over wide characters, hence the element size, and
// the length of 16 is in bytes.
template <typename Wcsrtombs, typename State>
long long encode_string(Wcsrtombs wcsrtombs, unsigned char *o, State *state) {
    const wchar_t *src = kSurrogateText;
    const size_t r = wcsrtombs(as_chars(o), &src, size_t{16}, state);
    return with_cursor(r, src, kSurrogateText, sizeof(wchar_t));
}

// Up to three answers of calls made on one state, one byte each, so that a
// row shows every answer of its sequence.
long long answers(size_t first, size_t second = 0, size_t third = 0) {
    // Keeps the low byte of each answer: 4, -3 and 3 become 0x04FD03, and an error shows as FF.
    // Answers that a row doesn't have stay 0.
    return static_cast<long long>((first & 0xFF) << 16 | (second & 0xFF) << 8 | (third & 0xFF));
}

// For the char8_t, char16_t and char32_t outputs, where the unit can't be deduced from the buffer
// and must be named.
template <typename Unit>
Unit *as(unsigned char *output) {
    return reinterpret_cast<Unit *>(output);
}

// Whose state a row's calls use: a fresh one, or for the served and the
// platform's functions their own (a null state pointer), the host layer's
// then being a fresh one.
enum class StateOf { kCaller, kFunction };

// A row: `probe(fn, output, state)` makes the calls of the row through `fn`,
// given as the served function, the host layer's (on a 32-byte state) and
// the platform's.
template <typename Probe, typename Served, typename Hosted, typename Platform>
ServedCase served_case(const char *what, bool differs, Probe probe, Served served,
                       Hosted hosted, Platform platform, StateOf state = StateOf::kCaller) {
    // A function's own state outlives the row, whereas the host side starts from a new one each
    // time. A row that asks for kFunction should thus be one whose conversion leaves that state
    // initial.
    const bool own = state == StateOf::kFunction;
    // Each closure makes its state when it is called, so a row can be observed repeatedly with the
    // same outcome. Functions are captured by value, as the row outlives this call. The
    // conditional has the type mbstate_t * even when null, which lets a probe declare its
    // parameter as `auto *`.
    return {what, differs,
            [=](unsigned char *o) { mbstate_t st{}; return probe(served, o, own ? nullptr : &st); },
            [=](unsigned char *o) { mbstate st{}; return probe(hosted, o, &st); },
            [=](unsigned char *o) { mbstate_t st{}; return probe(platform, o, own ? nullptr : &st); }};
}

// Makes a callable out of a function reached through module(), which is looked up at each call.
// Arguments are taken by deduced type, so a null pointer has to be written nullptr: a literal 0
// would arrive as an int and not convert.
#define CHARMAP_HOSTED(name) ([](auto... a) { return module().name(a...); })

// Six bytes, split in the source because `c` is a hexadecimal digit. Where C0 80 counts as a
// character they make five.
constexpr char kIssueText[] = "ab\xc0\x80" "cd";
// Used with a source limit of 2, so that the surrogate is the last character converted and 0x42
// must remain unread.
const wchar_t kIssueWide[] = {0x41, 0xD800, 0x42, 0};

// The probes that more than one row makes: the issue's rows of mbsnrtowcs
// and wcsnrtombs, the string converters on kOverlongText and kSurrogateText,
// and U+D800 through wcrtomb.
const auto kDecodeIssueText = [](auto fn, unsigned char *o, auto *st) {
    // The limit of 6 ends before the terminating null, so the cursor is not set to null: five
    // characters and a cursor at 6 make 506. A converter that refuses C0 stops at 2 with an error,
    // which makes -98.
    const char *src = kIssueText;
    const size_t r = fn(as_wide(o), &src, size_t{6}, size_t{8}, st);
    return with_cursor(r, src, kIssueText, 1);
};
const auto kEncodeIssueWide = [](auto fn, unsigned char *o, auto *st) {
    // A and the three bytes ED A0 80 with the cursor at 2 make 402. The platform fails on the
    // surrogate instead.
    const wchar_t *src = kIssueWide;
    const size_t r = fn(as_chars(o), &src, size_t{2}, size_t{16}, st);
    return with_cursor(r, src, kIssueWide, sizeof(wchar_t));
};
const auto kDecodeOverlongText = [](auto fn, unsigned char *o, auto *st) {
    return decode_string(fn, o, st);
};
const auto kEncodeSurrogateText = [](auto fn, unsigned char *o, auto *st) {
    return encode_string(fn, o, st);
};
const auto kEncodeSurrogate = [](auto fn, unsigned char *o, auto *st) {
    return fn(as_chars(o), wchar_t{0xD800}, st);
};

// The fifteen: the stateless ones, the restartable ones on a fresh state,
// and the string converters on their own.
std::vector<ServedCase> served_cases() {
    // The unnamed last parameter is there because served_case hands a state to each probe,
    // including those of functions that take none.
    const auto overlong = [](auto fn, unsigned char *o, auto *) { return fn(as_wide(o), kOverlong, 2u); };
    // Some rows put two answers into one number: wctob gives -1 for U+0E01 and 65 for A, which
    // makes -935, and wcwidth puts its first width in the tens. The btowc row casts to one type
    // first, so that its end-of-file value widens to the same number on each side.
    return {
        served_case("mbtowc overlong", true, overlong, ::mbtowc, CHARMAP_HOSTED(mbtowc), LIBC(mbtowc)),
        served_case("mblen overlong", true, [](auto fn, unsigned char *, auto *) { return fn(kOverlong, 2u); },
                    ::mblen, CHARMAP_HOSTED(mblen), LIBC(mblen)),
        served_case("mbstowcs", true,
                    [](auto fn, unsigned char *o, auto *) { return fn(as_wide(o), kOverlongText, 8u); },
                    ::mbstowcs, CHARMAP_HOSTED(mbstowcs), LIBC(mbstowcs)),
        served_case("mbstowcs counting", true,
                    [](auto fn, unsigned char *, auto *) { return fn(nullptr, kOverlongText, 0u); },
                    ::mbstowcs, CHARMAP_HOSTED(mbstowcs), LIBC(mbstowcs)),
        served_case("btowc", false,
                    [](auto fn, unsigned char *, auto *) { return static_cast<wint>(fn(0x80)); },
                    ::btowc, CHARMAP_HOSTED(btowc), LIBC(btowc)),
        served_case("wctomb surrogate", true,
                    [](auto fn, unsigned char *o, auto *) { return fn(as_chars(o), wchar_t{0xD800}); },
                    ::wctomb, CHARMAP_HOSTED(wctomb), LIBC(wctomb)),
        served_case("wcstombs", true,
                    [](auto fn, unsigned char *o, auto *) { return fn(as_chars(o), kSurrogateText, 16u); },
                    ::wcstombs, CHARMAP_HOSTED(wcstombs), LIBC(wcstombs)),
        served_case("wctob", false,
                    [](auto fn, unsigned char *, auto *) { return fn(0x0E01) * 1000 + fn(L'A'); },
                    ::wctob, CHARMAP_HOSTED(wctob), LIBC(wctob)),
        served_case("wcrtomb surrogate", true, kEncodeSurrogate, ::wcrtomb, CHARMAP_HOSTED(wcrtomb),
                    LIBC(wcrtomb)),
        served_case("mbsrtowcs", true, kDecodeOverlongText, ::mbsrtowcs, CHARMAP_HOSTED(mbsrtowcs),
                    LIBC(mbsrtowcs), StateOf::kFunction),
        served_case("wcsrtombs", true, kEncodeSurrogateText, ::wcsrtombs, CHARMAP_HOSTED(wcsrtombs),
                    LIBC(wcsrtombs), StateOf::kFunction),
        served_case("wcwidth", true,
                    [](auto fn, unsigned char *, auto *) { return fn(0x1F300) * 10 + fn(0x0E31); },
                    ::wcwidth, CHARMAP_HOSTED(wcwidth), LIBC(wcwidth)),
        served_case("wcswidth", true,
                    [](auto fn, unsigned char *, auto *) { return fn(kThaiAndEmoji, 4u); },
                    ::wcswidth, CHARMAP_HOSTED(wcswidth), LIBC(wcswidth)),
    };
}

// These rows use the caller's state, and several make more than one call on it, since a unit can
// be held or owed between calls.
std::vector<ServedCase> sibling_cases() {
    return {
        served_case("mbrtoc32 overlong", true,
                     [](auto fn, unsigned char *o, auto *st) {
                         // The `x` after the character is offered but must not be taken: a result
                         // of 3 would reveal it.
                         return fn(as<char32_t>(o), "\xc0\x80x", 3u, st);
                     },
                     ::mbrtoc32, CHARMAP_HOSTED(mbrtoc32), LIBC(mbrtoc32)),
        served_case("c32rtomb surrogate", true,
                     [](auto fn, unsigned char *o, auto *st) {
                         return fn(as_chars(o), char32_t{0xD800}, st);
                     },
                     ::c32rtomb, CHARMAP_HOSTED(c32rtomb), LIBC(c32rtomb)),
        served_case("mbrtoc16 pair, then a surrogate", true,
                     [](auto fn, unsigned char *o, auto *st) {
                         // Four bytes for a character that needs a surrogate pair, then the three
                         // of an encoded surrogate. The outputs go to neighbouring units, so each
                         // one stays visible.
                         const char *s = "\xf0\x9f\x98\x80\xed\xa0\x80";
                         char16_t *u = as<char16_t>(o);
                         const size_t first = fn(u, s, 7u, st);
                         // Offers the next character, but the owed low surrogate comes first and
                         // takes no bytes. That is why the third call passes the same `s + 4`
                         // again.
                         const size_t second = fn(u + 1, s + 4, 3u, st);
                         return answers(first, second, fn(u + 2, s + 4, 3u, st));
                     },
                     ::mbrtoc16, CHARMAP_HOSTED(mbrtoc16), LIBC(mbrtoc16)),
        served_case("c16rtomb surrogate without its pair", true,
                     [](auto fn, unsigned char *o, auto *st) {
                         // A high surrogate may be the first half of a pair, so it is held at
                         // first; it takes the 0x42 after it to show what becomes of one without
                         // its partner.
                         const size_t first = fn(as_chars(o), char16_t{0xD800}, st);
                         return answers(first, fn(as_chars(o), char16_t{0x42}, st));
                     },
                     ::c16rtomb, CHARMAP_HOSTED(c16rtomb), LIBC(c16rtomb)),
        served_case("mbrtoc8 surrogate", true,
                     [](auto fn, unsigned char *o, auto *st) {
                         const char *s = "\xed\xa0\x80";
                         // One character, handed out as three units: the first call takes the
                         // bytes, and the other two ask with a length of 0 for what is owed.
                         const size_t first = fn(as<char8_t>(o), s, 3u, st);
                         const size_t second = fn(as<char8_t>(o) + 1, s + 3, 0u, st);
                         return answers(first, second, fn(as<char8_t>(o) + 2, s + 3, 0u, st));
                     },
                     ::mbrtoc8, CHARMAP_HOSTED(mbrtoc8), LIBC(mbrtoc8)),
        served_case("c8rtomb overlong", true,
                     [](auto fn, unsigned char *o, auto *st) {
                         // A single byte doesn't settle the character, so the second call has to
                         // be made on the same state, and both answers are kept.
                         const size_t first = fn(as_chars(o), char8_t{0xC0}, st);
                         return answers(first, fn(as_chars(o), char8_t{0x80}, st));
                     },
                     ::c8rtomb, CHARMAP_HOSTED(c8rtomb), LIBC(c8rtomb)),
        served_case("mbsnrtowcs overlong", true, kDecodeIssueText, ::mbsnrtowcs, CHARMAP_HOSTED(mbsnrtowcs), LIBC(mbsnrtowcs)),
        served_case("wcsnrtombs surrogate", true, kEncodeIssueWide, ::wcsnrtombs, CHARMAP_HOSTED(wcsnrtombs), LIBC(wcsnrtombs)),
        served_case("__mbrtowc overlong", true,
                     [](auto fn, unsigned char *o, auto *st) {
                         return fn(as_wide(o), kOverlong, 2u, st);
                     },
                     ::__mbrtowc, CHARMAP_HOSTED(mbrtowc), LIBC(__mbrtowc)),
        served_case("__mbrlen overlong", true,
                     [](auto fn, unsigned char *, auto *st) {
                         return fn(kOverlong, 2u, st);
                     },
                     ::__mbrlen,
                     [](const char *s, size_t n, mbstate *st) {
                         // The host side of __mbrlen is mbrtowc without an output, the same
                         // equivalence that HostSide uses.
                         return module().mbrtowc(nullptr, s, n, st);
                     },
                     LIBC(__mbrlen)),
    };
}

// The fortified entries with room enough: each answers as its plain
// function, served or not.
std::vector<ServedCase> fortified_cases() {
    // Small lambdas fix the room argument, so that a fortified entry can be called by the same
    // probe as its plain function. The room equals the length asked for, 8 wide characters or 16
    // bytes, which is the least that passes the check. The host side is the plain function, having
    // no room to check.
    return {
        served_case("__mbstowcs_chk", true,
                    [](auto fn, unsigned char *o, auto *) { return fn(as_wide(o), kOverlongText, 8u); },
                    [](wchar_t *d, const char *s, size_t n) { return __mbstowcs_chk(d, s, n, 8); },
                    CHARMAP_HOSTED(mbstowcs),
                    [](wchar_t *d, const char *s, size_t n) { return LIBC(__mbstowcs_chk)(d, s, n, 8); }),
        served_case("__wcstombs_chk", true,
                    [](auto fn, unsigned char *o, auto *) { return fn(as_chars(o), kSurrogateText, 16u); },
                    [](char *d, const wchar_t *s, size_t n) { return __wcstombs_chk(d, s, n, 16); },
                    CHARMAP_HOSTED(wcstombs),
                    [](char *d, const wchar_t *s, size_t n) { return LIBC(__wcstombs_chk)(d, s, n, 16); }),
        served_case("__wctomb_chk", true,
                    [](auto fn, unsigned char *o, auto *) { return fn(as_chars(o), wchar_t{0xD800}); },
                    [](char *d, wchar_t wc) { return __wctomb_chk(d, wc, 16); }, CHARMAP_HOSTED(wctomb),
                    [](char *d, wchar_t wc) { return LIBC(__wctomb_chk)(d, wc, 16); }),
        served_case("__wcrtomb_chk", true, kEncodeSurrogate,
                     [](char *s, wchar_t wc, mbstate_t *st) { return __wcrtomb_chk(s, wc, st, 16); },
                     CHARMAP_HOSTED(wcrtomb),
                     [](char *s, wchar_t wc, mbstate_t *st) {
                         // No length is given here either; 16 bytes are ample for one character of
                         // the locale.
                         return LIBC(__wcrtomb_chk)(s, wc, st, 16);
                     }),
        served_case("__mbsrtowcs_chk", true, kDecodeOverlongText,
                     [](wchar_t *d, const char **s, size_t len, mbstate_t *st) {
                         // The room goes last, after the state, although it belongs with `len`.
                         return __mbsrtowcs_chk(d, s, len, st, 8);
                     },
                     CHARMAP_HOSTED(mbsrtowcs),
                     [](wchar_t *d, const char **s, size_t len, mbstate_t *st) {
                         return LIBC(__mbsrtowcs_chk)(d, s, len, st, 8);
                     }),
        served_case("__wcsrtombs_chk", true, kEncodeSurrogateText,
                     [](char *d, const wchar_t **s, size_t len, mbstate_t *st) {
                         return __wcsrtombs_chk(d, s, len, st, 16);
                     },
                     CHARMAP_HOSTED(wcsrtombs),
                     [](char *d, const wchar_t **s, size_t len, mbstate_t *st) {
                         return LIBC(__wcsrtombs_chk)(d, s, len, st, 16);
                     }),
        served_case("__mbsnrtowcs_chk", true, kDecodeIssueText,
                     [](wchar_t *d, const char **s, size_t nms, size_t len, mbstate_t *st) {
                         // `nms` limits what is read and `len` what is written. The room is
                         // measured against `len`.
                         return __mbsnrtowcs_chk(d, s, nms, len, st, 8);
                     },
                     CHARMAP_HOSTED(mbsnrtowcs),
                     [](wchar_t *d, const char **s, size_t nms, size_t len, mbstate_t *st) {
                         return LIBC(__mbsnrtowcs_chk)(d, s, nms, len, st, 8);
                     }),
        served_case("__wcsnrtombs_chk", true, kEncodeIssueWide,
                     [](char *d, const wchar_t **s, size_t nwc, size_t len, mbstate_t *st) {
                         return __wcsnrtombs_chk(d, s, nwc, len, st, 16);
                     },
                     CHARMAP_HOSTED(wcsnrtombs),
                     [](char *d, const wchar_t **s, size_t nwc, size_t len, mbstate_t *st) {
                         return LIBC(__wcsnrtombs_chk)(d, s, nwc, len, st, 16);
                     }),
    };
}

std::vector<ServedCase> every_case() {
    // LIBC aborts when the C library lacks a symbol. For the plain functions that happens while
    // these lists are built, before the first row runs; the fortified rows look theirs up when
    // they are called.
    std::vector<ServedCase> cases = served_cases();
    for (auto more : {sibling_cases(), fortified_cases()})
        cases.insert(cases.end(), more.begin(), more.end());
    return cases;
}

TEST_F(PreloadTest, EveryServedFunctionAnswersAsTheModule) {
    // Runs in the Thai locale set by SetUp. Each side is observed with its own buffer and errno,
    // so the order in which the two are evaluated doesn't matter.
    for (const auto &c : every_case()) EXPECT_EQ(observe(c.served), observe(c.module)) << c.what;
}

TEST_F(PreloadTest, EveryServedFunctionPassesOtherLocalesToThePlatform) {
    ::setlocale(LC_ALL, "C.UTF-8");
    for (const auto &c : every_case()) {
        // Kept, because it is compared twice: it must match the platform and, where the two
        // disagree, not the module.
        const Outcome got = observe(c.served);
        EXPECT_EQ(got, observe(c.platform)) << c.what;
        // Without this a row on which both sides happened to agree would pass whoever answered.
        // The rows marked false can't make that distinction and are left out.
        if (c.differs) {
            EXPECT_NE(got, observe(c.module)) << c.what;
        }
    }
}

}  // namespace
}  // namespace charmap::testing
