// mbrtowc and wcrtomb against the model: a run of calls on one state, the
// bytes of each call cut anywhere, starting from the initial state, from a
// pending one or from one the module never writes.

#include "state_input.h"

namespace charmap::fuzz {
namespace {

constexpr size_t kMaxBytes = 8;

// Advances both states by one call, module first. A difference ends the run through expect_same,
// so the next call always starts from equal states.
void check_mbrtowc(const Target &t, Input &in, charmap_mbstate_t *module_state,
                   model::State *model_state) {
    unsigned char raw[kMaxBytes];
    const size_t n = in.bytes(raw, kMaxBytes);
    const uint8_t flags = in.byte();
    // One flag byte picks both nulls independently: 0x08 gives a null s with a real pwc, 0x01 the
    // reverse, 0x00 both null. n keeps its value even when s is null.
    const bool null_s = (flags & 7) == 0;
    const bool null_pwc = (flags & 0x18) == 0;
    Exact<char> s(reinterpret_cast<const char *>(raw), n);
    Twin<wchar_t> pwc(1);
    const char *source = null_s ? nullptr : s.get();
    int model_errno = kErrnoSentinel;
    errno = kErrnoSentinel;
    const size_t got = t.ops->restartable_decoder(t.handle, null_pwc ? nullptr : pwc.module.get(),
                                                  source, n, module_state);
    // Saved at once, before the model call and the comparisons can disturb errno.
    const int module_errno = errno;
    const size_t want = model::mbrtowc(null_pwc ? nullptr : pwc.model.get(), source, n,
                                       model_state, &model_errno);
    expect_same("mbrtowc", "result", got, want);
    expect_same("mbrtowc", "errno", module_errno, model_errno);
    // Both sides start with the same canary fill, so a write made by only one of them shows even
    // when no character was completed.
    pwc.expect_same("mbrtowc", "*pwc");
    expect_same_state("mbrtowc", *module_state, *model_state);
}

void check_wcrtomb(const Target &t, Input &in, charmap_mbstate_t *module_state,
                   model::State *model_state) {
    const wchar_t wc = in.wide();
    const bool null_s = (in.byte() & 7) == 0;
    // The whole room is compared, not just the bytes the result counts, so a stray write after a
    // short sequence shows too.
    Twin<char> out(kLongestSequence);
    int model_errno = kErrnoSentinel;
    errno = kErrnoSentinel;
    const size_t got = t.ops->restartable_encoder(t.handle, null_s ? nullptr : out.module.get(),
                                                  wc, module_state);
    const int module_errno = errno;
    const size_t want =
        model::wcrtomb(null_s ? nullptr : out.model.get(), wc, model_state, &model_errno);
    expect_same("wcrtomb", "result", got, want);
    expect_same("wcrtomb", "errno", module_errno, model_errno);
    out.expect_same("wcrtomb", "s");
    expect_same_state("wcrtomb", *module_state, *model_state);
}

}  // namespace

void check_restartable_characters(const Target &target, const uint8_t *data, size_t size) {
    Input in(data, size);
    model::State model_state = draw_state(in);
    // The state record in an allocation of its own size.
    Exact<charmap_mbstate_t> module_state(1);
    // Both sides start from identical bytes, even for a state the module never writes.
    module_state[0] = as_module_state(model_state);
    for (int call = 0; call < 24 && !in.empty(); ++call) {
        // 52 of the 256 byte values choose wcrtomb; both checks share the state, so an encode can
        // meet a sequence left pending by a decode.
        if (in.byte() % 5 == 0)
            check_wcrtomb(target, in, module_state.get(), &model_state);
        else
            check_mbrtowc(target, in, module_state.get(), &model_state);
    }
}

}  // namespace charmap::fuzz
