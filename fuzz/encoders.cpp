// wctomb, wcstombs and wctob against the model: outputs canary-filled and of
// exactly the room each call is given, against an unreadable page; wide
// texts of up to 1024 values, built as runs, given exactly the values the
// model read.

#include "harness.h"

namespace charmap::fuzz {
namespace {

constexpr size_t kMaxWide = kMaxText / sizeof(wchar_t);

void check_wctomb(const Target &t, Input &in) {
    const wchar_t wc = in.wide();
    const bool null_s = (in.byte() & 7) == 0;
    // The caller gives room for the longest sequence.
    Twin<char> out(kLongestSequence);
    errno = kErrnoSentinel;
    const int got = t.ops->wctomb(t.handle, null_s ? nullptr : out.module, wc);
    const int module_errno = errno;
    const int want = model::wctomb(null_s ? nullptr : out.model.get(), wc);
    expect_same("wctomb", "result", got, want);
    expect_same("wctomb", "errno", module_errno, kErrnoSentinel);
    out.expect_same("wctomb", "s");
}

void check_wcstombs(const Target &t, Input &in) {
    std::vector<wchar_t> values = draw_wide_text(in, kMaxWide);
    values.push_back(0);
    Exact<wchar_t> pwcs(values.data(), values.size());
    const bool counting = (in.byte() & 3) == 0;
    const size_t n = counting ? in.u32() : in.upto(6 * values.size() + 1);
    const Placement placement = draw_placement(in);
    Twin<char> out(counting ? 0 : n);
    compare_call(
        "wcstombs", "s", out, counting,
        [&](char *s) {
            const wchar_t *placed =
                place_as_read(pwcs.get(), pwcs.size(), 0, placement.gap, placement.junk);
            return t.ops->wcstombs(t.handle, s, placed, n);
        },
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
