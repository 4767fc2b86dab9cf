// The low surrogate that mbrtoc16 owes after the high one of a pair, with
// the preload library linked into this program: it outlives every other
// function's call on the caller's state, which answers as on a state that
// owes nothing, except a call that converts the null character (ISO C has it
// leave the initial state) and one that keeps units of its own in the state,
// which has room for one kind.

#include "module.h"
#include "platform.h"

#include <locale.h>
#include <uchar.h>
#include <wchar.h>

#include <cstring>
#include <functional>
#include <string>

namespace charmap::testing {
namespace {

// A call on a state, as "answer:what it stored or wrote".
using Call = std::function<std::string(mbstate_t *)>;

std::string hex_of(const void *bytes, size_t n) {
    std::string text;
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        snprintf(two, sizeof two, "%02X", static_cast<const unsigned char *>(bytes)[i]);
        text += two;
    }
    return text;
}

std::string answered(size_t r, const void *out = nullptr, size_t n = 0) {
    return std::to_string(static_cast<long long>(r)) + ":" + (r <= n ? hex_of(out, r) : hex_of(out, n));
}

template <typename Unit>
std::string decoded(size_t r, Unit unit) {
    return std::to_string(static_cast<long long>(r)) + ":" + hex_of(&unit, sizeof unit);
}

struct Between {
    const char *what;
    Call call;
    bool keeps;  // whether the owed half outlives it
};

const Between kBetween[] = {
    {"mbrtowc A", [](mbstate_t *st) { wchar_t w = 0; return decoded(::mbrtowc(&w, "A", 1, st), w); }, true},
    {"mbrtowc E0, left pending", [](mbstate_t *st) { wchar_t w = 0; return decoded(::mbrtowc(&w, "\xe0", 1, st), w); }, true},
    {"mbrlen C0 80", [](mbstate_t *st) { return answered(::mbrlen("\xc0\x80", 2, st)); }, true},
    {"mbrtoc32 surrogate", [](mbstate_t *st) { char32_t c = 0; return decoded(::mbrtoc32(&c, "\xed\xa0\x80", 3, st), c); }, true},
    {"mbrtoc8 A", [](mbstate_t *st) { char8_t c = 0; return decoded(::mbrtoc8(&c, "A", 1, st), c); }, true},
    {"wcrtomb E01", [](mbstate_t *st) { char b[8]; return answered(::wcrtomb(b, 0xE01, st), b, 8); }, true},
    {"c32rtomb 7FFFFFFF", [](mbstate_t *st) { char b[8]; return answered(::c32rtomb(b, 0x7FFFFFFF, st), b, 8); }, true},
    {"c16rtomb 41", [](mbstate_t *st) { char b[8]; return answered(::c16rtomb(b, 0x41, st), b, 8); }, true},
    {"c8rtomb E0, gathered", [](mbstate_t *st) { char b[8]; return answered(::c8rtomb(b, 0xE0, st), b, 8); }, true},
    {"mbsrtowcs stopped by len",
     [](mbstate_t *st) { const char *s = "ab"; wchar_t d[4] = {}; return answered(::mbsrtowcs(d, &s, 1, st), d, 1); }, true},
    {"mbsrtowcs counting",
     [](mbstate_t *st) { const char *s = "ab"; return answered(::mbsrtowcs(nullptr, &s, 0, st)); }, true},
    {"mbsnrtowcs cut by nms",
     [](mbstate_t *st) { const char *s = "\xe0\xb8\x81"; wchar_t d[4] = {}; return answered(::mbsnrtowcs(d, &s, 2, 4, st)); }, true},
    {"wcsnrtombs stopped by nwc",
     [](mbstate_t *st) { const wchar_t *s = L"ab"; char d[8] = {}; return answered(::wcsnrtombs(d, &s, 1, 8, st), d, 8); }, true},
    // The null character: the initial state, with nothing owed.
    {"mbrtowc NUL", [](mbstate_t *st) { wchar_t w = 1; return decoded(::mbrtowc(&w, "", 1, st), w); }, false},
    {"mbrtowc null pointers", [](mbstate_t *st) { return answered(::mbrtowc(nullptr, nullptr, 0, st)); }, false},
    {"wcrtomb 0", [](mbstate_t *st) { char b[8]; return answered(::wcrtomb(b, 0, st), b, 8); }, false},
    {"wcrtomb null output", [](mbstate_t *st) { return answered(::wcrtomb(nullptr, 0x41, st)); }, false},
    {"c32rtomb null output", [](mbstate_t *st) { return answered(::c32rtomb(nullptr, 0x41, st)); }, false},
    {"c16rtomb null output", [](mbstate_t *st) { return answered(::c16rtomb(nullptr, 0x41, st)); }, false},
    {"c8rtomb null output", [](mbstate_t *st) { return answered(::c8rtomb(nullptr, 0x41, st)); }, false},
    {"mbsrtowcs to the end",
     [](mbstate_t *st) { const char *s = "ab"; wchar_t d[4] = {}; return answered(::mbsrtowcs(d, &s, 4, st), d, 3); }, false},
    {"wcsrtombs to the end",
     [](mbstate_t *st) { const wchar_t *s = L"ab"; char d[8] = {}; return answered(::wcsrtombs(d, &s, 8, st), d, 3); }, false},
    // Units of their own in the state's one place for them.
    {"mbrtoc8 E01, owing units", [](mbstate_t *st) { char8_t c = 0; return decoded(::mbrtoc8(&c, "\xe0\xb8\x81", 3, st), c); }, false},
    {"c16rtomb D800, holding it", [](mbstate_t *st) { char b[8]; return answered(::c16rtomb(b, 0xD800, st), b, 8); }, false},
};

using PreloadOwedHalf = ThaiLocaleTest;

TEST_F(PreloadOwedHalf, OutlivesEveryOtherCallButThoseThatResetOrKeepUnits) {
    for (const Between &between : kBetween) {
        SCOPED_TRACE(between.what);
        mbstate_t fresh{};
        const std::string alone = between.call(&fresh);

        mbstate_t state{};
        char16_t unit = 0;
        ASSERT_EQ(::mbrtoc16(&unit, "\xf0\x9f\x98\x80", 4, &state), 4u);
        ASSERT_EQ(unit, 0xD83D);
        EXPECT_EQ(between.call(&state), alone) << "the owed half changes nothing of the call";
        if (between.keeps) {
            EXPECT_FALSE(::mbsinit(&state));
            EXPECT_EQ(::mbrtoc16(&unit, "Z", 1, &state), kUnitOfEarlierCharacter);
            EXPECT_EQ(unit, 0xDE00);
        }
        // Apart from the half, the state holds what the call leaves alone
        // (a pending byte, units of its own, or nothing).
        EXPECT_EQ(memcmp(&state, &fresh, sizeof state), 0);
    }
}

}  // namespace
}  // namespace charmap::testing
