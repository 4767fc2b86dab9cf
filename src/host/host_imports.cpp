// The host C library functions that the module imports and that this platform
// lacks under those names: the calling thread's errno, and the unlocked byte
// read and push-back on a stream. They live in the host library, which every
// program that loads the module links, so the dynamic linker resolves the
// module's imports against them.

#include "locale/methods.h"

#include <errno.h>
#include <stdio.h>

extern "C" {

__attribute__((visibility("default"))) int *___errno(void) {
    return &errno;
}

// The caller holds the stream's lock across the call.
__attribute__((visibility("default"))) int _getc_unlocked(FILE *stream) {
    return getc_unlocked(stream);
}

// ungetc takes the stream's lock, which the caller already holds: the lock is
// recursive. Given EOF it leaves the stream unchanged.
__attribute__((visibility("default"))) int _ungetc_unlocked(int c, FILE *stream) {
    return ungetc(c, stream);
}

}  // extern "C"
