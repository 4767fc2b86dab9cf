// Finding and loading the module, once per process, and resolving the
// platform's definitions of the functions this library hides.
//
// The module lies next to this library (both in lib/ when installed), or in
// the build tree's src/locale/ beside src/preload/; THCHARMAP_MODULE names
// another file.

#include "serving.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <mutex>
#include <string>

namespace charmap::preload {
namespace {

constexpr const char *kModuleFile = "lp64_methods_th_TH.UTF-8.so.2";
constexpr const char *kModulePathVariable = "THCHARMAP_MODULE";

Module *g_module = nullptr;

std::string own_directory() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&own_directory), &info) == 0 || info.dli_fname == nullptr)
        return ".";
    char resolved[PATH_MAX];
    std::string path = realpath(info.dli_fname, resolved) ? resolved : info.dli_fname;
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string module_path() {
    if (const char *chosen = getenv(kModulePathVariable); chosen != nullptr && *chosen != 0)
        return chosen;
    const std::string directory = own_directory();
    const std::string beside = directory + "/" + kModuleFile;
    const std::string build_tree = directory + "/../locale/" + kModuleFile;
    if (access(beside.c_str(), F_OK) != 0 && access(build_tree.c_str(), F_OK) == 0)
        return build_tree;
    return beside;
}

}  // namespace

Module &module() { return *g_module; }

bool load_module() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::string error;
        auto loaded = Module::load(module_path(), &error);
        if (!loaded) {
            fprintf(stderr, "libthcharmap-preload: %s; the platform serves every call\n",
                    error.c_str());
            return;
        }
        g_module = loaded.release();  // kept to the end: calls may come from atexit handlers
    });
    return g_module != nullptr;
}

void *platform_symbol(const char *name) {
    void *symbol = dlsym(RTLD_NEXT, name);
    if (symbol == nullptr) {
        fprintf(stderr, "libthcharmap-preload: the platform has no %s\n", name);
        abort();
    }
    return symbol;
}

}  // namespace charmap::preload
