// The baseline's kernels (x86-64, SSE2): ASCII runs a 16-byte block at a
// time, runs of three-byte characters (Thai, and the rest of U+0800..U+FFFF)
// checked a block at a time and decoded four at a time from their words
// (SSE2 has no byte shuffle), three-byte values encoded one at a time.
// kernels.h includes it in a baseline build.
#ifndef CHARMAP_LOCALE_KERNELS_SSE2_H
#define CHARMAP_LOCALE_KERNELS_SSE2_H

#include "ascii_runs.h"
#include "blocks.h"
#include "four_byte_runs.h"
#include "width_runs.h"

#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>

#include <algorithm>

namespace charmap::blocks {

static_assert(kBlock == 16, "the baseline reads 16-byte blocks");

// The most characters whose lead lies in one block.
constexpr size_t kMostLeadsPerBlock = kBlock / 3 + 1;

// The leads of a run of three-byte characters in a block, a bit per byte,
// by the byte a lead falls on: every third byte from there, and back.
struct RunLeads {
    uint16_t from[kBlock];
};
constexpr RunLeads run_leads_tbl = [] {
    RunLeads t{};
    for (size_t lead = 0; lead < kBlock; ++lead) {
        for (size_t byte = lead % 3; byte < kBlock; byte += 3) {
            t.from[lead] = static_cast<uint16_t>(t.from[lead] | 1u << byte);
        }
    }
    return t;
}();
static_assert(run_leads_tbl.from[0] == 0x9249 && run_leads_tbl.from[1] == 0x2492 &&
              run_leads_tbl.from[5] == 0x4924);

// The bytes of a block that break a run of three-byte characters whose leads
// fall on `leads`: a bit for each byte that is no lead (0xE0..0xEF) where a
// lead is due, or no continuation byte (0x80..0xBF) where one is. The NUL
// breaks any run.
inline unsigned three_byte_run_breaks(Block b, unsigned leads) {
    const unsigned lead = byte_mask(three_byte_lead_bytes(b));
    const unsigned continuation = continuation_bytes(b);
    return ~((lead & leads) | (continuation & ~leads)) & 0xFFFF;
}

// Stores the values of the four three-byte characters at p, which the caller
// has checked, each from the low three bytes of its word.
inline void put_three_byte_group(wchar_t *out, const unsigned char *p) {
    const Block words = _mm_set_epi32(static_cast<int>(word_at(p + 9)), static_cast<int>(word_at(p + 6)),
                                      static_cast<int>(word_at(p + 3)), static_cast<int>(word_at(p)));
    const Block bits = _mm_and_si128(words, _mm_set1_epi32(0x3F3F0F));
    const Block high = _mm_and_si128(_mm_slli_epi32(bits, 12), _mm_set1_epi32(0xF000));
    const Block middle = _mm_and_si128(_mm_srli_epi32(bits, 2), _mm_set1_epi32(0xFC0));
    _mm_storeu_si128(reinterpret_cast<Block *>(out),
                     _mm_or_si128(_mm_or_si128(high, middle), _mm_srli_epi32(bits, 16)));
}

// Takes the checked characters of a run from *p on that end at or before
// `end`: decodes them into out (counting: only counts them) after the *taken
// there already, and moves *p past them. Four at a time, then one at a time;
// the loops end by a test of `end`, not by a count worked out from it, so
// that where the tests are foreseen the next character's place does not
// wait on the bytes.
template <bool counting>
[[gnu::always_inline]] inline void take_three_byte_run(wchar_t *out, const unsigned char **p, size_t *taken,
                                                       const unsigned char *end) {
    const unsigned char *at = *p;
    if (counting) {
        size_t count = *taken;
        for (; at + 12 <= end; at += 12) count += 4;
        for (; at + 3 <= end; at += 3) ++count;
        *taken = count;
    } else {
        wchar_t *to = out + *taken;
        for (; at + 12 <= end; at += 12, to += 4) put_three_byte_group(to, at);
        for (; at + 3 <= end; at += 3, ++to) *to = static_cast<wchar_t>(three_byte_value(word_at(at)));
        *taken = static_cast<size_t>(to - out);
    }
    *p = at;
}

// The most ASCII characters between two three-byte ones that the run takes
// itself: the spaces, digits and punctuation of Thai text.
constexpr size_t kShortAscii = 8;

// The block at `block` of a run whose next character's lead lies `before`
// bytes before it (0..2): checks the block and takes the characters that end
// in it, or before its first break; answers where in the block the run
// breaks, kBlock where it does not. Where no break is, the characters are
// the same for every such block (five or six), and so is the next block's
// `before`.
template <bool counting, size_t before>
[[gnu::always_inline]] inline size_t three_byte_block(wchar_t *out, const unsigned char *block,
                                                      const unsigned char **p, size_t *taken) {
    const size_t break_at =
        first_set(three_byte_run_breaks(load_aligned(block), run_leads_tbl.from[(3 - before) % 3]), kBlock);
    if (break_at != kBlock) [[unlikely]] {
        take_three_byte_run<counting>(out, p, taken, block + break_at);
        return break_at;
    }
    take_three_byte_run<counting>(out, p, taken, *p + 3 * ((before + kBlock) / 3));
    return kBlock;
}

// The blocks of a run from *block on, the run's next lead `before` bytes
// before the first (0..2), while the room holds more than a block's worth:
// answers where in *block the run breaks, or kBlock where the room ran out
// first. The blocks come in a cycle of three (16 bytes on, the next lead is
// one byte further back).
template <bool counting>
[[gnu::always_inline]] inline size_t three_byte_blocks(wchar_t *out, const unsigned char **block,
                                                       const unsigned char **p, size_t *taken, size_t room) {
    for (size_t before = static_cast<size_t>(*block - *p);; before = 0) {
        size_t break_at;
        if (before == 0) {
            if ((break_at = three_byte_block<counting, 0>(out, *block, p, taken)) != kBlock) return break_at;
            if (room - *taken <= kMostLeadsPerBlock) return kBlock;
            *block += kBlock;
        }
        if (before <= 1) {
            if ((break_at = three_byte_block<counting, 1>(out, *block, p, taken)) != kBlock) return break_at;
            if (room - *taken <= kMostLeadsPerBlock) return kBlock;
            *block += kBlock;
        }
        if ((break_at = three_byte_block<counting, 2>(out, *block, p, taken)) != kBlock) return break_at;
        if (room - *taken <= kMostLeadsPerBlock) return kBlock;
        *block += kBlock;
    }
}

// Decodes the run of three-byte characters from p on into out (counting: only
// counts them), and the short runs of ASCII between them that end in their
// block, while there is room for more than a block's worth, and answers how
// many it took and where the next starts. The character that ends the run
// (of another length, invalid, or cut by the terminator, or ASCII that goes
// on to the end of its block) is left to the caller, and so are the last
// characters before the room runs out. The byte at p is one the conversion
// reads.
//
// The run is checked a block at a time (three_byte_run_breaks), and the
// characters that end in the block are decoded from their words: each word
// holds a character and the byte after it, the next character's lead or the
// first byte that breaks the run, which the conversion reads. So no word
// reaches past what the steps read. The blocks read are p's, and each next
// one once the run has gone on to its first byte, while the room holds more
// than a block's worth of characters: so a block with no break holds no
// byte past the string. After p's block the run's place hangs on no byte read while
// no break is (three_byte_blocks), so that a block's work need not wait on
// the one before. An ASCII run, from the break on, is looked for no further
// than the first byte no ASCII character holds (the NUL among them) or than
// the room allows, and goes on with the run only when a three-byte lead ends
// it within the block.
//
// Invariant: at the top of the loop, p is a three-byte lead in `block`, a
// byte the conversion reads, the `taken` characters before it (from the run's
// start) are stored, and the room holds more than a block's worth after them;
// in three_byte_blocks, the run's next lead lies `before` bytes before the
// block, every byte before it checked and its characters stored.
template <bool counting>
[[gnu::always_inline]] inline Progress<unsigned char> three_byte_run(wchar_t *out, const unsigned char *p,
                                                                     size_t room) {
    const unsigned char *block = block_of(p);
    size_t taken = 0;
    while (room - taken > kMostLeadsPerBlock) {
        // p is a three-byte lead in `block`.
        const size_t skip = static_cast<size_t>(p - block);
        size_t break_at =
            first_set(three_byte_run_breaks(load_aligned(block), run_leads_tbl.from[skip]) & ~0u << skip, kBlock);
        take_three_byte_run<counting>(out, &p, &taken, block + break_at);
        if (break_at == kBlock) {
            if (room - taken <= kMostLeadsPerBlock) break;
            block += kBlock;
            if ((break_at = three_byte_blocks<counting>(out, &block, &p, &taken, room)) == kBlock) break;
        }
        // The run broke at a lead's place: ASCII there, up to a three-byte
        // lead within the block, goes on with it.
        if (p != block + break_at || room - taken <= kMostLeadsPerBlock + 1) break;
        const Block bytes = load_aligned(block);
        // A few characters of ASCII, which leave room to go on; longer runs
        // go to the ASCII kernel.
        const size_t most = std::min(room - taken - kMostLeadsPerBlock - 1, kShortAscii);
        const size_t limit = std::min(break_at + most, kBlock);
        // Whether a lead ends the ASCII there before the limit; then the
        // ASCII is taken a bit at a time, a test each, so that the next
        // place comes from the tests foreseen rather than from a count of
        // the bytes.
        const unsigned ascii = ascii_bytes(bytes);
        const size_t stop = first_set(~ascii >> break_at << break_at | 1u << limit, kBlock);
        if (stop == limit || (byte_mask(three_byte_lead_bytes(bytes)) >> stop & 1) == 0) break;
        size_t end = break_at;
        for (; (ascii >> end & 1) != 0; ++end) {
            if (!counting) out[taken + end - break_at] = static_cast<wchar_t>(block[end]);
        }
        taken += end - break_at;
        p = block + end;
    }
    return {taken, p};
}

// ---- Entry points ---------------------------------------------------------------

// The run a three-byte character at p starts, or an ASCII byte before one
// (a space between Thai words): the three-byte characters from there. The
// byte at p is one the conversion reads, and the one after it too when p
// holds ASCII and there is room for another character.
template <bool counting>
[[gnu::always_inline]] inline Progress<unsigned char> decode_three_byte_run(wchar_t *out, const unsigned char *p,
                                                                            size_t room) {
    size_t ascii = 0;
    if (*p < 0x80) {
        if (!counting) *out = static_cast<wchar_t>(*p);
        ascii = 1;
        if (room == 1 || !is_three_byte_lead(p[1])) return {1, p + 1};
    }
    const Progress<unsigned char> run =
        three_byte_run<counting>(counting ? nullptr : out + ascii, p + ascii, room - ascii);
    return {ascii + run.count, run.next};
}

// The values of a run that the encoder's steps take one after another
// before encode_three_byte_run: none, since it goes a value at a time too.
constexpr unsigned kStepsBeforeValueRun = 0;

// The run a three-byte value at p starts, a value at a time.
template <bool counting>
inline Progress<wchar_t> encode_three_byte_run(unsigned char *out, const wchar_t *p, size_t room) {
    return three_byte_values_run<counting>(out, p, room);
}

// The whole blocks of a wide string from `block` on, aligned, whose widths
// it measures, while the room holds a block: through the width table.
inline Progress<wchar_t> measure_width_blocks(const wchar_t *block, size_t room) {
    return table_blocks(block, room);
}

}  // namespace charmap::blocks

#endif
