// What every caller of the module shares: the answers of its size_t
// operations, and of the functions the host layer builds on them, that are
// no count, the longest sequence, and the module's file
// name with the variable that names another file. The tool, the preload
// library, the benchmarks and the tests take them from here; the module keeps
// its own, since it includes nothing of the host layer.
#ifndef CHARMAP_HOST_CONSTANTS_H
#define CHARMAP_HOST_CONSTANTS_H

#include <stddef.h>  // a C header: musl_bench, built with no C++ library, includes this too

// The module's file as the build names it (CMake reads the name from here).
#define THCHARMAP_MODULE_FILE "lp64_methods_th_TH.UTF-8.so.2"

namespace charmap {

// An invalid sequence, or a value that cannot be encoded (the operation sets
// EILSEQ where its rule says so).
constexpr size_t kInvalid = static_cast<size_t>(-1);
// The restartable decoder's answer for bytes that end before the character.
constexpr size_t kIncomplete = static_cast<size_t>(-2);
// The answer of mbrtoc16 and mbrtoc8 for a unit of a character that an
// earlier call decoded: stored, and no byte read.
constexpr size_t kUnitOfEarlierCharacter = static_cast<size_t>(-3);
// The most bytes a character takes: what an encoder may write for one.
constexpr size_t kLongestSequence = 6;

constexpr const char *kModuleFile = THCHARMAP_MODULE_FILE;
// Names the module file to load in place of the one found by its place.
constexpr const char *kModuleVariable = "THCHARMAP_MODULE";

}  // namespace charmap

#endif
