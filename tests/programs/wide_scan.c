/* fgetwc, wscanf, ungetwc and fgetws taking turns on standard input, for the
   real-program tests: each line shows what one call read. Standard input is
   FILE, or with "pipe" the same bytes through a pipe, written a few bytes at
   a time by a child process, so that reads meet the end of what has come.

       wide_scan FILE [pipe] */

#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wchar.h>

static void feed_through_pipe(const char *path) {
    int fds[2];
    if (pipe(fds) != 0) exit(2);
    const pid_t child = fork();
    if (child < 0) exit(2);
    if (child == 0) {
        close(fds[0]);
        FILE *in = fopen(path, "rb");
        char piece[3];
        for (size_t got; in != NULL && (got = fread(piece, 1, sizeof piece, in)) > 0;) {
            if (write(fds[1], piece, got) != (ssize_t)got) _exit(2);
            usleep(200);
        }
        _exit(0);
    }
    close(fds[1]);
    if (dup2(fds[0], 0) < 0) exit(2);
    close(fds[0]);
}

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3 || (argc == 3 && strcmp(argv[2], "pipe") != 0)) {
        fprintf(stderr, "usage: wide_scan FILE [pipe]\n");
        return 2;
    }
    if (setlocale(LC_ALL, "") == NULL) return 2;
    if (argc == 3) feed_through_pipe(argv[1]);
    else if (freopen(argv[1], "r", stdin) == NULL) return 2;

    wchar_t word[64], line[64];
    int number = -1, n = -1;
    wprintf(L"fgetwc %lc\n", (wint_t)fgetwc(stdin));
    const int count = wscanf(L"%63ls %d%n", word, &number, &n);
    wprintf(L"wscanf %d: %ls %d %d\n", count, word, number, n);
    wprintf(L"fgetwc %X\n", (unsigned)fgetwc(stdin));
    wprintf(L"ungetwc %lc\n", (wint_t)ungetwc(L'ก', stdin));
    wprintf(L"fgetws %ls", fgetws(line, 64, stdin));
    for (int total = 0; wscanf(L" ข%d", &number) == 1;) wprintf(L"ข %d, %d\n", number, total += number);
    wprintf(L"fgetwc %lc\n", (wint_t)fgetwc(stdin));
    const int last = wscanf(L"%d", &number);
    wprintf(L"wscanf %d, then %X, end %d\n", last, (unsigned)fgetwc(stdin), feof(stdin) != 0);
    if (argc == 3) wait(NULL);
    return 0;
}
