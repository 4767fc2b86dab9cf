// The benchmark jobs, each written once as a template over the side that
// carries it out, and the C library of the program that runs them as a side.
// Both benchmark programs run these very loops: charmap_bench (the module and
// glibc) and musl_bench (musl). It includes only C headers, since musl_bench
// is built against musl's with no C++ library.
#ifndef CHARMAP_BENCH_JOBS_H
#define CHARMAP_BENCH_JOBS_H

#include "locale/methods.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <wchar.h>

namespace charmap::bench {

// A working set that fits in L2 beside its output.
constexpr size_t kWorkingSet = 64 * 1024;

// An input as the jobs see it: the text in byte form and in wide form, and
// what they must answer for it. The program that runs the jobs owns the
// storage.
struct Text {
    const char *name;           // the corpus file's stem: thai, ascii, ...
    bool real_text;             // prose rather than generated characters
    const char *bytes;          // NUL-terminated
    size_t size;                // bytes before the NUL
    const wchar_t *wide;        // the characters of `bytes`, then a 0
    const wchar_t *measurable;  // `wide` with every character of width -1 (by the
                                // module or glibc) replaced by a space
    size_t chars;
    size_t ascii;  // bytes (and characters) below 0x80
    // The program's C library decodes `bytes` to `wide`: false when the text
    // holds values above U+10FFFF or surrogates, which it rejects.
    bool libc_decodes_alike;
};

// Output room for any job: a working set of bytes widens to at most as many
// characters, and narrows back to the same bytes.
struct Scratch {
    wchar_t wide[kWorkingSet + 1];
    char bytes[kWorkingSet + kLongestSequence + 1];
};

// Keeps a value the compiler would otherwise drop as unused.
template <class T>
inline void keep(const T &value) {
    asm volatile("" : : "r,m"(value) : "memory");
}

// The program's own C library, in the C.UTF-8 locale its main selects.
struct LibcSide {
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

// One pass of a job over an input; answers the job's result (characters
// decoded, bytes encoded, columns), kInvalid when a call failed.
using Pass = size_t (*)(const Text &, Scratch &);

// Where a loop's call lies in its 64-byte line, against where the function
// it calls lies, changes the time of every call on this machine by up to a
// quarter of a nanosecond, and the compiler lays out each side's copy of a
// loop differently (the module's call passes its handle). So a loop that
// calls once a character is built at kPlacements places, 16 bytes apart in
// its line, and each pass runs the next of them: every side is timed over
// the same placements, and a job's time is their mean.
constexpr int kPlacements = 4;

// Moves what follows to the placement's offset in a 64-byte line: a few
// nops, run once a pass.
template <int placement>
[[gnu::always_inline]] inline void place() {
    static_assert(placement >= 0 && placement < kPlacements);
    if constexpr (placement == 0)
        asm volatile(".p2align 6");
    else
        asm volatile(".p2align 6\n\t.nops %c0" : : "i"(16 * placement));
}

// Runs each pass from the next of the loops, one per placement.
template <Pass... placed>
size_t from_each_placement(const Text &in, Scratch &s) {
    static_assert(sizeof...(placed) == kPlacements);
    static constexpr Pass kLoops[] = {placed...};
    static unsigned next = 0;
    return kLoops[next++ % kPlacements](in, s);
}

// The job of a loop template over the side and the placement.
#define CHARMAP_PLACED(loop, Side) \
    &from_each_placement<&loop<Side, 0>, &loop<Side, 1>, &loop<Side, 2>, &loop<Side, 3>>

// Walks the input a character at a time: `decode` (wc, s, n) answers the
// bytes it took, anything else than 1..6 failing the walk.
template <int placement, class Decode>
[[gnu::noinline]] size_t decode_each(const Text &in, Decode decode) {
    const char *p = in.bytes;
    const char *const end = p + in.size;
    size_t chars = 0;
    uint32_t sum = 0;
    place<placement>();
    while (p < end) {
        wchar_t wc = 0;
        const size_t taken = decode(&wc, p, static_cast<size_t>(end - p));
        if (taken == 0 || taken > kLongestSequence) return kInvalid;
        p += taken;
        sum += static_cast<uint32_t>(wc);
        ++chars;
    }
    keep(sum);
    return chars;
}

template <class Side, int placement>
size_t mbtowc_loop(const Text &in, Scratch &) {
    return decode_each<placement>(in, [](wchar_t *wc, const char *s, size_t n) {
        return static_cast<size_t>(Side::mbtowc(wc, s, n));  // -1 turns into a failing count
    });
}

template <class Side, int placement>
size_t mblen_loop(const Text &in, Scratch &) {
    return decode_each<placement>(in, [](wchar_t *, const char *s, size_t n) {
        return static_cast<size_t>(Side::mblen(s, n));
    });
}

template <class Side, int placement>
size_t mbrtowc_loop(const Text &in, Scratch &) {
    typename Side::state state{};
    return decode_each<placement>(in, [&state](wchar_t *wc, const char *s, size_t n) {
        return Side::mbrtowc(wc, s, n, &state);
    });
}

template <class Side>
size_t mbstowcs_call(const Text &in, Scratch &s) {
    return Side::mbstowcs(s.wide, in.bytes, in.chars + 1);
}

template <class Side>
size_t mbstowcs_count_call(const Text &in, Scratch &) {
    return Side::mbstowcs(nullptr, in.bytes, 0);
}

template <class Side>
size_t mbsrtowcs_call(const Text &in, Scratch &s) {
    typename Side::state state{};
    const char *src = in.bytes;
    return Side::mbsrtowcs(s.wide, &src, in.chars + 1, &state);
}

// Items are bytes here: every byte of the input is asked about.
template <class Side, int placement>
[[gnu::noinline]] size_t btowc_loop(const Text &in, Scratch &) {
    size_t single = 0;
    place<placement>();
    for (size_t i = 0; i < in.size; ++i)
        single += !Side::btowc_is_weof(static_cast<unsigned char>(in.bytes[i]));
    return single;
}

// A file of the input's bytes for each side (memory streams cannot be read
// wide everywhere), opened once and read through a buffer that holds it
// whole. The bytes go in below the stream, which keeps it unoriented until
// the side's first read.
template <class Side>
FILE *stream_of(const Text &in) {
    constexpr int kTexts = 8;
    static const Text *texts[kTexts];
    static FILE *streams[kTexts];
    int i = 0;
    while (i < kTexts && texts[i] != nullptr && texts[i] != &in) ++i;
    if (i == kTexts) return nullptr;
    if (texts[i] == nullptr) {
        FILE *stream = tmpfile();
        if (stream == nullptr || setvbuf(stream, nullptr, _IOFBF, 2 * kWorkingSet) != 0 ||
            write(fileno(stream), in.bytes, in.size) != static_cast<ssize_t>(in.size))
            return nullptr;
        texts[i] = &in;
        streams[i] = stream;
    }
    rewind(streams[i]);
    return streams[i];
}

template <class Side, int placement>
[[gnu::noinline]] size_t fgetwc_loop(const Text &in, Scratch &) {
    FILE *stream = stream_of<Side>(in);
    if (stream == nullptr) return kInvalid;
    size_t chars = 0;
    uint32_t sum = 0;
    wchar_t wc;
    place<placement>();
    while (!Side::fgetwc_is_weof(stream, &wc)) {
        sum += static_cast<uint32_t>(wc);
        ++chars;
    }
    keep(sum);
    return chars;
}

template <class Side, int placement>
[[gnu::noinline]] size_t wctomb_loop(const Text &in, Scratch &s) {
    char *out = s.bytes;
    place<placement>();
    for (size_t i = 0; i < in.chars; ++i) {
        const int length = Side::wctomb(out, in.wide[i]);
        if (length <= 0) return kInvalid;
        out += length;
    }
    return static_cast<size_t>(out - s.bytes);
}

template <class Side, int placement>
[[gnu::noinline]] size_t wcrtomb_loop(const Text &in, Scratch &s) {
    typename Side::state state{};
    char *out = s.bytes;
    place<placement>();
    for (size_t i = 0; i < in.chars; ++i) {
        const size_t length = Side::wcrtomb(out, in.wide[i], &state);
        if (length == 0 || length > kLongestSequence) return kInvalid;
        out += length;
    }
    return static_cast<size_t>(out - s.bytes);
}

template <class Side>
size_t wcstombs_call(const Text &in, Scratch &s) {
    return Side::wcstombs(s.bytes, in.wide, in.size + 1);
}

template <class Side>
size_t wcstombs_count_call(const Text &in, Scratch &) {
    return Side::wcstombs(nullptr, in.wide, 0);
}

template <class Side>
size_t wcsrtombs_call(const Text &in, Scratch &s) {
    typename Side::state state{};
    const wchar_t *src = in.wide;
    return Side::wcsrtombs(s.bytes, &src, in.size + 1, &state);
}

template <class Side, int placement>
[[gnu::noinline]] size_t wctob_loop(const Text &in, Scratch &) {
    size_t single = 0;
    place<placement>();
    for (size_t i = 0; i < in.chars; ++i) single += !Side::wctob_is_eof(in.wide[i]);
    return single;
}

template <class Side, int placement>
[[gnu::noinline]] size_t wcwidth_loop(const Text &in, Scratch &) {
    int columns = 0;
    place<placement>();
    for (size_t i = 0; i < in.chars; ++i) columns += Side::wcwidth(in.measurable[i]);
    return columns < 0 ? kInvalid : static_cast<size_t>(columns);
}

template <class Side>
size_t wcswidth_call(const Text &in, Scratch &) {
    const int columns = Side::wcswidth(in.measurable, in.chars + 1);
    return columns < 0 ? kInvalid : static_cast<size_t>(columns);
}

inline size_t chars_of(const Text &in) { return in.chars; }
inline size_t bytes_of(const Text &in) { return in.size; }
inline size_t ascii_of(const Text &in) { return in.ascii; }

struct Job {
    const char *name;
    Pass pass;
    size_t (*expected)(const Text &);  // null: any result but kInvalid
    bool per_byte = false;              // items are bytes rather than characters
    bool width = false;                 // measured on real text only
    bool ascii_only = false;            // measured on ASCII text only
};

// The jobs that every side has, in one order for every side.
template <class Side>
constexpr Job kSharedJobs[] = {
    {"mbtowc", CHARMAP_PLACED(mbtowc_loop, Side), chars_of},
    {"mblen", CHARMAP_PLACED(mblen_loop, Side), chars_of},
    {"mbrtowc", CHARMAP_PLACED(mbrtowc_loop, Side), chars_of},
    {"mbstowcs", &mbstowcs_call<Side>, chars_of},
    {"mbstowcs_count", &mbstowcs_count_call<Side>, chars_of},
    {"mbsrtowcs", &mbsrtowcs_call<Side>, chars_of},
    {"btowc", CHARMAP_PLACED(btowc_loop, Side), ascii_of, true},
    {"fgetwc", CHARMAP_PLACED(fgetwc_loop, Side), chars_of},
    {"wctomb", CHARMAP_PLACED(wctomb_loop, Side), bytes_of},
    {"wcrtomb", CHARMAP_PLACED(wcrtomb_loop, Side), bytes_of},
    {"wcstombs", &wcstombs_call<Side>, bytes_of},
    {"wcstombs_count", &wcstombs_count_call<Side>, bytes_of},
    {"wcsrtombs", &wcsrtombs_call<Side>, bytes_of},
    {"wctob", CHARMAP_PLACED(wctob_loop, Side), ascii_of},
    {"wcwidth", CHARMAP_PLACED(wcwidth_loop, Side), nullptr, false, true},
    {"wcswidth", &wcswidth_call<Side>, nullptr, false, true},
};

// Whether `job` runs on `in`; a C library side runs only on the text it
// decodes alike.
inline bool runs_on(const Job &job, const Text &in, bool libc_side) {
    return !(job.width && !in.real_text) && !(job.ascii_only && strcmp(in.name, "ascii") != 0) &&
           !(libc_side && !in.libc_decodes_alike);
}

inline bool answered_right(const Job &job, const Text &in, size_t result) {
    return job.expected != nullptr ? result == job.expected(in) : result != kInvalid;
}

// The items one pass of `job` takes: characters, or bytes.
inline size_t items_of(const Job &job, const Text &in) {
    return job.per_byte ? in.size : in.chars;
}

}  // namespace charmap::bench

#endif
