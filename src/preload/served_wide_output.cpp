// Wide output through the module's encoder on a stream bound to the module
// (wide_streams.h), passed to the platform on every other: fputwc and putwc,
// putwchar, fputws and their _unlocked forms; and the fwprintf family, whose
// text the platform formats into a wide buffer before the module encodes it,
// with the fortified entries a program built with _FORTIFY_SOURCE calls.

// This file defines the entries the fortified headers call; it asks for none
// of their wrappers.
#undef _FORTIFY_SOURCE

#include "wide_streams.h"

#include <stdarg.h>
#include <stdlib.h>

using namespace charmap::preload;

namespace {

template <bool kLocking>
wint_t serve_fputwc(wchar_t wc, FILE *stream) {
    return on_stream(
        stream, kLocking,
        [&] { return write_wide(stream, &wc, 1) ? static_cast<wint_t>(wc) : WEOF; },
        [&] {
            return kLocking ? CHARMAP_PLATFORM(fputwc)(wc, stream)
                            : CHARMAP_PLATFORM(fputwc_unlocked)(wc, stream);
        });
}

// The platform's fputws answers 1 when all is written.
template <bool kLocking>
int serve_fputws(const wchar_t *ws, FILE *stream) {
    return on_stream(
        stream, kLocking, [&] { return write_wide(stream, ws, wcslen(ws)) ? 1 : -1; },
        [&] {
            return kLocking ? CHARMAP_PLATFORM(fputws)(ws, stream)
                            : CHARMAP_PLATFORM(fputws_unlocked)(ws, stream);
        });
}

// The text of a wide format as the platform formats it (`flag` is the
// fortified entries' flag, 0 for the plain ones, which format alike): in a
// buffer of its own when it fits, else in a wide memory stream, which also
// tells a text too long for the buffer from a failure (count -1, errno as
// the platform set it).
class FormattedText {
public:
    FormattedText(int flag, const wchar_t *format, va_list ap) {
        va_list copy;
        va_copy(copy, ap);
        count_ = __vswprintf_chk(small_, kSmall, flag, kSmall, format, copy);
        va_end(copy);
        if (count_ >= 0) return;
        size_t size = 0;
        FILE *grown = open_wmemstream(&grown_, &size);
        if (grown == nullptr) return;
        count_ = CHARMAP_PLATFORM(__vfwprintf_chk)(grown, flag, format, ap);
        if (fclose(grown) != 0) count_ = -1;
    }
    ~FormattedText() { free(grown_); }
    FormattedText(const FormattedText &) = delete;
    FormattedText &operator=(const FormattedText &) = delete;

    int count() const { return count_; }
    const wchar_t *text() const { return grown_ != nullptr ? grown_ : small_; }

private:
    static constexpr size_t kSmall = 512;
    wchar_t small_[kSmall];
    wchar_t *grown_ = nullptr;
    int count_ = -1;
};

int print(FILE *stream, int flag, const wchar_t *format, va_list ap) {
    return on_stream(
        stream, true,
        [&] {
            const FormattedText text(flag, format, ap);
            const int count = text.count();
            const bool written =
                count >= 0 && write_wide(stream, text.text(), static_cast<size_t>(count));
            return written ? count : -1;
        },
        [&] { return CHARMAP_PLATFORM(__vfwprintf_chk)(stream, flag, format, ap); });
}

}  // namespace

CHARMAP_SERVED wint_t fputwc(wchar_t wc, FILE *stream) { return serve_fputwc<true>(wc, stream); }
CHARMAP_SERVED wint_t putwc(wchar_t wc, FILE *stream) { return serve_fputwc<true>(wc, stream); }
CHARMAP_SERVED wint_t putwchar(wchar_t wc) { return serve_fputwc<true>(wc, stdout); }
CHARMAP_SERVED wint_t fputwc_unlocked(wchar_t wc, FILE *stream) {
    return serve_fputwc<false>(wc, stream);
}
CHARMAP_SERVED wint_t putwc_unlocked(wchar_t wc, FILE *stream) {
    return serve_fputwc<false>(wc, stream);
}
CHARMAP_SERVED wint_t putwchar_unlocked(wchar_t wc) { return serve_fputwc<false>(wc, stdout); }

CHARMAP_SERVED int fputws(const wchar_t *ws, FILE *stream) {
    return serve_fputws<true>(ws, stream);
}
CHARMAP_SERVED int fputws_unlocked(const wchar_t *ws, FILE *stream) {
    return serve_fputws<false>(ws, stream);
}

CHARMAP_SERVED int vfwprintf(FILE *stream, const wchar_t *format, va_list ap) {
    return print(stream, 0, format, ap);
}

CHARMAP_SERVED int vwprintf(const wchar_t *format, va_list ap) {
    return print(stdout, 0, format, ap);
}

CHARMAP_SERVED int __vfwprintf_chk(FILE *stream, int flag, const wchar_t *format, va_list ap) {
    return print(stream, flag, format, ap);
}

CHARMAP_SERVED int __vwprintf_chk(int flag, const wchar_t *format, va_list ap) {
    return print(stdout, flag, format, ap);
}

CHARMAP_SERVED int fwprintf(FILE *stream, const wchar_t *format, ...) {
    va_list ap;
    va_start(ap, format);
    const int count = print(stream, 0, format, ap);
    va_end(ap);
    return count;
}

CHARMAP_SERVED int wprintf(const wchar_t *format, ...) {
    va_list ap;
    va_start(ap, format);
    const int count = print(stdout, 0, format, ap);
    va_end(ap);
    return count;
}

CHARMAP_SERVED int __fwprintf_chk(FILE *stream, int flag, const wchar_t *format, ...) {
    va_list ap;
    va_start(ap, format);
    const int count = print(stream, flag, format, ap);
    va_end(ap);
    return count;
}

CHARMAP_SERVED int __wprintf_chk(int flag, const wchar_t *format, ...) {
    va_list ap;
    va_start(ap, format);
    const int count = print(stdout, flag, format, ap);
    va_end(ap);
    return count;
}
