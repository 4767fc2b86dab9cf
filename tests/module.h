// Shared test helpers: the module file ($THCHARMAP_MODULE, else the one built
// in this tree), loaded once through the host layer's loader, and an errno
// sentinel.
#ifndef CHARMAP_TESTS_MODULE_H
#define CHARMAP_TESTS_MODULE_H

#include "host/loader.h"
#include "model/sentinels.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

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

}  // namespace charmap::testing

#endif
