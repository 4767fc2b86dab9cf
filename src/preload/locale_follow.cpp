// Following the locale: setlocale changes the global locale, uselocale a
// thread's own. Each records whether LC_CTYPE is now th_TH.UTF-8, so the
// served functions test a flag instead of asking for the locale's name on
// every call.
//
// A locale object's LC_CTYPE is read from the object when a thread starts
// using it, so newlocale, duplocale and freelocale need no following: once
// newlocale has been given an object as its base, or freelocale an object,
// no thread may use that object any more.

#include "glibc_internals.h"
#include "serving.h"

#include <locale.h>
#include <string.h>

namespace charmap::preload {

__thread ThreadCtype t_ctype = kFollowsGlobal;
std::atomic<bool> g_global_thai{false};

namespace {

bool is_utf8_codeset(const char *codeset) {
    // UTF-8, utf8, UTF8, ...: letters compared without case, '-' and '_' skipped.
    const char *expected = "utf8";
    for (; *codeset != 0; ++codeset) {
        char c = *codeset;
        if (c == '-' || c == '_') continue;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (*expected == 0 || c != *expected) return false;
        ++expected;
    }
    return *expected == 0;
}

bool names_thai_utf8(const char *name) {
    static constexpr char kTerritory[] = "th_TH.";
    if (name == nullptr || strncmp(name, kTerritory, sizeof kTerritory - 1) != 0) return false;
    return is_utf8_codeset(name + sizeof kTerritory - 1);
}

bool serves_locale_named(const char *name) {
    return names_thai_utf8(name) && load_module();
}

void follow_global_locale() {
    const char *name = CHARMAP_PLATFORM(setlocale)(LC_CTYPE, nullptr);
    g_global_thai.store(serves_locale_named(name), std::memory_order_release);
}

ThreadCtype ctype_of(locale_t locale) {
    if (locale == LC_GLOBAL_LOCALE) return kFollowsGlobal;
    return serves_locale_named(glibc::ctype_name(locale)) ? kThai : kOther;
}

locale_t follow_thread_locale(locale_t locale) {
    const locale_t previous = CHARMAP_PLATFORM(uselocale)(locale);
    if (previous != nullptr && locale != nullptr) t_ctype = ctype_of(locale);
    return previous;
}

}  // namespace
}  // namespace charmap::preload

using namespace charmap::preload;

CHARMAP_SERVED char *setlocale(int category, const char *locale) {
    char *const result = CHARMAP_PLATFORM(setlocale)(category, locale);
    if (result != nullptr && locale != nullptr && (category == LC_CTYPE || category == LC_ALL))
        follow_global_locale();
    return result;
}

CHARMAP_SERVED locale_t uselocale(locale_t locale) {
    return follow_thread_locale(locale);
}

// The C library's own name for it, which libstdc++ calls around every
// conversion of its facets, in the facet's own locale.
CHARMAP_SERVED locale_t __uselocale(locale_t locale) {
    return follow_thread_locale(locale);
}
