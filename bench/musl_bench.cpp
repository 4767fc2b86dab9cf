// musl's own functions in C.UTF-8, on the inputs charmap_bench writes, running
// the jobs of jobs.h: the third side of the benchmark table. Built against
// musl with no C++ library, it times the jobs the way charmap_bench's
// benchmark library does (each repetition grown to a least time of thread
// CPU time, items per second over it) and reports in its JSON form, which
// tools/bench_table.py reads from both programs.
//
//   musl_bench --inputs=DIR [--benchmark_filter=RE] [--benchmark_repetitions=N]
//              [--benchmark_min_time=S] [--benchmark_enable_random_interleaving=true]
//              [--benchmark_format=console|json] [--benchmark_out=FILE
//              --benchmark_out_format=json] [--benchmark_list_tests=true]
//
// CHARMAP_BENCH_ITERATIONS fixes the iteration count, for callgrind.

#include "input_files.h"
#include "jobs.h"

#include <locale.h>
#include <regex.h>
#include <stdlib.h>
#include <time.h>

namespace charmap::bench {
namespace {

constexpr int kMaxTexts = 8;
constexpr int kMaxBenchmarks = 256;

struct Benchmark {
    // Holds 63 characters and the NUL. snprintf in choose cuts a longer name, and the filter is
    // matched against the cut form.
    char name[64];
    const Job *job;
    const Text *text;
};

struct Options {
    // Stays null until --inputs is given; parse ends the program if it is still null after the
    // last argument.
    const char *inputs = nullptr;
    const char *filter = ".";
    int repetitions = 1;
    double min_time = 0.5;
    bool interleave = false;
    bool json = false;  // on standard output
    const char *out = nullptr;
    bool list = false;
};

// One repetition's figures, or the reason it has none.
struct Result {
    // Points into main's benchmarks array, which is static and so outlives every result.
    const Benchmark *benchmark;
    long long iterations;
    double seconds;
    // Null when the figures stand. Both printers test this first and leave out the times when it
    // is set.
    const char *error;
    size_t answer;
};

// Exits with 2, which keeps a run that could not be done apart from main's 1 for a wrong answer.
// Being noreturn, it lets callers go on without an else branch.
[[noreturn]] void fail(const char *what, const char *detail) {
    fprintf(stderr, "musl_bench: %s%s\n", what, detail);
    exit(2);
}

// The whole of a file, in a buffer of its size and one NUL more.
char *read_file(const char *dir, const char *name, const char *suffix, size_t *size) {
    char path[4096];
    snprintf(path, sizeof path, "%s/%s%s", dir, name, suffix);
    FILE *file = fopen(path, "rb");
    if (file == nullptr) fail("cannot read ", path);
    fseek(file, 0, SEEK_END);
    const long length = ftell(file);
    rewind(file);
    char *data = static_cast<char *>(malloc(static_cast<size_t>(length) + 1));
    // The length is tested before fread, so the -1 of a failed ftell is not turned into a huge
    // count.
    if (data == nullptr || length < 0 ||
        fread(data, 1, static_cast<size_t>(length), file) != static_cast<size_t>(length))
        fail("cannot read ", path);
    fclose(file);
    // The NUL lets the index go to strtok and a text's bytes to mbstowcs, both of which stop at a
    // terminator.
    data[length] = 0;
    *size = static_cast<size_t>(length);
    return data;
}

// A wide form: *chars values and the terminating 0.
const wchar_t *read_wide(const char *dir, const char *name, const char *suffix, size_t *chars) {
    size_t size;
    const char *data = read_file(dir, name, suffix, &size);
    // An empty file is refused too, because the subtraction below would wrap around. With a 4-byte
    // wchar_t, 24 bytes are six values: five characters and the terminator.
    if (size == 0 || size % sizeof(wchar_t) != 0) fail("not a wide form: ", name);
    *chars = size / sizeof(wchar_t) - 1;
    return reinterpret_cast<const wchar_t *>(data);
}

// Whether this library decodes the text's bytes to its wide form.
bool decodes_alike(const Text &text) {
    // With a null destination mbstowcs only counts. Bytes it cannot decode give (size_t)-1, which
    // differs from the expected count, so they answer false here. The result depends on the
    // locale, which main must have set before.
    if (mbstowcs(nullptr, text.bytes, 0) != text.chars) return false;
    wchar_t *ours = static_cast<wchar_t *>(malloc((text.chars + 1) * sizeof(wchar_t)));
    // Room for one value more than the text lets the terminator be written, while the returned
    // count still leaves it out.
    const bool alike = ours != nullptr && mbstowcs(ours, text.bytes, text.chars + 1) == text.chars &&
                       memcmp(ours, text.wide, text.chars * sizeof(wchar_t)) == 0;
    free(ours);
    return alike;
}

// Reads the inputs charmap_bench wrote into dir; answers how many.
int read_texts(const char *dir, Text *texts) {
    size_t index_size;
    // This buffer is not freed: strtok cuts it up in place and each text's name goes on pointing
    // into it.
    char *index = read_file(dir, kIndexFile, "", &index_size);
    int count = 0;
    for (char *line = strtok(index, "\n"); line != nullptr; line = strtok(nullptr, "\n")) {
        // Tested before a slot is taken, so a ninth line ends the program instead of writing past
        // the array.
        if (count == kMaxTexts) fail("too many inputs in ", dir);
        char *flag = strchr(line, ' ');
        if (flag == nullptr) fail("a line of the index names no kind of text: ", line);
        *flag++ = 0;
        // The slots must start out zeroed, since the ASCII count below is added onto what is
        // there; main passes a static array.
        Text &text = texts[count++];
        text.name = line;
        // A line "abc 1" has by now become the name "abc", with flag at the "1". Any other
        // character there means the text is not a real one.
        text.real_text = *flag == '1';
        text.bytes = read_file(dir, line, kBytesSuffix, &text.size);
        size_t measurable_chars;
        text.wide = read_wide(dir, line, kWideSuffix, &text.chars);
        text.measurable = read_wide(dir, line, kMeasurableSuffix, &measurable_chars);
        // One character count serves both wide forms, so they must agree on it.
        if (measurable_chars != text.chars) fail("the wide forms differ in length: ", line);
        for (size_t i = 0; i < text.size; ++i)
            text.ascii += static_cast<unsigned char>(text.bytes[i]) < 0x80;
        text.libc_decodes_alike = decodes_alike(text);
    }
    return count;
}

// CPU time of the calling thread, so time spent waiting or taken by other processes is not
// counted.
double thread_seconds() {
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// One object handed to every pass of every benchmark, so setting it up is not part of the timed
// loop.
Scratch g_scratch;

// Runs `iterations` passes; answers the last pass's result.
size_t run_passes(const Benchmark &b, long long iterations, double *seconds) {
    size_t answer = 0;
    // The clock is read once on each side of the loop, which keeps its cost out of the single
    // passes. Checking the answer is left to measure, after the time is taken.
    const double start = thread_seconds();
    for (long long i = 0; i < iterations; ++i) {
        answer = b.job->pass(*b.text, g_scratch);
        keep(answer);
    }
    *seconds = thread_seconds() - start;
    return answer;
}

// Grows the iteration count until a run lasts min_time, the way the
// benchmark library does: by the time it would take, at most tenfold, and
// tenfold while a run takes under a tenth of it.
Result measure(const Benchmark &b, double min_time, long long fixed) {
    // Each repetition starts again from one pass unless a fixed count is given, in which case the
    // first run is the only one.
    long long iterations = fixed > 0 ? fixed : 1;
    for (;;) {
        double seconds;
        const size_t answer = run_passes(b, iterations, &seconds);
        // Checked after every trial run and before its length, so a wrong answer ends the
        // repetition at once.
        if (!answered_right(*b.job, *b.text, answer)) return {&b, iterations, seconds, "unexpected result", answer};
        // Only the last, long enough run is reported; shorter ones are dropped. A count that
        // reaches a thousand million ends the growth however short the run was.
        if (fixed > 0 || seconds >= min_time || iterations >= 1000000000) return {&b, iterations, seconds, nullptr, answer};
        // Aims 40 percent past the least time, so that the next run is likely to be the last. With
        // min_time 0.5, 100 passes in 0.2 s give a factor of 3.5 and 350 passes next, about 0.7 s.
        // The floor of 1e-9 avoids dividing by zero.
        double grow = min_time * 1.4 / (seconds > 1e-9 ? seconds : 1e-9);
        if (seconds / min_time <= 0.1 || grow > 10) grow = 10;
        const long long next = static_cast<long long>(static_cast<double>(iterations) * grow + 0.5);
        // Rounding can leave a small count where it was: one pass of 0.48 s against 0.5 gives 1.46
        // + 0.5, cut to 1. Adding one keeps the loop moving.
        iterations = next > iterations ? next : iterations + 1;
    }
}

void print_json(FILE *out, const Result *results, int count, int repetitions) {
    fprintf(out, "{\n  \"context\": {\"library\": \"musl\"},\n  \"benchmarks\": [\n");
    for (int i = 0; i < count; ++i) {
        const Result &r = results[i];
        const char *name = r.benchmark->name;
        fprintf(out, "    {\"name\": \"%s\", \"run_name\": \"%s\", \"run_type\": \"iteration\", "
                     "\"repetitions\": %d, \"threads\": 1, ",
                name, name, repetitions);
        if (r.error != nullptr) {
            fprintf(out, "\"error_occurred\": true, \"error_message\": \"%s %zu\"}", r.error,
                    r.answer);
        } else {
            // For example, 1000 passes of 500 items in 0.002 s give 2000 ns a pass and 2.5e8 items
            // per second; print_console shows the same run as 4 ns/item.
            const double items = static_cast<double>(items_of(*r.benchmark->job, *r.benchmark->text));
            const double ns = 1e9 * r.seconds / static_cast<double>(r.iterations);
            // Only CPU time is measured, so the same figure fills real_time and cpu_time.
            fprintf(out, "\"iterations\": %lld, \"real_time\": %.4f, \"cpu_time\": %.4f, "
                         "\"time_unit\": \"ns\", \"items_per_second\": %.6e, \"chars\": %.0f}",
                    r.iterations, ns, ns, items * static_cast<double>(r.iterations) / r.seconds, items);
        }
        // JSON allows no comma after the last element.
        fprintf(out, i + 1 < count ? ",\n" : "\n");
    }
    fprintf(out, "  ]\n}\n");
}

void print_console(const Result &r) {
    if (r.error != nullptr) {
        printf("%-40s ERROR: %s %zu\n", r.benchmark->name, r.error, r.answer);
        return;
    }
    const double items = static_cast<double>(items_of(*r.benchmark->job, *r.benchmark->text));
    printf("%-40s %12.0f ns %12lld %10.3f ns/item\n", r.benchmark->name,
           1e9 * r.seconds / static_cast<double>(r.iterations), r.iterations,
           1e9 * r.seconds / (static_cast<double>(r.iterations) * items));
}

bool take(const char *arg, const char *flag, const char **value) {
    const size_t length = strlen(flag);
    // Requiring '=' right after the flag keeps "--benchmark_out" from taking
    // "--benchmark_out_format=json", where the next character is '_'. The value points into argv
    // and is not copied.
    if (strncmp(arg, flag, length) != 0 || arg[length] != '=') return false;
    *value = arg + length + 1;
    return true;
}

Options parse(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const char *v;
        if (take(argv[i], "--inputs", &v)) o.inputs = v;
        else if (take(argv[i], "--benchmark_filter", &v)) o.filter = v;
        else if (take(argv[i], "--benchmark_repetitions", &v)) o.repetitions = atoi(v);
        else if (take(argv[i], "--benchmark_min_time", &v)) o.min_time = atof(v);  // "0.05" or "0.05s"
        else if (take(argv[i], "--benchmark_enable_random_interleaving", &v)) o.interleave = strcmp(v, "true") == 0;
        else if (take(argv[i], "--benchmark_format", &v)) o.json = strcmp(v, "json") == 0;
        else if (take(argv[i], "--benchmark_out", &v)) o.out = v;
        else if (take(argv[i], "--benchmark_out_format", &v)) {
            // The format is only checked, not stored; --benchmark_out alone is enough to have the
            // file written.
            if (strcmp(v, "json") != 0) fail("writes only JSON to a file, not ", v);
        } else if (take(argv[i], "--benchmark_list_tests", &v)) o.list = strcmp(v, "true") == 0;
        else fail("unknown argument ", argv[i]);
    }
    if (o.inputs == nullptr) fail("needs --inputs=DIR, written by charmap_bench --write_inputs=DIR", "");
    // atoi gives 0 for text that is no number. main divides by this count, so it must be at least
    // 1.
    if (o.repetitions < 1) o.repetitions = 1;
    return o;
}

// The benchmarks `filter` selects, named job/input/musl.
int choose(const Text *texts, int text_count, const char *filter, Benchmark *benchmarks) {
    regex_t re;
    if (regcomp(&re, filter, REG_EXTENDED | REG_NOSUB) != 0) fail("cannot read the filter ", filter);
    int count = 0;
    for (int t = 0; t < text_count; ++t) {
        // Taken by reference, because the address kept in the benchmark must be that of the
        // table's own entry, not of a loop copy.
        for (const Job &job : kSharedJobs<LibcSide>) {
            if (!runs_on(job, texts[t], true)) continue;
            Benchmark &b = benchmarks[count];
            snprintf(b.name, sizeof b.name, "%s/%s/musl", job.name, texts[t].name);
            // The expression may match anywhere in the name, so the default "." takes them all. A
            // rejected name leaves count alone, and the next candidate overwrites its slot.
            if (regexec(&re, b.name, 0, nullptr, 0) != 0) continue;
            if (count == kMaxBenchmarks) fail("too many benchmarks", "");
            b.job = &job;
            b.text = &texts[t];
            ++count;
        }
    }
    regfree(&re);
    return count;
}

}  // namespace
}  // namespace charmap::bench

int main(int argc, char **argv) {
    using namespace charmap::bench;
    const Options options = parse(argc, argv);
    // Must come before read_texts, which already decodes each text with this library to compare
    // the results.
    if (setlocale(LC_ALL, "C.UTF-8") == nullptr) fail("musl has no C.UTF-8 locale", "");
    static Text texts[kMaxTexts];
    const int text_count = read_texts(options.inputs, texts);
    static Benchmark benchmarks[kMaxBenchmarks];
    const int count = choose(texts, text_count, options.filter, benchmarks);
    if (options.list) {
        for (int i = 0; i < count; ++i) puts(benchmarks[i].name);
        return 0;
    }

    // Every repetition of every benchmark, in random order when asked.
    const int runs = count * options.repetitions;
    // One element more than needed, so that a filter selecting nothing does not ask for zero
    // bytes, for which calloc may return null and look like a lack of memory.
    Result *results = static_cast<Result *>(calloc(static_cast<size_t>(runs) + 1, sizeof(Result)));
    int *order = static_cast<int *>(calloc(static_cast<size_t>(runs) + 1, sizeof(int)));
    if (results == nullptr || order == nullptr) fail("out of memory", "");
    for (int i = 0; i < runs; ++i) order[i] = i;
    if (options.interleave) {
        srandom(static_cast<unsigned>(time(nullptr)));
        // A Fisher-Yates shuffle: position i swaps with one drawn from 0..i, itself included, so
        // order stays a permutation and each run is still done once.
        for (int i = runs - 1; i > 0; --i) {
            const int j = static_cast<int>(random() % (i + 1));
            const int swap = order[i];
            order[i] = order[j];
            order[j] = swap;
        }
    }
    const char *fixed = getenv("CHARMAP_BENCH_ITERATIONS");
    // Zero, from an unset variable or from text that is no number, tells measure to grow the count
    // itself.
    const long long iterations = fixed != nullptr ? atoll(fixed) : 0;
    bool wrong = false;
    for (int i = 0; i < runs; ++i) {
        const int run = order[i];
        // With 3 repetitions, runs 0 to 2 belong to benchmark 0 and run 5 to benchmark 1. Results
        // are stored by run number, so the JSON keeps repetitions together whatever order they ran
        // in.
        results[run] = measure(benchmarks[run / options.repetitions], options.min_time, iterations);
        // A wrong answer is remembered for the exit status, but the remaining runs still go ahead.
        wrong |= results[run].error != nullptr;
        if (!options.json) print_console(results[run]);
    }
    if (options.json) print_json(stdout, results, runs, options.repetitions);
    if (options.out != nullptr) {
        FILE *out = fopen(options.out, "w");
        if (out == nullptr) fail("cannot write ", options.out);
        print_json(out, results, runs, options.repetitions);
        fclose(out);
    }
    return wrong ? 1 : 0;
}
