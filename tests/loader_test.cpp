// The host layer's loader: the handle and methods table it binds, the plain
// errors it gives for a file that is not a usable module, and how the tool
// and the preload library find the module.

#include "module.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <cstring>

namespace charmap::testing {
namespace {

TEST(Loader, BindsTheRestartableSlotsToTheModulesOwnConverters) {
    Module &m = module();
    const auto *raw = reinterpret_cast<const unsigned char *>(m.handle());
    void *methods;
    // The pointer to the methods table is read from the handle's raw bytes at offset 48, which
    // ties the test to the binary layout and not to a declared type.
    memcpy(&methods, raw + 48, sizeof methods);
    ASSERT_EQ(methods, &m.methods());

    // RTLD_NOLOAD opens nothing new: it succeeds only if the module is already loaded, so dlsym
    // below looks in the same copy the loader bound. It still takes a reference, which dlclose
    // gives back.
    void *library = dlopen(m.path().c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    void *slots[2];
    // Two neighbouring pointers are copied; with 8-byte pointers, offset 120 is slot 15 counted
    // from zero, and slot 16 follows.
    memcpy(slots, static_cast<const unsigned char *>(methods) + 120, sizeof slots);
    EXPECT_EQ(slots[0], dlsym(library, "__mbrtowc_dense_utf8"));
    EXPECT_EQ(slots[1], dlsym(library, "__wcrtomb_dense_utf8"));
    dlclose(library);
}

TEST(Loader, ResolvesTheModulesImportsFromTheHostLayer) {
    // A failing call reaches errno through the host layer's ___errno.
    errno = 0;
    // The byte 0xFF cannot begin a sequence, so even a single byte is enough to fail as invalid
    // and not as incomplete.
    EXPECT_EQ(module().mblen("\xff", 1), -1);
    EXPECT_EQ(errno, EILSEQ);
}

TEST(Loader, NamesTheFileAndTheReason) {
    struct Case {
        const char *path;
        const char *reason;
    };
    // The rows go from a path that cannot be opened, through a directory and a file of another
    // kind, to a module that lacks a needed function, whose name the error must give.
    const Case cases[] = {
        {"/nonexistent/methods_th_TH.UTF-8.so.2", "No such file or directory"},
        {"/", "not a shared object"},
        {CHARMAP_NOT_A_MODULE_PATH, "not a shared object"},
        {CHARMAP_PARTIAL_MODULE_PATH, "__wcswidth_dense_utf8"},
    };
    for (const auto &c : cases) {
        std::string error;
        EXPECT_EQ(Module::load(c.path, &error), nullptr) << c.path;
        EXPECT_NE(error.find(c.path), std::string::npos) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    std::string error;
    ASSERT_EQ(Module::load(CHARMAP_PARTIAL_MODULE_PATH, &error), nullptr);
    EXPECT_EQ(error.find("__mbtowc_dense_utf8"), std::string::npos) << "present, not missing";
}

// Sets or unsets THCHARMAP_MODULE for its lifetime, restoring what it held.
class ModuleVariable {
public:
    explicit ModuleVariable(const char *value) {
        // The old value is copied into a string, since setenv or unsetenv may invalidate the
        // pointer getenv returned.
        if (const char *old = getenv(kModuleVariable)) saved_ = old;
        if (value != nullptr) setenv(kModuleVariable, value, 1);
        else unsetenv(kModuleVariable);
    }
    ~ModuleVariable() {
        // An empty saved_ is treated as unset, which makes no difference to find_module, as an
        // empty variable names nothing.
        if (saved_.empty()) unsetenv(kModuleVariable);
        else setenv(kModuleVariable, saved_.c_str(), 1);
    }

private:
    std::string saved_;
};

TEST(FindModule, TheVariableFirstThenTheFirstPlaceThatExists) {
    const std::string here = module().path();
    const std::string absent = "/nonexistent/" + std::string(kModuleFile);
    struct Case {
        const char *variable;
        std::vector<std::string> places;
        std::string found;
        std::string error;
    };
    // The variable's value is returned as given, even when a listed place exists. Otherwise the
    // places are tried in order and absent ones passed over; if none exists, the result is empty
    // and the error names the places tried.
    const Case cases[] = {
        {"chosen.so", {here}, "chosen.so", ""},
        {"", {absent, here}, here, ""},  // an empty variable names nothing
        {nullptr, {here, absent}, here, ""},
        {nullptr, {absent}, "", "cannot find the module: " + absent + " does not exist"},
        {nullptr, {absent, "/x/" + std::string(kModuleFile)}, "",
         "cannot find the module: neither " + absent + " nor /x/" + kModuleFile + " exists"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.variable != nullptr ? c.variable : "(unset)");
        // Declared inside the loop, so the environment is restored before the next case sets its
        // own.
        const ModuleVariable variable(c.variable);
        std::string error;
        EXPECT_EQ(find_module(c.places, &error), c.found);
        EXPECT_EQ(error, c.error);
    }
}

TEST(FindModule, TheBuildNamesTheModuleAsTheHostLayerDoes) {
    // Only the part after the last slash is compared; without a slash, rfind gives npos, and
    // adding 1 wraps to 0, which keeps the whole name.
    EXPECT_EQ(std::string(CHARMAP_BUILT_MODULE_PATH).substr(
                  std::string(CHARMAP_BUILT_MODULE_PATH).rfind('/') + 1),
              kModuleFile);
}

}  // namespace
}  // namespace charmap::testing
