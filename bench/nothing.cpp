// The function of charmap_bench's call floor, which does nothing, in a shared
// object of its own: a call into another object, as into the module or a C
// library, took about a quarter of a nanosecond longer here than the same
// call to a function of the program itself.

#include "methods.h"

extern "C" __attribute__((visibility("default"), aligned(64))) int charmap_bench_nothing(
    charmap_handle *, wchar_t wc) {
    return static_cast<int>(wc & 1);
}
