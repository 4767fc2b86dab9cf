// The module reading and writing the bytes of a stream bound to it: its
// stream decoder for each character read, its restartable encoder for each
// value written or pushed back.

#include "wide_streams.h"

#include <errno.h>
#include <string.h>
#include <wchar.h>

#include <algorithm>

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

namespace {

// The valid characters at the start of `bytes` (`length` of them, in the
// stream's buffer, with a byte of the buffer after them) decoded by the
// module's string decoder, at most `most` into `ws`, which the decoder may
// fill: the byte after them is made the string's end for the call. Answers
// how many it stored and how many bytes they took. A character cut by that
// end, or an invalid one, ends the run before it, to be read one character
// at a time.
struct Run {
    size_t characters;
    size_t bytes;
};

Run decode_run(unsigned char *bytes, size_t length, wchar_t *ws, size_t most) {
    const int caller_errno = errno;
    Run run{0, 0};
    while (length > 0) {
        const unsigned char kept = bytes[length];
        bytes[length] = 0;
        const char *cursor = reinterpret_cast<const char *>(bytes);
        mbstate state{};
        const size_t count = module().mbsrtowcs(ws, &cursor, most, &state);
        bytes[length] = kept;
        const size_t stopped = cursor == nullptr ? length : static_cast<size_t>(cursor - reinterpret_cast<const char *>(bytes));
        if (count != kInvalid) {
            run = {count, stopped};
            break;
        }
        // The characters before the one the decoder stopped at, once more,
        // for their count.
        length = stopped;
    }
    errno = caller_errno;
    return run;
}

// The bytes a run takes at most: as many characters at most, which the
// decoder writes into a buffer of its own first, so that nothing but the
// line's own characters reaches the caller's (the decoder writes a wide 0
// after a run, or part of a character it stops at).
constexpr size_t kRunBytes = 256;

// Characters of the current line that the buffer holds, decoded as a run
// into `ws`, at most `most`: up to and with a newline, before a NUL byte
// (which the string decoder takes for the end), and short of the buffer's
// last byte, which ends the run's string.
Run take_buffered_run(FILE *stream, wchar_t *ws, size_t most) {
    const size_t buffered = glibc::buffered_count(stream);
    if (buffered < 2) return {0, 0};
    unsigned char *const bytes = glibc::buffered_bytes_to_edit(stream);
    size_t length = std::min(buffered - 1, kRunBytes);
    if (const void *newline = memchr(bytes, '\n', length))
        length = static_cast<size_t>(static_cast<const unsigned char *>(newline) - bytes) + 1;
    if (const void *nul = memchr(bytes, 0, length))
        length = static_cast<size_t>(static_cast<const unsigned char *>(nul) - bytes);
    if (length == 0) return {0, 0};
    wchar_t decoded[kRunBytes];
    Run run = decode_run(bytes, length, decoded, std::min(most, kRunBytes));
    // A newline in an overlong form ends the line too: the run ends after
    // the first, decoded once more for its length in bytes.
    if (const wchar_t *newline = wmemchr(decoded, L'\n', run.characters);
        newline != nullptr && newline + 1 < decoded + run.characters)
        run = decode_run(bytes, length, decoded, static_cast<size_t>(newline - decoded) + 1);
    wmemcpy(ws, decoded, run.characters);
    glibc::take_buffered(stream, run.bytes);
    return run;
}

}  // namespace

// Runs of characters the buffer holds go through the module's string
// decoder a run at a time (its block kernels take ASCII 16 bytes a step);
// whatever ends a run, the character reader takes.
size_t read_line(FILE *stream, wchar_t *ws, size_t most) {
    size_t count = 0;
    while (count < most) {
        const Run run = take_buffered_run(stream, ws + count, most - count);
        count += run.characters;
        if (run.characters > 0 && ws[count - 1] == L'\n') break;
        if (count == most) break;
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
