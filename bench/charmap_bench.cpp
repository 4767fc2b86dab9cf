// Every operation of the module, called through the loader as a host calls
// it, beside this platform's own function for the same job in C.UTF-8: same
// binary, same run, same inputs. Benchmarks are named job/input/side.
//
// Each job is written once, as a template over the side that carries it out,
// so that both sides run the very same loop around their calls.

#include "inputs.h"

#include <benchmark/benchmark.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <map>
#include <string>

#include <unistd.h>

namespace charmap::bench {
namespace {

Module *g_module = nullptr;
// A benchmark whose job answered wrongly: the program then exits non-zero.
bool g_wrong_result = false;

// The module, through the loader: the handle and methods table it binds.
struct ModuleSide {
    using state = charmap::mbstate;
    static int mbtowc(wchar_t *pwc, const char *s, size_t n) { return g_module->mbtowc(pwc, s, n); }
    static int mblen(const char *s, size_t n) { return g_module->mblen(s, n); }
    static size_t mbstowcs(wchar_t *d, const char *s, size_t n) { return g_module->mbstowcs(d, s, n); }
    static bool btowc_is_weof(int c) { return g_module->btowc(c) == charmap::kWeof; }
    static bool fgetwc_is_weof(FILE *f, wchar_t *wc) {
        const charmap::wint c = g_module->fgetwc(f);
        *wc = c;
        return c == charmap::kWeof;
    }
    static int wctomb(char *s, wchar_t wc) { return g_module->wctomb(s, wc); }
    static size_t wcstombs(char *s, const wchar_t *w, size_t n) { return g_module->wcstombs(s, w, n); }
    static bool wctob_is_eof(wchar_t wc) { return g_module->wctob(wc) == EOF; }
    static size_t mbrtowc(wchar_t *pwc, const char *s, size_t n, state *ps) {
        return g_module->mbrtowc(pwc, s, n, ps);
    }
    static size_t wcrtomb(char *s, wchar_t wc, state *ps) { return g_module->wcrtomb(s, wc, ps); }
    static size_t mbsrtowcs(wchar_t *d, const char **s, size_t n, state *ps) {
        return g_module->mbsrtowcs(d, s, n, ps);
    }
    static size_t wcsrtombs(char *d, const wchar_t **s, size_t n, state *ps) {
        return g_module->wcsrtombs(d, s, n, ps);
    }
    static int wcwidth(wchar_t wc) { return g_module->wcwidth(wc); }
    static int wcswidth(const wchar_t *w, size_t n) { return g_module->wcswidth(w, n); }
};

// This platform's C library in C.UTF-8, with its own 8-byte mbstate_t.
struct GlibcSide {
    using state = ::mbstate_t;
    static int mbtowc(wchar_t *pwc, const char *s, size_t n) { return ::mbtowc(pwc, s, n); }
    static int mblen(const char *s, size_t n) { return ::mblen(s, n); }
    static size_t mbstowcs(wchar_t *d, const char *s, size_t n) { return ::mbstowcs(d, s, n); }
    static bool btowc_is_weof(int c) { return ::btowc(c) == WEOF; }
    static bool fgetwc_is_weof(FILE *f, wchar_t *wc) {
        const wint_t c = ::fgetwc(f);
        *wc = static_cast<wchar_t>(c);
        return c == WEOF;
    }
    static int wctomb(char *s, wchar_t wc) { return ::wctomb(s, wc); }
    static size_t wcstombs(char *s, const wchar_t *w, size_t n) { return ::wcstombs(s, w, n); }
    static bool wctob_is_eof(wchar_t wc) { return ::wctob(static_cast<wint_t>(wc)) == EOF; }
    static size_t mbrtowc(wchar_t *pwc, const char *s, size_t n, state *ps) {
        return ::mbrtowc(pwc, s, n, ps);
    }
    static size_t wcrtomb(char *s, wchar_t wc, state *ps) { return ::wcrtomb(s, wc, ps); }
    static size_t mbsrtowcs(wchar_t *d, const char **s, size_t n, state *ps) {
        return ::mbsrtowcs(d, s, n, ps);
    }
    static size_t wcsrtombs(char *d, const wchar_t **s, size_t n, state *ps) {
        return ::wcsrtombs(d, s, n, ps);
    }
    static int wcwidth(wchar_t wc) { return ::wcwidth(wc); }
    static int wcswidth(const wchar_t *w, size_t n) { return ::wcswidth(w, n); }
};

// Output room for any job: a working set of bytes widens to at most as many
// characters, and narrows back to the same bytes.
struct Scratch {
    std::vector<wchar_t> wide = std::vector<wchar_t>(kWorkingSet + 1);
    std::vector<char> bytes = std::vector<char>(kWorkingSet + kLongestSequence + 1);
};

// One pass of a job over an input; answers the job's result (characters
// decoded, bytes encoded, columns), kInvalid when a call failed.
using Pass = size_t (*)(const Input &, Scratch &);

// Walks the input a character at a time: `decode` (wc, s, n) answers the
// bytes it took, anything else than 1..6 failing the walk.
template <class Decode>
size_t decode_each(const Input &in, Decode decode) {
    const char *p = in.bytes.data();
    const char *const end = p + in.bytes.size();
    size_t chars = 0;
    uint32_t sum = 0;
    while (p < end) {
        wchar_t wc = 0;
        const size_t taken = decode(&wc, p, static_cast<size_t>(end - p));
        if (taken == 0 || taken > kLongestSequence) return kInvalid;
        p += taken;
        sum += static_cast<uint32_t>(wc);
        ++chars;
    }
    benchmark::DoNotOptimize(sum);
    return chars;
}

template <class Side>
size_t mbtowc_loop(const Input &in, Scratch &) {
    return decode_each(in, [](wchar_t *wc, const char *s, size_t n) {
        return static_cast<size_t>(Side::mbtowc(wc, s, n));  // -1 turns into a failing count
    });
}

template <class Side>
size_t mblen_loop(const Input &in, Scratch &) {
    return decode_each(in, [](wchar_t *, const char *s, size_t n) {
        return static_cast<size_t>(Side::mblen(s, n));
    });
}

template <class Side>
size_t mbrtowc_loop(const Input &in, Scratch &) {
    typename Side::state state{};
    return decode_each(in, [&state](wchar_t *wc, const char *s, size_t n) {
        return Side::mbrtowc(wc, s, n, &state);
    });
}

template <class Side>
size_t mbstowcs_call(const Input &in, Scratch &s) {
    return Side::mbstowcs(s.wide.data(), in.bytes.c_str(), in.chars + 1);
}

template <class Side>
size_t mbstowcs_count_call(const Input &in, Scratch &) {
    return Side::mbstowcs(nullptr, in.bytes.c_str(), 0);
}

template <class Side>
size_t mbsrtowcs_call(const Input &in, Scratch &s) {
    typename Side::state state{};
    const char *src = in.bytes.c_str();
    return Side::mbsrtowcs(s.wide.data(), &src, in.chars + 1, &state);
}

// Items are bytes here: every byte of the input is asked about.
template <class Side>
size_t btowc_loop(const Input &in, Scratch &) {
    size_t single = 0;
    for (const char b : in.bytes) single += !Side::btowc_is_weof(static_cast<unsigned char>(b));
    return single;
}

// A file of the input's bytes for each side (glibc's memory streams cannot
// be read wide), opened once and read through a buffer that holds it whole.
// The bytes go in below the stream, which keeps it unoriented until the
// side's first read.
template <class Side>
FILE *stream_of(const Input &in) {
    static std::map<const Input *, FILE *> streams;
    FILE *&stream = streams[&in];
    if (stream == nullptr) {
        stream = tmpfile();
        if (stream == nullptr || setvbuf(stream, nullptr, _IOFBF, 2 * kWorkingSet) != 0 ||
            write(fileno(stream), in.bytes.data(), in.bytes.size()) !=
                static_cast<ssize_t>(in.bytes.size()))
            return nullptr;
    }
    rewind(stream);
    return stream;
}

template <class Side>
size_t fgetwc_loop(const Input &in, Scratch &) {
    FILE *stream = stream_of<Side>(in);
    if (stream == nullptr) return kInvalid;
    size_t chars = 0;
    uint32_t sum = 0;
    wchar_t wc;
    while (!Side::fgetwc_is_weof(stream, &wc)) {
        sum += static_cast<uint32_t>(wc);
        ++chars;
    }
    benchmark::DoNotOptimize(sum);
    return chars;
}

// The module's byte source: no glibc function takes one.
const unsigned char *g_source = nullptr;
const unsigned char *g_source_end = nullptr;

int next_source_byte() { return g_source < g_source_end ? *g_source++ : -1; }

size_t mbftowc_loop(const Input &in, Scratch &) {
    g_source = reinterpret_cast<const unsigned char *>(in.bytes.data());
    g_source_end = g_source + in.bytes.size();
    size_t chars = 0;
    uint32_t sum = 0;
    for (;;) {
        char bytes[kLongestSequence];
        wchar_t wc;
        int pushback;
        const int taken = g_module->mbftowc(bytes, &wc, next_source_byte, &pushback);
        if (taken == 0) break;
        if (taken < 0) return kInvalid;
        sum += static_cast<uint32_t>(wc);
        ++chars;
    }
    benchmark::DoNotOptimize(sum);
    return chars;
}

template <class Side>
size_t wctomb_loop(const Input &in, Scratch &s) {
    char *out = s.bytes.data();
    for (size_t i = 0; i < in.chars; ++i) {
        const int length = Side::wctomb(out, in.wide[i]);
        if (length <= 0) return kInvalid;
        out += length;
    }
    return static_cast<size_t>(out - s.bytes.data());
}

template <class Side>
size_t wcrtomb_loop(const Input &in, Scratch &s) {
    typename Side::state state{};
    char *out = s.bytes.data();
    for (size_t i = 0; i < in.chars; ++i) {
        const size_t length = Side::wcrtomb(out, in.wide[i], &state);
        if (length == 0 || length > kLongestSequence) return kInvalid;
        out += length;
    }
    return static_cast<size_t>(out - s.bytes.data());
}

template <class Side>
size_t wcstombs_call(const Input &in, Scratch &s) {
    return Side::wcstombs(s.bytes.data(), in.wide.data(), in.bytes.size() + 1);
}

template <class Side>
size_t wcstombs_count_call(const Input &in, Scratch &) {
    return Side::wcstombs(nullptr, in.wide.data(), 0);
}

template <class Side>
size_t wcsrtombs_call(const Input &in, Scratch &s) {
    typename Side::state state{};
    const wchar_t *src = in.wide.data();
    return Side::wcsrtombs(s.bytes.data(), &src, in.bytes.size() + 1, &state);
}

template <class Side>
size_t wctob_loop(const Input &in, Scratch &) {
    size_t single = 0;
    for (size_t i = 0; i < in.chars; ++i) single += !Side::wctob_is_eof(in.wide[i]);
    return single;
}

template <class Side>
size_t wcwidth_loop(const Input &in, Scratch &) {
    int columns = 0;
    for (size_t i = 0; i < in.chars; ++i) columns += Side::wcwidth(in.measurable[i]);
    return columns < 0 ? kInvalid : static_cast<size_t>(columns);
}

template <class Side>
size_t wcswidth_call(const Input &in, Scratch &) {
    const int columns = Side::wcswidth(in.measurable.data(), in.chars + 1);
    return columns < 0 ? kInvalid : static_cast<size_t>(columns);
}

// The least a slot can do: take each byte as a character. Bound in place of
// the module's own converter, it leaves the string converter's loop and its
// call through the methods table, the floor under the real slot's cost.
size_t byte_slot(charmap_handle *, wchar_t *pwc, const char *s, size_t, charmap_mbstate_t *) {
    if (pwc != nullptr) *pwc = static_cast<unsigned char>(*s);
    return *s != 0;
}

size_t byte_slot(charmap_handle *, char *s, wchar_t wc, charmap_mbstate_t *) {
    *s = static_cast<char>(wc);
    return 1;
}

template <class Slot, class Convert>
size_t with_slot(Slot &slot, Slot stand_in, Convert convert) {
    const Slot own = slot;
    slot = stand_in;
    const size_t result = convert();
    slot = own;
    return result;
}

size_t mbsrtowcs_byte_slot_call(const Input &in, Scratch &s) {
    return with_slot<charmap_restartable_decoder_fn>(
        g_module->methods().restartable_decoder, byte_slot,
        [&] { return mbsrtowcs_call<ModuleSide>(in, s); });
}

size_t wcsrtombs_byte_slot_call(const Input &in, Scratch &s) {
    return with_slot<charmap_restartable_encoder_fn>(
        g_module->methods().restartable_encoder, byte_slot,
        [&] { return wcsrtombs_call<ModuleSide>(in, s); });
}

// The floor under every character-at-a-time job: one call per character
// through a pointer that the compiler cannot see through, to a function that
// does nothing. Nothing that a host calls per character can be faster.
int nothing(charmap_handle *, wchar_t wc) { return static_cast<int>(wc & 1); }
int (*volatile g_nothing)(charmap_handle *, wchar_t) = nothing;

size_t call_floor_loop(const Input &in, Scratch &) {
    int (*const call)(charmap_handle *, wchar_t) = g_nothing;
    charmap_handle *handle = g_module->handle();
    int sum = 0;
    for (size_t i = 0; i < in.chars; ++i) sum += call(handle, in.wide[i]);
    benchmark::DoNotOptimize(sum);
    return in.chars;
}

size_t chars_of(const Input &in) { return in.chars; }
size_t bytes_of(const Input &in) { return in.bytes.size(); }
size_t ascii_of(const Input &in) { return in.ascii; }

struct Job {
    const char *name;
    Pass module;
    Pass glibc;                          // null: this platform has no such function
    size_t (*expected)(const Input &);  // null: any result but kInvalid
    bool per_byte;                       // items are bytes rather than characters
    bool width;                          // measured on real text only
    bool ascii_only = false;             // measured on ASCII text only
};

#define CHARMAP_SIDES(pass) &pass<ModuleSide>, &pass<GlibcSide>

const Job kJobs[] = {
    {"mbtowc", CHARMAP_SIDES(mbtowc_loop), chars_of, false, false},
    {"mblen", CHARMAP_SIDES(mblen_loop), chars_of, false, false},
    {"mbrtowc", CHARMAP_SIDES(mbrtowc_loop), chars_of, false, false},
    {"mbstowcs", CHARMAP_SIDES(mbstowcs_call), chars_of, false, false},
    {"mbstowcs_count", CHARMAP_SIDES(mbstowcs_count_call), chars_of, false, false},
    {"mbsrtowcs", CHARMAP_SIDES(mbsrtowcs_call), chars_of, false, false},
    {"mbsrtowcs_byte_slot", &mbsrtowcs_byte_slot_call, nullptr, chars_of, false, false, true},
    {"btowc", CHARMAP_SIDES(btowc_loop), ascii_of, true, false},
    {"fgetwc", CHARMAP_SIDES(fgetwc_loop), chars_of, false, false},
    {"mbftowc", &mbftowc_loop, nullptr, chars_of, false, false},
    {"wctomb", CHARMAP_SIDES(wctomb_loop), bytes_of, false, false},
    {"wcrtomb", CHARMAP_SIDES(wcrtomb_loop), bytes_of, false, false},
    {"wcstombs", CHARMAP_SIDES(wcstombs_call), bytes_of, false, false},
    {"wcstombs_count", CHARMAP_SIDES(wcstombs_count_call), bytes_of, false, false},
    {"wcsrtombs", CHARMAP_SIDES(wcsrtombs_call), bytes_of, false, false},
    {"wcsrtombs_byte_slot", &wcsrtombs_byte_slot_call, nullptr, bytes_of, false, false, true},
    {"wctob", CHARMAP_SIDES(wctob_loop), ascii_of, false, false},
    {"wcwidth", CHARMAP_SIDES(wcwidth_loop), nullptr, false, true},
    {"wcswidth", CHARMAP_SIDES(wcswidth_call), nullptr, false, true},
};

#undef CHARMAP_SIDES

void run(benchmark::State &state, const Job &job, Pass pass, const Input &in) {
    static Scratch scratch;
    size_t result = 0;
    for (auto _ : state) {
        result = pass(in, scratch);
        benchmark::DoNotOptimize(result);
        benchmark::ClobberMemory();
    }
    const bool right = job.expected != nullptr ? result == job.expected(in) : result != kInvalid;
    if (!right) {
        g_wrong_result = true;
        state.SkipWithError(("unexpected result " + std::to_string(result) +
                             (job.width ? " (does the width table answer -1 for a space?)" : ""))
                                .c_str());
        return;
    }
    const size_t items = job.per_byte ? in.bytes.size() : in.chars;
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(items));
    state.counters["chars"] = static_cast<double>(items);
}

// CHARMAP_BENCH_ITERATIONS fixes the iteration count, for counting
// instructions under callgrind.
void register_jobs(const std::vector<Input> &inputs) {
    const char *fixed = std::getenv("CHARMAP_BENCH_ITERATIONS");
    const long iterations = fixed != nullptr ? std::atol(fixed) : 0;
    auto add = [iterations](const std::string &name, const Job &job, Pass pass, const Input &in) {
        benchmark::internal::Benchmark *b = benchmark::RegisterBenchmark(
            name.c_str(), [&job, pass, &in](benchmark::State &state) { run(state, job, pass, in); });
        if (iterations > 0) b->Iterations(iterations);
    };
    static const Job kFloor = {"call_floor", &call_floor_loop, nullptr, chars_of, false, false};
    add("call_floor/thai/bare", kFloor, kFloor.module, inputs.front());
    for (const Input &in : inputs) {
        for (const Job &job : kJobs) {
            if ((job.width && !in.real_text) || (job.ascii_only && in.name != "ascii")) continue;
            const std::string name = std::string(job.name) + "/" + in.name + "/";
            add(name + "module", job, job.module, in);
            if (job.glibc != nullptr && in.glibc_valid) add(name + "glibc", job, job.glibc, in);
        }
    }
}

}  // namespace
}  // namespace charmap::bench

int main(int argc, char **argv) {
    using namespace charmap::bench;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (setlocale(LC_ALL, "C.UTF-8") == nullptr) {
        fprintf(stderr, "charmap_bench: this platform has no C.UTF-8 locale to compare with\n");
        return 2;
    }
    std::string error;
    const std::string path = charmap::find_module({CHARMAP_MODULE_PATH}, &error);
    std::unique_ptr<charmap::Module> module =
        path.empty() ? nullptr : charmap::Module::load(path, &error);
    if (!module) {
        fprintf(stderr, "charmap_bench: %s\n", error.c_str());
        return 2;
    }
    g_module = module.get();
    static const std::vector<Input> inputs = load_inputs(*module);
    register_jobs(inputs);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return g_wrong_result ? 1 : 0;
}
