// What every caller of the module shares beyond the contract's constants
// (methods.h: the answers that are no count, the longest sequence, the
// state's layout): the answer of the functions the host layer builds on the
// operations for a unit of an earlier character, the locale, the module's
// file with the variable that names another file, and the variable that
// chooses the preload library's widths. The tool, the preload library, the
// benchmarks and the tests take them from here.
#ifndef CHARMAP_HOST_CONSTANTS_H
#define CHARMAP_HOST_CONSTANTS_H

// Beside this header when installed, as <thcharmap/NAME.h>. Both are C
// headers: musl_bench, built with no C++ library, includes this too.
#include "methods.h"
#include "module_file.h"

namespace charmap {

// The answer of mbrtoc16 and mbrtoc8 for a unit of a character that an
// earlier call decoded: stored, and no byte read.
constexpr size_t kUnitOfEarlierCharacter = static_cast<size_t>(-3);

// The locale the module serves, and the module's file as the build names it.
constexpr const char *kLocale = CHARMAP_LOCALE;
constexpr const char *kModuleFile = CHARMAP_MODULE_FILE;
// Names the module file to load in place of the one found by its place.
constexpr const char *kModuleVariable = "THCHARMAP_MODULE";
// Chooses the widths the preload library's wcwidth and wcswidth answer:
// kTerminalWidths for each code point's columns on a current terminal,
// "locale" (or unset) for the module's table. thcharmap run --widths sets it.
constexpr const char *kWidthsVariable = "THCHARMAP_WIDTHS";
constexpr const char *kTerminalWidths = "terminal";

}  // namespace charmap

#endif
