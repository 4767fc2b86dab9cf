// ASCII runs, a block at a time in both directions, as every level takes
// them over the operations of the block it reads (blocks.h): found,
// widened from bytes and narrowed from wide values. Every level's kernels
// file includes this for its ASCII entry points.
#ifndef CHARMAP_LOCALE_ASCII_RUNS_H
#define CHARMAP_LOCALE_ASCII_RUNS_H

#include "blocks.h"

#include <stddef.h>
#include <stdint.h>

#include <algorithm>

namespace charmap::blocks {

// ---- Runs found a block at a time --------------------------------------------

// Which elements of a block end an ASCII run, one bit per element: a NUL or a
// byte of 0x80 and up; a wide value outside 1..0x7F.
inline unsigned non_ascii_ends(Block block) { return byte_mask(or_blocks(block, nul_bytes(block))); }

inline unsigned wide_non_ascii_ends(Block block) { return wide_outside(block, 0x7F); }

// The first end of a run among the `available` elements a mask holds from
// the run's start: a bit of `ends`, or the end of the room where that lies
// among them, a run's end as sure as a terminator, so that nothing is
// decided on the elements past it, which the conversion does not read and
// which may lie past the caller's object. `available` or more where there is
// none. (The room rarely ends in the block: a branch marks it, and the
// common case asks one instruction.)
inline unsigned first_end(unsigned ends, size_t room, size_t available) {
    if (room < available) [[unlikely]] ends |= 1u << room;
    return lowest_set(ends);
}

// The part of the ASCII run from p on (at most `room` elements) in p's
// block, handed to put(count) and set in *run; answers whether the run ends
// there, before the block's end or at the room's. The element at p is one
// the conversion reads. (Each outcome puts and answers apart, so that the
// run's length where the block holds its end comes to the caller as the
// test foresees it, not through a choice of two lengths.)
template <typename Element, typename Put>
[[gnu::always_inline]] inline bool run_in_first_block(const Element *p, size_t room, unsigned (*ends_in)(Block),
                                                      Put put, size_t *run) {
    constexpr size_t kPerBlock = kBlock / sizeof(Element);
    const size_t skip = (reinterpret_cast<uintptr_t>(p) & (kBlock - 1)) / sizeof(Element);
    const size_t available = kPerBlock - skip;
    const size_t head = first_end(ends_in(aligned_block(p)) >> skip, room, available);
    if (head < available) {
        put(head);
        *run = head;
        return true;
    }
    put(available);
    *run = available;
    return available == room;
}

// The part of an ASCII run in the aligned block at `block`, which the run has
// reached, at most `room` elements of it.
template <typename Element>
inline size_t run_in_block(const Element *block, size_t room, unsigned (*ends_in)(Block)) {
    constexpr size_t kPerBlock = kBlock / sizeof(Element);
    return std::min(size_t{first_end(ends_in(load_aligned(block)), room, kPerBlock)}, kPerBlock);
}

// How many elements from p on the ASCII run takes, counting at most limit.
// The element at p is one the conversion reads. A block in which the run
// does not end holds no terminator, no character the conversion stops at and
// no end of the room, so the conversion reads the next block's first
// element. The elements of a wide string are aligned to their size.
// Invariant: the `run` elements from p are ASCII, within the limit, and
// p + run, past p's block, is the first element of a block the conversion
// reads.
template <typename Element>
inline size_t run_length(const Element *p, size_t limit, unsigned (*ends_in)(Block)) {
    constexpr size_t kPerBlock = kBlock / sizeof(Element);
    size_t run;
    if (run_in_first_block(p, limit, ends_in, [](size_t) {}, &run)) return run;
    // Two whole blocks a step, each read once the one before held no end.
    for (size_t pairs = (limit - run) / (2 * kPerBlock); pairs != 0; --pairs, run += 2 * kPerBlock) {
        const size_t rest = lowest_set(ends_in(load_aligned(p + run)));
        if (rest < kPerBlock) return run + rest;
        const size_t more = lowest_set(ends_in(load_aligned(p + run + kPerBlock)));
        if (more < kPerBlock) return run + kPerBlock + more;
    }
    if (limit - run >= kPerBlock) {
        const size_t rest = lowest_set(ends_in(load_aligned(p + run)));
        if (rest < kPerBlock) return run + rest;
        run += kPerBlock;
    }
    if (run == limit) return run;  // the next block holds no element to count
    return run + run_in_block(p + run, limit - run, ends_in);
}

inline bool in_ascii_run(wchar_t wc) {
    return static_cast<uint32_t>(wc) - 1 < 0x7F;  // 1..0x7F
}

// Stores `count` ASCII wide values as bytes; the compiler vectorises it.
inline void narrow_values(unsigned char *out, const wchar_t *p, size_t count) {
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<unsigned char>(p[i]);
}

// Stores the ASCII run of wide values from p on, at most `room` of them, as
// bytes; answers its length. The run is found as by run_length; each 16
// values of it (32 with AVX2), four whole blocks, are packed from the blocks
// just read. Invariant: as run_length's, and the `run` values from p are
// stored.
inline size_t narrow_ascii_run(unsigned char *out, const wchar_t *p, size_t room) {
    constexpr size_t kPerBlock = kBlock / sizeof(wchar_t);
    size_t run;
    const auto put = [&](size_t count) { narrow_values(out, p, count); };
    if (run_in_first_block(p, room, wide_non_ascii_ends, put, &run)) return run;
    // Four whole blocks at a time while the room holds them, each block read
    // only once the one before it held no end.
    for (size_t fours = (room - run) / (4 * kPerBlock); fours != 0; --fours, run += 4 * kPerBlock) {
        Block blocks[4];
        for (size_t whole = 0; whole < 4; ++whole) {
            blocks[whole] = load_aligned(p + run + whole * kPerBlock);
            const size_t end = lowest_set(wide_non_ascii_ends(blocks[whole]));
            if (end < kPerBlock) {
                const size_t rest = whole * kPerBlock + end;
                narrow_values(out + run, p + run, rest);
                return run + rest;
            }
        }
        narrow_blocks(out + run, blocks);
    }
    // The blocks the room reaches in part, one by one.
    for (;;) {
        if (run == room) return run;  // the next block holds no value to convert
        const size_t end = run_in_block(p + run, room - run, wide_non_ascii_ends);
        narrow_values(out + run, p + run, end);
        run += end;
        if (end < kPerBlock) return run;
    }
}

// Stores `count` ASCII bytes as wide characters; the compiler vectorises it.
inline void widen_bytes(wchar_t *out, const unsigned char *p, size_t count) {
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<wchar_t>(p[i]);
}

// Stores the ASCII run from p on, at most `room` characters, as wide
// characters; answers its length. The run is found as by run_length, and
// each whole block of it is widened from the block just read; the room's end
// is marked in the last block it reaches only. Invariant: as run_length's,
// and the `run` characters from p are stored.
inline size_t widen_ascii_run(wchar_t *out, const unsigned char *p, size_t room) {
    size_t run;
    const auto put = [&](size_t count) { widen_bytes(out, p, count); };
    if (run_in_first_block(p, room, non_ascii_ends, put, &run)) return run;
    // A whole block at a time (aligned: the run reached its first byte),
    // two a step, each read once the one before held no end.
    const auto whole_block = [&](size_t at, size_t *rest) {
        const Block block = load_aligned(p + at);
        *rest = lowest_set(non_ascii_ends(block));
        if (*rest < kBlock) {
            widen_bytes(out + at, p + at, *rest);
            return false;
        }
        widen_block(out + at, block);
        return true;
    };
    size_t rest;
    for (size_t pairs = (room - run) / (2 * kBlock); pairs != 0; --pairs, run += 2 * kBlock) {
        if (!whole_block(run, &rest)) return run + rest;
        if (!whole_block(run + kBlock, &rest)) return run + kBlock + rest;
    }
    if (room - run >= kBlock) {
        if (!whole_block(run, &rest)) return run + rest;
        run += kBlock;
    }
    if (run == room) return run;  // the next block holds no character to convert
    rest = run_in_block(p + run, room - run, non_ascii_ends);
    widen_bytes(out + run, p + run, rest);
    return run + rest;
}

// ---- The entry points every level shares -------------------------------------

// The ASCII run from p on, at most `room` characters, widened into out or,
// counting, only measured; answers its length.
template <bool counting>
inline size_t decode_ascii_run(wchar_t *out, const unsigned char *p, size_t room) {
    return counting ? run_length(p, room, non_ascii_ends) : widen_ascii_run(out, p, room);
}

// The same for wide values narrowed into bytes.
template <bool counting>
inline size_t encode_ascii_run(unsigned char *out, const wchar_t *p, size_t room) {
    return counting ? run_length(p, room, wide_non_ascii_ends) : narrow_ascii_run(out, p, room);
}

}  // namespace charmap::blocks

#endif
