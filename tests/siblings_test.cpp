// The functions the host layer builds on the module (host/siblings.cpp):
// mbrtoc32, mbrtoc16, mbrtoc8 and their encoders, mbsnrtowcs and wcsnrtombs.
// On valid text they answer as this platform's own functions do in C.UTF-8,
// call by call and at every cut; on the forms that the module takes and the
// platform refuses they answer by the module's rules; the string converters
// read no byte past their bounds and go through the methods table a
// character at a time.

#include "tests/support/guard_page.h"
#include "boundaries.h"
#include "character_decoders.h"
#include "module.h"
#include "recording_host.h"

#include <locale.h>
#include <uchar.h>
#include <wchar.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace charmap::testing {
namespace {

using guarded::GuardedBuffer;

using namespace std::string_literals;

// A call's answer as a transcript shows it: the count, -1, -2 or -3, and
// errno when the call changed it.
std::string answer(size_t result) {
    std::string text = result >= kUnitOfEarlierCharacter
                           ? "-" + std::to_string(static_cast<size_t>(0) - result)
                           : std::to_string(result);
    if (errno == EILSEQ) text += "/EILSEQ";
    else if (errno != kErrnoSentinel) text += "/errno " + std::to_string(errno);
    return text;
}

bool all_zero(const mbstate &state) {
    for (const unsigned char byte : state.bytes)
        if (byte != 0) return false;
    return true;
}

// The host layer keeps units only in a state with nothing pending.
void expect_units_apart_from_pending_bytes(const mbstate &state) {
    const bool holds = state.bytes[held::kKindByte] != held::kNothing;
    const bool pends = static_cast<signed char>(state.bytes[CHARMAP_STATE_PENDING_COUNT]) > 0;
    EXPECT_FALSE(holds && pends) << "units held beside pending bytes";
}

// One side of a comparison: the host layer's functions on a 32-byte state,
// or the platform's own on an mbstate_t, in C.UTF-8.
struct HostSide {
    mbstate state{};
    size_t mbrtowc(wchar_t *u, const char *s, size_t n) { return check(module().mbrtowc(u, s, n, &state)); }
    size_t mbrlen(const char *s, size_t n) { return check(module().mbrtowc(nullptr, s, n, &state)); }
    size_t mbrtoc32(char32_t *u, const char *s, size_t n) { return check(module().mbrtoc32(u, s, n, &state)); }
    size_t mbrtoc16(char16_t *u, const char *s, size_t n) { return check(module().mbrtoc16(u, s, n, &state)); }
    size_t mbrtoc8(char8_t *u, const char *s, size_t n) { return check(module().mbrtoc8(u, s, n, &state)); }
    size_t c32rtomb(char *s, char32_t u) { return check(module().c32rtomb(s, u, &state)); }
    size_t c16rtomb(char *s, char16_t u) { return check(module().c16rtomb(s, u, &state)); }
    size_t c8rtomb(char *s, char8_t u) { return check(module().c8rtomb(s, u, &state)); }
    size_t mbsnrtowcs(wchar_t *d, const char **s, size_t nms, size_t len) {
        return check(module().mbsnrtowcs(d, s, nms, len, &state));
    }
    size_t wcsnrtombs(char *d, const wchar_t **s, size_t nwc, size_t len) {
        return check(module().wcsnrtombs(d, s, nwc, len, &state));
    }
    bool initial() const { return all_zero(state); }
    size_t check(size_t result) {
        expect_units_apart_from_pending_bytes(state);
        return result;
    }
};

struct PlatformSide {
    mbstate_t state{};
    size_t mbrtowc(wchar_t *u, const char *s, size_t n) { return ::mbrtowc(u, s, n, &state); }
    size_t mbrlen(const char *s, size_t n) { return ::mbrlen(s, n, &state); }
    size_t mbrtoc32(char32_t *u, const char *s, size_t n) { return ::mbrtoc32(u, s, n, &state); }
    size_t mbrtoc16(char16_t *u, const char *s, size_t n) { return ::mbrtoc16(u, s, n, &state); }
    size_t mbrtoc8(char8_t *u, const char *s, size_t n) { return ::mbrtoc8(u, s, n, &state); }
    size_t c32rtomb(char *s, char32_t u) { return ::c32rtomb(s, u, &state); }
    size_t c16rtomb(char *s, char16_t u) { return ::c16rtomb(s, u, &state); }
    size_t c8rtomb(char *s, char8_t u) { return ::c8rtomb(s, u, &state); }
    size_t mbsnrtowcs(wchar_t *d, const char **s, size_t nms, size_t len) {
        return ::mbsnrtowcs(d, s, nms, len, &state);
    }
    size_t wcsnrtombs(char *d, const wchar_t **s, size_t nwc, size_t len) {
        return ::wcsnrtombs(d, s, nwc, len, &state);
    }
    bool initial() const { return ::mbsinit(&state) != 0; }
};

// The platform's functions answer for C.UTF-8 on this thread while the
// fixture lives.
class Siblings : public ::testing::Test {
protected:
    void SetUp() override {
        utf8_ = newlocale(LC_ALL_MASK, "C.UTF-8", nullptr);
        ASSERT_NE(utf8_, nullptr);
        previous_ = uselocale(utf8_);
    }
    void TearDown() override {
        uselocale(previous_);
        freelocale(utf8_);
    }

private:
    locale_t utf8_ = nullptr;
    locale_t previous_ = nullptr;
};

// ---- The character decoders ------------------------------------------------

// Every call of `which` over `bytes` given in pieces that end at `cuts`:
// "answer:unit" per call, the unit only when one was stored, the owed units
// asked for with no bytes after the last piece, and whether the state ends
// initial. The first invalid sequence ends the transcript.
template <typename Side>
std::string decode_transcript(Decoder which, const std::string &bytes,
                              const std::vector<size_t> &cuts = {}) {
    Side side;
    std::string text;
    size_t at = 0;
    for (size_t piece = 0; piece <= cuts.size(); ++piece) {
        const size_t end = piece < cuts.size() ? cuts[piece] : bytes.size();
        for (;;) {
            const bool last = piece == cuts.size() && at == end;
            if (at == end && (!last || side.initial())) break;
            arm_errno();
            const Decoded call = decode_with(side, which, bytes.data() + at, end - at);
            const size_t r = call.result;
            text += (text.empty() ? "" : " ") + answer(r);
            if (call.stored) text += ":" + hex(call.unit, which == Decoder::kMbrtoc8 ? 2 : 1);
            if (r == kInvalid) return text;
            if (r == kIncomplete) {  // every byte of the piece taken
                at = end;
                if (piece == cuts.size()) break;
                continue;
            }
            if (r != kUnitOfEarlierCharacter) at += r == 0 ? 1 : r;
        }
    }
    return text + (side.initial() ? " init" : " pending");
}

// What a cut cannot change: the units and the failures, not how many bytes
// each call took, nor the "-2" of each cut, nor the partial value a failure
// leaves (the decoder stores it only when the bytes reach past the failing
// one).
std::string units_of(const std::string &transcript) {
    std::string units;
    size_t from = 0;
    while (from < transcript.size()) {
        size_t to = transcript.find(' ', from);
        if (to == std::string::npos) to = transcript.size();
        std::string token = transcript.substr(from, to - from);
        from = to + 1;
        if (token == "-2") continue;
        if (token[0] >= '0' && token[0] <= '9') token.erase(0, token.find(':'));
        if (token.starts_with("-1")) token.erase(std::min(token.find(':'), token.size()));
        units += (units.empty() ? "" : " ") + token;
    }
    return units;
}

// Valid text: each form the platform takes too, every length of it.
const std::string kValid[] = {
    "A"s, "\0"s, "\xc3\xa9"s, "\xe0\xb8\x81"s, "\xef\xbf\xbf"s, "\xf0\x90\x80\x80"s,
    "\xf0\x9f\x98\x80"s, "\xf4\x8f\xbf\xbf"s,
    "\xe0\xb8\xa0\xe0\xb8\xb2\xe0\xb8\xa9\xe0\xb8\xb2 \xf0\x9f\x98\x80 \xc3\xa9!"s,
};

constexpr Decoder kDecoders[] = {Decoder::kMbrtoc32, Decoder::kMbrtoc16, Decoder::kMbrtoc8};

TEST_F(Siblings, DecodersAnswerAsThePlatformOnValidTextAtEveryCut) {
    for (const Decoder which : kDecoders) {
        for (const std::string &text : kValid) {
            SCOPED_TRACE(::testing::PrintToString(text) + " decoder " +
                         std::to_string(static_cast<int>(which)));
            const std::string whole = decode_transcript<HostSide>(which, text);
            EXPECT_EQ(whole, decode_transcript<PlatformSide>(which, text));
            std::vector<size_t> every_byte;
            for (size_t k = 1; k < text.size(); ++k) {
                every_byte.push_back(k);
                EXPECT_EQ(decode_transcript<HostSide>(which, text, {k}),
                          decode_transcript<PlatformSide>(which, text, {k}))
                    << "cut " << k;
            }
            EXPECT_EQ(decode_transcript<HostSide>(which, text, every_byte),
                      decode_transcript<PlatformSide>(which, text, every_byte));
        }
    }
}

// The forms the module takes on purpose (overlong, surrogate, above
// U+10FFFF), what UTF-16 cannot hold, and invalid sequences.
struct DecoderRow {
    std::string bytes;
    const char *c32;
    const char *c16;
    const char *c8;
};

const DecoderRow kDecoderRows[] = {
    {"\xc0\x80x"s, "2:0 1:78 init", "2:0 1:78 init", "2:00 1:78 init"},
    {"\xe0\x80\x80"s, "3:0 init", "3:0 init", "3:00 init"},
    {"\xed\xa0\x80"s, "3:D800 init", "3:D800 init", "3:ED -3:A0 -3:80 init"},
    {"\xed\xbf\xbf"s, "3:DFFF init", "3:DFFF init", "3:ED -3:BF -3:BF init"},
    {"\xf0\x9f\x98\x80"s, "4:1F600 init", "4:D83D -3:DE00 init", "4:F0 -3:9F -3:98 -3:80 init"},
    {"\xf4\x8f\xbf\xbf"s, "4:10FFFF init", "4:DBFF -3:DFFF init", "4:F4 -3:8F -3:BF -3:BF init"},
    {"\xf4\x90\x80\x80"s, "4:110000 init", "-1/EILSEQ", "4:F4 -3:90 -3:80 -3:80 init"},
    {"\xf8\x88\x80\x80\x80"s, "5:200000 init", "-1/EILSEQ",
     "5:F8 -3:88 -3:80 -3:80 -3:80 init"},
    {"\xfd\xbf\xbf\xbf\xbf\xbf"s, "6:7FFFFFFF init", "-1/EILSEQ",
     "6:FD -3:BF -3:BF -3:BF -3:BF -3:BF init"},
    // Overlong forms decode to their value, whose units are the shortest.
    {"\xc1\xbf\xf0\x80\x80\x80"s, "2:7F 4:0 init", "2:7F 4:0 init", "2:7F 4:00 init"},
    {"\xe0\xb8"s, "-2 pending", "-2 pending", "-2 pending"},
};

// Each decoder's transcript of `bytes` whole, and the same units at every cut.
void expect_transcripts(const std::string &bytes, const std::pair<Decoder, std::string> (&expected)[3]) {
    for (const auto &[which, transcript] : expected) {
        SCOPED_TRACE(::testing::PrintToString(bytes) + " decoder " + std::to_string(static_cast<int>(which)));
        EXPECT_EQ(decode_transcript<HostSide>(which, bytes), transcript);
        for (size_t k = 1; k < bytes.size(); ++k)
            EXPECT_EQ(units_of(decode_transcript<HostSide>(which, bytes, {k})), units_of(transcript))
                << "cut " << k;
    }
}

TEST_F(Siblings, DecodersFollowTheModulesRulesAtEveryCut) {
    for (const DecoderRow &row : kDecoderRows)
        expect_transcripts(row.bytes,
                           {{Decoder::kMbrtoc32, row.c32},
                            {Decoder::kMbrtoc16, row.c16},
                            {Decoder::kMbrtoc8, row.c8}});
}

// Invalid sequences, whole and at every cut: each fails with EILSEQ, and
// only mbrtoc32, which is mbrtowc itself, stores a partial value.
TEST_F(Siblings, DecodersFailOnEveryInvalidSequenceAtEveryCut) {
    for (const InvalidSequence &row : kInvalidSequences) {
        const std::string c32 =
            row.mbrtowc == kWideCanary ? "-1/EILSEQ" : "-1/EILSEQ:" + hex(static_cast<uint32_t>(row.mbrtowc));
        expect_transcripts(row.bytes,
                           {{Decoder::kMbrtoc32, c32},
                            {Decoder::kMbrtoc16, "-1/EILSEQ"},
                            {Decoder::kMbrtoc8, "-1/EILSEQ"}});
    }
}

TEST_F(Siblings, AUnitOwedIsGivenWithoutOutputToo) {
    // A null unit pointer still takes the character, and the owed units
    // follow; a null s is "" with no output, so an owed unit is taken
    // without being stored.
    HostSide side;
    EXPECT_EQ(side.mbrtoc16(nullptr, "\xf0\x9f\x98\x80", 4), 4u);
    char16_t low = 0;
    EXPECT_EQ(side.mbrtoc16(&low, "A", 1), kUnitOfEarlierCharacter);
    EXPECT_EQ(low, 0xDE00);
    EXPECT_TRUE(side.initial());
    char8_t unit = 0x77;
    EXPECT_EQ(side.mbrtoc8(&unit, "\xe0\xb8\x81", 3), 3u);
    EXPECT_EQ(side.mbrtoc8(&unit, nullptr, 0), kUnitOfEarlierCharacter);
    EXPECT_EQ(unit, 0xE0) << "a null s stores nothing";
    EXPECT_EQ(side.mbrtoc8(&unit, "", 0), kUnitOfEarlierCharacter);
    EXPECT_EQ(unit, 0x81);
    EXPECT_TRUE(side.initial());
}

TEST_F(Siblings, AnotherFunctionOnAStateThatOwesUnitsStartsAfresh) {
    // The module resets the state, the host's bytes with the rest, whenever
    // it finishes or keeps a character; an encoder resets it on every call.
    const std::function<size_t(mbstate *)> others[] = {
        [](mbstate *st) { return module().mbrtowc(nullptr, "A", 1, st); },
        [](mbstate *st) { return module().mbrtowc(nullptr, "\xe0", 1, st); },
        [](mbstate *st) { char b[6]; return module().wcrtomb(b, 0x41, st); },
        [](mbstate *st) { char b[6]; return module().c32rtomb(b, 0x41, st); },
        [](mbstate *st) { char b[6]; return module().c8rtomb(b, 0xE0, st); },
    };
    for (size_t k = 0; k < std::size(others); ++k) {
        SCOPED_TRACE(k);
        HostSide side;
        char8_t unit;
        ASSERT_EQ(side.mbrtoc8(&unit, "\xe0\xb8\x81", 3), 3u);
        others[k](&side.state);
        expect_units_apart_from_pending_bytes(side.state);
        EXPECT_EQ(side.state.bytes[held::kKindByte], held::kNothing);
    }
}

// ---- The character encoders ------------------------------------------------

enum class Encoder { kC32, kC16, kC8 };

// Every call of `which` over `units`: "answer:bytes written", and whether
// the state ends initial. Nothing past the bytes answered may be written.
template <typename Side>
std::string encode_transcript(Encoder which, const std::vector<uint32_t> &units) {
    Side side;
    std::string text;
    for (const uint32_t unit : units) {
        char out[8];
        memset(out, kCanaryByte, sizeof out);
        arm_errno();
        const size_t r = which == Encoder::kC32   ? side.c32rtomb(out, static_cast<char32_t>(unit))
                         : which == Encoder::kC16 ? side.c16rtomb(out, static_cast<char16_t>(unit))
                                                  : side.c8rtomb(out, static_cast<char8_t>(unit));
        text += (text.empty() ? "" : " ") + answer(r);
        const size_t written = r <= sizeof out ? r : 0;
        if (written > 0) text += ":" + hex_dump(out, written, "");
        for (size_t i = written; i < sizeof out; ++i)
            if (static_cast<unsigned char>(out[i]) != kCanaryByte) text += "+written past";
    }
    return text + (side.initial() ? " init" : " pending");
}

std::vector<uint32_t> as_units(const std::string &bytes) {
    return {bytes.begin(), bytes.end()};
}

TEST_F(Siblings, EncodersAnswerAsThePlatformOnValidUnits) {
    const std::vector<uint32_t> values = {0, 0x41, 0x7F, 0x80, 0x7FF, 0x800, 0xE01, 0xD7FF,
                                          0xE000, 0xFFFF, 0x10000, 0x1F600, 0x10FFFF};
    EXPECT_EQ(encode_transcript<HostSide>(Encoder::kC32, values),
              encode_transcript<PlatformSide>(Encoder::kC32, values));
    // UTF-16: the units of the same values, each supplementary one a pair.
    std::vector<uint32_t> utf16;
    for (const uint32_t v : values) {
        if (v < 0x10000) {
            utf16.push_back(v);
        } else {
            utf16.push_back(0xD800 + ((v - 0x10000) >> 10));
            utf16.push_back(0xDC00 + ((v - 0x10000) & 0x3FF));
        }
    }
    EXPECT_EQ(encode_transcript<HostSide>(Encoder::kC16, utf16),
              encode_transcript<PlatformSide>(Encoder::kC16, utf16));
    for (const std::string &text : kValid)
        EXPECT_EQ(encode_transcript<HostSide>(Encoder::kC8, as_units(text)),
                  encode_transcript<PlatformSide>(Encoder::kC8, as_units(text)))
            << ::testing::PrintToString(text);
}

TEST_F(Siblings, EncodersFollowTheModulesRules) {
    struct Row {
        Encoder which;
        std::vector<uint32_t> units;
        const char *transcript;
    };
    const Row rows[] = {
        {Encoder::kC32, {0xD800, 0xDFFF}, "3:EDA080 3:EDBFBF init"},
        {Encoder::kC32, {0x110000, 0x7FFFFFFF}, "4:F4908080 6:FDBFBFBFBFBF init"},
        {Encoder::kC32, {0x80000000, 0xFFFFFFFF}, "-1/EILSEQ -1/EILSEQ init"},
        // A high surrogate is held until its low one; one that no low one
        // follows, and a lone low one, go out as their own values.
        {Encoder::kC16, {0xD83D, 0xDE00}, "0 4:F09F9880 init"},
        {Encoder::kC16, {0xD800}, "0 pending"},
        {Encoder::kC16, {0xD800, 0x42}, "0 4:EDA08042 init"},
        {Encoder::kC16, {0xD800, 0xD801, 0xDC00}, "0 3:EDA080 4:F0909080 init"},
        {Encoder::kC16, {0xDC00, 0x42}, "3:EDB080 1:42 init"},
        // UTF-8 units gather as pending bytes; the character goes out as the
        // module writes its value.
        {Encoder::kC8, as_units("\xc0\x80"s), "0 1:00 init"},
        {Encoder::kC8, as_units("\xed\xa0\x80"s), "0 0 3:EDA080 init"},
        {Encoder::kC8, as_units("\xfd\xbf\xbf\xbf\xbf\xbf"s), "0 0 0 0 0 6:FDBFBFBFBFBF init"},
        {Encoder::kC8, as_units("\xe0\xb8"s), "0 0 pending"},
        {Encoder::kC8, as_units("\x80"s), "-1/EILSEQ init"},
        {Encoder::kC8, as_units("\xe0\x41"s), "0 -1/EILSEQ init"},
    };
    for (const Row &row : rows)
        EXPECT_EQ(encode_transcript<HostSide>(row.which, row.units), row.transcript)
            << ::testing::PrintToString(row.units);
}

// ISO C: a null output stands for storing the null character in a buffer of
// the function's own. In the initial state that is one byte, as the platform
// answers; a held high surrogate goes out alone before it, and a UTF-8 unit
// gathered cannot be followed by it. The state ends initial every time.
TEST_F(Siblings, ANullOutputStandsForStoringTheNullCharacter) {
    struct Row {
        Encoder which;
        const char *begun_with;  // what is in the state first: "", or the call that put it there
        size_t answer;
        int error;
    };
    const Row rows[] = {
        {Encoder::kC32, "", 1, kErrnoSentinel},
        {Encoder::kC16, "", 1, kErrnoSentinel},
        {Encoder::kC8, "", 1, kErrnoSentinel},
        {Encoder::kC32, "E0 pending", 1, kErrnoSentinel},
        {Encoder::kC16, "D800 held", 4, kErrnoSentinel},
        {Encoder::kC8, "E0 gathered", kInvalid, EILSEQ},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(static_cast<int>(row.which)) + " " + row.begun_with);
        HostSide side;
        char out[6];
        if (*row.begun_with != 0) {
            if (row.which == Encoder::kC16) side.c16rtomb(out, 0xD800);
            else if (row.which == Encoder::kC8) side.c8rtomb(out, 0xE0);
            else module().mbrtowc(nullptr, "\xe0", 1, &side.state);
            ASSERT_FALSE(side.initial());
        }
        auto null_output = [&](auto &any) {
            return row.which == Encoder::kC32   ? any.c32rtomb(nullptr, 0x41)
                   : row.which == Encoder::kC16 ? any.c16rtomb(nullptr, 0x41)
                                                : any.c8rtomb(nullptr, 0x41);
        };
        arm_errno();
        EXPECT_EQ(null_output(side), row.answer);
        EXPECT_EQ(errno, row.error);
        EXPECT_TRUE(side.initial());
        if (*row.begun_with == 0) {
            PlatformSide platform;
            EXPECT_EQ(null_output(platform), row.answer);
        }
    }
}

// ---- The string converters bounded by input --------------------------------

// mbsnrtowcs over `text` (its NUL included) a call after another, each given
// `nms` and `len`, until the terminator or an invalid sequence: per call
// "answer:values stored@how far the cursor moved" (null when it was set to
// null), and how the state ends. Each call's source is a copy of the bytes
// it may read, ending at an unreadable page.
template <typename Side>
std::string decode_string_transcript(const std::string &text, size_t nms, size_t len,
                                     bool counting = false) {
    Side side;
    std::string out_text;
    size_t at = 0;
    for (int calls = 0; calls < 64; ++calls) {
        const size_t readable = std::min(nms, text.size() + 1 - at);
        GuardedBuffer source(std::string_view(text.c_str() + at, readable));
        source.protect_read_only();
        const char *cursor = source.chars();
        std::vector<wchar_t> out(len + 1, kWideCanary);
        arm_errno();
        const size_t r = side.mbsnrtowcs(counting ? nullptr : out.data(), &cursor, nms, len);
        out_text += (out_text.empty() ? "" : " ") + answer(r);
        for (const wchar_t wc : out)
            if (wc != kWideCanary) out_text += ":" + hex(static_cast<uint32_t>(wc));
        if (cursor == nullptr) {
            out_text += "@null";
            break;
        }
        const size_t moved = static_cast<size_t>(cursor - source.chars());
        out_text += "@" + std::to_string(moved);
        if (r == kInvalid || counting || moved == 0) break;
        at += moved;
    }
    return out_text + (side.initial() ? " init" : " pending");
}

// wcsnrtombs likewise over `wide` (its 0 included), `nwc` values a call.
template <typename Side>
std::string encode_string_transcript(const std::vector<wchar_t> &wide, size_t nwc, size_t len,
                                     bool counting = false) {
    Side side;
    std::string out_text;
    size_t at = 0;
    for (int calls = 0; calls < 64; ++calls) {
        const size_t readable = std::min(nwc, wide.size() - at);
        GuardedBuffer source(readable * sizeof(wchar_t));
        memcpy(source.data(), wide.data() + at, readable * sizeof(wchar_t));
        source.protect_read_only();
        const wchar_t *cursor = source.as<const wchar_t>();
        std::vector<char> out(len + 8, '\xcc');
        arm_errno();
        const size_t r = side.wcsnrtombs(counting ? nullptr : out.data(), &cursor, nwc, len);
        out_text += (out_text.empty() ? "" : " ") + answer(r);
        size_t stored = out.size();
        while (stored > 0 && out[stored - 1] == '\xcc') --stored;
        if (stored > 0) out_text += ":" + hex_dump(out.data(), stored, "");
        if (cursor == nullptr) {
            out_text += "@null";
            break;
        }
        const size_t moved = static_cast<size_t>(cursor - source.as<const wchar_t>());
        out_text += "@" + std::to_string(moved);
        if (r == kInvalid || counting || moved == 0) break;
        at += moved;
    }
    return out_text + (side.initial() ? " init" : " pending");
}

const std::string kValidText =
    "A\xc3\xa9\xe0\xb8\x81\xf0\x9f\x98\x80z\xe0\xb8\xa0\xe0\xb8\xb2\xe0\xb8\xa9\xe0\xb8\xb2"s;

std::vector<wchar_t> wide_of(std::initializer_list<wchar_t> values) { return values; }

TEST_F(Siblings, StringConvertersAnswerAsThePlatformOnValidTextForEveryBound) {
    const size_t lens[] = {0, 1, 2, 3, 5, 100};
    for (size_t nms = 0; nms <= kValidText.size() + 2; ++nms)
        for (const size_t len : lens)
            for (const bool counting : {false, true}) {
                SCOPED_TRACE("nms " + std::to_string(nms) + " len " + std::to_string(len) +
                             (counting ? " counting" : ""));
                const std::string got =
                    decode_string_transcript<HostSide>(kValidText, nms, len, counting);
                EXPECT_EQ(got, decode_string_transcript<PlatformSide>(kValidText, nms, len,
                                                                      counting));
            }
    const std::vector<wchar_t> wide = wide_of({0x41, 0xE9, 0xE01, 0x1F600, 0x7A, 0x10FFFF, 0});
    for (size_t nwc = 0; nwc <= wide.size() + 1; ++nwc)
        for (const size_t len : {0u, 1u, 3u, 4u, 7u, 100u})
            for (const bool counting : {false, true}) {
                SCOPED_TRACE("nwc " + std::to_string(nwc) + " len " + std::to_string(len) +
                             (counting ? " counting" : ""));
                EXPECT_EQ(encode_string_transcript<HostSide>(wide, nwc, len, counting),
                          encode_string_transcript<PlatformSide>(wide, nwc, len, counting));
            }
}

TEST_F(Siblings, StringConvertersFollowTheModulesRules) {
    struct DecodeRow {
        std::string text;
        size_t nms;
        size_t len;
        bool counting;
        const char *transcript;
    };
    const DecodeRow decode_rows[] = {
        // Only the NUL byte ends the string: C0 80 is a character of value 0.
        {"ab\xc0\x80" "cd"s, 6, 8, false, "5:61:62:0:63:64@6 0:0@null init"},
        {"ab\xc0\x80" "cd"s, 6, 8, true, "5@0 init"},
        {"a\xed\xa0\x80\xf4\x90\x80\x80"s, 100, 8, false, "3:61:D800:110000:0@null init"},
        // A character cut by nms is kept in the state, its bytes passed; the
        // next call finishes it.
        {"ab\xc0\x80" "cd"s, 3, 8, false, "2:61:62@3 3:0:63:64@3 0:0@null init"},
        {"\xfd\xbf\xbf\xbf\xbf\xbf"s, 1, 8, false, "0@1 0@1 0@1 0@1 0@1 1:7FFFFFFF@1 0:0@null init"},
        // Counting changes neither cursor nor state, even when nms cuts.
        {"a\xe0\xb8\x81"s, 3, 8, true, "1@0 init"},
        // Invalid: the cursor stays at the sequence, the state is cleared.
        {"a\x80z"s, 100, 8, false, "-1/EILSEQ:61@1 init"},
        // The NUL where a continuation byte is due: the value built so far
        // stays stored, as the module's decoder leaves it.
        {"a\xe0\xb8"s, 100, 8, false, "-1/EILSEQ:61:38@1 init"},
        {"a\x80z"s, 100, 8, true, "-1/EILSEQ@0 init"},
    };
    for (const DecodeRow &row : decode_rows)
        EXPECT_EQ(decode_string_transcript<HostSide>(row.text, row.nms, row.len, row.counting),
                  row.transcript)
            << ::testing::PrintToString(row.text) << " nms " << row.nms;

    struct EncodeRow {
        std::vector<wchar_t> wide;
        size_t nwc;
        size_t len;
        const char *transcript;
    };
    const EncodeRow encode_rows[] = {
        {wide_of({0x41, 0xD800, 0x42, 0}), 2, 16, "4:41EDA080@2 1:4200@null init"},
        {wide_of({0x110000, 0x7FFFFFFF, 0}), 100, 16, "10:F4908080FDBFBFBFBFBF00@null init"},
        {wide_of({0x41, -1, 0}), 100, 16, "-1/EILSEQ:41@1 init"},
        // A character that does not fit waits for the next call.
        {wide_of({0x41, 0xE01, 0}), 100, 3, "1:41@1 3:E0B881@1 0:00@null init"},
    };
    for (const EncodeRow &row : encode_rows)
        EXPECT_EQ(encode_string_transcript<HostSide>(row.wide, row.nwc, row.len), row.transcript)
            << ::testing::PrintToString(row.wide);
}

TEST_F(Siblings, MbsnrtowcsFinishesACharacterLeftPendingByMbrtowc) {
    for (size_t cut = 1; cut < 3; ++cut) {
        SCOPED_TRACE(cut);
        mbstate st{};
        const std::string text = "\xe0\xb8\x81Z"s;
        ASSERT_EQ(module().mbrtowc(nullptr, text.data(), cut, &st), kIncomplete);
        const char *cursor = text.c_str() + cut;
        wchar_t out[4] = {};
        EXPECT_EQ(module().mbsnrtowcs(out, &cursor, 100, 4, &st), 2u);
        EXPECT_EQ(out[0], 0xE01);
        EXPECT_EQ(out[1], 0x5A);
        EXPECT_EQ(cursor, nullptr);
        EXPECT_TRUE(all_zero(st));
    }
}

// ---- Through the methods table ---------------------------------------------

// Binds the loader's handle to a recording host's table for its lifetime:
// the loader's converters go through the handle it holds.
class BoundTo {
public:
    explicit BoundTo(RecordingHost &host) : own_(module().handle()->methods) {
        module().handle()->methods = &host.table();
        module().handle()->host_data = &host;
    }
    ~BoundTo() {
        module().handle()->methods = own_;
        module().handle()->host_data = nullptr;
    }
    BoundTo(const BoundTo &) = delete;
    BoundTo &operator=(const BoundTo &) = delete;

private:
    charmap_methods *own_;
};

TEST_F(Siblings, MbsnrtowcsCallsTheDecoderSlotPerCharacterWithinNms) {
    // A U+0E01 B: characters at 0, 1 and 4, the NUL at 5.
    const std::string text = "A\xe0\xb8\x81" "B"s;
    struct Run {
        size_t nms;
        bool output;
        size_t result;
        std::vector<std::pair<size_t, size_t>> calls;  // offset and window of each call
    };
    const Run runs[] = {
        {100, true, 3, {{0, 6}, {1, 6}, {4, 6}, {5, 6}}},
        {100, false, 3, {{0, 6}, {1, 6}, {4, 6}, {5, 6}}},
        {5, true, 3, {{0, 5}, {1, 4}, {4, 1}}},
        {3, true, 1, {{0, 3}, {1, 2}}},  // the second call keeps E0 B8
        {0, true, 0, {}},
    };
    for (const Run &run : runs) {
        SCOPED_TRACE("nms " + std::to_string(run.nms) + (run.output ? "" : " counting"));
        RecordingHost host;
        mbstate st{};
        const char *cursor = text.c_str();
        wchar_t out[8];
        {
            const BoundTo bound(host);
            EXPECT_EQ(module().mbsnrtowcs(run.output ? out : nullptr, &cursor, run.nms, 8, &st),
                      run.result);
        }
        std::vector<DecoderCall> expected;
        for (size_t i = 0; i < run.calls.size(); ++i)
            expected.push_back({1, module().handle(), run.output ? out + i : nullptr,
                                text.c_str() + run.calls[i].first, run.calls[i].second,
                                run.output ? &st : host.decoder_calls.at(i).ps});
        EXPECT_EQ(host.decoder_calls, expected);
        EXPECT_TRUE(host.encoder_calls.empty());
    }
}

TEST_F(Siblings, WcsnrtombsCallsTheEncoderSlotPerCharacterWithinNwc) {
    const std::vector<wchar_t> wide = wide_of({0x41, 0xE01, 0x42, 0});
    for (const size_t nwc : {size_t{0}, size_t{2}, size_t{100}}) {
        SCOPED_TRACE(nwc);
        RecordingHost host;
        mbstate st{};
        const wchar_t *cursor = wide.data();
        char out[16];
        {
            const BoundTo bound(host);
            module().wcsnrtombs(out, &cursor, nwc, sizeof out, &st);
        }
        const size_t expected_calls = std::min<size_t>(nwc, 3);
        ASSERT_EQ(host.encoder_calls.size(), expected_calls);
        for (size_t i = 0; i < expected_calls; ++i) {
            EXPECT_EQ(host.encoder_calls[i].handle, module().handle());
            EXPECT_EQ(host.encoder_calls[i].wc, wide[i]);
            EXPECT_EQ(host.encoder_calls[i].ps, &st);
        }
        EXPECT_TRUE(host.decoder_calls.empty());
    }
}

TEST_F(Siblings, TheSlotsAreLoadedAfreshForEveryCharacter) {
    RecordingHost host;
    host.during_call = [](RecordingHost &h) {
        h.table().restartable_decoder = &RecordingHost::decode<3>;
        h.table().restartable_encoder = &RecordingHost::encode<3>;
    };
    const BoundTo bound(host);
    mbstate st{};
    const char *bytes = "ABC";
    wchar_t out[4];
    EXPECT_EQ(module().mbsnrtowcs(out, &bytes, 3, 4, &st), 3u);
    host.table().restartable_encoder = &RecordingHost::encode<1>;
    const std::vector<wchar_t> wide = wide_of({0x41, 0x42, 0x43, 0});
    const wchar_t *values = wide.data();
    char encoded[8];
    EXPECT_EQ(module().wcsnrtombs(encoded, &values, 3, sizeof encoded, &st), 3u);
    std::vector<int> slots;
    for (const auto &call : host.decoder_calls) slots.push_back(call.slot);
    for (const auto &call : host.encoder_calls) slots.push_back(call.slot);
    EXPECT_EQ(slots, (std::vector<int>{1, 3, 3, 1, 3, 3}));
}

}  // namespace
}  // namespace charmap::testing
