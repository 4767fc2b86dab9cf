// The fwscanf family on a stream bound to the module (wide_streams.h), passed
// to the platform on every other: fwscanf, wscanf, vfwscanf, vwscanf and the
// __isoc99_ forms <wchar.h> gives them in ISO C mode.
//
// The platform's scanf engine converts, and the module reads: every
// conversion, count, %n, failure and errno is the platform's, every character
// the module's decoder's. glibc runs its engine only over a stream of its own
// (fopencookie's streams have no wide side) and cannot resume it, so the
// characters are decoded first into a window, which the engine then scans on
// a wide stream of this library's (ScanFile). The window holds the characters
// the stream's buffer holds whole, decoded without reading; a scan of it with
// every assignment suppressed (a probe) tells whether the engine would read
// past them, and only then is the stream read for one character more (where
// the platform's engine reads too: it may wait for a terminal), the window
// widened and probed again. A last scan with the caller's format assigns.
// The characters the engine did not take go back to the stream: the stream
// returns to where their bytes begin, or for a character read through a
// refill of the buffer, its bytes are pushed back as ungetwc pushes them.
//
// Cost: two scans of the window and an fseek each, a few microseconds a
// call where the platform's takes a few hundred nanoseconds.

#include "glibc_internals.h"
#include "wide_streams.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio_ext.h>
#include <stdlib.h>

#include <mutex>
#include <string>
#include <vector>

using namespace charmap::preload;

namespace {

using Engine = int (*)(FILE *, const wchar_t *, va_list);

// A wide stream of this library's that the engine reads characters from:
// /dev/null read through the platform's UCS-4 conversion, which takes every
// value the module decodes as it is (surrogates and U+0000 among them), with
// the characters to read loaded into its byte buffer (glibc::load_buffer)
// and the end of the file after them. A thread takes one for its first scan
// and leaves it to later threads when it ends; none is ever closed, as
// glibc's fclose keeps the memory of a UCS-4 conversion's steps (416 bytes
// a stream, which LeakSanitizer reports).
class ScanFile {
public:
    // The stream, loaded with `values` and rewound; null when the platform
    // has no memory or no /dev/null for it.
    FILE *load(const std::vector<char32_t> &values) {
        const size_t bytes = values.size() * sizeof(char32_t);
        if (file_ == nullptr && !open()) return nullptr;
        fseek(file_, 0, SEEK_SET);
        clearerr_unlocked(file_);
        if (bytes > capacity_ && !grow(bytes)) return nullptr;
        glibc::load_buffer(file_, values.data(), bytes);
        return file_;
    }

    // Whether the scan just run read past the characters loaded.
    bool read_past() const { return feof_unlocked(file_) != 0; }

    // How many of the characters loaded the scan left: the ones after the
    // character it stopped at, and that one, which it pushed back.
    size_t left() {
        size_t count = 0;
        while (CHARMAP_PLATFORM(fgetwc_unlocked)(file_) != WEOF) ++count;
        return count;
    }

private:
    bool open() {
        buffer_ = static_cast<char *>(malloc(capacity_));
        file_ = buffer_ == nullptr ? nullptr : fopen("/dev/null", "r,ccs=UCS-4LE");
        if (file_ == nullptr) {
            free(buffer_);
            buffer_ = nullptr;
            return false;
        }
        __fsetlocking(file_, FSETLOCKING_BYCALLER);
        setvbuf(file_, buffer_, _IOFBF, capacity_);
        CHARMAP_PLATFORM(fgetwc_unlocked)(file_);  // sets up the wide side
        return true;
    }

    // A buffer of this file's own, so the stream may be given a larger one.
    bool grow(size_t bytes) {
        size_t capacity = capacity_;
        while (capacity < bytes) capacity *= 2;
        char *larger = static_cast<char *>(malloc(capacity));
        if (larger == nullptr) return false;
        glibc::replace_buffer(file_, larger, capacity);
        free(buffer_);
        buffer_ = larger;
        capacity_ = capacity;
        return true;
    }

    FILE *file_ = nullptr;
    char *buffer_ = nullptr;
    size_t capacity_ = 4096;
};

// The ScanFiles of threads that have ended, kept to the end of the process
// (calls may come from atexit handlers, and the files stay reachable).
struct Spare {
    std::mutex lock;
    std::vector<ScanFile *> files;
};

Spare &spare() {
    static Spare *const kept = new Spare;
    return *kept;
}

class ThreadScanFile {
public:
    ~ThreadScanFile() {
        if (file_ == nullptr) return;
        const std::lock_guard<std::mutex> hold(spare().lock);
        spare().files.push_back(file_);
    }
    ScanFile &get() {
        if (file_ != nullptr) return *file_;
        {
            const std::lock_guard<std::mutex> hold(spare().lock);
            if (!spare().files.empty()) {
                file_ = spare().files.back();
                spare().files.pop_back();
            }
        }
        if (file_ == nullptr) file_ = new ScanFile;
        return *file_;
    }

private:
    ScanFile *file_ = nullptr;
};

thread_local ThreadScanFile t_scan_file;

// The characters read from the bound stream for one call, each with where
// its bytes began in the stream's buffer (null when its read refilled the
// buffer).
class Window {
public:
    explicit Window(FILE *stream) : stream_(stream) {}

    const std::vector<char32_t> &values() const { return values_; }

    // Adds up to `most` characters that the buffer holds whole, reading
    // nothing; stops before an invalid sequence, which only a read meets.
    // Answers whether it added any.
    bool take_buffered(size_t most) {
        const int caller_errno = errno;
        const size_t before = values_.size();
        wchar_t wc;
        for (size_t length; most-- > 0 && (length = peek_character(stream_, &wc)) != 0;) {
            add(static_cast<char32_t>(wc), glibc::buffered_bytes(stream_));
            glibc::take_buffered(stream_, length);
        }
        errno = caller_errno;
        return values_.size() > before;
    }

    // Reads one character more, as the engine asks for it. False at the end
    // of the stream and at an invalid sequence, with the stream's flags and
    // errno as a read leaves them.
    bool read_one() {
        if (take_buffered(1)) return true;
        const wint_t wc = read_character(stream_);
        if (wc == WEOF) return false;
        // The read refilled the buffer, or may have: the characters before
        // it no longer lie where they were.
        for (const unsigned char *&earlier : origins_) earlier = nullptr;
        add(static_cast<char32_t>(wc), nullptr);
        return true;
    }

    // Gives the characters from `first` on back to the stream: it goes back
    // to where the bytes of the last run of them that still lie in the
    // buffer begin, and the ones before that run are pushed back.
    void give_back(size_t first) {
        const size_t end = values_.size();
        size_t in_place = end;
        while (in_place > first && origins_[in_place - 1] != nullptr) --in_place;
        if (in_place < end) glibc::go_back_to(stream_, origins_[in_place]);
        while (in_place-- > first) push_back(static_cast<wint_t>(values_[in_place]), stream_);
    }

private:
    void add(char32_t value, const unsigned char *origin) {
        values_.push_back(value);
        origins_.push_back(origin);
    }

    FILE *stream_;
    std::vector<char32_t> values_;
    std::vector<const unsigned char *> origins_;
};

// `format` with every conversion's assignment suppressed: it reads as the
// format does and stores nothing, allocates nothing, takes no argument.
std::wstring suppressed(const wchar_t *format) {
    std::wstring probe;
    for (const wchar_t *f = format; *f != 0;) {
        probe += *f;
        if (*f++ != L'%') continue;
        if (*f == L'%') {
            probe += *f++;
            continue;
        }
        const wchar_t *digits = f;
        while (*digits >= L'0' && *digits <= L'9') ++digits;
        if (*digits == L'$') {  // a numbered argument: the number stays
            probe.append(f, digits + 1);
            f = digits + 1;
        }
        if (*f != L'*') probe += L'*';
        // The flags, width and size, and the conversion; a set is copied
        // whole, as it may hold a '%'.
        while (*f != 0 && wcschr(L"*0123456789'Ihlqjztm", *f) != nullptr) probe += *f++;
        if (*f == L'a' && (f[1] == L's' || f[1] == L'S' || f[1] == L'[')) probe += *f++;
        if (*f == 0) break;
        if (*f != L'[') {
            probe += *f++;
            continue;
        }
        probe += *f++;
        if (*f == L'^') probe += *f++;
        if (*f == L']') probe += *f++;
        while (*f != 0 && *f != L']') probe += *f++;
        if (*f != 0) probe += *f++;
    }
    return probe;
}

// Characters taken from the buffer, without reading, before the first probe
// and at each widening, for as many as the window holds already.
constexpr size_t kFirstWindow = 64;

// The platform's `engine` over the characters of `stream`, bound to the
// module.
int scan_module(FILE *stream, Engine engine, const wchar_t *format, va_list ap) {
    ScanFile &scan_file = t_scan_file.get();
    Window window(stream);
    window.take_buffered(kFirstWindow);
    const std::wstring probe = suppressed(format);
    for (;;) {
        FILE *file = scan_file.load(window.values());
        if (file == nullptr) return EOF;
        // A probe's errno (ERANGE for a number it converts) is left to the
        // last scan; only the reads set it.
        const int read_errno = errno;
        va_list unused;
        va_copy(unused, ap);
        engine(file, probe.c_str(), unused);
        va_end(unused);
        errno = read_errno;
        if (!scan_file.read_past() || !window.read_one()) break;
        window.take_buffered(window.values().size());
    }
    FILE *file = scan_file.load(window.values());
    if (file == nullptr) return EOF;
    const int count = engine(file, format, ap);
    const int scan_errno = errno;
    window.give_back(window.values().size() - scan_file.left());
    errno = scan_errno;
    return count;
}

int scan(FILE *stream, Engine engine, const wchar_t *format, va_list ap) {
    return on_stream(
        stream, true, [&] { return scan_module(stream, engine, format, ap); },
        [&] { return engine(stream, format, ap); });
}

Engine gnu_engine() {
    static const auto engine = reinterpret_cast<Engine>(platform_symbol("vfwscanf"));
    return engine;
}

Engine isoc99_engine() { return CHARMAP_PLATFORM(__isoc99_vfwscanf); }

}  // namespace

CHARMAP_SERVED int gnu_vfwscanf(FILE *stream, const wchar_t *format, va_list ap) {
    return scan(stream, gnu_engine(), format, ap);
}

CHARMAP_SERVED int gnu_vwscanf(const wchar_t *format, va_list ap) {
    return scan(stdin, gnu_engine(), format, ap);
}

CHARMAP_SERVED int __isoc99_vfwscanf(FILE *stream, const wchar_t *format, va_list ap) {
    return scan(stream, isoc99_engine(), format, ap);
}

CHARMAP_SERVED int __isoc99_vwscanf(const wchar_t *format, va_list ap) {
    return scan(stdin, isoc99_engine(), format, ap);
}

CHARMAP_SERVED int gnu_fwscanf(FILE *stream, const wchar_t *format, ...) {
    va_list ap;
    va_start(ap, format);
    const int count = scan(stream, gnu_engine(), format, ap);
    va_end(ap);
    return count;
}

CHARMAP_SERVED int gnu_wscanf(const wchar_t *format, ...) {
    va_list ap;
    va_start(ap, format);
    const int count = scan(stdin, gnu_engine(), format, ap);
    va_end(ap);
    return count;
}

CHARMAP_SERVED int __isoc99_fwscanf(FILE *stream, const wchar_t *format, ...) {
    va_list ap;
    va_start(ap, format);
    const int count = scan(stream, isoc99_engine(), format, ap);
    va_end(ap);
    return count;
}

CHARMAP_SERVED int __isoc99_wscanf(const wchar_t *format, ...) {
    va_list ap;
    va_start(ap, format);
    const int count = scan(stdin, isoc99_engine(), format, ap);
    va_end(ap);
    return count;
}
