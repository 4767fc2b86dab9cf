// The kernels of the level the module is built for, which strings.cpp's
// converters call: one file for each x86-64 level, each written with the
// block and its operations (blocks.h). A kernel takes an output, a source
// and a room, so any converter that holds those bounds can call it.
//
// Every level has the entry points decode_ascii_run, decode_three_byte_run,
// decode_four_byte_run, encode_ascii_run and encode_three_byte_run, and
// wcswidth's measure_width_blocks; the runs from a three-byte character or
// value take the ASCII ones between Thai words too. Runs of four-byte
// characters (four_byte_runs.h) go the same way at every level, a block
// checked and each character decoded from its word; wcswidth's blocks go
// through the width table (width_runs.h), and in a build for x86-64-v3
// printable ASCII with Thai or with CJK a block at once first.
//
//   build      file            block  ASCII runs      runs from a three-byte  runs from a three-byte
//                                                     character, decoded      value, encoded
//   baseline   kernels_sse2.h  16     a block a step  16 bytes a step, each   a value a step
//                                                     value moved alone
//   x86-64-v2  kernels_sse4.h  16     a block a step  16 bytes a step, the    a value a step
//                                                     values packed by a
//                                                     byte shuffle
//   x86-64-v3  kernels_avx2.h  32     a block a step  32 bytes a step, the    8 values a step, the
//                                                     values packed by a      bytes gathered by a
//                                                     byte shuffle            byte shuffle
#ifndef CHARMAP_LOCALE_KERNELS_H
#define CHARMAP_LOCALE_KERNELS_H

#if defined(__AVX2__)
#include "kernels_avx2.h"
#elif defined(__SSSE3__) && defined(__SSE4_1__)
#include "kernels_sse4.h"
#else
#include "kernels_sse2.h"
#endif

#endif
