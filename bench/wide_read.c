/* Reads a file to its end with fgetwc (or fgetws) in the locale of the
   environment, or writes its text with fputws, for tools/bench_wide_stdio.py,
   and prints how many characters it read and a checksum of their values,
   which the module and the platform must agree on. With --threads a second
   thread runs, blocked, for as long as the program does, as in any program
   with threads: each call then takes the stream's lock.

       wide_read [--threads] [fgetwc|fgetws|fputws] FILE

   fputws writes the file's lines, decoded beforehand by this program's own
   loop (so that both sides decode alike), to /dev/null. */

#include <locale.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <wchar.h>

static int blocker[2];

static void *blocked(void *unused) {
    char byte;
    return read(blocker[0], &byte, 1) < 0 ? unused : NULL;
}

static uint64_t count, checksum;

static void add(wint_t wc) {
    ++count;
    checksum = checksum * 31 + wc;
}

static int read_characters(FILE *stream) {
    for (wint_t wc; (wc = fgetwc(stream)) != WEOF;) add(wc);
    return ferror(stream);
}

static int read_lines(FILE *stream) {
    wchar_t line[256];
    while (fgetws(line, 256, stream) != NULL)
        for (const wchar_t *c = line; *c != 0; ++c) add((wint_t)*c);
    return ferror(stream);
}

/* The valid UTF-8 of the corpus (sequences of up to four bytes), decoded. */
static wchar_t *decode_all(FILE *stream, size_t *length) {
    size_t size = 0, room = 1 << 20;
    unsigned char *bytes = malloc(room);
    for (size_t got; bytes != NULL && (got = fread(bytes + size, 1, room - size, stream)) > 0;) {
        size += got;
        if (size == room) bytes = realloc(bytes, room *= 2);
    }
    wchar_t *text = bytes != NULL ? malloc((size + 1) * sizeof *text) : NULL;
    if (text == NULL) return NULL;
    size_t n = 0;
    for (size_t i = 0; i < size;) {
        const unsigned b = bytes[i];
        const int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
        wchar_t wc = (wchar_t)(extra == 0 ? b : b & (0x3F >> extra));
        for (int k = 1; k <= extra && i + (size_t)k < size; ++k)
            wc = (wchar_t)((wc << 6) | (bytes[i + (size_t)k] & 0x3F));
        text[n++] = wc;
        i += (size_t)extra + 1;
    }
    text[n] = 0;
    free(bytes);
    *length = n;
    return text;
}

static int write_lines(FILE *input) {
    size_t length = 0;
    wchar_t *text = decode_all(input, &length);
    FILE *out = fopen("/dev/null", "w");
    if (text == NULL || out == NULL) return 1;
    for (wchar_t *line = text; line < text + length;) {
        wchar_t *end = wcschr(line, L'\n');
        end = end != NULL ? end + 1 : text + length;
        const wchar_t kept = *end;
        *end = 0;
        if (fputws(line, out) < 0) return 1;
        for (const wchar_t *c = line; *c != 0; ++c) add((wint_t)*c);
        *end = kept;
        line = end;
    }
    free(text);
    return fclose(out) != 0;
}

int main(int argc, char **argv) {
    int arg = 1;
    const int threads = argc > arg + 1 && strcmp(argv[arg], "--threads") == 0;
    arg += threads;
    const char *function = argc > arg + 1 ? argv[arg++] : "fgetwc";
    const int known = strcmp(function, "fgetwc") == 0 || strcmp(function, "fgetws") == 0 ||
                      strcmp(function, "fputws") == 0;
    if (argc != arg + 1 || !known) {
        fprintf(stderr, "usage: wide_read [--threads] [fgetwc|fgetws|fputws] FILE\n");
        return 2;
    }
    if (setlocale(LC_ALL, "") == NULL) {
        fprintf(stderr, "wide_read: the locale of the environment is not there\n");
        return 2;
    }
    pthread_t other;
    if (threads && (pipe(blocker) != 0 || pthread_create(&other, NULL, blocked, NULL) != 0))
        return 2;
    FILE *stream = fopen(argv[arg], "r");
    if (stream == NULL) {
        perror(argv[arg]);
        return 2;
    }
    const int failed = strcmp(function, "fputws") == 0   ? write_lines(stream)
                       : strcmp(function, "fgetwc") == 0 ? read_characters(stream)
                                                         : read_lines(stream);
    fclose(stream);
    if (threads && (close(blocker[1]) != 0 || pthread_join(other, NULL) != 0)) return 2;
    /* A byte stream now: stdout was never wide. */
    printf("%llu characters, checksum %016llx%s\n", (unsigned long long)count,
           (unsigned long long)checksum, failed ? ", stopped by an error" : "");
    return failed;
}
