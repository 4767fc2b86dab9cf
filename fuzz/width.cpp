// wcwidth and wcswidth against the model. The model takes the width of
// 1..0xFFFF from the module's own single-character query (the width rows
// check that one code point by code point), so this checks the rules for 0,
// negative values and values above 0xFFFF, and the string query's sum, its
// limits and where it stops reading: the module gets exactly the values the
// model read, against an unreadable page.

#include "harness.h"

namespace charmap::fuzz {
namespace {

constexpr size_t kMaxWide = kMaxText / sizeof(wchar_t);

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
    std::vector<wchar_t> values = draw_wide_text(in, kMaxWide);
    values.push_back(0);  // the model's copy ends there at the latest
    Exact<wchar_t> pwcs(values.data(), values.size());
    const uint8_t kind = in.byte();
    const bool null_pwcs = (kind & 15) == 0;
    const size_t n = (kind & 0x10) != 0 ? SIZE_MAX - in.byte() : in.upto(values.size());
    const Placement placement = draw_placement(in);
    model::reset_reach();
    const int want = model::wcswidth(null_pwcs ? nullptr : pwcs.get(), n, module_bmp_width);
    const wchar_t *p = null_pwcs ? nullptr
                                 : place_as_read(pwcs.get(), pwcs.size(), 0, placement.gap,
                                                 placement.junk);
    errno = kErrnoSentinel;
    const int got = t.ops->wcswidth(t.handle, p, n);
    expect_same("wcswidth", "result", got, want);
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
