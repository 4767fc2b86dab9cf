// The caller's conversion state as the platform sizes it (8 bytes) holding
// the 32-byte state of the module and the host layer. It holds one of two
// things, never both (the host layer keeps units only in a state with nothing
// pending):
//
//   an incomplete character's pending bytes, as the module keeps them
//     platform byte 0      <-> module byte 24       the pending count (signed)
//     platform bytes 1..5  <-> module bytes 16..20  the pending bytes
//     platform bytes 6..7  zero
//   or the units the host layer holds (host/loader.h, `held`)
//     platform byte 0      zero
//     platform bytes 1..5  <-> state bytes 2..6     the units
//     platform byte 6      <-> state byte 0         what they are, never zero
//     platform byte 7      <-> state byte 1         how many
//
// Every other byte of the 32 is zero in every state the module and the host
// layer write, so such a state survives the round trip unchanged and each
// call sees exactly what the one before it left.
#ifndef CHARMAP_PRELOAD_STATE_RECORD_H
#define CHARMAP_PRELOAD_STATE_RECORD_H

#include "host/loader.h"

#include <string.h>
#include <wchar.h>

namespace charmap::preload {

static_assert(sizeof(mbstate_t) == 8, "the platform's mbstate_t is 8 bytes");

constexpr int kRecordCount = 0;
constexpr int kRecordPendingBytes = 1;
constexpr int kRecordUnits = 1;
constexpr int kRecordHeldKind = 6;
constexpr int kRecordHeldCount = 7;

static_assert(kRecordPendingBytes + kMostPending == kRecordHeldKind);
static_assert(kRecordUnits + held::kMostUnitBytes == kRecordHeldKind);

inline void widen(const mbstate_t &record, charmap_mbstate_t *state) {
    unsigned char r[sizeof record];
    memcpy(r, &record, sizeof r);
    memset(state, 0, sizeof *state);
    if (r[kRecordHeldKind] != held::kNothing) {
        state->bytes[held::kKindByte] = r[kRecordHeldKind];
        state->bytes[held::kCountByte] = r[kRecordHeldCount];
        memcpy(state->bytes + held::kUnitsBytes, r + kRecordUnits, held::kMostUnitBytes);
        return;
    }
    state->bytes[CHARMAP_STATE_PENDING_COUNT] = r[kRecordCount];
    memcpy(state->bytes + CHARMAP_STATE_PENDING_BYTES, r + kRecordPendingBytes, kMostPending);
}

inline void narrow(const charmap_mbstate_t &state, mbstate_t *record) {
    unsigned char r[sizeof *record] = {};
    if (state.bytes[held::kKindByte] != held::kNothing) {
        r[kRecordHeldKind] = state.bytes[held::kKindByte];
        r[kRecordHeldCount] = state.bytes[held::kCountByte];
        memcpy(r + kRecordUnits, state.bytes + held::kUnitsBytes, held::kMostUnitBytes);
    } else {
        r[kRecordCount] = state.bytes[CHARMAP_STATE_PENDING_COUNT];
        memcpy(r + kRecordPendingBytes, state.bytes + CHARMAP_STATE_PENDING_BYTES, kMostPending);
    }
    memcpy(record, r, sizeof r);
}

// True when nothing is pending and nothing held: the count, taken as signed,
// is 0 or below, and no units wait.
inline bool is_initial(const mbstate_t &record) {
    unsigned char r[sizeof record];
    memcpy(r, &record, sizeof r);
    return static_cast<signed char>(r[kRecordCount]) <= 0 && r[kRecordHeldKind] == held::kNothing;
}

// The 32-byte view of a caller's record for the length of one call: widened
// on entry, written back on exit.
class WideState {
public:
    explicit WideState(mbstate_t *record) : record_(record) { widen(*record, &state_); }
    ~WideState() { narrow(state_, record_); }
    WideState(const WideState &) = delete;
    WideState &operator=(const WideState &) = delete;

    charmap_mbstate_t *get() { return &state_; }

private:
    mbstate_t *record_;
    charmap_mbstate_t state_;
};

}  // namespace charmap::preload

#endif
