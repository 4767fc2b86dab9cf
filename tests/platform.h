// For tests that link the preload library: the C library's own definitions
// (which the program's calls no longer reach), the locales the tests use and
// a fixture that runs each test in th_TH.UTF-8.
#ifndef CHARMAP_TESTS_PLATFORM_H
#define CHARMAP_TESTS_PLATFORM_H

#include "host/constants.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <locale.h>

#include <cstdlib>

namespace charmap::testing {

inline void *libc_symbol(const char *name) {
    static void *const libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
    void *symbol = libc != nullptr ? dlsym(libc, name) : nullptr;
    if (symbol == nullptr) std::abort();
    return symbol;
}

constexpr const char *kThaiLocale = charmap::kLocale;

// The build compiles th_TH.UTF-8 into its own tree, and CTest points the
// tests at it through LOCPATH: a test that finds no such locale was started
// some other way, and fails.
inline bool have_thai_locale() {
    const locale_t probe = newlocale(LC_ALL_MASK, kThaiLocale, nullptr);
    if (probe == nullptr) return false;
    freelocale(probe);
    return true;
}

}  // namespace charmap::testing

// The C library's own `name`, bypassing the preload library.
#define LIBC(name) (reinterpret_cast<decltype(&::name)>(::charmap::testing::libc_symbol(#name)))

#define REQUIRE_THAI_LOCALE()                                                          \
    ASSERT_TRUE(::charmap::testing::have_thai_locale())                                \
        << "th_TH.UTF-8 is not found; run the tests through ctest, which sets LOCPATH " \
           "to the locales the build makes"

namespace charmap::testing {

// Each test in th_TH.UTF-8, the global locale, and back in C after it.
class ThaiLocaleTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_THAI_LOCALE();
        ASSERT_NE(::setlocale(LC_ALL, kThaiLocale), nullptr);
    }
    void TearDown() override { ::setlocale(LC_ALL, "C"); }
};

}  // namespace charmap::testing

#endif
