// What the served wide stream functions share: which decoder and encoder a
// stream is bound to, the stream's lock as the platform takes it, and the
// module reading and writing a stream's bytes.
//
// A stream is bound when it becomes wide-oriented, as the platform binds its
// own conversion then: to the module when a served function orients it on a
// thread whose LC_CTYPE locale is th_TH.UTF-8, to the platform otherwise, for
// as long as it stays open (freopen unbinds it). So no stream ever has two
// decoders, whichever locale the threads that read it use later.
//
// The platform keeps a stream's orientation in the FILE's _mode
// (glibc_internals.h). A stream bound to the module has kModuleMode there, a
// value of its own below 0: to the platform it is a stream of bytes for
// buffering, flushing and closing, so everything the module writes reaches
// the file, while its byte functions (fputs, printf, fread, a getc that needs
// more bytes) and its own wide functions both refuse it, as they refuse a
// stream of the other orientation. For the length of each call the module
// makes on the stream it is byte-oriented.
#ifndef CHARMAP_PRELOAD_WIDE_STREAMS_H
#define CHARMAP_PRELOAD_WIDE_STREAMS_H

#include "glibc_internals.h"
#include "serving.h"

#include <stdio.h>
#include <wchar.h>

namespace charmap::preload {

constexpr int kModuleMode = -2;

// A stream the platform made without a wide side counts as not oriented
// until a served function orients it: its earlier use for bytes leaves no
// trace.
inline bool unoriented(const FILE *stream) {
    const int mode = glibc::orientation(stream);
    return mode == glibc::kNotOriented ||
           (mode == glibc::kByteOriented && glibc::born_without_wide_side(stream));
}

// The stream bound to the module that the platform is printing a diagnostic
// on from this thread, byte-oriented to it meanwhile (print_diagnostic).
extern thread_local FILE *t_diagnostic_stream;

// Whether the module converts `stream`: bound to it before, or not oriented
// and used now on a thread in th_TH.UTF-8, which binds it. The caller holds
// the stream's lock (or is an _unlocked function, whose caller does).
inline bool bound_to_module(FILE *stream) {
    if (glibc::orientation(stream) == kModuleMode) return true;
    if (stream == t_diagnostic_stream) [[unlikely]] return true;
    if (!unoriented(stream) || !serving()) return false;
    glibc::set_orientation(stream, kModuleMode);
    return true;
}

// Whether a call takes the stream's lock: not for a stream whose caller
// does the locking (__fsetlocking), as with the platform's functions, and
// not while the process runs one thread, as with its getc and putc (its
// fgetwc takes it then too): no other thread can start before the call
// returns.
inline bool takes_lock(const FILE *stream) {
    return !glibc::single_threaded() && !glibc::caller_locks(stream);
}

// Holds the stream's lock for its lifetime, when `take`.
class StreamGuard {
public:
    StreamGuard(FILE *stream, bool take) : stream_(take ? stream : nullptr) {
        if (stream_ != nullptr) glibc::lock(stream_);
    }
    ~StreamGuard() {
        if (stream_ != nullptr) glibc::unlock(stream_);
    }
    StreamGuard(const StreamGuard &) = delete;
    StreamGuard &operator=(const StreamGuard &) = delete;

private:
    FILE *stream_;
};

// Runs `module_call` on a stream bound to the module, `platform_call` on any
// other, under the stream's lock when `locking` (the _unlocked functions'
// callers hold it themselves).
template <typename ModuleCall, typename PlatformCall>
[[gnu::always_inline]] inline auto on_stream(FILE *stream, bool locking, ModuleCall module_call,
                                             PlatformCall platform_call) {
    const StreamGuard lock(stream, locking && takes_lock(stream));
    return bound_to_module(stream) ? module_call() : platform_call();
}

// The stream as the platform's byte functions need it while the module
// reads or writes it; a stream that is byte-oriented for a diagnostic stays so.
class ByteAccess {
public:
    explicit ByteAccess(FILE *stream) : stream_(stream), mode_(glibc::orientation(stream)) {
        glibc::set_orientation(stream_, glibc::kByteOriented);
    }
    ~ByteAccess() { glibc::set_orientation(stream_, mode_); }
    ByteAccess(const ByteAccess &) = delete;
    ByteAccess &operator=(const ByteAccess &) = delete;

private:
    FILE *stream_;
    int mode_;
};

// Runs `print`, a platform function that prints a diagnostic on standard
// error. When the stream is bound to the module it is byte-oriented to the
// platform for the length of the call, under its lock, so that the
// platform's internal printing takes it (it refuses a stream of neither
// orientation) and appends its bytes behind the module's in the stream's
// buffer; served calls on it from this thread meanwhile (an
// error_print_progname, a handler of the SIGABRT that follows assert's
// message) are still the module's. On any other stream `print` runs as it
// is, without the lock, so that the platform's functions take their locks
// in their own order (error flushes standard output first).
template <typename Print>
void print_diagnostic(Print print) {
    FILE *const stream = stderr;
    const bool locking = takes_lock(stream);
    if (locking) glibc::lock(stream);
    if (glibc::orientation(stream) != kModuleMode) {
        if (locking) glibc::unlock(stream);
        print();
        return;
    }
    glibc::set_orientation(stream, glibc::kByteOriented);
    t_diagnostic_stream = stream;
    print();
    t_diagnostic_stream = nullptr;
    glibc::set_orientation(stream, kModuleMode);
    if (locking) glibc::unlock(stream);
}

// The character the bytes in the stream's buffer begin with, decoded where
// they lie by the module's memory decoder: the number of bytes it is (1 for
// the NUL byte, for which the decoder answers 0), or 0 when the buffer holds
// no whole valid character there (too few bytes, or an invalid sequence,
// which sets errno to EILSEQ). Nothing is taken from the stream.
inline size_t peek_character(const FILE *stream, wchar_t *wc) {
    const size_t count = glibc::buffered_count(stream);
    if (count == 0) return 0;
    const int length =
        module().mbtowc(wc, reinterpret_cast<const char *>(glibc::buffered_bytes(stream)), count);
    return length == 0 ? 1 : length < 0 ? 0 : static_cast<size_t>(length);
}

// What read_character does with a character the buffer does not hold whole:
// the module's stream decoder reads it, refilling the buffer, and may meet
// the end of the stream or an invalid sequence.
wint_t read_character_slowly(FILE *stream);

// One character read with the module's decoder; an invalid sequence answers
// WEOF with errno EILSEQ and sets the stream's error flag, as the platform's
// decoder does, and the byte that ended it is the next one read (the stream
// decoder pushes it back). A character whose bytes the buffer holds is
// decoded in place: the same decode step as the stream decoder's, without a
// call of the stream's byte reader for each of its bytes.
inline wint_t read_character(FILE *stream) {
    wchar_t wc;
    const size_t length = peek_character(stream, &wc);
    if (length == 0) [[unlikely]]
        return read_character_slowly(stream);
    glibc::take_buffered(stream, length);
    return static_cast<wint_t>(wc);
}

// Reads characters into `ws` up to and including a newline, at most `most`,
// stopping early at the end of the stream or at an invalid sequence; answers
// how many it stored (no terminator).
size_t read_line(FILE *stream, wchar_t *ws, size_t most);

// Pushes `wc` back as the bytes the module's encoder gives it, so that the
// next read decodes it again, in front of anything pushed back before (the
// byte the decoder pushed back after an invalid sequence among them). WEOF
// and a value the encoder refuses (errno EILSEQ) push nothing and answer
// WEOF.
wint_t push_back(wint_t wc, FILE *stream);

// Writes `count` wide values in the bytes of the module's encoder. A value
// it refuses (a negative wchar_t) ends the writing there, with EILSEQ and
// the stream's error flag set; a write error leaves what the platform set.
// Answers whether every value was written.
bool write_wide(FILE *stream, const wchar_t *ws, size_t count);

}  // namespace charmap::preload

#endif
