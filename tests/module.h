// Shared test helpers: the module file ($THCHARMAP_MODULE, else the one built
// in this tree), loaded once through the host layer's loader, the errno
// sentinel armed, and the hex that checks print.
#ifndef CHARMAP_TESTS_MODULE_H
#define CHARMAP_TESTS_MODULE_H

#include "host/loader.h"
#include "tests/support/sentinels.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace charmap::testing {

// The module under test, loaded on first use; a load failure fails loudly.
inline Module &module() {
    static Module *loaded = [] {
        std::string error;
        const std::string path = find_module({CHARMAP_MODULE_PATH}, &error);
        auto m = path.empty() ? nullptr : Module::load(path, &error);
        if (!m) {
            fprintf(stderr, "%s\n", error.c_str());
            std::abort();
        }
        return m.release();
    }();
    return *loaded;
}

// Sets errno to the sentinel before a call, so that "untouched" can be told
// from "set".
inline void arm_errno() { errno = kErrnoSentinel; }

// A value in hex, upper case, at least `digits` digits: E01.
inline std::string hex(uint32_t value, int digits = 1) {
    char text[16];
    snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

// Bytes in hex, two digits each, `separator` between them: E0 B8 81. What a
// failing check prints, and what the transcripts of the tests write.
inline std::string hex_dump(const void *bytes, size_t n, const char *separator = " ") {
    std::string text;
    for (size_t i = 0; i < n; ++i)
        text += (i == 0 ? "" : separator) + hex(static_cast<const unsigned char *>(bytes)[i], 2);
    return text;
}

inline std::string hex_dump(const std::string &bytes) { return hex_dump(bytes.data(), bytes.size()); }

}  // namespace charmap::testing

#endif
