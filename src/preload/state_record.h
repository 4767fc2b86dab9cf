// The caller's conversion state as the platform sizes it (8 bytes) holding
// the module's 32-byte state: an incomplete character's pending bytes and
// their count are the only things the module keeps there, and they fit.
//
//   platform byte 0      <-> module byte 24  the pending count (signed)
//   platform bytes 1..5  <-> module bytes 16..20  the pending bytes
//   platform bytes 6..7  <-> module bytes 21..22  zero in every state the
//                                                 module writes
//
// Every other module byte is zero in every state the module writes, so a
// state survives the round trip unchanged and the module sees across calls
// exactly what it left.
#ifndef CHARMAP_PRELOAD_STATE_RECORD_H
#define CHARMAP_PRELOAD_STATE_RECORD_H

#include "locale/methods.h"

#include <string.h>
#include <wchar.h>

namespace charmap::preload {

static_assert(sizeof(mbstate_t) == 8, "the platform's mbstate_t is 8 bytes");

constexpr int kRecordCount = 0;
constexpr int kRecordPendingBytes = 1;
constexpr int kRecordSpare = 6;
constexpr int kModulePendingLimit = 5;
constexpr int kModuleSpare = CHARMAP_STATE_PENDING_BYTES + kModulePendingLimit;

static_assert(kRecordPendingBytes + kModulePendingLimit == kRecordSpare);
static_assert(kModuleSpare + 2 <= CHARMAP_STATE_PENDING_COUNT);

inline void widen(const mbstate_t &record, charmap_mbstate_t *state) {
    unsigned char r[sizeof record];
    memcpy(r, &record, sizeof r);
    memset(state, 0, sizeof *state);
    state->bytes[CHARMAP_STATE_PENDING_COUNT] = r[kRecordCount];
    memcpy(state->bytes + CHARMAP_STATE_PENDING_BYTES, r + kRecordPendingBytes,
           kModulePendingLimit);
    memcpy(state->bytes + kModuleSpare, r + kRecordSpare, 2);
}

inline void narrow(const charmap_mbstate_t &state, mbstate_t *record) {
    unsigned char r[sizeof *record];
    r[kRecordCount] = state.bytes[CHARMAP_STATE_PENDING_COUNT];
    memcpy(r + kRecordPendingBytes, state.bytes + CHARMAP_STATE_PENDING_BYTES,
           kModulePendingLimit);
    memcpy(r + kRecordSpare, state.bytes + kModuleSpare, 2);
    memcpy(record, r, sizeof r);
}

// True when nothing is pending: the count, taken as signed, is 0 or below.
inline bool is_initial(const mbstate_t &record) {
    unsigned char r[sizeof record];
    memcpy(r, &record, sizeof r);
    return static_cast<signed char>(r[kRecordCount]) <= 0;
}

// The module's view of a caller's record for the length of one call: widened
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
