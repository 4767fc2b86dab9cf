// libthai's word breaker timed on a file's Thai text asked in different
// ways, one ThBrk kept for them all, with the allocations libthai makes a
// call (the C library's malloc is wrapped here to count them):
//
//   runs-wide    each Thai run (the characters thcharmap's segment and wrap
//                give the dictionary) through th_brk_wc_find_breaks, as the
//                tool asks
//   runs-narrow  each Thai run in TIS-620 through th_brk_find_breaks
//   lines-wide   each line in one call; libthai finds the Thai in it
//   lines-narrow each line in TIS-620 (characters TIS-620 lacks as spaces)
//   joined-N     the Thai runs' characters joined, N at a time: how a call's
//                cost grows with the length of what it is given
//
// Each prints the CPU time of the calls alone, the breaks found inside Thai
// runs and a hash of them (the same for every way that answers the same).
//
//     libthai_ways WAY FILE      (in a UTF-8 locale: LC_ALL=th_TH.UTF-8)
#define _GNU_SOURCE
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <thai/thbrk.h>
#include <thai/thwbrk.h>
#include <thai/thwchar.h>
#include <time.h>
#include <wchar.h>

extern void *__libc_malloc(size_t);
extern void *__libc_calloc(size_t, size_t);
extern void *__libc_realloc(void *, size_t);
extern void __libc_free(void *);
static size_t allocations, allocated;
void *malloc(size_t n) {
    ++allocations;
    allocated += n;
    return __libc_malloc(n);
}
void *calloc(size_t count, size_t n) {
    ++allocations;
    allocated += count * n;
    return __libc_calloc(count, n);
}
void *realloc(void *p, size_t n) {
    ++allocations;
    allocated += n;
    return __libc_realloc(p, n);
}
void free(void *p) { __libc_free(p); }

// The characters of a Thai run, as the tool has them (not ฯ, ๆ, ฿ or the
// digits and signs after U+0E4E).
static int in_thai_run(wchar_t wc) {
    return wc >= 0x0E01 && wc <= 0x0E4E && wc != 0x0E2F && wc != 0x0E46 && wc != 0x0E3F;
}

static double cpu_seconds(void) {
    struct timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static wchar_t *text;          // the file, decoded
static unsigned char *narrow;  // the same in TIS-620, 0 for each newline
static size_t length;
static int *found;
static size_t breaks;
static unsigned long long hash = 1469598103934665603ull;

// Keeps the breaks found[0, count) of the text at `offset` that fall
// inside a Thai run.
static void keep(int count, size_t offset) {
    for (int f = 0; f < count; ++f) {
        const size_t at = offset + (size_t)found[f];
        if (at == 0 || at >= length || !in_thai_run(text[at - 1]) || !in_thai_run(text[at]))
            continue;
        hash = (hash ^ at) * 1099511628211ull;
        ++breaks;
    }
}

static double load(const char *path) {
    FILE *file = fopen(path, "rb");
    if (file == NULL) return -1;
    fseek(file, 0, SEEK_END);
    const long size = ftell(file);
    fseek(file, 0, SEEK_SET);
    char *bytes = __libc_malloc((size_t)size + 1);
    const size_t got = fread(bytes, 1, (size_t)size, file);
    fclose(file);
    bytes[got] = 0;
    text = __libc_malloc((got + 1) * sizeof(wchar_t));
    length = mbstowcs(text, bytes, got + 1);
    if (length == (size_t)-1) return -1;
    narrow = __libc_malloc(length + 1);
    for (size_t k = 0; k < length; ++k) {
        const thchar_t c = th_uni2tis(text[k]);
        narrow[k] = text[k] == L'\n' ? 0 : c == THCHAR_ERR || c == 0 ? ' ' : c;
    }
    narrow[length] = 0;
    found = __libc_malloc((length + 1) * sizeof(int));
    return (double)got;
}

int main(int argc, char **argv) {
    setlocale(LC_ALL, "");
    if (argc != 3 || load(argv[2]) < 0) {
        fprintf(stderr, "usage: libthai_ways WAY FILE (a UTF-8 file, in a UTF-8 locale)\n");
        return 2;
    }
    const char *way = argv[1];
    ThBrk *breaker = th_brk_new(NULL);
    if (breaker == NULL) return 1;
    wchar_t *wide_call = __libc_malloc((length + 1) * sizeof(wchar_t));
    unsigned char *narrow_call = __libc_malloc(length + 1);
    size_t calls = 0, asked = 0;
    const size_t allocations_before = allocations, allocated_before = allocated;
    const int by_line = strncmp(way, "lines-", 6) == 0;
    const int wide = strcmp(way, "runs-wide") == 0 || strcmp(way, "lines-wide") == 0;
    const double start = cpu_seconds();
    if (strncmp(way, "joined-", 7) == 0) {
        const size_t n = strtoul(way + 7, NULL, 10);
        size_t joined = 0;
        for (size_t k = 0; k < length; ++k)
            if (in_thai_run(text[k])) narrow_call[joined++] = narrow[k];
        for (size_t at = 0; n > 0 && at + n <= joined; at += n) {
            const unsigned char kept = narrow_call[at + n];
            narrow_call[at + n] = 0;
            const int count = th_brk_find_breaks(breaker, narrow_call + at, found, n + 1);
            narrow_call[at + n] = kept;
            ++calls;
            asked += n;
            for (int f = 0; f < count; ++f) hash = (hash ^ (at + (size_t)found[f])) * 1099511628211ull;
            breaks += (size_t)count;
        }
    } else if (by_line || strncmp(way, "runs-", 5) == 0) {
        for (size_t begin = 0; begin < length;) {
            size_t end = begin;
            if (by_line) {
                while (end < length && text[end] != L'\n') ++end;
            } else {
                if (!in_thai_run(text[begin])) {
                    ++begin;
                    continue;
                }
                while (end < length && in_thai_run(text[end])) ++end;
            }
            const size_t n = end - begin;
            if (n > 0) {
                int count;
                if (wide) {
                    memcpy(wide_call, text + begin, n * sizeof(wchar_t));
                    wide_call[n] = 0;
                    count = th_brk_wc_find_breaks(breaker, wide_call, found, n + 1);
                } else {
                    memcpy(narrow_call, narrow + begin, n);
                    narrow_call[n] = 0;
                    count = th_brk_find_breaks(breaker, narrow_call, found, n + 1);
                }
                keep(count, begin);
                ++calls;
                asked += n;
            }
            begin = by_line ? end + 1 : end;
        }
    } else {
        fprintf(stderr, "libthai_ways: no way '%s'\n", way);
        return 2;
    }
    const double seconds = cpu_seconds() - start;
    printf("%-14s %7.3f s  %8zu calls  %9zu characters  %6.1f ns a character  %8zu breaks "
           "(hash %016llx)  %6.1f allocations, %8.0f bytes a call\n",
           way, seconds, calls, asked, seconds * 1e9 / (double)asked, breaks, hash,
           (double)(allocations - allocations_before) / (double)calls,
           (double)(allocated - allocated_before) / (double)calls);
    th_brk_delete(breaker);
    return 0;
}
