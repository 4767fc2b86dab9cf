// Finding and loading the module file: the variable or the caller's places,
// then dlopen by path, resolve each operation by its exported name, bind the
// methods table (the two restartable slots to the module's own character
// converters) and the handle.

#include "host/loader.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace charmap {
namespace {

// Checks that `path` is a readable ELF file before handing it to dlopen, so
// that the message says what is wrong in plain words.
bool check_file(const std::string &path, std::string *error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = path + ": cannot open the module: " + strerror(errno);
        return false;
    }
    unsigned char magic[4] = {};
    const ssize_t got = ::read(fd, magic, sizeof magic);
    ::close(fd);
    if (got != 4 || memcmp(magic, "\x7f" "ELF", 4) != 0) {
        *error = path + ": not a shared object";
        return false;
    }
    return true;
}

template <typename Fn>
bool resolve(void *library, const char *name, Fn *slot, std::string *missing) {
    void *symbol = dlsym(library, name);
    if (symbol == nullptr) {
        if (!missing->empty()) *missing += ", ";
        *missing += name;
        return false;
    }
    *slot = reinterpret_cast<Fn>(symbol);
    return true;
}

}  // namespace

std::string first_existing(const std::vector<std::string> &candidates, const char *what,
                           std::string *error) {
    for (const std::string &candidate : candidates)
        if (access(candidate.c_str(), F_OK) == 0) return candidate;
    std::string places;
    for (size_t i = 0; i < candidates.size(); ++i) {
        if (i > 0) places += i + 1 < candidates.size() ? ", " : " nor ";
        places += candidates[i];
    }
    *error = std::string("cannot find the ") + what + ": " +
             (candidates.size() == 1 ? places + " does not exist"
                                     : "neither " + places + " exists");
    return "";
}

std::string find_module(const std::vector<std::string> &candidates, std::string *error) {
    const char *chosen = getenv(kModuleVariable);
    if (chosen != nullptr && *chosen != '\0') return chosen;
    return first_existing(candidates, "module", error);
}

std::unique_ptr<Module> Module::load(const std::string &path, std::string *error) {
    std::string ignored;
    if (error == nullptr) error = &ignored;
    if (!check_file(path, error)) return nullptr;

    // RTLD_LOCAL keeps the module's names out of the process's global scope;
    // its own imports resolve against the host library and libc.
    void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char *reason = dlerror();
        *error = path + ": cannot load the module: " + (reason ? reason : "unknown reason");
        return nullptr;
    }

    std::unique_ptr<Module> module(new Module());
    module->path_ = path;
    module->library_ = library;
    charmap_methods &m = module->bound_;
    std::string missing;
    resolve(library, "__mbtowc_dense_utf8", &m.mbtowc, &missing);
    resolve(library, "__mblen_dense_utf8", &m.mblen, &missing);
    resolve(library, "__mbstowcs_dense_utf8", &m.mbstowcs, &missing);
    resolve(library, "__btowc_dense_utf8", &m.btowc, &missing);
    resolve(library, "__fgetwc_dense_utf8", &m.fgetwc, &missing);
    resolve(library, "__mbftowc_dense_utf8", &m.mbftowc, &missing);
    resolve(library, "__wctomb_dense_utf8", &m.wctomb, &missing);
    resolve(library, "__wcstombs_dense_utf8", &m.wcstombs, &missing);
    resolve(library, "__wctob_dense_utf8", &m.wctob, &missing);
    resolve(library, "__wcwidth_dense_utf8", &m.wcwidth, &missing);
    resolve(library, "__wcswidth_dense_utf8", &m.wcswidth, &missing);
    resolve(library, "__mbsrtowcs_dense_utf8", &m.mbsrtowcs, &missing);
    resolve(library, "__wcsrtombs_dense_utf8", &m.wcsrtombs, &missing);
    resolve(library, "__mbrtowc_dense_utf8", &m.restartable_decoder, &missing);
    resolve(library, "__wcrtomb_dense_utf8", &m.restartable_encoder, &missing);
    if (!missing.empty()) {
        *error = path + ": the module lacks the operations " + missing;
        return nullptr;  // the destructor closes the library
    }
    module->methods_ = m;
    module->handle_.methods = &module->methods_;
    return module;
}

Module::~Module() {
    if (library_ != nullptr) dlclose(library_);
}

}  // namespace charmap
