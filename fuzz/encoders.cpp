// wctomb, wcstombs and wctob against the model: outputs canary-filled and of
// exactly the room each call is given, wide strings in allocations that end
// at their terminator.

#include "harness.h"

namespace charmap::fuzz {
namespace {

constexpr size_t kMaxWide = 12;

void check_wctomb(const Target &t, Input &in) {
    const wchar_t wc = in.wide();
    const bool null_s = (in.byte() & 7) == 0;
    // The caller gives room for the longest sequence.
    Twin<char> out(kLongestSequence);
    errno = kErrnoSentinel;
    const int got = t.ops->wctomb(t.handle, null_s ? nullptr : out.module.get(), wc);
    const int module_errno = errno;
    const int want = model::wctomb(null_s ? nullptr : out.model.get(), wc);
    expect_same("wctomb", "result", got, want);
    expect_same("wctomb", "errno", module_errno, kErrnoSentinel);
    out.expect_same("wctomb", "s");
}

void check_wcstombs(const Target &t, Input &in) {
    const size_t values = in.upto(kMaxWide);
    Exact<wchar_t> pwcs(values + 1);
    size_t length = 0;
    for (size_t i = 0; i < values; ++i) pwcs[length++] = in.wide();
    pwcs[length] = 0;
    // The string ends at its first 0 value; the allocation may go on past
    // it, with values the call must not read as part of the string.
    const bool counting = (in.byte() & 3) == 0;
    const size_t n = counting ? in.u32() : in.upto(6 * (values + 1) + 1);
    Twin<char> out(counting ? 0 : n);
    compare_call(
        "wcstombs", "s", out, counting,
        [&](char *s) { return t.ops->wcstombs(t.handle, s, pwcs.get(), n); },
        [&](char *s, int *model_errno) { return model::wcstombs(s, pwcs.get(), n, model_errno); });
}

void check_wctob(const Target &t, Input &in) {
    const int32_t c = in.wide();
    errno = kErrnoSentinel;
    const int got = t.ops->wctob(t.handle, c);
    expect_same("wctob", "result", got, model::wctob(c));
    expect_same("wctob", "errno", errno, kErrnoSentinel);
}

}  // namespace

void check_encoders(const Target &target, const uint8_t *data, size_t size) {
    Input in(data, size);
    for (int call = 0; call < 32 && !in.empty(); ++call) {
        switch (in.byte() % 3) {
        case 0: check_wctomb(target, in); break;
        case 1: check_wcstombs(target, in); break;
        default: check_wctob(target, in); break;
        }
    }
}

}  // namespace charmap::fuzz
