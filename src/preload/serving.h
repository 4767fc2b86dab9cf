// What the interposed functions share: whether the calling thread's LC_CTYPE
// locale is th_TH.UTF-8 (with the module loaded), the loaded module, and the
// platform's own definitions of the functions this library hides.
#ifndef CHARMAP_PRELOAD_SERVING_H
#define CHARMAP_PRELOAD_SERVING_H

#include "host/loader.h"

#include <wchar.h>

#include <atomic>

namespace charmap::preload {

// The calling thread's LC_CTYPE locale as uselocale left it. Zero, the value
// of every new thread, is the global locale.
enum ThreadCtype : unsigned char { kFollowsGlobal = 0, kThai, kOther };

// Set by the locale functions of locale_follow.cpp, read on every call. Both
// flags say th_TH.UTF-8 only once the module is loaded, so a reader that sees
// them may use the module.
extern __thread ThreadCtype t_ctype __attribute__((tls_model("initial-exec")));
extern std::atomic<bool> g_global_thai;

inline bool serving() {
    const ThreadCtype ctype = t_ctype;
    if (ctype == kFollowsGlobal) return g_global_thai.load(std::memory_order_acquire);
    return ctype == kThai;
}

// The module; valid whenever serving() has answered true.
extern Module *g_module;
inline Module &module() { return *g_module; }

// Loads the module on the first call and answers whether it is loaded. A
// failure is reported once on standard error.
bool load_module();

// Whether wcwidth and wcswidth answer terminal widths (terminal_widths.h)
// rather than the module's: $THCHARMAP_WIDTHS, read when the module is
// loaded, before serving() can first answer true.
extern bool g_terminal_widths;

// The next definition of `name` after this library's, the platform's.
void *platform_symbol(const char *name);

// A restartable function's state: the caller's, or for a null pointer the
// function's own (a thread_local of its file, one per thread).
inline mbstate_t *state_to_use(mbstate_t *ps, mbstate_t &own) { return ps != nullptr ? ps : &own; }

}  // namespace charmap::preload

// What this library defines in front of the platform's definitions.
#define CHARMAP_SERVED extern "C" __attribute__((visibility("default")))

// The platform's definition of the C library function `name`, resolved on
// first use: a call may come before this library's constructors have run.
#define CHARMAP_PLATFORM(name)                                                             \
    ([] {                                                                                  \
        static const auto fn =                                                             \
            reinterpret_cast<decltype(&::name)>(::charmap::preload::platform_symbol(#name)); \
        return fn;                                                                         \
    }())

#endif
