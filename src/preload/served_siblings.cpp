// The siblings of the restartable functions, served by the host layer's
// functions built on the module (host/siblings.cpp) while the calling
// thread's LC_CTYPE locale is th_TH.UTF-8 and passed to the platform
// otherwise: the C11 character converters of char32_t, char16_t and char8_t,
// and the string converters bounded by input. They share the caller's 8-byte
// state with the fifteen (state_record.h).

#include "serving.h"
#include "state_record.h"

#include <uchar.h>
#include <wchar.h>

using namespace charmap::preload;

namespace {

// The states of the functions for a null state pointer.
thread_local mbstate_t t_mbrtoc32_state;
thread_local mbstate_t t_c32rtomb_state;
thread_local mbstate_t t_mbrtoc16_state;
thread_local mbstate_t t_c16rtomb_state;
thread_local mbstate_t t_mbrtoc8_state;
thread_local mbstate_t t_c8rtomb_state;
thread_local mbstate_t t_mbsnrtowcs_state;
thread_local mbstate_t t_wcsnrtombs_state;

}  // namespace

namespace {

// A character to its units by the module: the state starts afresh once the
// null character is answered, and a UTF-16 half owed on it is set aside.
template <typename Unit>
size_t to_units(size_t (charmap::Module::*convert)(Unit *, const char *, size_t, charmap::mbstate *),
                Unit *out, const char *s, size_t n, mbstate_t *ps, mbstate_t &own) {
    ModuleStateView state(state_to_use(ps, own));
    const size_t r = (module().*convert)(out, s, n, state.get());
    state.reset_if(r == 0);
    return r;
}

// Units to a character by the module: storing the null character, or the
// call that stands for it (no output), leaves the initial state.
template <typename Unit>
size_t from_units(size_t (charmap::Module::*convert)(char *, Unit, charmap::mbstate *), char *s,
                  Unit unit, mbstate_t *ps, mbstate_t &own) {
    ModuleStateView state(state_to_use(ps, own));
    state.reset_if(s == nullptr || unit == 0);
    return (module().*convert)(s, unit, state.get());
}

}  // namespace

CHARMAP_SERVED size_t mbrtoc32(char32_t *pc32, const char *s, size_t n, mbstate_t *ps) {
    if (!serving()) return CHARMAP_PLATFORM(mbrtoc32)(pc32, s, n, ps);
    return to_units(&charmap::Module::mbrtoc32, pc32, s, n, ps, t_mbrtoc32_state);
}

CHARMAP_SERVED size_t c32rtomb(char *s, char32_t c32, mbstate_t *ps) {
    if (!serving()) return CHARMAP_PLATFORM(c32rtomb)(s, c32, ps);
    return from_units(&charmap::Module::c32rtomb, s, c32, ps, t_c32rtomb_state);
}

// mbrtoc16 answers the half it owes itself: nothing is set aside.
CHARMAP_SERVED size_t mbrtoc16(char16_t *pc16, const char *s, size_t n, mbstate_t *ps) {
    if (!serving()) return CHARMAP_PLATFORM(mbrtoc16)(pc16, s, n, ps);
    ModuleStateView state(state_to_use(ps, t_mbrtoc16_state), ModuleStateView::kSeen);
    return module().mbrtoc16(pc16, s, n, state.get());
}

CHARMAP_SERVED size_t c16rtomb(char *s, char16_t c16, mbstate_t *ps) {
    if (!serving()) return CHARMAP_PLATFORM(c16rtomb)(s, c16, ps);
    return from_units(&charmap::Module::c16rtomb, s, c16, ps, t_c16rtomb_state);
}

CHARMAP_SERVED size_t mbrtoc8(char8_t *pc8, const char *s, size_t n, mbstate_t *ps) {
    if (!serving()) return CHARMAP_PLATFORM(mbrtoc8)(pc8, s, n, ps);
    return to_units(&charmap::Module::mbrtoc8, pc8, s, n, ps, t_mbrtoc8_state);
}

CHARMAP_SERVED size_t c8rtomb(char *s, char8_t c8, mbstate_t *ps) {
    if (!serving()) return CHARMAP_PLATFORM(c8rtomb)(s, c8, ps);
    return from_units(&charmap::Module::c8rtomb, s, c8, ps, t_c8rtomb_state);
}

CHARMAP_SERVED size_t mbsnrtowcs(wchar_t *dst, const char **src, size_t nms, size_t len,
                                 mbstate_t *ps) {
    if (!serving()) return CHARMAP_PLATFORM(mbsnrtowcs)(dst, src, nms, len, ps);
    ModuleStateView state(state_to_use(ps, t_mbsnrtowcs_state));
    const size_t r = module().mbsnrtowcs(dst, src, nms, len, state.get());
    state.reset_if(ends_string(dst, *src));
    return r;
}

CHARMAP_SERVED size_t wcsnrtombs(char *dst, const wchar_t **src, size_t nwc, size_t len,
                                 mbstate_t *ps) {
    if (!serving()) return CHARMAP_PLATFORM(wcsnrtombs)(dst, src, nwc, len, ps);
    ModuleStateView state(state_to_use(ps, t_wcsnrtombs_state));
    const size_t r = module().wcsnrtombs(dst, src, nwc, len, state.get());
    state.reset_if(ends_string(dst, *src));
    return r;
}
