// The steps that every converter of the module shares: the UTF-8 sequence
// tables, the decode step, the encoding ladder, the state and the failure
// exits, and the body of the restartable decoder. Both of the module's
// translation units include it: mb.cpp, the character-at-a-time operations,
// always built for the x86-64 baseline, and strings.cpp, the string
// converters, built for the level the module is configured for. Everything
// here has internal linkage, so that each unit keeps its own copy, compiled
// at its own level: no single call runs code built for a newer processor.
//
// Bytes are the six-byte UTF-8 of the 31-bit code space. Overlong forms,
// surrogates and values above U+10FFFF decode and encode on purpose: callers
// of this locale rely on every value 0..0x7FFFFFFF round-tripping.
#ifndef CHARMAP_LOCALE_STEPS_H
#define CHARMAP_LOCALE_STEPS_H

#include "methods.h"

#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace charmap {

// mbrtowc in full, in mb.cpp: a null s, bytes pending in the state, n = 0,
// an invalid lead and a cut character all come here. It takes the
// operation's own parameters, so that reaching it is a jump.
size_t mbrtowc_full(charmap_handle *, wchar_t *pwc, const char *s, size_t n, charmap_mbstate_t *ps);

}  // namespace charmap

// The module's own converters under names that no other object can
// interpose (aliases defined in mb.cpp): a slot holding one of these
// addresses holds this module's code.
extern "C" size_t own_restartable_decoder(charmap_handle *, wchar_t *, const char *, size_t,
                                          charmap_mbstate_t *) __attribute__((visibility("hidden")));
extern "C" size_t own_restartable_encoder(charmap_handle *, char *, wchar_t, charmap_mbstate_t *)
    __attribute__((visibility("hidden")));

namespace {

// The contract's constants (methods.h).
using charmap::kIncomplete;
using charmap::kInvalid;
using charmap::kLongestSequence;
using charmap::kMostPending;

// Continuation count of each lead byte; 0 marks an invalid lead (and the
// ASCII bytes, which are never looked up).
constexpr signed char remaining_bytes_tbl[256] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x00..0x0F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x10..0x1F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x20..0x2F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x30..0x3F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x40..0x4F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x50..0x5F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x60..0x6F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x70..0x7F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x80..0x8F continuation
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x90..0x9F continuation
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0xA0..0xAF continuation
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0xB0..0xBF continuation
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0xC0..0xCF (0xC0, 0xC1 too)
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0xD0..0xDF
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  // 0xE0..0xEF
    3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 0, 0,  // 0xF0..0xFF
};

// Payload bits of a lead byte, by continuation count.
constexpr unsigned char masks_tbl[kLongestSequence] = {0x00, 0x1F, 0x0F, 0x07, 0x03, 0x01};

static_assert(remaining_bytes_tbl[0xBF] == 0 && remaining_bytes_tbl[0xC0] == 1);
static_assert(remaining_bytes_tbl[0xDF] == 1 && remaining_bytes_tbl[0xE0] == 2);
static_assert(remaining_bytes_tbl[0xEF] == 2 && remaining_bytes_tbl[0xF0] == 3);
static_assert(remaining_bytes_tbl[0xF7] == 3 && remaining_bytes_tbl[0xF8] == 4);
static_assert(remaining_bytes_tbl[0xFB] == 4 && remaining_bytes_tbl[0xFC] == 5);
static_assert(remaining_bytes_tbl[0xFD] == 5 && remaining_bytes_tbl[0xFE] == 0);
static_assert(remaining_bytes_tbl[0xFF] == 0);
static_assert(masks_tbl[1] == (0x3F >> 1) && masks_tbl[5] == (0x3F >> 5));

inline unsigned continuation_count(unsigned lead) {
    return static_cast<unsigned>(remaining_bytes_tbl[lead]);
}

// The payload of a continuation byte (0x80..0xBF), 0..0x3F; anything else,
// another byte or a stream's or source's negative end value (INT_MIN
// included), gives more than 0x3F.
inline uint32_t continuation_bits(int c) {
    return static_cast<uint32_t>(c) ^ 0x80u;
}

inline bool is_continuation(int c) {
    return continuation_bits(c) <= 0x3F;
}

inline uint32_t extend(uint32_t value, uint32_t bits) {
    return (value << 6) | bits;
}

// A byte 0x01..0x7F: a character by itself, and not the NUL.
inline bool is_single_byte(unsigned lead) {
    return lead - 1 < 0x7F;
}

// A lead byte of a three-byte sequence, 0xE0..0xEF: Thai's, and the rest of
// U+0800..U+FFFF.
inline bool is_three_byte_lead(unsigned lead) {
    return (lead & 0xF0) == 0xE0;
}

// A lead byte of a four-byte sequence, 0xF0..0xF7: U+10000..U+1FFFFF, the
// emoji among them.
inline bool is_four_byte_lead(unsigned lead) {
    return (lead & 0xF8) == 0xF0;
}

// The decode step for a character whose lead byte announces r continuation
// bytes (1..5): the lead's payload, extended by each continuation byte in
// order. Every decoder takes its bytes through it, whatever they come from:
// next(k) fetches byte k of the sequence (k = 1..r) as an int, and a value
// outside 0x80..0xBF, a source's negative end value included, is no
// continuation byte. No byte after one that fails is asked for, so in a
// terminated string the NUL ends the step, and a stream is read no further.
// kept(value) sees the value as it grows: the lead's payload, then the value
// after each byte that passed (the byte-source decoder keeps each in the
// caller's output). *value receives the value, whole or as gathered before
// the failing byte (what a decoder leaves in the caller's output when it
// fails); the answer says whether all r bytes passed.
template <typename Next, typename Kept>
[[gnu::always_inline]] inline bool decode_step(unsigned lead, unsigned r, Next next, Kept kept,
                                               uint32_t *value) {
    uint32_t v = lead & masks_tbl[r];
    kept(v);
    // Byte k is taken when the sequence has it: no loop, so each test is a
    // branch of its own that the predictor learns.
    auto take = [&](unsigned k) {
        const uint32_t bits = continuation_bits(next(k));
        if (bits > 0x3F) return false;
        v = extend(v, bits);
        kept(v);
        return true;
    };
    const bool complete = take(1) && (r < 2 || take(2)) && (r < 3 || take(3)) &&
                          (r < 4 || take(4)) && (r < 5 || take(5));
    *value = v;
    return complete;
}

// The decode step over the bytes at p, the lead byte p[0] first.
[[gnu::always_inline]] inline bool decode_step(const unsigned char *p, unsigned r,
                                               uint32_t *value) {
    return decode_step(
        p[0], r, [p](unsigned k) { return int{p[k]}; }, [](uint32_t) {}, value);
}

inline void set_eilseq() {
    *___errno() = EILSEQ;
}

inline void clear_state(charmap_mbstate_t *ps) {
    memset(ps, 0, sizeof *ps);  // two stores: the compiler inlines a fixed-size clear
}

inline signed char pending_count(const charmap_mbstate_t *ps) {
    return static_cast<signed char>(ps->bytes[CHARMAP_STATE_PENDING_COUNT]);
}

// The failure exits that set EILSEQ, out of line so that the paths that
// succeed need no stack frame for the call to ___errno.
[[gnu::cold, gnu::noinline]] inline size_t eilseq_size() {
    set_eilseq();
    return kInvalid;
}

[[gnu::cold, gnu::noinline]] inline size_t eilseq_clearing(charmap_mbstate_t *ps) {
    set_eilseq();
    clear_state(ps);
    return kInvalid;
}

// The largest value of each sequence length, 1 to 6: the rungs of the
// encoding ladder, which the ladder and sequence_length both climb.
constexpr int32_t rung_tops_tbl[kLongestSequence] = {0x7F, 0x7FF, 0xFFFF, 0x1FFFFF, 0x3FFFFFF, 0x7FFFFFFF};

static_assert(rung_tops_tbl[1] == (1 << 11) - 1 && rung_tops_tbl[2] == (1 << 16) - 1);
static_assert(rung_tops_tbl[4] == (1 << 26) - 1 && rung_tops_tbl[5] == INT32_MAX);

// A value of a three-byte character, 0x800..0xFFFF, in one comparison.
inline bool is_three_byte_value(uint32_t u) {
    constexpr uint32_t first = rung_tops_tbl[1] + 1;
    return u - first < uint32_t{rung_tops_tbl[2]} + 1 - first;
}

// The three bytes of a value 0x800..0xFFFF.
inline void put_three_byte(unsigned char *out, uint32_t u) {
    out[0] = static_cast<unsigned char>(0xE0 | (u >> 12));
    out[1] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (u & 0x3F));
}

// Sequence length of a value 0..0x7FFFFFFF: the first rung that holds it.
inline int sequence_length(int32_t v) {
    if (v <= rung_tops_tbl[0]) return 1;
    if (v <= rung_tops_tbl[1]) return 2;
    if (v <= rung_tops_tbl[2]) return 3;
    if (v <= rung_tops_tbl[3]) return 4;
    if (v <= rung_tops_tbl[4]) return 5;
    return 6;
}

inline unsigned char continuation_of(uint32_t u, unsigned group) {
    return static_cast<unsigned char>(0x80 | ((u >> (6 * group)) & 0x3F));
}

// Writes the shortest form of v (0..0x7FFFFFFF) at out; answers its length.
// One straight run of stores per rung. The rungs hold disjoint ranges, so the
// third, Thai's, is tried first: one unsigned comparison takes 0x800..0xFFFF,
// and the rungs after it need not test for it again.
[[gnu::always_inline]] inline int encode_ladder(int32_t v, unsigned char *out) {
    const uint32_t u = static_cast<uint32_t>(v);
    if (is_three_byte_value(u)) {
        put_three_byte(out, u);
        return 3;
    }
    if (v <= rung_tops_tbl[0]) {
        out[0] = static_cast<unsigned char>(u);
        return 1;
    }
    if (v <= rung_tops_tbl[1]) {
        out[0] = static_cast<unsigned char>(0xC0 | (u >> 6));
        out[1] = continuation_of(u, 0);
        return 2;
    }
    if (v <= rung_tops_tbl[3]) {
        out[0] = static_cast<unsigned char>(0xF0 | (u >> 18));
        out[1] = continuation_of(u, 2);
        out[2] = continuation_of(u, 1);
        out[3] = continuation_of(u, 0);
        return 4;
    }
    if (v <= rung_tops_tbl[4]) {
        out[0] = static_cast<unsigned char>(0xF8 | (u >> 24));
        out[1] = continuation_of(u, 3);
        out[2] = continuation_of(u, 2);
        out[3] = continuation_of(u, 1);
        out[4] = continuation_of(u, 0);
        return 5;
    }
    out[0] = static_cast<unsigned char>(0xFC | (u >> 30));
    out[1] = continuation_of(u, 4);
    out[2] = continuation_of(u, 3);
    out[3] = continuation_of(u, 2);
    out[4] = continuation_of(u, 1);
    out[5] = continuation_of(u, 0);
    return 6;
}

inline const unsigned char *as_bytes(const char *s) {
    return reinterpret_cast<const unsigned char *>(s);
}

// The character converters' bodies. The decoder's is inlined into mbsrtowcs
// too, which runs it in place when the slot holds the operation itself: the
// same bytes are read, the same stores made and the same answer given as by
// the call. (wcsrtombs does the encoder's work straight into its output.)
[[gnu::always_inline]] inline size_t mbrtowc_step(charmap_handle *handle, wchar_t *pwc,
                                                  const char *s, size_t n,
                                                  charmap_mbstate_t *ps) {
    // Nothing pending and a whole character, or its invalid tail, at s: the
    // bytes are read in place. Everything else takes the full path, the NUL
    // too.
    //
    // The answer is a constant on each path the predictor learns, never a
    // value worked out from the bytes (lead != 0, r + 1): a caller's next s
    // is this s plus the answer, so such an answer would chain every call's
    // loads to the loads of the call before, through the caller, a load's
    // latency and more on every call. A decoding loop on ASCII took 1.8 times
    // as long with `lead != 0` for its answer.
    if (s != nullptr && n != 0 && pending_count(ps) <= 0) {
        const unsigned char *p = as_bytes(s);
        const unsigned lead = p[0];
        if (is_single_byte(lead)) {
            clear_state(ps);
            if (pwc != nullptr) *pwc = static_cast<wchar_t>(lead);
            return 1;
        }
        // Each lead's class has its own copy of the step, with its count
        // fixed: Thai, like every character of U+0800..U+FFFF, takes three
        // bytes, so their class is tried first, then the four bytes of the
        // emoji.
        auto whole = [&](unsigned r) -> size_t {
            uint32_t v;
            const bool complete = decode_step(p, r, &v);
            if (pwc != nullptr) *pwc = static_cast<wchar_t>(v);  // the partial value on failure
            if (!complete) return eilseq_clearing(ps);
            clear_state(ps);
            return r + 1;
        };
        if (is_three_byte_lead(lead) && n > 2) return whole(2);
        if (is_four_byte_lead(lead) && n > 3) return whole(3);
        const unsigned r = continuation_count(lead);
        if (r == 1 && n > 1) return whole(1);
        if (r != 0 && n > r) return whole(r);
    }
    return charmap::mbrtowc_full(handle, pwc, s, n, ps);
}

}  // namespace

#endif
