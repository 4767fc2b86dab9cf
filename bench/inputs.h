// The benchmark inputs: the first 64 KiB of each corpus file, cut at a
// character boundary, in byte form and in wide form, and what each
// operation must answer for them. musl_bench reads them as this program
// writes them, so that every side measures the same text.
#ifndef CHARMAP_BENCH_INPUTS_H
#define CHARMAP_BENCH_INPUTS_H

#include "host/loader.h"
#include "jobs.h"

#include <string>
#include <vector>

namespace charmap::bench {

// An input and the storage its Text view points into.
struct Input {
    std::string name;
    std::string bytes;                // c_str() is the NUL-terminated source
    std::vector<wchar_t> wide;        // the characters of `bytes`, then a 0
    std::vector<wchar_t> measurable;  // `wide` with every character that the module
                                      // or glibc answers width -1 for replaced by a space
    Text text{};                      // glibc's view
};

// Reads the corpus from CHARMAP_CORPUS (the environment) or else the
// directory the build names, decoding through `module`. The caller has
// selected C.UTF-8 already. On a missing file prints what is missing and
// where it was looked for, and exits. The inputs must not move: their views
// point into them.
void load_inputs(Module &module, std::vector<Input> *inputs);

// Writes the inputs into `dir` (which must exist) for musl_bench, as
// input_files.h lays them out; answers false, with the reason in *error,
// when a file cannot be written.
bool write_inputs(const std::vector<Input> &inputs, const std::string &dir, std::string *error);

}  // namespace charmap::bench

#endif
