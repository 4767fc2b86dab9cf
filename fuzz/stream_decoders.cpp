// fgetwc over a stream of fuzzed bytes and mbftowc over a fuzzed byte source,
// against the model: every result, errno, what is left in the stream, and
// every byte of the buffer, the value and the push-back cell.

#include "harness.h"

namespace charmap::fuzz {
namespace {

constexpr size_t kMaxStream = 64;
constexpr size_t kMaxSource = 16;

void check_fgetwc(const Target &t, Input &in) {
    unsigned char raw[kMaxStream];
    const size_t size = in.bytes(raw, kMaxStream);
    Exact<unsigned char> bytes(raw, size);
    // fmemopen wants a buffer even for an empty stream.
    unsigned char empty = 0;
    FILE *stream = fmemopen(size ? bytes.get() : &empty, size, "r");
    if (stream == nullptr) abort();
    model::Stream model_stream{bytes.get(), size, 0};
    // A byte that fails as a lead stays in the stream, so every call after
    // it fails alike: a few calls more than there are bytes cover it all.
    for (size_t call = 0; call < size + 3; ++call) {
        int model_errno = kErrnoSentinel;
        errno = kErrnoSentinel;
        flockfile(stream);
        const charmap_wint_t got = t.ops->fgetwc(t.handle, stream);
        funlockfile(stream);
        const int module_errno = errno;
        const int32_t want = model::fgetwc(&model_stream, &model_errno);
        expect_same("fgetwc", "result", got, want);
        expect_same("fgetwc", "errno", module_errno, model_errno);
        expect_same("fgetwc", "stream position", static_cast<long long>(ftell(stream)),
                    static_cast<long long>(model_stream.position));
    }
    // What is left to read, byte by byte, pushed-back byte first.
    for (size_t i = model_stream.position; i <= size; ++i)
        expect_same("fgetwc", "byte left in the stream", getc(stream),
                    i < size ? static_cast<int>(bytes[i]) : EOF);
    fclose(stream);
}

// The module's byte source reads this one; it takes no argument.
thread_local model::ByteSource *current_source;

int next_byte() { return model::take(current_source); }

void check_mbftowc(const Target &t, Input &in) {
    static constexpr int kEnds[] = {-1, -2, -128, -255, -256, INT32_MIN};
    unsigned char raw[kMaxSource];
    const size_t count = in.bytes(raw, kMaxSource);
    int values[kMaxSource];
    for (size_t i = 0; i < count; ++i) values[i] = raw[i];
    const int end = kEnds[in.byte() % (sizeof kEnds / sizeof kEnds[0])];
    model::ByteSource module_source{values, count, end, 0};
    model::ByteSource model_source{values, count, end, 0};
    // Every call until the source has nothing left, and one more.
    for (size_t call = 0; call < count + 2; ++call) {
        Twin<char> s(kLongestSequence);
        Twin<wchar_t> pwc(1);
        Twin<int> pushback(1);
        current_source = &module_source;
        errno = kErrnoSentinel;
        const int got = t.ops->mbftowc(t.handle, s.module.get(), pwc.module.get(), next_byte,
                                       pushback.module.get());
        const int module_errno = errno;
        const int want =
            model::mbftowc(s.model.get(), pwc.model.get(), &model_source, pushback.model.get());
        expect_same("mbftowc", "result", got, want);
        expect_same("mbftowc", "errno", module_errno, kErrnoSentinel);
        expect_same("mbftowc", "byte source calls", module_source.calls, model_source.calls);
        s.expect_same("mbftowc", "s");
        pwc.expect_same("mbftowc", "*pwc");
        pushback.expect_same("mbftowc", "*pushback");
    }
}

}  // namespace

void check_stream_decoders(const Target &target, const uint8_t *data, size_t size) {
    Input in(data, size);
    for (int call = 0; call < 4 && !in.empty(); ++call) {
        if (in.coin())
            check_fgetwc(target, in);
        else
            check_mbftowc(target, in);
    }
}

}  // namespace charmap::fuzz
