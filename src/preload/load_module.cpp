// Finding and loading the module, once per process, and resolving the
// platform's definitions of the functions this library hides.
//
// The module lies next to this library (both in LIBDIR/thcharmap/ when
// installed), or in the build tree's src/locale/ beside src/preload/;
// THCHARMAP_MODULE names another file (the host layer's find_module).
// THCHARMAP_WIDTHS, read at the same time, chooses the widths served.

#include "serving.h"

#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>
#include <vector>

namespace charmap::preload {

Module *g_module = nullptr;
bool g_terminal_widths = false;

namespace {

std::string own_directory() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&own_directory), &info) == 0 || info.dli_fname == nullptr)
        return ".";
    char resolved[PATH_MAX];
    std::string path = realpath(info.dli_fname, resolved) ? resolved : info.dli_fname;
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::vector<std::string> module_places() {
    const std::string directory = own_directory();
    return {directory + "/" + kModuleFile, directory + "/../locale/" + kModuleFile};
}

// "terminal" asks for terminal widths; unset, empty or "locale" leaves the
// module's table, and so does any other value, which is reported once.
bool terminal_widths_asked() {
    const char *value = getenv(kWidthsVariable);
    if (value == nullptr || *value == '\0' || strcmp(value, "locale") == 0) return false;
    if (strcmp(value, kTerminalWidths) == 0) return true;
    fprintf(stderr,
            "libthcharmap-preload: %s=%s is neither terminal nor locale; the module's widths "
            "serve\n",
            kWidthsVariable, value);
    return false;
}

}  // namespace

// The search and the load are this library's own business: the call that
// set the locale leaves errno as the platform's leaves it (the search sets
// ENOENT for each place the module is not).
bool load_module() {
    static std::once_flag once;
    std::call_once(once, [] {
        const int caller_errno = errno;
        std::string error;
        const std::string path = find_module(module_places(), &error);
        auto loaded = path.empty() ? nullptr : Module::load(path, &error);
        if (!loaded) {
            fprintf(stderr, "libthcharmap-preload: %s; the platform serves every call\n",
                    error.c_str());
        } else {
            g_terminal_widths = terminal_widths_asked();
            g_module = loaded.release();  // kept to the end: calls may come from atexit handlers
        }
        errno = caller_errno;
    });
    return g_module != nullptr;
}

// Called on a function's first call, it leaves errno as the caller set it
// (perror reads it; dlsym may change it).
void *platform_symbol(const char *name) {
    const int caller_errno = errno;
    void *symbol = dlsym(RTLD_NEXT, name);
    errno = caller_errno;
    if (symbol == nullptr) {
        fprintf(stderr, "libthcharmap-preload: the platform has no %s\n", name);
        abort();
    }
    return symbol;
}

}  // namespace charmap::preload
