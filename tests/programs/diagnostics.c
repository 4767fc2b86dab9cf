/* The C library's diagnostics after wide output, for the real-program tests:
   writes wide text to STREAM (with the errno that the first uselocale into
   the locale of the environment left, which is the platform's: untouched),
   has the library print one diagnostic on standard error, and writes wide
   text again; the exits of err and error run a handler that writes wide
   text to standard error too. The tests compare its standard output and
   error, taken together, and its exit status with the platform's.

       diagnostics stderr|stdout CALL */

#define _GNU_SOURCE 1 /* error_one_per_line */
#undef NDEBUG           /* assert's message, in every build */

#include <assert.h>
#include <err.h>
#include <errno.h>
#include <error.h>
#include <getopt.h>
#include <locale.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <wchar.h>

extern void __chk_fail(void) __attribute__((noreturn));

static void after_exit(void) { fputws(L"ลา\n", stderr); }

static void call_vwarn(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    vwarn(format, ap);
    va_end(ap);
}

static void call_vwarnx(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    vwarnx(format, ap);
    va_end(ap);
}

static void call_verr(int status, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    verr(status, format, ap);
}

static void call_verrx(int status, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    verrx(status, format, ap);
}

static void print_progname(void) { fputws(L"[ชื่อ] ", stderr); }

/* Returns when the call does; the calls that exit or abort do not. */
static int diagnose(const char *call, int room) {
    errno = ENOENT;
    if (strcmp(call, "perror") == 0) {
        perror("ไฟล์");
        perror(NULL);
    } else if (strcmp(call, "error") == 0) {
        error(0, EACCES, "แฟ้ม %s, %d", "x.txt", 7);
/* %m, which the C library formats as strerror(errno), is no ISO C. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
        error(0, 0, "%m, ไม่มีรหัส");
#pragma GCC diagnostic pop
        error_print_progname = print_progname;
        error(0, EPERM, "ด้วยชื่อของโปรแกรม");
        error_print_progname = NULL;
        atexit(after_exit);
        error(4, EIO, "%s", "และออก");
    } else if (strcmp(call, "error_at_line") == 0) {
        error_at_line(0, EACCES, "ก.c", 7, "บรรทัด %d", 7);
        error_at_line(0, 0, NULL, 0, "ไม่มีไฟล์");
        error_one_per_line = 1;
        error_at_line(0, 0, "ข.c", 9, "ครั้งเดียว");
        /* A status the compiler cannot see: glibc's header has a constant
           one call a form of error_at_line it declares not to return. */
        error_at_line(room + 1, 0, "ข.c", 9, "ไม่พิมพ์และไม่ออก");
        atexit(after_exit);
        error_at_line(6, ENOSPC, "ข.c", 10, "และออก");
    } else if (strcmp(call, "warn") == 0) {
        warn("เตือน %d", 1);
        warn(NULL);
        warnx("เตือน %s", "x");
        warnx(NULL);
        call_vwarn("vwarn %s", "ก");
        call_vwarnx("vwarnx %s", "ข");
    } else if (strcmp(call, "err") == 0 || strcmp(call, "errx") == 0 ||
               strcmp(call, "verr") == 0 || strcmp(call, "verrx") == 0) {
        atexit(after_exit);
        if (strcmp(call, "err") == 0) err(3, "ผิด %d", 3);
        if (strcmp(call, "errx") == 0) errx(3, "ผิด %d", 3);
        if (strcmp(call, "verr") == 0) call_verr(3, "ผิด %s", "v");
        call_verrx(3, "ผิด %s", "vx");
    } else if (strcmp(call, "psignal") == 0) {
        psignal(SIGINT, "สัญญาณ");
        psignal(SIGTERM, NULL);
        siginfo_t info;
        memset(&info, 0, sizeof info);
        info.si_signo = SIGSEGV;
        info.si_code = SEGV_MAPERR;
        info.si_addr = (void *)0x10;
        psiginfo(&info, "psiginfo");
    } else if (strcmp(call, "assert") == 0) {
        assert(room == 0 && "ไม่จริง");
    } else if (strcmp(call, "assert_perror") == 0) {
        assert_perror(EBADF);
    } else if (strcmp(call, "strerror") == 0) {
        /* A message of strerror's: written wide it appears, and written
           as bytes on a wide stream it is refused, by both. */
        fwprintf(stderr, L"fwprintf: %s\n", strerror(EEXIST));
        const int printed = fprintf(stderr, "fprintf: %s\n", strerror(EEXIST));
        fwprintf(stderr, L"fprintf answered %d\n", printed);
    } else if (strcmp(call, "getopt") == 0) {
        char *argv[] = {"prog", "-q", "-n", NULL};
        opterr = 1;
        while (getopt(3, argv, "n:") != -1) continue;
        optind = 1;
        static const struct option options[] = {{"name", required_argument, NULL, 'n'}, {0}};
        char *long_argv[] = {"prog", "--nope", "--name", NULL};
        while (getopt_long(3, long_argv, "n:", options, NULL) != -1) continue;
    } else if (strcmp(call, "fortify") == 0) {
        /* The fortify failure: a buffer of `room` bytes told it has one more. */
        char buffer[4];
        snprintf(buffer, (size_t)room + 1, "%s", "ab");
        __chk_fail();
    } else {
        return 0;
    }
    return 1;
}

int main(int argc, char **argv) {
    if (argc != 3 || (strcmp(argv[1], "stderr") != 0 && strcmp(argv[1], "stdout") != 0)) {
        fprintf(stderr, "usage: diagnostics stderr|stdout CALL\n");
        return 2;
    }
    /* The first switch into th_TH.UTF-8 is where the preload library loads
       the module: a thread's own, so that the platform's search for the
       locale (which may set errno itself) is done before. */
    const locale_t thai = newlocale(LC_ALL_MASK, "", (locale_t)0);
    if (thai == (locale_t)0) return 2;
    errno = 1234;
    uselocale(thai);
    const int errno_after_switch = errno;
    uselocale(LC_GLOBAL_LOCALE);
    if (setlocale(LC_ALL, "") == NULL) return 2;
    FILE *wide = strcmp(argv[1], "stderr") == 0 ? stderr : stdout;
    fwprintf(wide, L"ก เขียน, uselocale errno %d\n", errno_after_switch);
    /* 4, which the compiler cannot see: the room of the fortify case. */
    if (!diagnose(argv[2], (int)strlen(argv[1]) - 2)) {
        fwprintf(stderr, L"no call %s\n", argv[2]);
        return 2;
    }
    fputws(L"ข อีก\n", wide);
    return 0;
}
