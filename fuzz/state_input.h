// Conversion states drawn from fuzz bytes: the initial state, pending states
// the module could have written, and states it could not have.
#ifndef CHARMAP_FUZZ_STATE_INPUT_H
#define CHARMAP_FUZZ_STATE_INPUT_H

#include "harness.h"

namespace charmap::fuzz {

inline model::State draw_state(Input &in) {
    model::State state{};
    const uint8_t kind = in.byte() % 8;
    if (kind < 3) return state;  // initial
    if (kind == 7) {             // anything at all
        for (unsigned char &b : state.bytes) b = in.byte();
        return state;
    }
    // A pending start of a sequence: a lead byte, then continuation bytes.
    static constexpr unsigned char kLeads[] = {0xC0, 0xDF, 0xE0, 0xEF, 0xF0,
                                               0xF7, 0xF8, 0xFB, 0xFC, 0xFD};
    const unsigned char lead = kLeads[in.byte() % sizeof kLeads];
    const int length = lead >= 0xFC ? 6 : lead >= 0xF8 ? 5 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    const int pending = 1 + static_cast<int>(in.upto(static_cast<size_t>(length - 2)));
    state.bytes[16] = lead;
    for (int i = 1; i < pending; ++i)
        state.bytes[16 + i] = static_cast<unsigned char>(0x80 | (in.byte() & 0x3F));
    state.bytes[24] = static_cast<unsigned char>(pending);
    if (kind >= 5) {  // one byte changed: mostly a state the module never writes
        const uint8_t at = in.byte() % 32;
        state.bytes[at] = in.byte();
    }
    return state;
}

inline charmap_mbstate_t as_module_state(const model::State &state) {
    charmap_mbstate_t ps;
    memcpy(ps.bytes, state.bytes, sizeof ps.bytes);
    return ps;
}

inline void expect_same_state(const char *operation, const charmap_mbstate_t &module,
                              const model::State &model) {
    expect_same_array(operation, "state byte", module.bytes, model.bytes, sizeof model.bytes);
}

}  // namespace charmap::fuzz

#endif
