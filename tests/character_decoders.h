// The restartable character decoders as the tests call them on either side
// of a comparison (the host layer's, the served functions, the platform's),
// one call at a time. A side is a struct that holds its own state and
// answers mbrtowc, mbrlen, mbrtoc32, mbrtoc16 and mbrtoc8 on it; a test names
// the decoder, and decode_with calls it with its unit set to the canary of
// its width, so that a unit stored can be told from none.
#ifndef CHARMAP_TESTS_CHARACTER_DECODERS_H
#define CHARMAP_TESTS_CHARACTER_DECODERS_H

#include "tests/support/sentinels.h"

#include <cstddef>
#include <cstdint>

namespace charmap::testing {

enum class Decoder { kMbrtowc, kMbrlen, kMbrtoc32, kMbrtoc16, kMbrtoc8 };

// What one call left: its answer, and its unit (the canary where it stored
// none; mbrlen has none to store).
struct Decoded {
    size_t result;
    uint32_t unit;
    bool stored;
};

template <typename Side>
Decoded decode_with(Side &side, Decoder which, const char *s, size_t n) {
    const auto call = [](auto canary, auto decode) {
        auto unit = canary;
        const size_t result = decode(&unit);
        return Decoded{result, static_cast<uint32_t>(unit), unit != canary};
    };
    switch (which) {
    case Decoder::kMbrtowc:
        return call(kUnitCanary<wchar_t>, [&](wchar_t *u) { return side.mbrtowc(u, s, n); });
    case Decoder::kMbrlen:
        return {side.mbrlen(s, n), 0, false};
    case Decoder::kMbrtoc32:
        return call(kUnitCanary<char32_t>, [&](char32_t *u) { return side.mbrtoc32(u, s, n); });
    case Decoder::kMbrtoc16:
        return call(kUnitCanary<char16_t>, [&](char16_t *u) { return side.mbrtoc16(u, s, n); });
    case Decoder::kMbrtoc8:
        return call(kUnitCanary<char8_t>, [&](char8_t *u) { return side.mbrtoc8(u, s, n); });
    }
    return {};
}

}  // namespace charmap::testing

#endif
