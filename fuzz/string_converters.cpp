// mbsrtowcs and wcsrtombs against the model, in output and count mode, with
// any len, resumed from where the cursor stopped, and entered with a state
// left pending by mbrtowc or one the module never writes. Sources end their
// allocation at the terminator; outputs have exactly len elements.

#include "state_input.h"

namespace charmap::fuzz {
namespace {

constexpr size_t kMaxString = 48;
constexpr size_t kMaxWide = 12;
constexpr int kMaxResumes = 4;

// A len: in output mode up to a little more than the output can need; in
// count mode anything, since it is ignored.
size_t draw_len(Input &in, bool counting, size_t needed) {
    if (counting) return (in.byte() & 1) != 0 ? SIZE_MAX : in.u32();
    return in.upto(needed + 1);
}

void check_mbsrtowcs(const Target &t, Input &in) {
    model::State model_state = draw_state(in);
    charmap_mbstate_t module_state = as_module_state(model_state);
    // Sometimes the pending bytes come from mbrtowc itself.
    if (in.coin()) {
        unsigned char raw[6];
        const size_t n = in.bytes(raw, 5);
        Exact<char> s(reinterpret_cast<const char *>(raw), n);
        int model_errno = kErrnoSentinel;
        errno = kErrnoSentinel;
        const size_t got =
            t.ops->restartable_decoder(t.handle, nullptr, s.get(), n, &module_state);
        const int module_errno = errno;
        const size_t want = model::mbrtowc(nullptr, s.get(), n, &model_state, &model_errno);
        expect_same("mbrtowc before mbsrtowcs", "result", got, want);
        expect_same("mbrtowc before mbsrtowcs", "errno", module_errno, model_errno);
        expect_same_state("mbrtowc before mbsrtowcs", module_state, model_state);
    }
    unsigned char raw[kMaxString];
    const size_t count = in.bytes(raw, kMaxString);
    Exact<char> source = terminated(raw, count);
    const char *module_cursor = source.get();
    const char *model_cursor = source.get();
    for (int call = 0; call < kMaxResumes && module_cursor != nullptr; ++call) {
        const bool counting = (in.byte() & 3) == 0;
        const size_t len = draw_len(in, counting, source.size());
        Twin<wchar_t> out(counting ? 0 : len);
        int model_errno = kErrnoSentinel;
        errno = kErrnoSentinel;
        const size_t got = t.ops->mbsrtowcs(t.handle, counting ? nullptr : out.module.get(),
                                            &module_cursor, len, &module_state);
        const int module_errno = errno;
        const size_t want = model::mbsrtowcs(counting ? nullptr : out.model.get(), &model_cursor,
                                             len, &model_state, &model_errno);
        expect_same("mbsrtowcs", "result", got, want);
        expect_same("mbsrtowcs", "errno", module_errno, model_errno);
        out.expect_same("mbsrtowcs", "dst");
        expect_same("mbsrtowcs", "cursor (offset, -1 for null)",
                    module_cursor ? module_cursor - source.get() : -1,
                    model_cursor ? model_cursor - source.get() : -1);
        expect_same_state("mbsrtowcs", module_state, model_state);
        if (got == static_cast<size_t>(-1)) break;
    }
}

void check_wcsrtombs(const Target &t, Input &in) {
    model::State model_state = draw_state(in);
    charmap_mbstate_t module_state = as_module_state(model_state);
    const size_t values = in.upto(kMaxWide);
    Exact<wchar_t> source(values + 1);
    for (size_t i = 0; i < values; ++i) source[i] = in.wide();
    source[values] = 0;
    const wchar_t *module_cursor = source.get();
    const wchar_t *model_cursor = source.get();
    for (int call = 0; call < kMaxResumes && module_cursor != nullptr; ++call) {
        const bool counting = (in.byte() & 3) == 0;
        const size_t len = draw_len(in, counting, 6 * source.size());
        Twin<char> out(counting ? 0 : len);
        int model_errno = kErrnoSentinel;
        errno = kErrnoSentinel;
        const size_t got = t.ops->wcsrtombs(t.handle, counting ? nullptr : out.module.get(),
                                            &module_cursor, len, &module_state);
        const int module_errno = errno;
        const size_t want = model::wcsrtombs(counting ? nullptr : out.model.get(), &model_cursor,
                                             len, &model_state, &model_errno);
        expect_same("wcsrtombs", "result", got, want);
        expect_same("wcsrtombs", "errno", module_errno, model_errno);
        out.expect_same("wcsrtombs", "dst");
        expect_same("wcsrtombs", "cursor (offset, -1 for null)",
                    module_cursor ? module_cursor - source.get() : -1,
                    model_cursor ? model_cursor - source.get() : -1);
        expect_same_state("wcsrtombs", module_state, model_state);
        if (got == static_cast<size_t>(-1)) break;
    }
}

}  // namespace

void check_string_converters(const Target &target, const uint8_t *data, size_t size) {
    Input in(data, size);
    for (int call = 0; call < 8 && !in.empty(); ++call) {
        if (in.coin())
            check_mbsrtowcs(target, in);
        else
            check_wcsrtombs(target, in);
    }
}

}  // namespace charmap::fuzz
