// Wide input served from the module's stream decoder on a stream bound to the
// module (wide_streams.h), passed to the platform on every other: fgetwc and
// getwc, getwchar, fgetws, ungetwc, their _unlocked forms and the fortified
// entries of fgetws; and fwide, which binds a stream as the first wide call
// does.

// This file defines the entries the fortified headers call; it asks for none
// of their wrappers.
#undef _FORTIFY_SOURCE

#include "wide_streams.h"

#include <errno.h>

#include <algorithm>

using namespace charmap::preload;

namespace {

template <bool kLocking>
wint_t serve_fgetwc(FILE *stream) {
    return on_stream(
        stream, kLocking, [&] { return read_character(stream); },
        [&] {
            return kLocking ? CHARMAP_PLATFORM(fgetwc)(stream)
                            : CHARMAP_PLATFORM(fgetwc_unlocked)(stream);
        });
}

// fgetws on a stream bound to the module, answering as the platform's: a
// line of at most `most` characters, the terminator after them; null when
// nothing was read or when the call met an error of its own (a read error
// other than EAGAIN, an invalid sequence), the stream's earlier error flag
// kept. `size` is the room the fortified entry knows of: a line that leaves
// none for the terminator stops the program.
wchar_t *read_line_into(wchar_t *ws, size_t most, size_t size, FILE *stream) {
    const bool earlier_error = glibc::has_error(stream);
    glibc::clear_error(stream);
    const size_t count = read_line(stream, ws, most);
    wchar_t *result = nullptr;
    if (count > 0 && !(glibc::has_error(stream) && errno != EAGAIN)) {
        if (count >= size) __chk_fail();
        ws[count] = 0;
        result = ws;
    }
    if (earlier_error) glibc::set_error(stream);
    return result;
}

template <bool kLocking>
wchar_t *serve_fgetws(wchar_t *ws, int n, FILE *stream) {
    if (n <= 0) return nullptr;
    if (n == 1) {  // room for the terminator alone: nothing is read
        ws[0] = 0;
        return ws;
    }
    return on_stream(
        stream, kLocking,
        [&] { return read_line_into(ws, static_cast<size_t>(n) - 1, SIZE_MAX, stream); },
        [&] {
            return kLocking ? CHARMAP_PLATFORM(fgetws)(ws, n, stream)
                            : CHARMAP_PLATFORM(fgetws_unlocked)(ws, n, stream);
        });
}

template <bool kLocking>
wchar_t *serve_fgetws_chk(wchar_t *ws, size_t size, int n, FILE *stream) {
    if (n <= 0) return nullptr;
    return on_stream(
        stream, kLocking,
        [&] {
            return read_line_into(ws, std::min(static_cast<size_t>(n) - 1, size), size, stream);
        },
        [&] {
            return kLocking ? CHARMAP_PLATFORM(__fgetws_chk)(ws, size, n, stream)
                            : CHARMAP_PLATFORM(__fgetws_unlocked_chk)(ws, size, n, stream);
        });
}

}  // namespace

CHARMAP_SERVED wint_t fgetwc(FILE *stream) { return serve_fgetwc<true>(stream); }
CHARMAP_SERVED wint_t getwc(FILE *stream) { return serve_fgetwc<true>(stream); }
CHARMAP_SERVED wint_t getwchar(void) { return serve_fgetwc<true>(stdin); }
CHARMAP_SERVED wint_t fgetwc_unlocked(FILE *stream) { return serve_fgetwc<false>(stream); }
CHARMAP_SERVED wint_t getwc_unlocked(FILE *stream) { return serve_fgetwc<false>(stream); }
CHARMAP_SERVED wint_t getwchar_unlocked(void) { return serve_fgetwc<false>(stdin); }

CHARMAP_SERVED wchar_t *fgetws(wchar_t *ws, int n, FILE *stream) {
    return serve_fgetws<true>(ws, n, stream);
}

CHARMAP_SERVED wchar_t *fgetws_unlocked(wchar_t *ws, int n, FILE *stream) {
    return serve_fgetws<false>(ws, n, stream);
}

CHARMAP_SERVED wchar_t *__fgetws_chk(wchar_t *ws, size_t size, int n, FILE *stream) {
    return serve_fgetws_chk<true>(ws, size, n, stream);
}

CHARMAP_SERVED wchar_t *__fgetws_unlocked_chk(wchar_t *ws, size_t size, int n, FILE *stream) {
    return serve_fgetws_chk<false>(ws, size, n, stream);
}

// Binds the stream as a read does (the platform's ungetwc orients it too).
CHARMAP_SERVED wint_t ungetwc(wint_t wc, FILE *stream) {
    return on_stream(
        stream, true, [&] { return push_back(wc, stream); },
        [&] { return CHARMAP_PLATFORM(ungetwc)(wc, stream); });
}

// A stream bound to the module is wide-oriented, whatever `mode` asks; one
// not oriented yet is bound to it by mode > 0 on a thread in th_TH.UTF-8.
// Everything else is the platform's answer, but for a stream born without a
// wide side, which such a thread sees as not oriented.
CHARMAP_SERVED int fwide(FILE *stream, int mode) {
    const StreamGuard lock(stream, takes_lock(stream));
    if (glibc::orientation(stream) == kModuleMode || (mode > 0 && bound_to_module(stream)))
        return 1;
    if (mode == 0 && unoriented(stream) && serving()) return 0;
    return CHARMAP_PLATFORM(fwide)(stream, mode);
}
