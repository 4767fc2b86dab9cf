// wcwidth and wcswidth against the model. The model takes the width of
// 1..0xFFFF from the module's own single-character query (the width rows
// check that one code point by code point), so this checks the rules for 0,
// negative values and values above 0xFFFF, and the string query's sum, its
// limits and where it stops reading: a string may end its allocation right
// at its terminator or at its first value without a width.

#include "harness.h"

namespace charmap::fuzz {
namespace {

constexpr size_t kMaxWide = 16;

thread_local const Target *current_target;

int module_bmp_width(wchar_t wc) { return current_target->ops->wcwidth(current_target->handle, wc); }

void check_wcwidth(const Target &t, Input &in) {
    const wchar_t wc = in.wide();
    errno = kErrnoSentinel;
    const int got = t.ops->wcwidth(t.handle, wc);
    expect_same("wcwidth", "result", got, model::wcwidth(wc, module_bmp_width));
    expect_same("wcwidth", "errno", errno, kErrnoSentinel);
}

void check_wcswidth(const Target &t, Input &in) {
    const size_t values = in.upto(kMaxWide);
    Exact<wchar_t> pwcs(values);
    bool stops = false;  // a 0 or a value without a width ends the reading
    for (size_t i = 0; i < values; ++i) {
        pwcs[i] = in.wide();
        if (pwcs[i] == 0 || model::wcwidth(pwcs[i], module_bmp_width) == -1) stops = true;
    }
    const uint8_t kind = in.byte();
    const bool null_pwcs = (kind & 15) == 0;
    // n may run past the allocation only where the string stops first.
    const size_t n = stops && (kind & 0x10) != 0 ? SIZE_MAX - in.byte() : in.upto(values);
    const wchar_t *p = null_pwcs ? nullptr : pwcs.get();
    errno = kErrnoSentinel;
    const int got = t.ops->wcswidth(t.handle, p, n);
    expect_same("wcswidth", "result", got, model::wcswidth(p, n, module_bmp_width));
    expect_same("wcswidth", "errno", errno, kErrnoSentinel);
}

}  // namespace

void check_width(const Target &target, const uint8_t *data, size_t size) {
    current_target = &target;
    Input in(data, size);
    for (int call = 0; call < 32 && !in.empty(); ++call) {
        if (in.coin())
            check_wcwidth(target, in);
        else
            check_wcswidth(target, in);
    }
}

}  // namespace charmap::fuzz
