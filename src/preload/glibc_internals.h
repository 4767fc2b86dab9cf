// What this library knows of the C library (glibc) beyond ISO C and POSIX:
// the fields of FILE it reads and writes, what their values mean inside
// glibc, the private names it declares or defines, and the sizes it counts
// on. Every other file of the library reaches glibc's internals only through
// this header, so that a new glibc is one file to audit: check each
// assumption below against the new glibc's libio and locale sources, then the
// static_asserts, which pin what the public headers show of the same layout
// (the values of glibc 2.36 on x86-64, the glibc this was last audited on).
#ifndef CHARMAP_PRELOAD_GLIBC_INTERNALS_H
#define CHARMAP_PRELOAD_GLIBC_INTERNALS_H

#include <langinfo.h>
#include <locale.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/single_threaded.h>
#include <wchar.h>

#if defined(__SANITIZE_THREAD__)
#define CHARMAP_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CHARMAP_TSAN 1
#endif
#endif
#if CHARMAP_TSAN
#include <sanitizer/tsan_interface.h>
#endif

// ---- Private and fortified entries -----------------------------------------
// Declared here because the public headers declare them only under
// _FORTIFY_SOURCE (which the files defining their replacements turn off), or
// not at all.
extern "C" {
// Stops the program with the fortify failure message.
[[noreturn]] void __chk_fail(void);
// The fortified entries this library serves or calls.
wchar_t *__fgetws_chk(wchar_t *ws, size_t size, int n, FILE *stream);
wchar_t *__fgetws_unlocked_chk(wchar_t *ws, size_t size, int n, FILE *stream);
int __vswprintf_chk(wchar_t *s, size_t n, int flag, size_t size, const wchar_t *format,
                    va_list ap);
int __fwprintf_chk(FILE *stream, int flag, const wchar_t *format, ...);
int __wprintf_chk(int flag, const wchar_t *format, ...);
int __vfwprintf_chk(FILE *stream, int flag, const wchar_t *format, va_list ap);
int __vwprintf_chk(int flag, const wchar_t *format, va_list ap);
// (__uselocale, uselocale's other name, which libstdc++ calls around every
// conversion of its facets, is defined in locale_follow.cpp as libstdc++'s
// <bits/c++locale.h> declares it: as uselocale is.)
// The getopt that <unistd.h> gives programs built for strict POSIX.
int __posix_getopt(int argc, char *const *argv, const char *options);
// The fwscanf family: <wchar.h> gives C99 and C++11 code (this library's
// among it) the __isoc99_ forms, where %a is a floating conversion, under
// the plain names; the definitions of the plain names are the GNU forms,
// where %as allocates as %ms does, which older programs call. Here the GNU
// forms have names of their own.
int __isoc99_fwscanf(FILE *stream, const wchar_t *format, ...);
int __isoc99_wscanf(const wchar_t *format, ...);
int __isoc99_vfwscanf(FILE *stream, const wchar_t *format, va_list ap);
int __isoc99_vwscanf(const wchar_t *format, va_list ap);
int gnu_fwscanf(FILE *stream, const wchar_t *format, ...) __asm__("fwscanf");
int gnu_wscanf(const wchar_t *format, ...) __asm__("wscanf");
int gnu_vfwscanf(FILE *stream, const wchar_t *format, va_list ap) __asm__("vfwscanf");
int gnu_vwscanf(const wchar_t *format, va_list ap) __asm__("vwscanf");
}

namespace charmap::preload::glibc {

// ---- Conversion states -----------------------------------------------------
// A caller's mbstate_t is 8 bytes (an int count and 4 bytes of value); the
// library keeps the module's 32-byte state in them (state_record.h).
static_assert(sizeof(mbstate_t) == 8, "the platform's mbstate_t is 8 bytes");

// ---- FILE ------------------------------------------------------------------
// glibc's FILE is the struct _IO_FILE its public header shows (the getc and
// putc macros read it); these are the fields this library uses, where that
// header puts them.
static_assert(offsetof(FILE, _flags) == 0);
static_assert(offsetof(FILE, _IO_read_ptr) == 8);
static_assert(offsetof(FILE, _IO_read_end) == 16);
static_assert(offsetof(FILE, _IO_read_base) == 24);
static_assert(offsetof(FILE, _IO_write_base) == 32);
static_assert(offsetof(FILE, _IO_write_ptr) == 40);
static_assert(offsetof(FILE, _IO_write_end) == 48);
static_assert(offsetof(FILE, _IO_buf_base) == 56);
static_assert(offsetof(FILE, _IO_buf_end) == 64);
static_assert(offsetof(FILE, _wide_data) == 160);
static_assert(offsetof(FILE, _mode) == 192);
static_assert(sizeof(FILE) == 216);
static_assert(_IO_EOF_SEEN == 0x10 && _IO_ERR_SEEN == 0x20 && _IO_USER_LOCK == 0x8000);

// The orientation glibc keeps in _mode: 0 none yet, -1 bytes, above 0 wide
// through its own conversion (the one of the LC_CTYPE locale that oriented
// the stream). Its byte functions refuse a stream whose _mode is not -1 (or
// 0, which they set to -1), and its wide functions one whose _mode is not
// above 0; its buffering, flushing, seeking and closing take any value at or
// below 0 for a stream of bytes. So does its internal printing (perror,
// error, warn, assert's message...), which prints bytes on -1, wide
// characters above 0, and refuses anything else.
constexpr int kNotOriented = 0;
constexpr int kByteOriented = -1;

inline int orientation(const FILE *stream) { return stream->_mode; }
inline void set_orientation(FILE *stream, int mode) { stream->_mode = mode; }

// glibc makes some streams without a wide side, byte-oriented from the start
// and with this value in _wide_data (popen's, fmemopen's, fopencookie's,
// open_memstream's); its wide functions crash on them.
inline bool born_without_wide_side(const FILE *stream) {
    return stream->_wide_data == reinterpret_cast<struct _IO_wide_data *>(-1);
}

// The bytes read into the stream's buffer and not yet taken: from read_ptr
// to read_end. A byte taken from them is taken from the stream, as getc
// takes it; after a push-back they are the pushed-back bytes.
inline const unsigned char *buffered_bytes(const FILE *stream) {
    return reinterpret_cast<const unsigned char *>(stream->_IO_read_ptr);
}
inline size_t buffered_count(const FILE *stream) {
    return static_cast<size_t>(stream->_IO_read_end - stream->_IO_read_ptr);
}
// The same bytes to write in, for a caller that puts back what it changed
// before the stream is used again: they are the stream's own memory.
inline unsigned char *buffered_bytes_to_edit(FILE *stream) {
    return reinterpret_cast<unsigned char *>(stream->_IO_read_ptr);
}
inline void take_buffered(FILE *stream, size_t count) {
    stream->_IO_read_ptr += count;
}
// Going back to a position buffered_bytes gave, in bytes the stream has
// not refilled since: as if the bytes after it had not been taken.
inline void go_back_to(FILE *stream, const unsigned char *position) {
    stream->_IO_read_ptr = reinterpret_cast<char *>(const_cast<unsigned char *>(position));
}

// A wide stream's byte buffer, which its wide reads convert before they
// read the file again: after an fseek the buffer is empty, and bytes put in
// it here (no more than it holds) are what the next wide reads convert,
// followed by what the file gives (nothing, for /dev/null). The buffer must
// have been used once, so that glibc has set up its wide side.
inline void load_buffer(FILE *stream, const void *bytes, size_t count) {
    if (count > 0) memcpy(stream->_IO_buf_base, bytes, count);
    stream->_IO_read_base = stream->_IO_read_ptr = stream->_IO_buf_base;
    stream->_IO_read_end = stream->_IO_buf_base + count;
}
// A larger buffer of the caller's in place of the one setvbuf gave, which
// glibc does not free: after an fseek glibc keeps no pointer into the
// buffer but these, and they hold nothing.
inline void replace_buffer(FILE *stream, char *buffer, size_t size) {
    stream->_IO_buf_base = buffer;
    stream->_IO_buf_end = buffer + size;
    stream->_IO_read_base = stream->_IO_read_ptr = stream->_IO_read_end = buffer;
    stream->_IO_write_base = stream->_IO_write_ptr = stream->_IO_write_end = buffer;
}

// The error flag, as ferror reads it and clearerr clears it.
inline void set_error(FILE *stream) { stream->_flags |= _IO_ERR_SEEN; }
inline bool has_error(const FILE *stream) { return (stream->_flags & _IO_ERR_SEEN) != 0; }
inline void clear_error(FILE *stream) { stream->_flags &= ~_IO_ERR_SEEN; }

// The stream's lock, as flockfile takes it. ThreadSanitizer does not see
// glibc's own locks (glibc is not built with it), so in a build with it the
// lock is also told to it as the lock it is.
inline void lock(FILE *stream) {
    flockfile(stream);
#if CHARMAP_TSAN
    __tsan_acquire(stream);
#endif
}
inline void unlock(FILE *stream) {
#if CHARMAP_TSAN
    __tsan_release(stream);
#endif
    funlockfile(stream);
}

// Whether the caller took over the stream's locking (__fsetlocking), which
// glibc's own functions then skip.
inline bool caller_locks(const FILE *stream) { return (stream->_flags & _IO_USER_LOCK) != 0; }

// Whether the process has only ever run one thread: glibc's getc and putc
// skip the stream's lock then.
inline bool single_threaded() { return __libc_single_threaded != 0; }

// ---- Locales ---------------------------------------------------------------

// The name of a locale object's LC_CTYPE locale, as the object holds it.
inline const char *ctype_name(locale_t locale) {
    return nl_langinfo_l(_NL_LOCALE_NAME(LC_CTYPE), locale);
}

}  // namespace charmap::preload::glibc

#endif
