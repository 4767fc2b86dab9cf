// mbtowc, mblen, mbstowcs and btowc against the model: each input is a run
// of calls. mbtowc's bytes lie in an allocation of exactly their size;
// mbstowcs converts texts of up to 4 KiB, built as runs, given exactly the
// bytes the model read, against an unreadable page, with any room.

#include "harness.h"

namespace charmap::fuzz {
namespace {

constexpr size_t kMaxBytes = 8;

void check_mbtowc(const Target &t, Input &in, bool with_output) {
    unsigned char raw[kMaxBytes];
    const size_t count = in.bytes(raw, kMaxBytes);
    const bool null_s = (in.byte() & 7) == 0;
    const size_t n = in.upto(count);
    Exact<char> s(reinterpret_cast<const char *>(raw), count);
    Twin<wchar_t> pwc(1);
    const char *source = null_s ? nullptr : s.get();
    int model_errno = kErrnoSentinel;
    errno = kErrnoSentinel;
    if (with_output) {
        const int got = t.ops->mbtowc(t.handle, pwc.module, source, n);
        const int module_errno = errno;
        const int want = model::mbtowc(pwc.model.get(), source, n, &model_errno);
        expect_same("mbtowc", "result", got, want);
        expect_same("mbtowc", "errno", module_errno, model_errno);
        pwc.expect_same("mbtowc", "*pwc");
    } else {
        const int got = t.ops->mblen(t.handle, source, n);
        const int module_errno = errno;
        const int want = model::mblen(source, n, &model_errno);
        expect_same("mblen", "result", got, want);
        expect_same("mblen", "errno", module_errno, model_errno);
    }
}

void check_mbstowcs(const Target &t, Input &in) {
    std::vector<unsigned char> text = draw_text(in, kMaxText);
    // The model reads a terminated copy; the module gets what the model read
    // of it, so an array cut after its n-th character has no terminator.
    text.push_back(0);
    Exact<char> s(reinterpret_cast<const char *>(text.data()), text.size());
    const bool counting = (in.byte() & 3) == 0;
    // In count mode n is ignored: any value will do.
    const size_t n = counting ? in.u32() : in.upto(text.size() + 1);
    const Placement placement = draw_placement(in);
    Twin<wchar_t> out(counting ? 0 : n);
    compare_call(
        "mbstowcs", "pwcs", out, counting,
        [&](wchar_t *pwcs) {
            const char *placed =
                place_as_read(s.get(), s.size(), 0, placement.gap, placement.junk);
            return t.ops->mbstowcs(t.handle, pwcs, placed, n);
        },
        [&](wchar_t *pwcs, int *model_errno) {
            return model::mbstowcs(pwcs, s.get(), n, model_errno);
        });
}

void check_btowc(const Target &t, Input &in) {
    const uint32_t raw = in.u32();
    // Mostly bytes and EOF, sometimes any int.
    const int c = (raw & 3) != 0 ? static_cast<int>((raw >> 8) % 0x102) - 1
                                 : static_cast<int>(raw);
    errno = kErrnoSentinel;
    const charmap_wint_t got = t.ops->btowc(t.handle, c);
    expect_same("btowc", "result", got, model::btowc(c));
    expect_same("btowc", "errno", errno, kErrnoSentinel);
}

}  // namespace

void check_memory_decoders(const Target &target, const uint8_t *data, size_t size) {
    Input in(data, size);
    for (int call = 0; call < 32 && !in.empty(); ++call) {
        switch (in.byte() % 4) {
        case 0: check_mbtowc(target, in, true); break;
        case 1: check_mbtowc(target, in, false); break;
        case 2: check_mbstowcs(target, in); break;
        default: check_btowc(target, in); break;
        }
    }
}

}  // namespace charmap::fuzz
