// How charmap_bench hands its inputs to musl_bench: files in one directory.
// `index` names one input a line, "NAME REAL_TEXT" (REAL_TEXT 1 for prose,
// 0 for generated characters); NAME.bytes holds its bytes, NAME.wide and
// NAME.measurable its wide forms as this machine's 32-bit wchar_t values,
// the terminating 0 included.
#ifndef CHARMAP_BENCH_INPUT_FILES_H
#define CHARMAP_BENCH_INPUT_FILES_H

namespace charmap::bench {

constexpr const char *kIndexFile = "index";
constexpr const char *kBytesSuffix = ".bytes";
constexpr const char *kWideSuffix = ".wide";
constexpr const char *kMeasurableSuffix = ".measurable";

}  // namespace charmap::bench

#endif
