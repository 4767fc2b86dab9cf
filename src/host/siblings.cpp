// The C library functions a host builds on the module's operations: the
// character converters of char32_t, char16_t and char8_t over the restartable
// decoder and encoder, and the string converters bounded by input, which go
// through the handle's methods table a character at a time as the module's
// own string converters do. What they keep between calls beyond the module's
// pending bytes lies in the host's bytes of the state (loader.h, `held`).

#include "host/loader.h"

#include <errno.h>
#include <string.h>

#include <algorithm>
#include <cstdint>

namespace charmap {
namespace {

constexpr uint32_t kFirstSupplementary = 0x10000;
constexpr uint32_t kLastUtf16 = 0x10FFFF;
constexpr char16_t kHighSurrogates = 0xD800;
constexpr char16_t kLowSurrogates = 0xDC00;
constexpr unsigned kSurrogateBits = 10;
constexpr uint32_t kSurrogateMask = (1u << kSurrogateBits) - 1;

bool is_high_surrogate(char16_t unit) { return (unit & 0xFC00) == kHighSurrogates; }
bool is_low_surrogate(char16_t unit) { return (unit & 0xFC00) == kLowSurrogates; }

void clear_state(mbstate *ps) { memset(ps, 0, sizeof *ps); }

// Clears the host's bytes alone: the module's pending bytes, which may lie
// beside a low surrogate owed (the preload library's record keeps both),
// stay.
void release_held(mbstate *ps) { memset(ps->bytes + held::kKindByte, 0, held::kHeldBytes); }

held::Kind held_kind(const mbstate &state) {
    return static_cast<held::Kind>(state.bytes[held::kKindByte]);
}

// Replaces whatever the state holds by `count` units of `bytes` bytes.
void hold(mbstate *ps, held::Kind kind, const void *units, size_t bytes, size_t count) {
    clear_state(ps);
    ps->bytes[held::kKindByte] = kind;
    ps->bytes[held::kCountByte] = static_cast<unsigned char>(count);
    memcpy(ps->bytes + held::kUnitsBytes, units, bytes);
}

void hold_surrogate(mbstate *ps, held::Kind kind, char16_t unit) {
    const unsigned char bytes[2] = {static_cast<unsigned char>(unit & 0xFF),
                                    static_cast<unsigned char>(unit >> 8)};
    hold(ps, kind, bytes, sizeof bytes, 1);
}

char16_t held_surrogate(const mbstate &state) {
    const unsigned char *units = state.bytes + held::kUnitsBytes;
    return static_cast<char16_t>(units[0] | units[1] << 8);
}

// The first of the UTF-8 units the state holds, taken out of it.
char8_t take_utf8_unit(mbstate *ps) {
    unsigned char *units = ps->bytes + held::kUnitsBytes;
    const size_t count = ps->bytes[held::kCountByte];
    const char8_t first = units[0];
    if (count <= 1) {
        clear_state(ps);
    } else {
        memmove(units, units + 1, count - 1);
        units[count - 1] = 0;
        ps->bytes[held::kCountByte] = static_cast<unsigned char>(count - 1);
    }
    return first;
}

}  // namespace

// char32_t and wchar_t have one size and the module stores the dense value,
// so the caller's object goes to the module as it is: mbrtoc32 stores exactly
// what mbrtowc would.
static_assert(sizeof(char32_t) == sizeof(wchar_t));

size_t Module::mbrtoc32(char32_t *pc32, const char *s, size_t n, mbstate *ps) {
    return mbrtowc(reinterpret_cast<wchar_t *>(pc32), s, n, ps);
}

// A value above 0x7FFFFFFF is a negative wchar_t, which the encoder refuses.
size_t Module::c32rtomb(char *s, char32_t c32, mbstate *ps) {
    char own[kLongestSequence];
    if (s == nullptr) return c32rtomb(own, 0, ps);  // stands for storing the null character
    return wcrtomb(s, static_cast<wchar_t>(c32), ps);
}

size_t Module::mbrtoc16(char16_t *pc16, const char *s, size_t n, mbstate *ps) {
    if (s == nullptr) pc16 = nullptr;  // the call stands for "" with no output
    if (held_kind(*ps) == held::kLowSurrogate) {
        const char16_t low = held_surrogate(*ps);
        release_held(ps);
        if (pc16 != nullptr) *pc16 = low;
        return kUnitOfEarlierCharacter;
    }
    wchar_t wc = 0;
    const size_t taken = mbrtowc(&wc, s, n, ps);
    if (taken == kInvalid || taken == kIncomplete) return taken;
    const uint32_t value = static_cast<uint32_t>(wc);
    if (value > kLastUtf16) {  // the decoder has cleared the state
        errno = EILSEQ;
        return kInvalid;
    }
    if (value < kFirstSupplementary) {
        if (pc16 != nullptr) *pc16 = static_cast<char16_t>(value);
        return taken;
    }
    const uint32_t offset = value - kFirstSupplementary;
    if (pc16 != nullptr) *pc16 = static_cast<char16_t>(kHighSurrogates + (offset >> kSurrogateBits));
    hold_surrogate(ps, held::kLowSurrogate,
                   static_cast<char16_t>(kLowSurrogates + (offset & kSurrogateMask)));
    return taken;
}

size_t Module::c16rtomb(char *s, char16_t c16, mbstate *ps) {
    char own[kLongestSequence];  // a held high surrogate going out alone, and the null byte
    if (s == nullptr) return c16rtomb(own, 0, ps);  // stands for storing the null character
    const bool holding = held_kind(*ps) == held::kHighSurrogate;
    const char16_t high = holding ? held_surrogate(*ps) : 0;
    if (holding && is_low_surrogate(c16)) {
        const uint32_t value = kFirstSupplementary +
                               (static_cast<uint32_t>(high - kHighSurrogates) << kSurrogateBits) +
                               (c16 - kLowSurrogates);
        return wcrtomb(s, static_cast<wchar_t>(value), ps);
    }
    // A held high surrogate that no low one follows goes out as its own value.
    const size_t written = holding ? wcrtomb(s, static_cast<wchar_t>(high), ps) : 0;
    if (is_high_surrogate(c16)) {
        hold_surrogate(ps, held::kHighSurrogate, c16);
        return written;
    }
    return written + wcrtomb(s + written, static_cast<wchar_t>(c16), ps);
}

size_t Module::mbrtoc8(char8_t *pc8, const char *s, size_t n, mbstate *ps) {
    if (s == nullptr) pc8 = nullptr;  // the call stands for "" with no output
    if (held_kind(*ps) == held::kUtf8Units) {
        const char8_t unit = take_utf8_unit(ps);
        if (pc8 != nullptr) *pc8 = unit;
        return kUnitOfEarlierCharacter;
    }
    wchar_t wc = 0;
    const size_t taken = mbrtowc(&wc, s, n, ps);
    if (taken == kInvalid || taken == kIncomplete) return taken;
    // The decoded value is never negative, so the encoder writes 1 to 6 units.
    unsigned char units[kLongestSequence];
    mbstate scratch{};
    const size_t count = wcrtomb(reinterpret_cast<char *>(units), wc, &scratch);
    if (pc8 != nullptr) *pc8 = units[0];
    if (count > 1) hold(ps, held::kUtf8Units, units + 1, count - 1, count - 1);
    return taken;
}

// The units gather in the state as the decoder's pending bytes, so that any
// decoder may finish a character that c8rtomb began, and c8rtomb one that a
// decoder began.
size_t Module::c8rtomb(char *s, char8_t c8, mbstate *ps) {
    char own[kLongestSequence];
    if (s == nullptr) return c8rtomb(own, 0, ps);  // stands for storing the null character
    const char unit = static_cast<char>(c8);
    wchar_t wc = 0;
    const size_t taken = mbrtowc(&wc, &unit, 1, ps);
    if (taken == kIncomplete) return 0;
    if (taken == kInvalid) return kInvalid;
    return wcrtomb(s, wc, ps);
}

size_t Module::mbsnrtowcs(wchar_t *dst, const char **src, size_t nms, size_t len, mbstate *ps) {
    const bool counting = dst == nullptr;
    // Counting works on a copy of the state: a character that nms cuts would
    // otherwise stay pending while the cursor goes back to its bytes.
    mbstate copy;
    if (counting) {
        copy = *ps;
        ps = &copy;
    }
    const char *const entry = *src;
    const char *cursor = entry;
    wchar_t *out = dst;
    size_t count = 0;
    while (counting || count < len) {
        const size_t read = static_cast<size_t>(cursor - entry);
        if (read >= nms) break;
        const size_t window = std::min(nms - read, kLongestSequence);
        // The slot is loaded afresh for every character.
        const charmap_restartable_decoder_fn decode = handle_.methods->restartable_decoder;
        const size_t taken = decode(&handle_, out, cursor, window, ps);
        if (taken == kInvalid) {
            if (!counting) *src = cursor;
            return kInvalid;
        }
        if (taken == 0) {  // the terminating NUL, stored as a wide 0 in output mode
            if (!counting) {
                *src = nullptr;
                clear_state(ps);
            }
            return count;
        }
        if (taken == kIncomplete) {  // cut by nms: the window's bytes are in the state
            cursor += window;
            break;
        }
        cursor += taken;
        ++count;
        if (!counting) ++out;
    }
    if (!counting) *src = cursor;
    return count;
}

size_t Module::wcsnrtombs(char *dst, const wchar_t **src, size_t nwc, size_t len, mbstate *ps) {
    const bool counting = dst == nullptr;
    clear_state(ps);
    const wchar_t *const entry = *src;
    const wchar_t *cursor = entry;
    size_t count = 0;
    for (; static_cast<size_t>(cursor - entry) < nwc; ++cursor) {
        if (!counting && count == len) break;
        const wchar_t wc = *cursor;
        if (wc == 0) {
            if (!counting) {
                dst[count] = 0;
                *src = nullptr;
            }
            clear_state(ps);
            return count;
        }
        char bytes[kLongestSequence];
        // The slot is loaded afresh for every character.
        const size_t length = handle_.methods->restartable_encoder(&handle_, bytes, wc, ps);
        if (length == kInvalid) {
            if (!counting) *src = cursor;
            return kInvalid;
        }
        if (!counting) {
            if (count + length > len) break;
            memcpy(dst + count, bytes, length);
        }
        count += length;
    }
    if (!counting) *src = cursor;
    return count;
}

}  // namespace charmap
