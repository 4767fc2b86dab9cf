// The module reading and writing the bytes of a stream bound to it: its
// stream decoder for a character the buffer does not hold, its string
// decoders for the runs of a line, its restartable encoder for each value
// written or pushed back.

#include "wide_streams.h"

#include "line_runs.h"

#include <errno.h>
#include <string.h>
#include <wchar.h>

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

// The run's characters decoded into `ws` by the module's string decoders,
// given their count: how many were valid, before the first invalid one, and
// the bytes they took. They write nothing past the run's characters (an
// invalid one may have part of its value stored where it would have gone,
// which the caller overwrites). A failure's EILSEQ stands: the character
// reader meets the same invalid sequence next.
LineRun decode_run(const unsigned char *bytes, LineRun run, wchar_t *ws) {
    const char *const string = reinterpret_cast<const char *>(bytes);
    // A run that ends with a newline is taken whole when its characters are
    // valid: the newline is the last of them. mbstowcs, which keeps no
    // state, tells that, and does nothing more.
    if (bytes[run.bytes - 1] == '\n' &&
        module().mbstowcs(ws, string, run.characters) == run.characters)
        return run;
    // Otherwise mbsrtowcs tells where the characters stop: a run that ends
    // before a lead may hold continuation bytes after its last character,
    // which no character takes, and an invalid character ends it early.
    const char *cursor = string;
    mbstate state{};
    const size_t count = module().mbsrtowcs(ws, &cursor, run.characters, &state);
    const size_t taken = static_cast<size_t>(cursor - string);
    if (count != kInvalid) return {taken, count};
    size_t valid = 0;
    for (size_t i = 0; i < taken; ++i) valid += !line_runs::is_continuation(bytes[i]);
    return {taken, valid};
}

// Characters of the current line that the buffer holds, decoded as a run
// straight into `ws`, at most `most`.
LineRun take_buffered_run(FILE *stream, wchar_t *ws, size_t most) {
    const size_t buffered = glibc::buffered_count(stream);
    if (buffered == 0) return {0, 0};
    const unsigned char *const bytes = glibc::buffered_bytes(stream);
    // A line that is its newline alone (a blank line: a quarter of a
    // translation catalogue's) is the character reader's, without the
    // scan and the string decoder's call: 21 ns less a blank line.
    if (bytes[0] == '\n') return {0, 0};
    const LineRun run = next_line_run(bytes, buffered, most);
    if (run.characters == 0) return {0, 0};
    const LineRun decoded = decode_run(bytes, run, ws);
    glibc::take_buffered(stream, decoded.bytes);
    return decoded;
}

}  // namespace

// Runs of characters the buffer holds go through the module's string
// decoders a run at a time (their block kernels take ASCII 16 bytes a step);
// whatever ends a run, the character reader takes.
size_t read_line(FILE *stream, wchar_t *ws, size_t most) {
    size_t count = 0;
    while (count < most) {
        const LineRun run = take_buffered_run(stream, ws + count, most - count);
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
