// The platform's diagnostics on a standard error bound to the module: perror,
// error and error_at_line, the warn and err families, psignal, assert's
// messages and getopt's. Each is the platform's own function, run while the
// stream is byte-oriented to the platform (wide_streams.h, DiagnosticAccess):
// its internal printing, which refuses a stream of neither orientation, then
// appends its bytes to the stream's buffer behind the module's and they leave
// in that order. On any other stream the platform's function runs as it is.
//
// psiginfo writes its message to the file descriptor itself, and the fortify
// failure message (__chk_fail) too, as the platform's do after wide output:
// neither needs serving.

#include "glibc_internals.h"
#include "wide_streams.h"

#include <err.h>
#include <errno.h>
#include <error.h>
#include <getopt.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

using namespace charmap::preload;

namespace {

// error and error_at_line have no form taking a va_list: their message is
// formatted here, as the platform formats it (with errno as the caller left
// it, for %m), and handed to them as "%s". A message too long for the
// buffer is formatted again in memory of its own; without memory, it is cut.
class Message {
public:
    Message(const char *format, va_list ap) {
        const int caller_errno = errno;
        va_list copy;
        va_copy(copy, ap);
        const int length = vsnprintf(small_, sizeof small_, format, copy);
        va_end(copy);
        if (length >= static_cast<int>(sizeof small_)) {
            errno = caller_errno;
            if (vasprintf(&grown_, format, ap) < 0) grown_ = nullptr;
        }
        errno = caller_errno;
    }
    ~Message() { free(grown_); }
    Message(const Message &) = delete;
    Message &operator=(const Message &) = delete;

    const char *text() const { return grown_ != nullptr ? grown_ : small_; }

private:
    char small_[1024] = "";
    char *grown_ = nullptr;
};

}  // namespace

CHARMAP_SERVED void perror(const char *s) {
    print_diagnostic([&] { CHARMAP_PLATFORM(perror)(s); });
}

CHARMAP_SERVED void psignal(int sig, const char *s) {
    print_diagnostic([&] { CHARMAP_PLATFORM(psignal)(sig, s); });
}

// The platform's error and error_at_line, which exit when given a status,
// are given none: the status is acted on once the stream is the module's
// again, so that atexit handlers may write to it.
CHARMAP_SERVED void error(int status, int errnum, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    const Message message(format, ap);
    va_end(ap);
    print_diagnostic([&] { CHARMAP_PLATFORM(error)(0, errnum, "%s", message.text()); });
    if (status != 0) exit(status);
}

// With error_one_per_line set the platform prints nothing for the place it
// printed last, and then does not exit either: it counts every message it
// prints.
CHARMAP_SERVED void error_at_line(int status, int errnum, const char *file_name,
                                  unsigned int line_number, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    const Message message(format, ap);
    va_end(ap);
    const unsigned int printed_before = error_message_count;
    print_diagnostic([&] {
        CHARMAP_PLATFORM(error_at_line)(0, errnum, file_name, line_number, "%s", message.text());
    });
    if (status != 0 && error_message_count != printed_before) exit(status);
}

CHARMAP_SERVED void vwarn(const char *format, va_list ap) {
    print_diagnostic([&] { CHARMAP_PLATFORM(vwarn)(format, ap); });
}

CHARMAP_SERVED void vwarnx(const char *format, va_list ap) {
    print_diagnostic([&] { CHARMAP_PLATFORM(vwarnx)(format, ap); });
}

CHARMAP_SERVED void warn(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    vwarn(format, ap);
    va_end(ap);
}

CHARMAP_SERVED void warnx(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    vwarnx(format, ap);
    va_end(ap);
}

// The platform's err and errx are warn and warnx, then exit.
CHARMAP_SERVED void verr(int status, const char *format, va_list ap) {
    vwarn(format, ap);
    exit(status);
}

CHARMAP_SERVED void verrx(int status, const char *format, va_list ap) {
    vwarnx(format, ap);
    exit(status);
}

CHARMAP_SERVED void err(int status, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    verr(status, format, ap);
}

CHARMAP_SERVED void errx(int status, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    verrx(status, format, ap);
}

// assert's messages: the platform prints and aborts, the stream left
// byte-oriented to it, and to the module on this thread, for a handler of
// SIGABRT that writes to it.
CHARMAP_SERVED void __assert_fail(const char *assertion, const char *file, unsigned int line,
                                  const char *function) {
    print_diagnostic([&] { CHARMAP_PLATFORM(__assert_fail)(assertion, file, line, function); });
    abort();  // not reached
}

CHARMAP_SERVED void __assert_perror_fail(int errnum, const char *file, unsigned int line,
                                         const char *function) {
    print_diagnostic([&] { CHARMAP_PLATFORM(__assert_perror_fail)(errnum, file, line, function); });
    abort();
}

CHARMAP_SERVED void __assert(const char *assertion, const char *file, int line) {
    print_diagnostic([&] { CHARMAP_PLATFORM(__assert)(assertion, file, line); });
    abort();
}

// getopt's messages for an unknown option or a missing argument;
// __posix_getopt is the getopt of programs built for strict POSIX.
CHARMAP_SERVED int getopt(int argc, char *const *argv, const char *options) {
    int option = -1;
    print_diagnostic([&] { option = CHARMAP_PLATFORM(getopt)(argc, argv, options); });
    return option;
}

CHARMAP_SERVED int __posix_getopt(int argc, char *const *argv, const char *options) {
    int option = -1;
    print_diagnostic([&] { option = CHARMAP_PLATFORM(__posix_getopt)(argc, argv, options); });
    return option;
}

CHARMAP_SERVED int getopt_long(int argc, char *const *argv, const char *options,
                               const struct option *long_options, int *index) {
    int option = -1;
    print_diagnostic(
        [&] { option = CHARMAP_PLATFORM(getopt_long)(argc, argv, options, long_options, index); });
    return option;
}

CHARMAP_SERVED int getopt_long_only(int argc, char *const *argv, const char *options,
                                    const struct option *long_options, int *index) {
    int option = -1;
    print_diagnostic([&] {
        option = CHARMAP_PLATFORM(getopt_long_only)(argc, argv, options, long_options, index);
    });
    return option;
}
