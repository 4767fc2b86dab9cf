// How far the next run of a line goes in a stream's buffer: the bytes and
// the characters that fgetws hands to the module's string decoder in one
// call (wide_streams.cpp), found in one pass a 16-byte block at a time with
// SSE2, the x86-64 baseline this library is built for.
#ifndef CHARMAP_PRELOAD_LINE_RUNS_H
#define CHARMAP_PRELOAD_LINE_RUNS_H

#include "methods.h"

#include <emmintrin.h>
#include <stddef.h>
#include <stdint.h>

namespace charmap::preload {

// A run of a line: its bytes from the stream's read position on, and the
// characters they are, each of which begins with a byte that is no
// continuation byte (0x80..0xBF).
struct LineRun {
    size_t bytes;
    size_t characters;
};

namespace line_runs {

constexpr size_t kBlock = 16;
constexpr uint32_t kWholeBlock = 0xFFFF;

// The aligned block that holds the byte at `p`. Such a block never crosses a
// page, so it is readable whenever that byte is. Its bytes outside the
// buffered ones are read but decide nothing: every mask is cut to the
// buffered bytes before a bit of it is asked. The sanitizers, which would
// rightly flag the read anywhere else, skip it.
__attribute__((no_sanitize("address", "thread"))) inline __m128i aligned_block(uintptr_t p) {
    return _mm_load_si128(reinterpret_cast<const __m128i *>(p & ~uintptr_t{kBlock - 1}));
}

inline __m128i equal_bytes(__m128i block, unsigned char byte) {
    return _mm_cmpeq_epi8(block, _mm_set1_epi8(static_cast<char>(byte)));
}

inline uint32_t byte_mask(__m128i bytes) {
    return static_cast<uint32_t>(_mm_movemask_epi8(bytes));
}

// 0xFF in each continuation byte (0x80..0xBF: the signed bytes below -0x40).
inline __m128i continuation_bytes(__m128i block) {
    return _mm_cmplt_epi8(block, _mm_set1_epi8(-0x40));
}
inline bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The continuation bytes of a block added to `sums`, by halves.
inline __m128i add_continuations(__m128i sums, __m128i continuation) {
    return _mm_add_epi64(sums, _mm_sad_epu8(_mm_and_si128(continuation, _mm_set1_epi8(1)),
                                            _mm_setzero_si128()));
}
inline size_t total(__m128i sums) {
    return static_cast<size_t>(_mm_cvtsi128_si64(sums)) +
           static_cast<size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
}

// The last byte of a newline's overlong form, and the bytes before it.
constexpr unsigned char kOverlongNewlineLast = 0x80 | '\n';
inline __m128i overlong_newline_bytes(__m128i block) {
    return _mm_or_si128(equal_bytes(block, 0x80), equal_bytes(block, 0xC0));
}

// The bits set in a block's mask, a byte at a time: the baseline has no
// POPCNT, and g++ calls a function of libgcc for __builtin_popcount.
constexpr struct BitCounts {
    unsigned char of[256];
} bits_tbl = [] {
    BitCounts t{};
    for (unsigned b = 1; b < 256; ++b) t.of[b] = static_cast<unsigned char>(t.of[b >> 1] + (b & 1));
    return t;
}();
static_assert(bits_tbl.of[0xFF] == 8 && bits_tbl.of[0x96] == 4);

inline size_t count_bits(uint32_t mask) { return size_t{bits_tbl.of[mask & 0xFF]} + bits_tbl.of[mask >> 8]; }
inline size_t lowest_bit(uint32_t mask) { return static_cast<size_t>(__builtin_ctz(mask)); }

}  // namespace line_runs

// The next run of a line in the `buffered` (> 0) bytes from `bytes` on, at
// most `most` (> 0) characters: up to and with the first newline byte, and
// before
// - a NUL byte, which the module's string decoders take for the end;
// - a newline in an overlong form (C0 8A, E0 80 8A, ... FC 80 80 80 80 8A),
//   which ends the line too: the only place the byte 8A follows C0 or 80
//   but inside a character of four bytes or more; the run ends at the lead
//   before it, and the character reader takes what follows;
// - the last character that begins in the bytes it looks at (the buffered
//   ones, no more than `most` characters of the longest sequence take),
//   which they may cut;
// - the character after the first `most`.
// So the run ends after a newline or before a byte that is no continuation
// byte: however its bytes decode, no character begun in it reaches past it,
// and the string decoders, given its count of characters, stop at its end
// when every character is valid, and at an invalid one otherwise, without
// reading any byte past it but in the aligned block that holds a byte they
// read. The count is the run's bytes that are no continuation byte; the
// continuation bytes of the blocks between the first and the last are
// summed in a vector.
inline LineRun next_line_run(const unsigned char *bytes, size_t buffered, size_t most) {
    using namespace line_runs;
    using charmap::kLongestSequence;
    const uintptr_t start = reinterpret_cast<uintptr_t>(bytes);
    // Places are counted from the aligned block that holds the first byte.
    const size_t first = start & (kBlock - 1);
    const size_t end = first + (buffered < most * kLongestSequence ? buffered : most * kLongestSequence);
    auto byte_at = [&](size_t place) { return bytes[place - first]; };
    // The place a run that must end at or before `place` ends at: before the
    // lead of the character that holds that byte (`first` when none does).
    auto before_lead = [&](size_t place) {
        while (place > first && is_continuation(byte_at(place))) --place;
        return place;
    };
    uint32_t carried = 0;  // bit 0: the last byte of the block before is 80 or C0
    size_t first_continuations = 0;  // those of the first block
    __m128i continuations = _mm_setzero_si128();  // those of the blocks after it
    for (size_t at = 0;; at += kBlock) {
        const __m128i block = aligned_block(start - first + at);
        const __m128i continuation = continuation_bytes(block);
        uint32_t inside = kWholeBlock;
        if (at == 0) inside &= kWholeBlock << first;
        if (end - at < kBlock) inside &= (uint32_t{1} << (end - at)) - 1;
        const uint32_t ends =
            byte_mask(_mm_or_si128(equal_bytes(block, '\n'), equal_bytes(block, 0))) & inside;
        // Found without a branch on whether the block holds an 8A, which
        // Thai text often does (U+0E0A, U+0E4A): 4% less time a Thai line,
        // scan and decoding together.
        uint32_t after = byte_mask(overlong_newline_bytes(block)) << 1 | carried;
        carried = after >> kBlock;
        if (at == 0) after &= ~(uint32_t{1} << first);  // the run's first byte ends no sequence
        const uint32_t overlong = byte_mask(equal_bytes(block, kOverlongNewlineLast)) & after & inside;
        const bool last = end - at <= kBlock;
        if ((ends | overlong) == 0 && !last) {
            if (at == 0) first_continuations = count_bits(byte_mask(continuation) & inside);
            else continuations = add_continuations(continuations, continuation);
            continue;
        }
        size_t run_end;
        if ((ends | overlong) == 0) {
            run_end = before_lead(end - 1);
        } else {
            const size_t stop = at + lowest_bit(ends | overlong);
            if (byte_at(stop) == kOverlongNewlineLast) run_end = before_lead(stop - 1);
            else run_end = stop + (byte_at(stop) == '\n');
        }
        // The run's characters: its bytes less their continuation bytes,
        // those of the blocks before this one summed, and those of this
        // block before the run's end counted. A run that ends before this
        // block ends at a lead with only continuation bytes after it up to
        // here, which come off the sum.
        size_t characters = 0;
        if (run_end > first) {
            const size_t before = first_continuations + total(continuations);
            const size_t in_run =
                run_end >= at ? before + count_bits(byte_mask(continuation) & inside &
                                                    ((uint32_t{1} << (run_end - at)) - 1))
                              : before - (at - run_end - 1);
            characters = run_end - first - in_run;
        }
        if (characters <= most) return {run_end - first, characters};
        // The character after the first `most`, found a byte at a time.
        size_t place = first;
        for (size_t seen = 0;; ++place)
            if (!is_continuation(byte_at(place)) && seen++ == most) return {place - first, most};
    }
}

}  // namespace charmap::preload

#endif
