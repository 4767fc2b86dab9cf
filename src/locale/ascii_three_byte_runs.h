// Mixed runs of ASCII and three-byte characters, decoded a block at a time,
// as the levels with a byte shuffle (x86-64-v2 and up) do it. Thai text
// alternates words of three-byte characters with short runs of spaces,
// digits and punctuation, and a kernel for each class would pay its entry
// and exit, a mispredicted branch, at every change.
// These take a block holding either, or both, at once: every byte is classed,
// the leads tell which bytes start a character, and the values of the
// characters that start in the block are stored in order, the way the level
// moves them (its kernels file gives mixed_run's ValueStore).
#ifndef CHARMAP_LOCALE_ASCII_THREE_BYTE_RUNS_H
#define CHARMAP_LOCALE_ASCII_THREE_BYTE_RUNS_H

#include "blocks.h"

#include <stddef.h>

namespace charmap::blocks {

// A byte shuffle for each 8-bit mask of lanes: the levels with a byte
// shuffle (SSSE3 and up) look these up to pack the values of the starts.
struct LaneShuffles {
    alignas(16) unsigned char of[256][16];
};

// Packs the 16-bit lanes whose bits are set to the front, in order.
constexpr LaneShuffles pack_short_lanes = [] {
    LaneShuffles t{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        unsigned k = 0;
        for (unsigned lane = 0; lane < 8; ++lane) {
            if ((mask >> lane & 1) == 0) continue;
            t.of[mask][k++] = static_cast<unsigned char>(2 * lane);
            t.of[mask][k++] = static_cast<unsigned char>(2 * lane + 1);
        }
        while (k < 16) t.of[mask][k++] = 0x80;  // a zero byte
    }
    return t;
}();

// A block of bytes, its leads as a vector, and each class a bit per byte.
struct ByteBlock {
    Block bytes;
    Block lead_bytes;  // 0xFF where a byte is 0xE0..0xEF
    BlockMask ascii;   // 0x01..0x7F: the NUL is none
    BlockMask lead;    // 0xE0..0xEF: a three-byte character's
    BlockMask cont;    // 0x80..0xBF
};

// The classes of a block's bytes; the caller knows the block to hold a byte
// the conversion reads.
inline ByteBlock byte_block(Block bytes) {
    const Block lead_bytes = three_byte_lead_bytes(bytes);
    return {bytes, lead_bytes, ascii_bytes(bytes), byte_mask(lead_bytes), continuation_bytes(bytes)};
}

// What a block holds of the run from the byte `from` marks on, a bit per
// byte: its ASCII characters and its leads from there, the bytes of the next
// block that its last leads call for as continuation bytes (bits 0 and 1),
// and the bytes within the block that break the run (one that should
// continue a character and does not, or should start one and does not: no
// ASCII byte but the NUL, no lead of a three-byte character).
struct ByteRun {
    BlockMask ascii;
    BlockMask leads;
    BlockMask carried;
    BlockMask breaks;
};

inline ByteRun byte_run(const ByteBlock &block, BlockMask from) {
    const BlockMask leads = block.lead & from;
    const BlockMask continued = leads << 1 | leads << 2;
    const BlockMask starts = (block.ascii | block.lead) & ~continued;
    return {block.ascii & from, leads, continued >> kBlock,
            from & kWholeBlock & ~((block.cont & continued) | starts)};
}

// Decodes the run of ASCII characters (the NUL is none) and three-byte ones
// from p on into out (counting: only counts them), while the room left is
// more than a block's worth, and answers how many it took and where the next
// starts. The character that ends the run (of another length, invalid, cut,
// or the NUL) is left to the caller, and so are the last characters before
// the room runs out. Whole blocks of ASCII within the run are widened as they
// are. The byte at p is one the conversion reads.
//
// ValueStore::put(out, block, next, starts) stores, at out, the values of the
// characters that start at the bytes `starts` marks, from the block's bytes
// and the first two bytes of `next`, and up to ValueStore::kJunk more
// elements of junk.
//
// Reads: p's aligned block, then the next once every byte of the block from
// p on belongs to a character of the run: the conversion, with room for more
// than the block's characters, reads on into it. What is decided on a block
// ends at its first break, the NUL among them, before any byte the
// conversion does not read; and a block read with more than a block's worth
// of room holds no byte past an array the room covers. Stores: a block's
// values go out with their junk when nothing in the next block breaks the
// run, whose characters (more than the junk) then write over it; otherwise
// they are copied out one by one, so that nothing past the run is touched.
// The loop holds the common case, a block with no break followed by more of
// the run; every way out goes by `last_block`.
//
// Invariant: at the top of the loop, `here` is the aligned block at `block`,
// one the conversion reads; `run` classes its bytes from the first byte of the
// run's character that starts in it on (the bytes carried from the block
// before are checked); `breaks` is its first break, kBlock or more where there
// is none; and the `taken` characters before `run`'s first are stored, with
// more than a block's worth of room after them.
template <bool counting, typename ValueStore>
inline Progress<unsigned char> mixed_run(wchar_t *out, const unsigned char *p, size_t room) {
    if (room <= kBlock) return {0, p};
    const unsigned char *block = block_of(p);
    ByteBlock here = byte_block(aligned_block(p));
    ByteRun run = byte_run(here, ~BlockMask{0} << (p - block));
    size_t taken = 0;
    // The characters of the block wholly before its first break, at
    // `breaks` (kBlock or kBlock + 1: in the two bytes after it), stored
    // exactly; where the next character starts.
    const auto last_block = [&](size_t breaks, Block next_bytes) -> Progress<unsigned char> {
        const BlockMask before = (BlockMask{1} << breaks) - 1;
        const BlockMask starts = (run.ascii & before) | (run.leads & before >> 2);
        const size_t count = size_t{count_bits(starts)};
        if (!counting) {
            wchar_t last[kBlock + ValueStore::kJunk];
            ValueStore::put(last, here, next_bytes, starts);
            for (size_t i = 0; i < count; ++i) out[taken + i] = last[i];
        }
        const size_t first = first_set(run.ascii | run.leads | run.breaks, kBlock);
        return {taken + count, block + first + size_t{count_bits(starts & run.ascii)} +
                                   3 * size_t{count_bits(starts & run.leads)}};
    };
    // Where the run breaks in the block; kBlock or more where it does not.
    size_t breaks = lowest_set(static_cast<uint32_t>(run.breaks));
    // A run that breaks within three bytes of p holds one character at most,
    // which the caller's step takes without the block's stores.
    if (breaks <= static_cast<size_t>(p - block) + 3) [[unlikely]] return {0, p};
    for (;;) {
        if (breaks < kBlock) [[unlikely]] return last_block(breaks, here.bytes);
        const ByteBlock next = byte_block(load_aligned(block + kBlock));
        const ByteRun next_run = byte_run(next, ~run.carried);
        // The bytes the block's last leads call for, where they are no
        // continuation bytes, break the run at the character they end, at
        // kBlock or kBlock + 1. (These two bits are known whatever the next
        // block holds past the string.)
        const BlockMask cut = run.carried & ~next.cont;
        if (cut != 0) [[unlikely]] return last_block(kBlock + ((cut & 1) != 0 ? 0 : 1), next.bytes);
        const BlockMask starts = run.ascii | run.leads;
        const size_t count = size_t{count_bits(starts)};
        // The room left then covers the whole next block, which holds no
        // byte past the string where nothing in it breaks the run.
        if (room - taken - count <= kBlock) [[unlikely]] return last_block(kBlock + 2, next.bytes);
        const size_t next_breaks = lowest_set(static_cast<uint32_t>(next_run.breaks));
        if (!counting) {
            if (next_breaks >= kBlock) [[likely]] {
                ValueStore::put(out + taken, here, next.bytes, starts);
            } else {
                wchar_t last[kBlock + ValueStore::kJunk];
                ValueStore::put(last, here, next.bytes, starts);
                for (size_t i = 0; i < count; ++i) out[taken + i] = last[i];
            }
        }
        taken += count;
        block += kBlock;
        here = next;
        run = next_run;
        breaks = next_breaks;
        // Whole blocks of ASCII (no break, so no NUL: its classes may be
        // compared whole) are widened as they are, while the room holds
        // more than a block's worth after them; their values write over
        // the junk before them. The block after each is one the conversion
        // reads.
        if (breaks >= kBlock && here.ascii == kWholeBlock) {
            for (;;) {
                if (!counting) widen_block(out + taken, here.bytes);
                taken += kBlock;
                block += kBlock;
                if (room - taken <= kBlock) return {taken, block};
                here = byte_block(load_aligned(block));
                if (lowest_set(~static_cast<uint32_t>(here.ascii)) < kBlock) break;
            }
            run = byte_run(here, ~BlockMask{0});
            breaks = lowest_set(static_cast<uint32_t>(run.breaks));
        }
    }
}

}  // namespace charmap::blocks

#endif
