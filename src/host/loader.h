// The loader: finds the module file, opens it the way the host C library
// does, resolves its operations, binds them into a methods table and a
// handle, and offers them to C++ callers under their standard names. Tests,
// benchmarks, the tool and the preload library reach the module only through
// this class.
#ifndef CHARMAP_HOST_LOADER_H
#define CHARMAP_HOST_LOADER_H

// Beside this header when installed, as <thcharmap/NAME.h>.
#include "constants.h"
#include "methods.h"

#include <memory>
#include <string>
#include <vector>

namespace charmap {

using mbstate = charmap_mbstate_t;
using wint = charmap_wint_t;
constexpr wint kWeof = CHARMAP_WEOF;

// What the host keeps in the bytes of the state that the module leaves to it
// (0 to 15, which it clears with the rest whenever it resets the state): the
// units of a decoded character not yet given to the caller, or the high
// surrogate that c16rtomb holds. The host layer keeps units only in a state
// with nothing pending, and the module clears them before it keeps pending
// bytes, so the two never meet here; the preload library's record keeps a
// low surrogate owed beside pending bytes (preload/state_record.h).
namespace held {
enum Kind : unsigned char { kNothing = 0, kUtf8Units, kLowSurrogate, kHighSurrogate };
constexpr int kKindByte = 0;
constexpr int kCountByte = 1;   // how many units (UTF-8 units, or 1 for a surrogate)
constexpr int kUnitsBytes = 2;  // the units, first to give first; a surrogate little-endian
constexpr int kMostUnitBytes = 5;
constexpr int kHeldBytes = kUnitsBytes + kMostUnitBytes;  // bytes 0 to 6
static_assert(kHeldBytes <= CHARMAP_STATE_PENDING_BYTES);
}  // namespace held

// Holds a stream's lock for its lifetime. The module reads and pushes back
// with the unlocked primitives, so a caller reading many characters takes the
// lock once with this and calls Module::fgetwc_locked under it. The lock is
// recursive: the same thread may take it again. With `take` false it holds
// nothing (a caller that knows no other thread can reach the stream).
class StreamLock {
public:
    explicit StreamLock(FILE *stream, bool take = true) : stream_(take ? stream : nullptr) {
        if (stream_ != nullptr) flockfile(stream_);
    }
    ~StreamLock() {
        if (stream_ != nullptr) funlockfile(stream_);
    }
    StreamLock(const StreamLock &) = delete;
    StreamLock &operator=(const StreamLock &) = delete;

private:
    FILE *stream_;
};

// The first of `candidates` that exists. When none does, answers "" and puts
// "cannot find the WHAT: neither A nor B exists" into *error.
std::string first_existing(const std::vector<std::string> &candidates, const char *what,
                           std::string *error);

// The module file to load: the one $THCHARMAP_MODULE names when it is set and
// not empty, else the first of `candidates` (the places where the caller's
// build or installation puts it) that exists; "" and *error as for
// first_existing when there is none.
std::string find_module(const std::vector<std::string> &candidates, std::string *error);

class Module {
public:
    // Loads the module at `path`. On failure answers null and puts a message
    // naming the file and the reason into *error.
    static std::unique_ptr<Module> load(const std::string &path, std::string *error);

    ~Module();
    Module(const Module &) = delete;
    Module &operator=(const Module &) = delete;

    const std::string &path() const { return path_; }

    // The handle and methods table the module's operations are called with.
    // Both may be edited (a test binds recording slots, say).
    charmap_handle *handle() { return &handle_; }
    charmap_methods &methods() { return methods_; }
    // The table as bound at load time, the module's own operations.
    const charmap_methods &bound() const { return bound_; }

    int mbtowc(wchar_t *pwc, const char *s, size_t n) { return bound_.mbtowc(&handle_, pwc, s, n); }
    int mblen(const char *s, size_t n) { return bound_.mblen(&handle_, s, n); }
    size_t mbstowcs(wchar_t *pwcs, const char *s, size_t n) {
        return bound_.mbstowcs(&handle_, pwcs, s, n);
    }
    wint btowc(int c) { return bound_.btowc(&handle_, c); }
    int wctomb(char *s, wchar_t wc) { return bound_.wctomb(&handle_, s, wc); }
    size_t wcstombs(char *s, const wchar_t *pwcs, size_t n) {
        return bound_.wcstombs(&handle_, s, pwcs, n);
    }
    int wctob(wint c) { return bound_.wctob(&handle_, c); }
    size_t mbrtowc(wchar_t *pwc, const char *s, size_t n, mbstate *ps) {
        return bound_.restartable_decoder(&handle_, pwc, s, n, ps);
    }
    size_t wcrtomb(char *s, wchar_t wc, mbstate *ps) {
        return bound_.restartable_encoder(&handle_, s, wc, ps);
    }
    // The string converters reach the character converters through the
    // handle's methods table, as on the host.
    size_t mbsrtowcs(wchar_t *dst, const char **src, size_t len, mbstate *ps) {
        return bound_.mbsrtowcs(&handle_, dst, src, len, ps);
    }
    size_t wcsrtombs(char *dst, const wchar_t **src, size_t len, mbstate *ps) {
        return bound_.wcsrtombs(&handle_, dst, src, len, ps);
    }
    int wcwidth(wchar_t wc) { return bound_.wcwidth(&handle_, wc); }
    int wcswidth(const wchar_t *pwcs, size_t n) { return bound_.wcswidth(&handle_, pwcs, n); }
    // Reads one character from `stream`, holding the stream's lock across
    // the call as the module's unlocked reads require.
    wint fgetwc(FILE *stream) {
        const StreamLock lock(stream);
        return bound_.fgetwc(&handle_, stream);
    }
    // As fgetwc, for a caller that already holds the stream's lock (a
    // StreamLock, say) across many calls.
    wint fgetwc_locked(FILE *stream) { return bound_.fgetwc(&handle_, stream); }
    int mbftowc(char *s, wchar_t *pwc, int (*next_byte)(void), int *pushback) {
        return bound_.mbftowc(&handle_, s, pwc, next_byte, pushback);
    }

    // ---- What a host C library builds on the operations (siblings.cpp) ----
    // None is an operation of the module; each is made of the module's
    // restartable converters and shares their state, so that a character
    // begun by any of them is finished by any other.

    // mbrtowc and wcrtomb with a char32_t, which holds the dense value.
    size_t mbrtoc32(char32_t *pc32, const char *s, size_t n, mbstate *ps);
    size_t c32rtomb(char *s, char32_t c32, mbstate *ps);
    // UTF-16 units: a character of U+10000..U+10FFFF decodes to a pair, its
    // high surrogate stored with the bytes' count and its low one by the next
    // call, which answers kUnitOfEarlierCharacter and reads nothing; a value
    // above U+10FFFF is EILSEQ. c16rtomb holds a high surrogate (answering 0)
    // until its low one comes; a surrogate that is not half of a pair is
    // written as its own value, as the module writes every surrogate.
    // The three encoders given a null `s` answer as for storing the null
    // character in a buffer of their own, as ISO C has them do: 1 in the
    // initial state.
    size_t mbrtoc16(char16_t *pc16, const char *s, size_t n, mbstate *ps);
    size_t c16rtomb(char *s, char16_t c16, mbstate *ps);
    // UTF-8 code units: the units of the decoded value as the module's
    // encoder writes it (C0 80 is U+0000, one unit 00), the first with the
    // bytes' count and each other by a call of its own answering
    // kUnitOfEarlierCharacter. c8rtomb gathers units in the state as the
    // decoder gathers pending bytes, answering 0, and writes the character
    // when its last unit comes.
    size_t mbrtoc8(char8_t *pc8, const char *s, size_t n, mbstate *ps);
    size_t c8rtomb(char *s, char8_t c8, mbstate *ps);
    // mbsrtowcs and wcsrtombs reading at most `nms` bytes or `nwc` wide
    // values, a character at a time through the handle's methods table. A
    // character cut by `nms` is kept in the state and its bytes are passed:
    // the cursor ends at `*src + nms`. Counting (a null dst) changes neither
    // the cursor nor the state. Only a NUL byte, or a wide 0, ends the
    // string: C0 80 is an ordinary character of value 0.
    size_t mbsnrtowcs(wchar_t *dst, const char **src, size_t nms, size_t len, mbstate *ps);
    size_t wcsnrtombs(char *dst, const wchar_t **src, size_t nwc, size_t len, mbstate *ps);

private:
    Module() = default;

    std::string path_;
    void *library_ = nullptr;
    charmap_methods bound_{};
    charmap_methods methods_{};
    charmap_handle handle_{};
};

}  // namespace charmap

#endif
