// Every operation from many threads at once, each thread with its own states,
// outputs, stream and byte source: each thread's record of every answer must
// equal the model's. Under ThreadSanitizer (the tsan preset) this also shows
// that the module shares nothing writable between threads.

#include "model/model.h"
#include "module.h"

#include <climits>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace charmap::testing {
namespace {

using Trace = std::vector<int64_t>;

// run_every_operation also feeds every prefix of these, so each sequence is seen cut after each of
// its bytes. None holds a raw zero byte, which would end the string early when it is built from
// its literal. "A\x80" "B" is in two pieces because a hex escape would take the B as one more
// digit.
const std::string kTexts[] = {
    "plain ASCII text",
    "\xe0\xb8\xaa\xe0\xb8\xa7\xe0\xb8\xb1\xe0\xb8\xaa\xe0\xb8\x94\xe0\xb8\xb5",  // Thai
    "\xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80 \xc3\xa9",
    "\xfd\xbf\xbf\xbf\xbf\xbf\xf8\x88\x80\x80\x80\xc0\x80\xed\xa0\x80",
    "A\xe0\xb8",         // cut at the end
    "A\x80" "B",         // invalid lead
    "\xe4\xb8\x41",      // bad continuation byte
    "\xfe\xff",
};
// The two negative values stand last, so the suffixes built in run_every_operation reach each of
// them as a first element.
const wchar_t kWide[] = {0x41, 0xE01, 0xE31, 0x4E00, 0x1F600, 0xE00000, 0x7FFFFFFF, 0x10000,
                         0x7F, 0x80, -1, INT_MIN};

// The module through the loader; errno read back after each call.
struct ModuleApi {
    int err = 0;
    // A call that leaves errno alone then shows the sentinel in the trace, and one that sets it
    // shows its own value. errno is per thread, so threads do not disturb each other here.
    void arm() { errno = kErrnoSentinel; }
    int taken() { return errno; }
    int mbtowc(wchar_t *pwc, const char *s, size_t n) { return module().mbtowc(pwc, s, n); }
    int mblen(const char *s, size_t n) { return module().mblen(s, n); }
    size_t mbstowcs(wchar_t *out, const char *s, size_t n) { return module().mbstowcs(out, s, n); }
    int32_t btowc(int c) { return module().btowc(c); }
    int wctomb(char *s, wchar_t wc) { return module().wctomb(s, wc); }
    size_t wcstombs(char *s, const wchar_t *p, size_t n) { return module().wcstombs(s, p, n); }
    int wctob(int32_t c) { return module().wctob(c); }
    // One model::State object serves both sides, so the module must be able to use its bytes as an
    // mbstate; record_state can then compare the two states byte by byte.
    size_t mbrtowc(wchar_t *pwc, const char *s, size_t n, model::State *ps) {
        return module().mbrtowc(pwc, s, n, reinterpret_cast<mbstate *>(ps));
    }
    size_t wcrtomb(char *s, wchar_t wc, model::State *ps) {
        return module().wcrtomb(s, wc, reinterpret_cast<mbstate *>(ps));
    }
    size_t mbsrtowcs(wchar_t *dst, const char **src, size_t len, model::State *ps) {
        return module().mbsrtowcs(dst, src, len, reinterpret_cast<mbstate *>(ps));
    }
    size_t wcsrtombs(char *dst, const wchar_t **src, size_t len, model::State *ps) {
        return module().wcsrtombs(dst, src, len, reinterpret_cast<mbstate *>(ps));
    }
    int wcwidth(wchar_t wc) { return module().wcwidth(wc); }
    int wcswidth(const wchar_t *p, size_t n) { return module().wcswidth(p, n); }
    // Every character of a stream over `bytes`, up to its end.
    void read_stream(const std::string &bytes, Trace *trace) {
        // Mode "r" only reads the buffer, which is why the const can be cast away. The stream
        // reads from bytes itself, so it must be closed before the string goes.
        FILE *stream = fmemopen(const_cast<char *>(bytes.data()), bytes.size(), "r");
        // A fixed count instead of a stop at WEOF, since an invalid sequence answers WEOF too. The
        // one call more than there are bytes meets the end when each call takes one byte: 17 calls
        // for the 16 bytes of the first text.
        for (size_t call = 0; call <= bytes.size(); ++call) {
            arm();
            trace->push_back(module().fgetwc(stream));
            trace->push_back(taken());
            trace->push_back(ftell(stream));
        }
        fclose(stream);
    }
    // The module's mbftowc takes a plain function with no argument for context, so next_byte finds
    // its source here. It is one per thread, or the threads would take bytes from each other's
    // texts.
    static thread_local model::ByteSource *source;
    static int next_byte() { return model::take(source); }
    int mbftowc(char *s, wchar_t *pwc, model::ByteSource *from, int *pushback) {
        // Must be set before the call, because next_byte reads through it while the module runs.
        source = from;
        return module().mbftowc(s, pwc, next_byte, pushback);
    }
};
thread_local model::ByteSource *ModuleApi::source;

// Given to the model as its source of widths. Where the model asks it, the expected width is the
// module's own, and the comparison shows only that the module answers alike in every thread.
int module_bmp_width(wchar_t wc) { return module().wcwidth(wc); }

// The model, with errno in a cell of its own.
struct ModelApi {
    int err = 0;
    void arm() { err = kErrnoSentinel; }
    int taken() { return err; }
    int mbtowc(wchar_t *pwc, const char *s, size_t n) { return model::mbtowc(pwc, s, n, &err); }
    int mblen(const char *s, size_t n) { return model::mblen(s, n, &err); }
    size_t mbstowcs(wchar_t *out, const char *s, size_t n) {
        return model::mbstowcs(out, s, n, &err);
    }
    int32_t btowc(int c) { return model::btowc(c); }
    // This has no error cell to pass on, so err keeps the sentinel from arm(), and the trace
    // matches only if the module's wctomb leaves errno alone. The same holds for mbftowc.
    int wctomb(char *s, wchar_t wc) { return model::wctomb(s, wc); }
    size_t wcstombs(char *s, const wchar_t *p, size_t n) {
        return model::wcstombs(s, p, n, &err);
    }
    int wctob(int32_t c) { return model::wctob(c); }
    size_t mbrtowc(wchar_t *pwc, const char *s, size_t n, model::State *ps) {
        return model::mbrtowc(pwc, s, n, ps, &err);
    }
    size_t wcrtomb(char *s, wchar_t wc, model::State *ps) {
        return model::wcrtomb(s, wc, ps, &err);
    }
    size_t mbsrtowcs(wchar_t *dst, const char **src, size_t len, model::State *ps) {
        return model::mbsrtowcs(dst, src, len, ps, &err);
    }
    size_t wcsrtombs(char *dst, const wchar_t **src, size_t len, model::State *ps) {
        return model::wcsrtombs(dst, src, len, ps, &err);
    }
    int wcwidth(wchar_t wc) { return model::wcwidth(wc, module_bmp_width); }
    int wcswidth(const wchar_t *p, size_t n) { return model::wcswidth(p, n, module_bmp_width); }
    void read_stream(const std::string &bytes, Trace *trace) {
        model::Stream stream{reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(),
                             0};
        // As many calls, with the same three entries each, as in ModuleApi::read_stream; otherwise
        // all later entries of the two traces would be out of step.
        for (size_t call = 0; call <= bytes.size(); ++call) {
            arm();
            trace->push_back(model::fgetwc(&stream, &err));
            trace->push_back(taken());
            trace->push_back(static_cast<int64_t>(stream.position));
        }
    }
    int mbftowc(char *s, wchar_t *pwc, model::ByteSource *from, int *pushback) {
        return model::mbftowc(s, pwc, from, pushback);
    }
};

template <typename T>
void record(Trace *trace, const T *values, size_t count) {
    for (size_t i = 0; i < count; ++i) trace->push_back(static_cast<int64_t>(values[i]));
}

// sizeof serves as the element count, which is right only while the elements of bytes are one byte
// each.
void record_state(Trace *trace, const model::State &state) {
    record(trace, state.bytes, sizeof state.bytes);
}

// Every operation over every text and wide value, recording each answer,
// errno and every byte of the outputs.
template <typename Api>
Trace run_every_operation(Api &api) {
    Trace trace;
    // Reads the error after the call, so each use needs an arm() before that call.
    auto answer = [&](int64_t result) {
        trace.push_back(result);
        trace.push_back(api.taken());
    };
    for (const auto &text : kTexts) {
        for (size_t n = 0; n <= text.size(); ++n) {
            // A mark that shows whether the call stored anything: an output left alone is recorded
            // as -7.
            wchar_t wc = -7;
            api.arm();
            answer(api.mbtowc(&wc, text.data(), n));
            trace.push_back(wc);
            api.arm();
            answer(api.mblen(text.data(), n));
        }
        wchar_t wide[64];
        // The longest text has 18 bytes, so 64 elements leave a marked tail, and a store beyond
        // the result shows in the trace.
        std::fill(std::begin(wide), std::end(wide), -7);
        api.arm();
        answer(static_cast<int64_t>(api.mbstowcs(wide, text.c_str(), 64)));
        record(&trace, wide, 64);
        // char may be signed; without the cast the byte FF would be passed as -1, which is EOF.
        for (const char c : text) trace.push_back(api.btowc(static_cast<unsigned char>(c)));

        // Byte by byte through one state, then the whole text at once.
        model::State state{};
        for (const char &c : text) {
            wchar_t wc = -7;
            api.arm();
            answer(static_cast<int64_t>(api.mbrtowc(&wc, &c, 1, &state)));
            trace.push_back(wc);
            record_state(&trace, state);
        }
        // The state is not cleared after the byte-by-byte pass: for the text cut at its end, the
        // first call starts from whatever mbrtowc left of E0 B8. The second starts at the text's
        // beginning again, with the state the first left.
        for (const size_t len : {size_t{2}, size_t{64}}) {
            const char *cursor = text.c_str();
            std::fill(std::begin(wide), std::end(wide), -7);
            api.arm();
            answer(static_cast<int64_t>(api.mbsrtowcs(wide, &cursor, len, &state)));
            // The cursor becomes null when the terminator is reached; -1 stands for that, as no
            // offset is negative.
            trace.push_back(cursor ? cursor - text.c_str() : -1);
            record(&trace, wide, 64);
            record_state(&trace, state);
        }
        api.read_stream(text, &trace);

        std::vector<int> values(text.begin(), text.end());
        // Brings sign-extended bytes back to 0..255, so that FF becomes 255 and differs from EOF.
        for (int &v : values) v = static_cast<unsigned char>(v);
        model::ByteSource source{values.data(), values.size(), EOF, 0};
        // The source is shared by all these calls, so each goes on where the last stopped. A byte
        // reported in pushback is recorded but not fed back.
        for (size_t call = 0; call <= values.size(); ++call) {
            char s[6] = {};
            wchar_t wc = -7;
            int pushback = -7;
            api.arm();
            answer(api.mbftowc(s, &wc, &source, &pushback));
            record(&trace, s, 6);
            trace.push_back(wc);
            trace.push_back(pushback);
        }
    }
    for (const wchar_t wc : kWide) {
        char bytes[6] = {};
        api.arm();
        answer(api.wctomb(bytes, wc));
        record(&trace, bytes, 6);
        model::State state{};
        // The state is made not all zero, so the trace shows what wcrtomb does with one that is
        // not initial.
        state.bytes[24] = 1;
        state.bytes[16] = 0xE0;
        api.arm();
        answer(static_cast<int64_t>(api.wcrtomb(bytes, wc, &state)));
        record(&trace, bytes, 6);
        record_state(&trace, state);
        trace.push_back(api.wctob(wc));
        trace.push_back(api.wcwidth(wc));
    }
    std::vector<wchar_t> wide(std::begin(kWide), std::end(kWide));
    // The last round, with at equal to the size, tests a string of the terminator alone.
    for (size_t at = 0; at <= wide.size(); ++at) {
        std::vector<wchar_t> string(wide.begin() + static_cast<std::ptrdiff_t>(at), wide.end());
        // From index 10 the string becomes -1, 0x42, 0: the next line puts back the first value,
        // and skips the empty string, which has no front.
        for (wchar_t &v : string) v = v < 0 ? 0x42 : v;  // the negative ones at the start only
        if (at < wide.size()) string.front() = wide[at];
        string.push_back(0);
        // With 5 bytes the output ends between characters: 0x41 and 0xE01 take 1 + 3 bytes, and
        // the 3 of 0xE31 no longer fit. 64 holds the longest string whole.
        for (const size_t n : {size_t{0}, size_t{5}, size_t{64}}) {
            char bytes[64];
            // Not zero, so that a terminator the call writes can be told from a byte it left
            // alone.
            std::fill(std::begin(bytes), std::end(bytes), '\x5a');
            api.arm();
            answer(static_cast<int64_t>(api.wcstombs(bytes, string.data(), n)));
            record(&trace, bytes, 64);
            const wchar_t *cursor = string.data();
            model::State state{};
            std::fill(std::begin(bytes), std::end(bytes), '\x5a');
            api.arm();
            answer(static_cast<int64_t>(api.wcsrtombs(bytes, &cursor, n, &state)));
            trace.push_back(cursor ? cursor - string.data() : -1);
            record(&trace, bytes, 64);
            record_state(&trace, state);
            // n may be 64 while the string has at most 13 elements, so it is the terminator that
            // must end the reading.
            trace.push_back(api.wcswidth(string.data(), n));
        }
    }
    return trace;
}

TEST(Threads, EveryOperationAtOnceGivesEveryAnswerOfTheModel) {
    ModelApi model_api;
    // Computed once, before any thread exists; afterwards the threads only read it, so it needs no
    // lock.
    const Trace expected = run_every_operation(model_api);
    module();  // loaded before the threads start

    constexpr int kThreads = 8;
    constexpr int kRounds = 20;
    // Each thread changes only its own element and the vector is not resized, so the counters need
    // no lock; they are read after the joins.
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it. The references stay valid
        // because all threads are joined before the test returns.
        threads.emplace_back([&expected, &mismatches, t] {
            for (int round = 0; round < kRounds; ++round) {
                ModuleApi api;
                if (run_every_operation(api) != expected) ++mismatches[static_cast<size_t>(t)];
            }
        });
    }
    for (auto &thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(mismatches[static_cast<size_t>(t)], 0) << "thread " << t;
}

}  // namespace
}  // namespace charmap::testing
