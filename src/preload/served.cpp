// The fifteen functions served from the module while the calling thread's
// LC_CTYPE locale is th_TH.UTF-8, each passing the call to the platform's own
// definition otherwise (their siblings are in served_siblings.cpp and
// served_fortified.cpp). A caller's 8-byte state is translated into the
// module's for the call and written back after it (state_record.h); a null
// state pointer stands for a state of the function's own, one per thread.
// wcwidth and wcswidth answer terminal widths instead when the environment
// asks for them (terminal_widths.h).

// glibc's <wchar.h> gives btowc, wctob and mbrlen inline definitions when
// optimising. g++ lets the definitions below replace them (they are
// gnu_inline); clang calls that a redefinition. This file defines the
// functions, so it asks for none of the inline ones.
#define __NO_INLINE__ 1

#include "serving.h"
#include "state_record.h"
#include "terminal_widths.h"

#include <stdlib.h>
#include <wchar.h>

using namespace charmap::preload;

namespace {

// The states of the restartable functions for a null state pointer.
thread_local mbstate_t t_mbrtowc_state;
thread_local mbstate_t t_mbrlen_state;
thread_local mbstate_t t_wcrtomb_state;
thread_local mbstate_t t_mbsrtowcs_state;
thread_local mbstate_t t_wcsrtombs_state;

}  // namespace

CHARMAP_SERVED int mbtowc(wchar_t *pwc, const char *s, size_t n) {
    if (!serving()) return CHARMAP_PLATFORM(mbtowc)(pwc, s, n);
    return module().mbtowc(pwc, s, n);
}

CHARMAP_SERVED int mblen(const char *s, size_t n) {
    if (!serving()) return CHARMAP_PLATFORM(mblen)(s, n);
    return module().mblen(s, n);
}

CHARMAP_SERVED size_t mbstowcs(wchar_t *pwcs, const char *s, size_t n) {
    if (!serving()) return CHARMAP_PLATFORM(mbstowcs)(pwcs, s, n);
    return module().mbstowcs(pwcs, s, n);
}

// wint_t is unsigned here and signed in the module; WEOF has the same bits.
CHARMAP_SERVED wint_t btowc(int c) {
    if (!serving()) return CHARMAP_PLATFORM(btowc)(c);
    return static_cast<wint_t>(module().btowc(c));
}

CHARMAP_SERVED int wctomb(char *s, wchar_t wc) {
    if (!serving()) return CHARMAP_PLATFORM(wctomb)(s, wc);
    return module().wctomb(s, wc);
}

CHARMAP_SERVED size_t wcstombs(char *s, const wchar_t *pwcs, size_t n) {
    if (!serving()) return CHARMAP_PLATFORM(wcstombs)(s, pwcs, n);
    return module().wcstombs(s, pwcs, n);
}

CHARMAP_SERVED int wctob(wint_t c) {
    if (!serving()) return CHARMAP_PLATFORM(wctob)(c);
    return module().wctob(static_cast<charmap::wint>(c));
}

namespace {

size_t serve_mbrtowc(wchar_t *pwc, const char *s, size_t n, mbstate_t *ps) {
    if (!serving()) return CHARMAP_PLATFORM(mbrtowc)(pwc, s, n, ps);
    ModuleStateView state(state_to_use(ps, t_mbrtowc_state));
    const size_t r = module().mbrtowc(pwc, s, n, state.get());
    state.reset_if(r == 0);
    return r;
}

// mbrtowc without an output, on a state of its own.
size_t serve_mbrlen(const char *s, size_t n, mbstate_t *ps) {
    if (!serving()) return CHARMAP_PLATFORM(mbrlen)(s, n, ps);
    ModuleStateView state(state_to_use(ps, t_mbrlen_state));
    const size_t r = module().mbrtowc(nullptr, s, n, state.get());
    state.reset_if(r == 0);
    return r;
}

}  // namespace

CHARMAP_SERVED size_t mbrtowc(wchar_t *pwc, const char *s, size_t n, mbstate_t *ps) {
    return serve_mbrtowc(pwc, s, n, ps);
}

CHARMAP_SERVED size_t mbrlen(const char *s, size_t n, mbstate_t *ps) {
    return serve_mbrlen(s, n, ps);
}

// The C library's own names for the two, which its inline mbrlen calls.
CHARMAP_SERVED size_t __mbrtowc(wchar_t *pwc, const char *s, size_t n, mbstate_t *ps) {
    return serve_mbrtowc(pwc, s, n, ps);
}

CHARMAP_SERVED size_t __mbrlen(const char *s, size_t n, mbstate_t *ps) {
    return serve_mbrlen(s, n, ps);
}

CHARMAP_SERVED size_t wcrtomb(char *s, wchar_t wc, mbstate_t *ps) {
    if (!serving()) return CHARMAP_PLATFORM(wcrtomb)(s, wc, ps);
    ModuleStateView state(state_to_use(ps, t_wcrtomb_state));
    // A null s stands for storing the null character in a buffer of the
    // function's own, as ISO C has it (the module's operation answers 0).
    char own[charmap::kLongestSequence];
    if (s == nullptr) {
        s = own;
        wc = 0;
    }
    state.reset_if(wc == 0);
    return module().wcrtomb(s, wc, state.get());
}

CHARMAP_SERVED size_t mbsrtowcs(wchar_t *dst, const char **src, size_t len, mbstate_t *ps) {
    if (!serving()) return CHARMAP_PLATFORM(mbsrtowcs)(dst, src, len, ps);
    ModuleStateView state(state_to_use(ps, t_mbsrtowcs_state));
    const size_t r = module().mbsrtowcs(dst, src, len, state.get());
    state.reset_if(ends_string(dst, *src));
    return r;
}

CHARMAP_SERVED size_t wcsrtombs(char *dst, const wchar_t **src, size_t len, mbstate_t *ps) {
    if (!serving()) return CHARMAP_PLATFORM(wcsrtombs)(dst, src, len, ps);
    ModuleStateView state(state_to_use(ps, t_wcsrtombs_state));
    const size_t r = module().wcsrtombs(dst, src, len, state.get());
    state.reset_if(ends_string(dst, *src));
    return r;
}

CHARMAP_SERVED int mbsinit(const mbstate_t *ps) {
    if (!serving()) return CHARMAP_PLATFORM(mbsinit)(ps);
    return ps == nullptr || is_initial(*ps);
}

CHARMAP_SERVED int wcwidth(wchar_t wc) {
    if (!serving()) return CHARMAP_PLATFORM(wcwidth)(wc);
    if (g_terminal_widths) return terminal_wcwidth(wc);
    return module().wcwidth(wc);
}

CHARMAP_SERVED int wcswidth(const wchar_t *pwcs, size_t n) {
    if (!serving()) return CHARMAP_PLATFORM(wcswidth)(pwcs, n);
    if (g_terminal_widths) return terminal_wcswidth(pwcs, n);
    return module().wcswidth(pwcs, n);
}
