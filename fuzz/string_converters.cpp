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

// Converts `source` a call at a time, each call in output or count mode with
// its own len, resuming where the cursor stopped, and compares every answer
// and everything it leaves: output, errno, cursor and state.
template <typename Out, typename In, typename ModuleCall, typename ModelCall>
void resume_and_compare(const char *name, Input &in, Exact<In> &source, size_t needed,
                        charmap_mbstate_t &module_state, model::State &model_state,
                        ModuleCall module_call, ModelCall model_call) {
    const In *module_cursor = source.get();
    const In *model_cursor = source.get();
    for (int call = 0; call < kMaxResumes && module_cursor != nullptr; ++call) {
        const bool counting = (in.byte() & 3) == 0;
        const size_t len = draw_len(in, counting, needed);
        Twin<Out> out(counting ? 0 : len);
        size_t got = 0;
        compare_call(
            name, "dst", out, counting,
            [&](Out *dst) { return got = module_call(dst, &module_cursor, len, &module_state); },
            [&](Out *dst, int *model_errno) {
                return model_call(dst, &model_cursor, len, &model_state, model_errno);
            });
        expect_same(name, "cursor (offset, -1 for null)",
                    module_cursor ? module_cursor - source.get() : -1,
                    model_cursor ? model_cursor - source.get() : -1);
        expect_same_state(name, module_state, model_state);
        if (got == kInvalid) break;
    }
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
    resume_and_compare<wchar_t>(
        "mbsrtowcs", in, source, source.size(), module_state, model_state,
        [&](wchar_t *dst, const char **cursor, size_t len, charmap_mbstate_t *ps) {
            return t.ops->mbsrtowcs(t.handle, dst, cursor, len, ps);
        },
        model::mbsrtowcs);
}

void check_wcsrtombs(const Target &t, Input &in) {
    model::State model_state = draw_state(in);
    charmap_mbstate_t module_state = as_module_state(model_state);
    const size_t values = in.upto(kMaxWide);
    Exact<wchar_t> source(values + 1);
    for (size_t i = 0; i < values; ++i) source[i] = in.wide();
    source[values] = 0;
    resume_and_compare<char>(
        "wcsrtombs", in, source, 6 * source.size(), module_state, model_state,
        [&](char *dst, const wchar_t **cursor, size_t len, charmap_mbstate_t *ps) {
            return t.ops->wcsrtombs(t.handle, dst, cursor, len, ps);
        },
        model::wcsrtombs);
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
