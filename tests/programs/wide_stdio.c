/* Wide stdio and the ISO C answers of the encoders, for the real-program
   tests: each line shows what one call, or a short run of calls, answers in
   the locale of the environment (setlocale(LC_ALL, "")). The files it reads
   hold a C0 80 b and a newline; the file it writes is read back byte by
   byte. popen's stream is read in a child process, which the platform's
   fgetwc kills.

       wide_stdio DIR      (a directory it may write its files in) */

#define _GNU_SOURCE 1 /* c8rtomb */

#include <errno.h>
#include <locale.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <uchar.h>
#include <unistd.h>
#include <wchar.h>

static const char kOverlongLine[] = "a\xc0\x80" "b\n";

static void show_error(void) {
    if (errno == EILSEQ) printf("/EILSEQ");
    else if (errno != 0) printf("/errno %d", errno);
}

/* Every character of the stream until WEOF, in hex; how WEOF came. */
static void read_all(FILE *stream) {
    for (;;) {
        errno = 0;
        const wint_t wc = fgetwc(stream);
        if (wc == WEOF) break;
        printf(" %X", (unsigned)wc);
    }
    printf(" WEOF");
    show_error();
    printf(ferror(stream) ? " error-flag" : "");
    printf(feof(stream) ? " eof-flag\n" : "\n");
}

static FILE *open_written(const char *path, const char *bytes, size_t n) {
    FILE *stream = fopen(path, "w");
    if (stream == NULL || fwrite(bytes, 1, n, stream) != n || fclose(stream) != 0) {
        perror(path);
        exit(2);
    }
    return fopen(path, "r");
}

static void mbrtowc_row(void) {
    mbstate_t state = {0};
    wchar_t wc = 0x5A5A;
    errno = 0;
    const size_t r = mbrtowc(&wc, "\xc0\x80", 2, &state);
    printf("mbrtowc C0 80: %zd value %X", (ssize_t)r, (unsigned)wc);
    show_error();
    printf("\n");
}

static void fgetws_row(FILE *stream) {
    const wchar_t canary = 0x5A5A5A5A;
    wchar_t line[16];
    for (size_t i = 0; i < 16; ++i) line[i] = canary;
    /* Known to the compiler only at run time: a fortified build checks it
       in __fgetws_chk. */
    volatile int room = 16;
    errno = 0;
    const wchar_t *got = fgetws(line, room, stream);
    printf("fgetws:");
    if (got == NULL) {
        printf(" null");
        show_error();
    } else {
        printf(" wcslen %zu:", wcslen(line));
        for (size_t i = 0; i < 16 && line[i] != canary; ++i) printf(" %X", (unsigned)line[i]);
    }
    printf("\n");
}

/* The bytes of the file a wide call wrote, read back through a stream of
   their own. */
static void show_written(const char *path) {
    FILE *stream = fopen(path, "r");
    printf(" bytes");
    for (int c; (c = getc(stream)) != EOF;) printf(" %02X", (unsigned)c);
    printf("\n");
    fclose(stream);
}

static void fputwc_row(const char *path) {
    FILE *stream = fopen(path, "w");
    errno = 0;
    const wint_t r = fputwc(0xD800, stream);
    printf("fputwc D800: %X", (unsigned)r);
    show_error();
    fclose(stream);
    show_written(path);
}

static void fwprintf_row(const char *path) {
    FILE *stream = fopen(path, "w");
    errno = 0;
    const int r = fwprintf(stream, L"%lc|%ls", (wint_t)0xD800, L"\x0E01");
    printf("fwprintf D800 E01: %d", r);
    show_error();
    fclose(stream);
    show_written(path);
}

static void popen_row(void) {
    printf("fgetwc from popen:");
    fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        FILE *stream = popen("printf 'a\\300\\200b'", "r");
        read_all(stream);
        fflush(stdout);
        pclose(stream);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) printf(" killed by signal %d\n", WTERMSIG(status));
}

static void null_output_row(void) {
    mbstate_t state = {0};
    const size_t w = wcrtomb(NULL, 0x41, &state);
    const size_t c32 = c32rtomb(NULL, 0x41, &state);
    const size_t c16 = c16rtomb(NULL, 0x41, &state);
    const size_t c8 = c8rtomb(NULL, 0x41, &state);
    printf("null output: wcrtomb %zd c32rtomb %zd c16rtomb %zd c8rtomb %zd\n", (ssize_t)w,
           (ssize_t)c32, (ssize_t)c16, (ssize_t)c8);
}

static void owed_half_row(void) {
    mbstate_t state = {0};
    char16_t unit = 0;
    wchar_t wc = 0;
    const size_t high = mbrtoc16(&unit, "\xf0\x9f\x98\x80", 4, &state);
    printf("mbrtoc16 %zd:%X", (ssize_t)high, (unsigned)unit);
    const size_t a = mbrtowc(&wc, "A", 1, &state);
    printf(", mbrtowc %zd:%X", (ssize_t)a, (unsigned)wc);
    const size_t low = mbrtoc16(&unit, "B", 1, &state);
    printf(", mbrtoc16 %zd:%X\n", (ssize_t)low, (unsigned)unit);
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: wide_stdio DIR\n");
        return 2;
    }
    if (setlocale(LC_ALL, "") == NULL) {
        fprintf(stderr, "wide_stdio: the locale of the environment is not there\n");
        return 2;
    }
    char path[4096];
    snprintf(path, sizeof path, "%s/wide_stdio.txt", argv[1]);

    mbrtowc_row();
    FILE *stream = open_written(path, kOverlongLine, sizeof kOverlongLine - 1);
    printf("fgetwc:");
    read_all(stream);
    fclose(stream);
    stream = open_written(path, kOverlongLine, sizeof kOverlongLine - 1);
    fgetws_row(stream);
    fclose(stream);
    fputwc_row(path);
    fwprintf_row(path);
    popen_row();
    null_output_row();
    owed_half_row();
    return 0;
}
