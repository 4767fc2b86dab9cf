// The module reading and writing the bytes of a stream bound to it: its
// stream decoder for each character read, its restartable encoder for each
// value written or pushed back.

#include "wide_streams.h"

#include <errno.h>

namespace charmap::preload {

thread_local FILE *t_diagnostic_stream = nullptr;

// errno tells an invalid sequence (EILSEQ) from the end of the stream
// (untouched); a call that sets nothing leaves it as it was.
wint_t read_character_slowly(FILE *stream) {
    const ByteAccess bytes(stream);
    const int before = errno;
    errno = 0;
    const wint wc = module().fgetwc_locked(stream);
    if (wc == kWeof && errno == EILSEQ) glibc::set_error(stream);
    if (errno == 0) errno = before;
    return static_cast<wint_t>(wc);
}

size_t read_line(FILE *stream, wchar_t *ws, size_t most) {
    size_t count = 0;
    while (count < most) {
        const wint_t wc = read_character(stream);
        if (wc == WEOF) break;  // the module decodes no value as large
        ws[count++] = static_cast<wchar_t>(wc);
        if (wc == L'\n') break;
    }
    return count;
}

wint_t push_back(wint_t wc, FILE *stream) {
    if (wc == WEOF) return WEOF;
    char bytes[kLongestSequence];
    mbstate state{};
    const size_t length = module().wcrtomb(bytes, static_cast<wchar_t>(wc), &state);
    if (length == kInvalid) return WEOF;
    const ByteAccess access(stream);
    for (size_t i = length; i-- > 0;)
        if (ungetc(static_cast<unsigned char>(bytes[i]), stream) == EOF) return WEOF;
    return wc;
}

bool write_wide(FILE *stream, const wchar_t *ws, size_t count) {
    // The bytes go out a buffer at a time, so that an unbuffered stream
    // (stderr) writes a line in one piece, as the platform's does.
    constexpr size_t kChunk = 512;
    char bytes[kChunk + kLongestSequence];
    size_t used = 0;
    bool encoded = true;
    const ByteAccess access(stream);
    for (size_t i = 0; i < count; ++i) {
        mbstate state{};
        const size_t length = module().wcrtomb(bytes + used, ws[i], &state);
        if (length == kInvalid) {
            glibc::set_error(stream);
            encoded = false;
            break;
        }
        used += length;
        if (used >= kChunk) {
            if (fwrite_unlocked(bytes, 1, used, stream) != used) return false;
            used = 0;
        }
    }
    if (used > 0 && fwrite_unlocked(bytes, 1, used, stream) != used) return false;
    return encoded;
}

}  // namespace charmap::preload
