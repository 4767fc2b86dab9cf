// Runs of four-byte characters (U+10000..U+1FFFFF: the emoji), decoded as
// every level takes them over the operations of the block it reads
// (blocks.h): checked a block at a time, each character decoded from its
// word. Every level's kernels file includes this for decode_four_byte_run.
#ifndef CHARMAP_LOCALE_FOUR_BYTE_RUNS_H
#define CHARMAP_LOCALE_FOUR_BYTE_RUNS_H

#include "blocks.h"

#include <stddef.h>
#include <stdint.h>

namespace charmap::blocks {

// The value of the four-byte character at the start of a word.
inline uint32_t four_byte_value(uint32_t w) {
    return (w & 0x07) << 18 | (w & 0x3F00) << 4 | (w & 0x3F0000) >> 10 | (w >> 24 & 0x3F);
}

// Every fourth byte of a block, from its first: a block is a whole number of
// four-byte characters, so a run's leads fall on the same places in every
// block, those of the first lead's place shifted.
constexpr unsigned kEveryFourthByte = static_cast<unsigned>(0x1111111111111111ull & kWholeBlock);
static_assert(kBlock % 4 == 0);

// The bytes of a block that break a run of four-byte characters whose leads
// fall on `leads`: a bit for each byte that is no four-byte lead where a
// lead is due, or no continuation byte where one is. The NUL breaks any run.
inline unsigned four_byte_run_breaks(Block b, unsigned leads) {
    return ~((four_byte_leads(b) & leads) | (continuation_bytes(b) & ~leads)) & static_cast<unsigned>(kWholeBlock);
}

// Decodes the run of four-byte characters from p on into out (counting: only
// counts them), at most `room` of them, and answers how many it took and
// where the next starts. The character that ends the run (of another
// length, invalid, cut, or the NUL) is left to the caller's step. The byte
// at p is one the conversion reads.
//
// Reads: p's aligned block, then the next once every byte of the block from
// p on belongs to a character of the run and the room holds a character
// more than those taken: the conversion then reads on into it (the next
// character's lead, or the continuation bytes of the character that crosses
// into it). What is decided on a block ends at its first break or at the
// end of the room, before any byte the conversion does not read, and each
// character is decoded from its own four bytes, which the checks before the
// break proved whole. The
// character's place goes on by four, not by a length worked out from its
// bytes, so that the next one's loads need not wait on its own.
//
// Invariant: at the top of the loop, `block` is an aligned block that holds
// a byte the conversion reads, the bytes of the run before it are checked,
// `at` is the next character's lead (in the block before, where that
// character crosses into this one), and the `taken` characters before it
// are stored.
template <bool counting>
inline Progress<unsigned char> decode_four_byte_run(wchar_t *out, const unsigned char *p, size_t room) {
    const unsigned char *block = block_of(p);
    const unsigned leads = kEveryFourthByte << ((p - block) & 3);
    unsigned from = ~0u << (p - block);
    const unsigned char *at = p;
    size_t taken = 0;
    for (;;) {
        unsigned breaks = four_byte_run_breaks(load_aligned(block), leads) & from;
        // The end of the room, where it lies in the block: a break as sure
        // as one of the bytes, so that nothing is decided on the bytes past
        // it, which may lie past an array the room covers.
        const size_t left = room - taken < kBlock ? room - taken : kBlock;
        const ptrdiff_t room_end = (at - block) + static_cast<ptrdiff_t>(4 * left);
        if (room_end < static_cast<ptrdiff_t>(kBlock)) breaks |= 1u << room_end;
        const size_t break_at = first_set(breaks, kBlock);
        for (const unsigned char *end = block + break_at; at + 4 <= end; at += 4) {
            if (!counting) out[taken] = static_cast<wchar_t>(four_byte_value(word_at(at)));
            ++taken;
        }
        if (break_at != kBlock || taken == room) return {taken, at};
        block += kBlock;
        from = ~0u;
    }
}

}  // namespace charmap::blocks

#endif
