// The benchmarks' inputs: the first 64 KiB of each corpus file, cut at a
// character boundary, in byte form and in wide form, and what each
// operation must answer for them.
#ifndef CHARMAP_BENCH_INPUTS_H
#define CHARMAP_BENCH_INPUTS_H

#include "host/loader.h"

#include <cstddef>
#include <string>
#include <vector>

namespace charmap::bench {

// A working set that fits in L2 beside its output.
constexpr size_t kWorkingSet = 64 * 1024;

struct Input {
    std::string name;                 // the corpus file's stem: thai, ascii, ...
    bool real_text = false;           // prose rather than generated characters
    std::string bytes;                // c_str() is the NUL-terminated source
    std::vector<wchar_t> wide;        // the characters of `bytes`, then a 0
    std::vector<wchar_t> measurable;  // `wide` with every character that either side
                                      // answers width -1 for replaced by a space
    size_t chars = 0;
    size_t ascii = 0;                 // bytes (and characters) below 0x80
    // glibc's C.UTF-8 decodes `bytes` to the same values: false when the
    // text holds values above U+10FFFF or surrogates, which glibc rejects.
    bool glibc_valid = false;
};

// Reads the corpus from CHARMAP_CORPUS (the environment) or else the
// directory the build names, decoding through `module`. The caller has
// selected C.UTF-8 already. On a missing file prints what is missing and
// where it was looked for, and exits.
std::vector<Input> load_inputs(Module &module);

}  // namespace charmap::bench

#endif
