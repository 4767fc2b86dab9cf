// The caller's conversion state as the platform sizes it (8 bytes) holding
// the 32-byte state of the module and the host layer. It holds an incomplete
// character's pending bytes, or the units the host layer holds, never both
// (the host layer keeps units only in a state with nothing pending); a low
// surrogate that mbrtoc16 owes may lie beside pending bytes:
//
//   an incomplete character's pending bytes, as the module keeps them
//     platform byte 0      <-> module byte 24       the pending count (signed)
//     platform bytes 1..5  <-> module bytes 16..20  the pending bytes
//     platform bytes 6..7  zero, or the low surrogate owed, high byte first
//                          (0xDC..0xDF in byte 6, which no kind of units is)
//   or the other units the host layer holds (host/loader.h, `held`)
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

#include "glibc_internals.h"
#include "host/loader.h"

#include <string.h>
#include <wchar.h>

namespace charmap::preload {

constexpr int kRecordCount = 0;
constexpr int kRecordPendingBytes = 1;
constexpr int kRecordUnits = 1;
constexpr int kRecordHeldKind = 6;
constexpr int kRecordHeldCount = 7;

constexpr int kRecordOwedHalf = 6;  // and 7: a low surrogate owed, high byte first

static_assert(kRecordPendingBytes + kMostPending == kRecordHeldKind);
static_assert(kRecordUnits + held::kMostUnitBytes == kRecordHeldKind);

inline bool owes_low_surrogate(const unsigned char *r) {
    return (r[kRecordOwedHalf] & 0xFC) == 0xDC;
}

inline void record_to_state(const mbstate_t &record, charmap_mbstate_t *state) {
    unsigned char r[sizeof record];
    memcpy(r, &record, sizeof r);
    memset(state, 0, sizeof *state);
    if (owes_low_surrogate(r)) {
        state->bytes[held::kKindByte] = held::kLowSurrogate;
        state->bytes[held::kCountByte] = 1;
        state->bytes[held::kUnitsBytes] = r[kRecordOwedHalf + 1];
        state->bytes[held::kUnitsBytes + 1] = r[kRecordOwedHalf];
    } else if (r[kRecordHeldKind] != held::kNothing) {
        state->bytes[held::kKindByte] = r[kRecordHeldKind];
        state->bytes[held::kCountByte] = r[kRecordHeldCount];
        memcpy(state->bytes + held::kUnitsBytes, r + kRecordUnits, held::kMostUnitBytes);
        return;
    }
    state->bytes[CHARMAP_STATE_PENDING_COUNT] = r[kRecordCount];
    memcpy(state->bytes + CHARMAP_STATE_PENDING_BYTES, r + kRecordPendingBytes, kMostPending);
}

inline void state_to_record(const charmap_mbstate_t &state, mbstate_t *record) {
    unsigned char r[sizeof *record] = {};
    const unsigned char kind = state.bytes[held::kKindByte];
    if (kind != held::kNothing && kind != held::kLowSurrogate) {
        r[kRecordHeldKind] = kind;
        r[kRecordHeldCount] = state.bytes[held::kCountByte];
        memcpy(r + kRecordUnits, state.bytes + held::kUnitsBytes, held::kMostUnitBytes);
    } else {
        if (kind == held::kLowSurrogate) {
            r[kRecordOwedHalf] = state.bytes[held::kUnitsBytes + 1];
            r[kRecordOwedHalf + 1] = state.bytes[held::kUnitsBytes];
        }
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

// The module's 32-byte state as a view of a caller's record for the length
// of one call: translated from the record on entry, written back on exit.
//
// A low surrogate that mbrtoc16 owes outlives the calls of every other
// function on the state: such a call knows nothing of it, so it is set aside
// for the call (the module sees the state it expects, its own bytes and
// zeros) and put back after it, beside whatever pending bytes the call left.
// It is not put back after a call that converts the null character, which
// leaves the initial state (reset_if), nor after one that keeps units of its
// own (mbrtoc8's, or c16rtomb's high surrogate): the record holds one kind.
class ModuleStateView {
public:
    enum OwedHalf { kSetAside, kSeen };  // kSeen: the call is mbrtoc16's

    explicit ModuleStateView(mbstate_t *record, OwedHalf owed = kSetAside) : record_(record) {
        record_to_state(*record, &state_);
        if (owed == kSetAside && state_.bytes[held::kKindByte] == held::kLowSurrogate) {
            memcpy(aside_, state_.bytes, sizeof aside_);
            memset(state_.bytes, 0, sizeof aside_);
            has_aside_ = true;
        }
    }
    ~ModuleStateView() {
        if (has_aside_ && state_.bytes[held::kKindByte] == held::kNothing)
            memcpy(state_.bytes, aside_, sizeof aside_);
        state_to_record(state_, record_);
    }
    ModuleStateView(const ModuleStateView &) = delete;
    ModuleStateView &operator=(const ModuleStateView &) = delete;

    charmap_mbstate_t *get() { return &state_; }

    // The call converted the null character: the state it leaves is the
    // initial one, with nothing owed.
    void reset_if(bool converted_null) { has_aside_ = has_aside_ && !converted_null; }

private:
    mbstate_t *record_;
    charmap_mbstate_t state_;
    unsigned char aside_[held::kHeldBytes];
    bool has_aside_ = false;
};

// Whether a string converter's call reached the end of its string in output
// mode, where it leaves the initial state: it set the cursor to null.
inline bool ends_string(const void *dst, const void *cursor) {
    return dst != nullptr && cursor == nullptr;
}

}  // namespace charmap::preload

#endif
