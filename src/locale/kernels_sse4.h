// The kernels of x86-64-v2 (SSSE3, SSE4.1): ASCII runs a 16-byte block at a
// time, mixed runs of ASCII and three-byte characters a 16-byte piece at a
// time, three-byte values one at a time. Included by blocks.h in a build for
// x86-64-v2.
#ifndef CHARMAP_LOCALE_KERNELS_SSE4_H
#define CHARMAP_LOCALE_KERNELS_SSE4_H

#include "pieces.h"
#include "runs.h"

namespace charmap::blocks {

template <bool counting>
inline size_t decode_ascii_run(wchar_t *out, const unsigned char *p, size_t room) {
    return ascii_run<counting>(out, p, room);
}

// The run a three-byte character at p starts: Thai words and what lies
// between them, a piece at a time while the room lasts; the last few are left
// to the caller.
template <bool counting>
inline Progress<unsigned char> decode_three_byte_run(wchar_t *out, const unsigned char *p, size_t room) {
    return mixed_run<counting>(out, p, room);
}

template <bool counting>
inline size_t encode_ascii_run(unsigned char *out, const wchar_t *p, size_t room) {
    return wide_ascii_run<counting>(out, p, room);
}

template <bool counting>
inline Progress<wchar_t> encode_three_byte_run(unsigned char *out, const wchar_t *p, size_t room) {
    const size_t run = three_byte_values_run<counting>(out, p, room);
    return {3 * run, p + run};
}

}  // namespace charmap::blocks

#endif
