// The floors of the block jobs (floors.cpp): what a plain AVX2 loop that
// knows the text's length takes to decode and to encode it.
#ifndef CHARMAP_BENCH_FLOORS_H
#define CHARMAP_BENCH_FLOORS_H

#include <stddef.h>
#include <stdint.h>

namespace charmap::bench {

// Decodes the `size` bytes at s (up to a NUL among them) into out; answers
// the characters stored.
size_t decode_floor(wchar_t *out, const char *s, size_t size);

// Encodes the `chars` values at w into s; answers the bytes written.
size_t encode_floor(char *s, const wchar_t *w, size_t chars);

}  // namespace charmap::bench

#endif
