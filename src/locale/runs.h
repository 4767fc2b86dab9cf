// The kernels every level runs alike, over the operations of the block it
// reads (blocks.h): ASCII runs a block at a time in both directions, and
// three-byte values encoded one at a time. The level's kernels file includes
// this and names its entry points on them.
#ifndef CHARMAP_LOCALE_RUNS_H
#define CHARMAP_LOCALE_RUNS_H

#include "blocks.h"

namespace charmap::blocks {

// ---- Runs found a block at a time --------------------------------------------

// Which elements of a block end an ASCII run, one bit per element: a NUL or a
// byte of 0x80 and up; a wide value outside 1..0x7F.
inline unsigned non_ascii_ends(Block block) { return byte_mask(or_blocks(block, nul_bytes(block))); }

inline unsigned wide_non_ascii_ends(Block block) { return wide_outside_ascii(block); }

// How many elements from p on the ASCII run takes, counting at most limit.
// The element at p is one the conversion reads. A block in which the run
// does not end holds no terminator and no character the conversion stops at,
// so with room left the conversion reads the next block's first element. The
// elements of a wide string are aligned to their size.
template <typename Element>
inline size_t run_length(const Element *p, size_t limit, unsigned (*ends_in)(Block)) {
    constexpr size_t kPerBlock = kBlock / sizeof(Element);
    const size_t skip = (reinterpret_cast<uintptr_t>(p) & (kBlock - 1)) / sizeof(Element);
    unsigned ends = ends_in(aligned_block(p)) >> skip;
    size_t run = 0;
    size_t rest_of_block = kPerBlock - skip;
    for (;;) {
        if (ends != 0) {
            run += static_cast<size_t>(__builtin_ctz(ends));
            break;
        }
        run += rest_of_block;
        if (run >= limit) break;
        ends = ends_in(aligned_block(p + run));
        rest_of_block = kPerBlock;
    }
    return run < limit ? run : limit;
}

inline bool in_ascii_run(wchar_t wc) {
    return static_cast<uint32_t>(wc) - 1 < 0x7F;  // 1..0x7F
}

// Stores `count` ASCII wide values as bytes; the compiler vectorises it.
inline void narrow(unsigned char *out, const wchar_t *p, size_t count) {
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<unsigned char>(p[i]);
}

// Stores the ASCII run of wide values from p on, at most `room` of them, as
// bytes; answers its length. The run is found as by run_length; each 16
// values of it, four whole blocks, are packed from the blocks just read.
inline size_t narrow_ascii_run(unsigned char *out, const wchar_t *p, size_t room) {
    constexpr size_t kPerBlock = kBlock / sizeof(wchar_t);
    const size_t skip = (reinterpret_cast<uintptr_t>(p) & (kBlock - 1)) / sizeof(wchar_t);
    const unsigned head_ends = wide_non_ascii_ends(aligned_block(p)) >> skip;
    size_t run = head_ends != 0 ? static_cast<size_t>(__builtin_ctz(head_ends)) : kPerBlock - skip;
    if (run > room) run = room;
    narrow(out, p, run);
    if (head_ends != 0 || run == room) return run;
    for (;;) {
        // Each block is read only once the one before it held no end.
        Block blocks[4];
        size_t whole = 0;
        unsigned ends = 0;
        while (whole < 4) {
            blocks[whole] = aligned_block(p + run + whole * kPerBlock);
            ends = wide_non_ascii_ends(blocks[whole]);
            if (ends != 0 || room - run <= (whole + 1) * kPerBlock) break;
            ++whole;
        }
        if (whole < 4) {
            size_t rest = whole * kPerBlock +
                          (ends != 0 ? static_cast<size_t>(__builtin_ctz(ends)) : kPerBlock);
            if (rest > room - run) rest = room - run;
            narrow(out + run, p + run, rest);
            return run + rest;
        }
        narrow_blocks(out + run, blocks);
        run += 4 * kPerBlock;
        if (run == room) return run;  // the next block holds no value to convert
    }
}

// Stores `count` ASCII bytes as wide characters; the compiler vectorises it.
inline void widen(wchar_t *out, const unsigned char *p, size_t count) {
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<wchar_t>(p[i]);
}

// Stores the ASCII run from p on, at most `room` characters, as wide
// characters; answers its length. The run is found as by run_length, and
// each whole block of it is widened from the block just read.
inline size_t widen_ascii_run(wchar_t *out, const unsigned char *p, size_t room) {
    const size_t skip = reinterpret_cast<uintptr_t>(p) & (kBlock - 1);
    const unsigned head_ends = non_ascii_ends(aligned_block(p)) >> skip;
    size_t run = head_ends != 0 ? static_cast<size_t>(__builtin_ctz(head_ends)) : kBlock - skip;
    if (run > room) run = room;
    widen(out, p, run);
    if (head_ends != 0 || run == room) return run;
    for (;;) {
        const Block block = aligned_block(p + run);
        const unsigned ends = non_ascii_ends(block);
        if (ends != 0 || room - run < kBlock) {
            size_t rest = ends != 0 ? static_cast<size_t>(__builtin_ctz(ends)) : kBlock;
            if (rest > room - run) rest = room - run;
            widen(out + run, p + run, rest);
            return run + rest;
        }
        widen_block(out + run, block);
        run += kBlock;
        if (run == room) return run;  // the next block holds no character to convert
    }
}

// The ASCII run from p on, at most `room` characters, widened into out or,
// counting, only measured; answers its length.
template <bool counting>
inline size_t ascii_run(wchar_t *out, const unsigned char *p, size_t room) {
    return counting ? run_length(p, room, non_ascii_ends) : widen_ascii_run(out, p, room);
}

// The same for wide values narrowed into bytes.
template <bool counting>
inline size_t wide_ascii_run(unsigned char *out, const wchar_t *p, size_t room) {
    return counting ? run_length(p, room, wide_non_ascii_ends) : narrow_ascii_run(out, p, room);
}

// Encodes the run of values 0x800..0xFFFF from p on, three bytes each, while
// the next one fits in the room (a multiple of 3 at least: the value at p
// fits); answers how many it took. A value is read only after the one before
// it proved no terminator. (With AVX2 the mixed value runs take these runs a
// block at a time; this takes the rest.)
template <bool counting>
inline size_t three_byte_values_run(unsigned char *out, const wchar_t *p, size_t room) {
    size_t fitting = room / 3;
    size_t taken = 0;
    for (;;) {
        if (!counting) put_three_byte(out + 3 * taken, static_cast<uint32_t>(p[taken]));
        ++taken;
        if (--fitting == 0 || !is_three_byte_value(static_cast<uint32_t>(p[taken]))) return taken;
    }
}


}  // namespace charmap::blocks

#endif
