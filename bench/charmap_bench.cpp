// Every operation of the module, called through the loader as a host calls
// it, beside this platform's own function for the same job in C.UTF-8: same
// binary, same run, same inputs. Benchmarks are named job/input/side. The
// jobs are in jobs.h, which musl_bench runs too, on the inputs this program
// writes for it.

#include "floors.h"
#include "inputs.h"

#include <benchmark/benchmark.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

namespace charmap::bench {
namespace {

Module *g_module = nullptr;
// A benchmark whose job answered wrongly: the program then exits non-zero.
bool g_wrong_result = false;

// The operations as the loader binds them, and the handle they are called
// with, copied out of the loaded module: a call loads its operation from a
// slot at a fixed address, as a call into a C library loads its function
// from the slot the dynamic linker filled. Reached through g_module, each
// call loaded the module's address, then the slot from it, and the compiler
// must load both again after every call it cannot see into: that chain of
// loads on the path to each call cost the width loop about 0.1 ns a call.
charmap_methods g_bound{};
charmap_handle *g_handle = nullptr;

// The module, through the loader's table.
struct ModuleSide {
    using state = charmap::mbstate;
    static int mbtowc(wchar_t *pwc, const char *s, size_t n) {
        return g_bound.mbtowc(g_handle, pwc, s, n);
    }
    static int mblen(const char *s, size_t n) { return g_bound.mblen(g_handle, s, n); }
    static size_t mbstowcs(wchar_t *d, const char *s, size_t n) {
        return g_bound.mbstowcs(g_handle, d, s, n);
    }
    static bool btowc_is_weof(int c) { return g_bound.btowc(g_handle, c) == charmap::kWeof; }
    // The module reads the stream unlocked: each call holds the stream's
    // lock, as glibc's fgetwc takes it.
    static bool fgetwc_is_weof(FILE *f, wchar_t *wc) {
        const charmap::StreamLock lock(f);
        const charmap::wint c = g_bound.fgetwc(g_handle, f);
        *wc = c;
        return c == charmap::kWeof;
    }
    static int wctomb(char *s, wchar_t wc) { return g_bound.wctomb(g_handle, s, wc); }
    static size_t wcstombs(char *s, const wchar_t *w, size_t n) {
        return g_bound.wcstombs(g_handle, s, w, n);
    }
    static bool wctob_is_eof(wchar_t wc) { return g_bound.wctob(g_handle, wc) == EOF; }
    static size_t mbrtowc(wchar_t *pwc, const char *s, size_t n, state *ps) {
        return g_bound.restartable_decoder(g_handle, pwc, s, n, ps);
    }
    static size_t wcrtomb(char *s, wchar_t wc, state *ps) {
        return g_bound.restartable_encoder(g_handle, s, wc, ps);
    }
    static size_t mbsrtowcs(wchar_t *d, const char **s, size_t n, state *ps) {
        return g_bound.mbsrtowcs(g_handle, d, s, n, ps);
    }
    static size_t wcsrtombs(char *d, const wchar_t **s, size_t n, state *ps) {
        return g_bound.wcsrtombs(g_handle, d, s, n, ps);
    }
    static int wcwidth(wchar_t wc) { return g_bound.wcwidth(g_handle, wc); }
    static int wcswidth(const wchar_t *w, size_t n) { return g_bound.wcswidth(g_handle, w, n); }
};

// The module's byte source: no glibc function takes one.
const unsigned char *g_source = nullptr;
const unsigned char *g_source_end = nullptr;

int next_source_byte() { return g_source < g_source_end ? *g_source++ : -1; }

template <class, int placement>
[[gnu::noinline]] size_t mbftowc_loop(const Text &in, Scratch &) {
    g_source = reinterpret_cast<const unsigned char *>(in.bytes);
    g_source_end = g_source + in.size;
    size_t chars = 0;
    uint32_t sum = 0;
    place<placement>();
    for (;;) {
        char bytes[kLongestSequence];
        wchar_t wc;
        int pushback;
        const int taken = g_bound.mbftowc(g_handle, bytes, &wc, next_source_byte, &pushback);
        if (taken == 0) break;
        if (taken < 0) return kInvalid;
        sum += static_cast<uint32_t>(wc);
        ++chars;
    }
    keep(sum);
    return chars;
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

size_t mbsrtowcs_byte_slot_call(const Text &in, Scratch &s) {
    return with_slot<charmap_restartable_decoder_fn>(
        g_module->methods().restartable_decoder, byte_slot,
        [&] { return mbsrtowcs_call<ModuleSide>(in, s); });
}

size_t wcsrtombs_byte_slot_call(const Text &in, Scratch &s) {
    return with_slot<charmap_restartable_encoder_fn>(
        g_module->methods().restartable_encoder, byte_slot,
        [&] { return wcsrtombs_call<ModuleSide>(in, s); });
}

// The floor under every character-at-a-time job: one call per character,
// made as the module's are (its handle, a slot at a fixed address), into
// another shared object (nothing.cpp), to a function that does nothing; the
// slot is filled at run time, so that the compiler cannot see through it.
// Nothing that a host calls per character can be faster.
extern "C" int charmap_bench_nothing(charmap_handle *, wchar_t);
int (*g_nothing)(charmap_handle *, wchar_t) = nullptr;

template <class, int placement>
[[gnu::noinline]] size_t call_floor_loop(const Text &in, Scratch &) {
    int sum = 0;
    place<placement>();
    for (size_t i = 0; i < in.chars; ++i) sum += g_nothing(g_handle, in.wide[i]);
    keep(sum);
    return in.chars;
}

// The floors of the block jobs, on every text: the plain AVX2 loops of
// floors.cpp, each once checked for every value it stores.
size_t decode_floor_call(const Text &in, Scratch &s) { return decode_floor(s.wide, in.bytes, in.size); }
size_t encode_floor_call(const Text &in, Scratch &s) { return encode_floor(s.bytes, in.wide, in.chars); }

bool floors_decode_alike(const Text &in) {
    static Scratch scratch;
    return decode_floor_call(in, scratch) == in.chars &&
           memcmp(scratch.wide, in.wide, in.chars * sizeof(wchar_t)) == 0 &&
           encode_floor_call(in, scratch) == in.size && memcmp(scratch.bytes, in.bytes, in.size) == 0;
}

// What wcswidth's kernels are held against: a copy of the very values it
// measures, 4 bytes a character, by the C library's memcpy.
size_t wide_copy_call(const Text &in, Scratch &s) {
    memcpy(s.wide, in.measurable, in.chars * sizeof(wchar_t));
    return in.chars;
}

const Job kCopyJob = {"wide_copy", &wide_copy_call, chars_of, false, true};

const Job kFloorJobs[] = {
    {"mbstowcs_floor", &decode_floor_call, chars_of},
    {"wcstombs_floor", &encode_floor_call, bytes_of},
};

// The jobs only the module has: its byte-source decoder, and the string
// converters with a slot that takes each byte.
const Job kModuleJobs[] = {
    {"mbftowc", CHARMAP_PLACED(mbftowc_loop, ModuleSide), chars_of},
    {"mbsrtowcs_byte_slot", &mbsrtowcs_byte_slot_call, chars_of, false, false, true},
    {"wcsrtombs_byte_slot", &wcsrtombs_byte_slot_call, bytes_of, false, false, true},
};

void run(benchmark::State &state, const Job &job, Pass pass, const Text &in) {
    static Scratch scratch;
    size_t result = 0;
    for (auto _ : state) {
        result = pass(in, scratch);
        benchmark::DoNotOptimize(result);
        benchmark::ClobberMemory();
    }
    if (!answered_right(job, in, result)) {
        g_wrong_result = true;
        state.SkipWithError(("unexpected result " + std::to_string(result) +
                             (job.width ? " (does the width table answer -1 for a space?)" : ""))
                                .c_str());
        return;
    }
    const size_t items = items_of(job, in);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(items));
    state.counters["chars"] = static_cast<double>(items);
}

// CHARMAP_BENCH_ITERATIONS fixes the iteration count, for counting
// instructions under callgrind.
void register_jobs(const std::vector<Input> &inputs) {
    const char *fixed = std::getenv("CHARMAP_BENCH_ITERATIONS");
    const long iterations = fixed != nullptr ? std::atol(fixed) : 0;
    auto add = [iterations](const std::string &name, const Job &job, Pass pass, const Text &in) {
        benchmark::internal::Benchmark *b = benchmark::RegisterBenchmark(
            name.c_str(), [&job, pass, &in](benchmark::State &state) { run(state, job, pass, in); });
        if (iterations > 0) b->Iterations(iterations);
    };
    static const Job kFloor = {"call_floor", CHARMAP_PLACED(call_floor_loop, ModuleSide),
                               chars_of};
    add("call_floor/thai/bare", kFloor, kFloor.pass, inputs.front().text);
    for (const Input &input : inputs) {
        const Text &in = input.text;
        const std::string text = "/" + input.name + "/";
        for (size_t i = 0; i < std::size(kSharedJobs<ModuleSide>); ++i) {
            const Job &job = kSharedJobs<ModuleSide>[i];
            if (!runs_on(job, in, false)) continue;
            add(job.name + text + "module", job, job.pass, in);
            const Job &theirs = kSharedJobs<LibcSide>[i];
            if (runs_on(theirs, in, true)) add(job.name + text + "glibc", theirs, theirs.pass, in);
        }
        for (const Job &job : kModuleJobs)
            if (runs_on(job, in, false)) add(job.name + text + "module", job, job.pass, in);
        if (runs_on(kCopyJob, in, false)) add(kCopyJob.name + text + "bare", kCopyJob, kCopyJob.pass, in);
        if (!__builtin_cpu_supports("avx2")) continue;
        if (!floors_decode_alike(in)) {
            fprintf(stderr, "charmap_bench: the floors do not convert %s right\n", in.name);
            g_wrong_result = true;
        }
        for (const Job &job : kFloorJobs) add(job.name + text + "bare", job, job.pass, in);
    }
}

// With --write_inputs=DIR: writes the inputs for musl_bench and runs nothing.
constexpr const char kWriteInputs[] = "--write_inputs=";

}  // namespace
}  // namespace charmap::bench

int main(int argc, char **argv) {
    using namespace charmap::bench;
    const char *inputs_dir = nullptr;
    if (argc > 1 && strncmp(argv[1], kWriteInputs, strlen(kWriteInputs)) == 0) {
        inputs_dir = argv[1] + strlen(kWriteInputs);
        argv[1] = argv[0];
        --argc;
        ++argv;
    }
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
    g_bound = module->bound();
    g_handle = module->handle();
    g_nothing = charmap_bench_nothing;
    static std::vector<Input> inputs;
    load_inputs(*module, &inputs);
    if (inputs_dir != nullptr) {
        if (write_inputs(inputs, inputs_dir, &error)) return 0;
        fprintf(stderr, "charmap_bench: %s\n", error.c_str());
        return 2;
    }
    register_jobs(inputs);
    // The level the build compiled the module for (THCHARMAP_MODULE may name another).
    benchmark::AddCustomContext("module_isa", CHARMAP_MODULE_ISA);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return g_wrong_result ? 1 : 0;
}
