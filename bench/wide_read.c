/* Reads a file to its end with fgetwc in the locale of the environment, for
   tools/bench_wide_stdio.py, and prints how many characters it read and a
   checksum of their values, which the module and the platform must agree
   on. With --threads a second thread is started first, as in any program
   with threads: each call then takes the stream's lock.

       wide_read [--threads] FILE */

#include <locale.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

static void *idle(void *unused) { return unused; }

int main(int argc, char **argv) {
    const int threads = argc == 3 && strcmp(argv[1], "--threads") == 0;
    if (argc != 2 + threads) {
        fprintf(stderr, "usage: wide_read [--threads] FILE\n");
        return 2;
    }
    if (setlocale(LC_ALL, "") == NULL) {
        fprintf(stderr, "wide_read: the locale of the environment is not there\n");
        return 2;
    }
    pthread_t other;
    if (threads && (pthread_create(&other, NULL, idle, NULL) != 0 || pthread_join(other, NULL) != 0))
        return 2;
    FILE *stream = fopen(argv[argc - 1], "r");
    if (stream == NULL) {
        perror(argv[argc - 1]);
        return 2;
    }
    uint64_t count = 0, checksum = 0;
    for (wint_t wc; (wc = fgetwc(stream)) != WEOF; ++count) checksum = checksum * 31 + wc;
    const int failed = ferror(stream);
    fclose(stream);
    /* A byte stream now: stdout was never wide. */
    printf("%llu characters, checksum %016llx%s\n", (unsigned long long)count,
           (unsigned long long)checksum, failed ? ", stopped by an error" : "");
    return failed;
}
