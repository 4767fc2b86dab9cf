// Wide stdio with the preload library linked into this program, so that its
// definitions come before the C library's: every wide stream function read
// and written side by side with the module's stream decoder and encoder on
// the same bytes, from files and through pipes; which decoder a stream is
// bound to; pushing back; errors and the stream's flags; the fwscanf family
// beside the platform's; the fwprintf family and the fortified entries.

#include "module.h"
#include "platform.h"
#include "src/preload/glibc_internals.h"
#include "tests/support/guard_page.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <locale.h>
#include <unistd.h>
#include <wchar.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern "C" {
wchar_t *__fgetws_chk(wchar_t *, size_t, int, FILE *);
int __fwprintf_chk(FILE *, int, const wchar_t *, ...);
}

namespace charmap::testing {
namespace {

// ---- Texts -----------------------------------------------------------------

// Appends the sequence of `value` in `length` bytes (longer than its
// shortest form: an overlong one).
void append_sequence(std::string *out, uint32_t value, size_t length) {
    if (length == 1) {
        *out += static_cast<char>(value);
        return;
    }
    static constexpr unsigned char kLeads[] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
    *out += static_cast<char>(kLeads[length] | (value >> (6 * (length - 1))));
    for (size_t k = length - 1; k-- > 0;) *out += static_cast<char>(0x80 | ((value >> (6 * k)) & 0x3F));
}

// The most value each sequence length holds.
constexpr uint32_t kMostOfLength[] = {0, 0x7F, 0x7FF, 0xFFFF, 0x1FFFFF, 0x3FFFFFF, 0x7FFFFFFF};

size_t shortest_length(uint32_t value) {
    size_t length = 1;
    while (value > kMostOfLength[length]) ++length;
    return length;
}

uint32_t pick(std::mt19937 &random, uint32_t low, uint32_t high) {
    return std::uniform_int_distribution<uint32_t>(low, high)(random);
}

// `count` random pieces of text: ASCII (newlines and NUL among it), Thai,
// valid sequences of every length, overlong forms, surrogates, invalid
// leads, and sequences cut short by the next piece; the last piece may be
// cut by the end of the text.
std::string random_text(std::mt19937 &random, size_t count) {
    std::string text;
    auto pick = [&](uint32_t low, uint32_t high) { return testing::pick(random, low, high); };
    for (size_t i = 0; i < count; ++i) {
        switch (pick(0, 19)) {
        case 0: text += '\n'; break;
        case 1:
        case 2: text += static_cast<char>(pick(0, 0x7F)); break;
        case 3:
        case 4:
        case 5: append_sequence(&text, pick(0x0E01, 0x0E5B), 3); break;
        case 6:
        case 7:
        case 8:
        case 9:
        case 10: {
            const size_t length = pick(2, 6);
            append_sequence(&text, pick(kMostOfLength[length - 1] + 1, kMostOfLength[length]), length);
            break;
        }
        case 11:
        case 12: {
            const uint32_t value = pick(0, 0xFFFF);
            append_sequence(&text, value, pick(static_cast<uint32_t>(shortest_length(value)) + 1, 6));
            break;
        }
        case 13:
        case 14: append_sequence(&text, pick(0xD800, 0xDFFF), 3); break;
        case 15:
        case 16: text += static_cast<char>(pick(0, 2) == 0 ? pick(0xFE, 0xFF) : pick(0x80, 0xBF)); break;
        default: {  // a sequence cut after its lead and some continuation bytes
            std::string whole;
            const size_t length = pick(2, 6);
            append_sequence(&whole, pick(kMostOfLength[length - 1] + 1, kMostOfLength[length]), length);
            text += whole.substr(0, pick(1, static_cast<uint32_t>(length) - 1));
        }
        }
    }
    return text;
}

// At least this many characters are read by each function, and written.
constexpr size_t kRandomCharacters = 100'000;

const std::string &random_text() {
    static const std::string text = [] {
        std::mt19937 random(22);
        return random_text(random, 5 * kRandomCharacters);
    }();
    return text;
}

// A file holding `bytes`, removed with the object.
class TextFile {
public:
    explicit TextFile(const std::string &bytes) {
        path_ = (std::filesystem::temp_directory_path() / "wide_stdio_XXXXXX").string();
        const int fd = mkstemp(path_.data());
        if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            std::abort();
        close(fd);
    }
    ~TextFile() { unlink(path_.c_str()); }
    TextFile(const TextFile &) = delete;
    TextFile &operator=(const TextFile &) = delete;

    const std::string &path() const { return path_; }
    FILE *open(const char *mode = "r") const { return fopen(path_.c_str(), mode); }

private:
    std::string path_;
};

// The bytes of a stream that a thread of its own writes into a pipe in
// pieces of random sizes (up to `most` bytes, `pause` apart), so that reads
// meet the end of a piece anywhere.
class PipedText {
public:
    explicit PipedText(const std::string &bytes, uint32_t most = 700,
                       std::chrono::microseconds pause = {}) {
        signal(SIGPIPE, SIG_IGN);  // a reader that stops early must not end the test program
        int fds[2];
        if (pipe(fds) != 0) std::abort();
        reader_ = fdopen(fds[0], "r");
        writer_ = std::thread([bytes, fd = fds[1], most, pause] {
            std::mt19937 random(7);
            for (size_t at = 0; at < bytes.size();) {
                const size_t piece = std::min<size_t>(bytes.size() - at, pick(random, 1, most));
                if (write(fd, bytes.data() + at, piece) != static_cast<ssize_t>(piece)) break;
                at += piece;
                std::this_thread::sleep_for(pause);
            }
            close(fd);
        });
    }
    ~PipedText() {
        fclose(reader_);
        writer_.join();
    }
    PipedText(const PipedText &) = delete;
    PipedText &operator=(const PipedText &) = delete;

    FILE *get() { return reader_; }

private:
    FILE *reader_;
    std::thread writer_;
};

// ---- Reading ---------------------------------------------------------------

// What a run of reads gave: each value in hex, "EILSEQ" for an invalid
// sequence, "end" for the end of the stream.
using Transcript = std::vector<std::string>;

std::string hex(uint32_t value) {
    char text[16];
    snprintf(text, sizeof text, "%X", value);
    return text;
}

// Reads the stream to its end with `read`, which answers a character, WEOF
// with EILSEQ, or WEOF at the end. An invalid lead stays the next byte (it
// is pushed back), so after two failures in a row the byte is taken with
// getc, which finds it in the stream's buffer.
Transcript read_through(FILE *stream, const std::function<wint_t(FILE *)> &read) {
    Transcript transcript;
    bool failed_before = false;
    for (;;) {
        arm_errno();
        const wint_t wc = read(stream);
        if (wc != WEOF) {
            transcript.push_back(hex(wc));
            failed_before = false;
            continue;
        }
        if (errno != EILSEQ) {
            EXPECT_EQ(errno, kErrnoSentinel) << "WEOF at the end leaves errno alone";
            transcript.push_back("end");
            return transcript;
        }
        EXPECT_TRUE(ferror(stream)) << "an invalid sequence sets the error flag";
        clearerr(stream);
        transcript.push_back("EILSEQ");
        if (!failed_before) {
            failed_before = true;
        } else if (getc(stream) == EOF) {
            ADD_FAILURE() << "no byte behind two invalid sequences in a row";
            return transcript;
        } else {
            failed_before = false;
        }
    }
}

// fgetws as a reader of characters: lines read into buffers of varying
// sizes, each character of a line a value of the transcript and the end of
// each call's line a value of its own (kLineEnd, which no character is); a
// null answer is an invalid sequence or the end. `read_line` is the module's
// reading of the same lines, read with the module's decoder, or the served
// function.
using LineReader = std::function<wchar_t *(wchar_t *, int, FILE *)>;
constexpr wint_t kLineEnd = 0xFFFFFFFE;

Transcript read_lines(FILE *stream, const LineReader &read_line) {
    std::mt19937 sizes(5);
    std::vector<wchar_t> line;
    return read_through(stream, [&, pending = std::vector<wchar_t>(), at = size_t{0}](FILE *s) mutable -> wint_t {
        if (at < pending.size()) return static_cast<wint_t>(pending[at++]);
        if (at == pending.size() && at > 0) {
            ++at;
            return kLineEnd;
        }
        const int n = static_cast<int>(pick(sizes, 2, 41));
        line.assign(static_cast<size_t>(n), kWideCanary);
        if (read_line(line.data(), n, s) == nullptr) return WEOF;
        const size_t length = static_cast<size_t>(std::find(line.begin(), line.end(), kWideCanary) - line.begin());
        EXPECT_GE(length, 2u) << "a line and its terminator";
        EXPECT_EQ(line[length - 1], 0) << "the terminator ends what was stored";
        pending.assign(line.begin(), line.begin() + static_cast<long>(length) - 1);
        at = 1;
        return static_cast<wint_t>(pending[0]);
    });
}

// The module's fgetws: characters from its stream decoder up to a newline,
// at most n - 1, null when one of them fails or when there are none.
wchar_t *module_fgetws(wchar_t *ws, int n, FILE *stream) {
    const StreamLock lock(stream);
    int count = 0;
    while (count < n - 1) {
        const wint wc = module().fgetwc_locked(stream);
        if (wc == kWeof) {
            if (errno == EILSEQ) preload::glibc::set_error(stream);
            if (errno == EILSEQ || count == 0) return nullptr;
            break;
        }
        ws[count++] = wc;
        if (wc == L'\n') break;
    }
    ws[count] = 0;
    return ws;
}

wint_t module_fgetwc(FILE *stream) {
    const wint wc = module().fgetwc(stream);
    if (wc == kWeof && errno == EILSEQ) preload::glibc::set_error(stream);
    return static_cast<wint_t>(wc);
}

using WideStdio = ThaiLocaleTest;

struct Reader {
    const char *name;
    std::function<Transcript(FILE *)> served;
    std::function<Transcript(FILE *)> module;
};

const Reader kReaders[] = {
    {"fgetwc", [](FILE *s) { return read_through(s, ::fgetwc); },
     [](FILE *s) { return read_through(s, module_fgetwc); }},
    {"getwc", [](FILE *s) { return read_through(s, [](FILE *f) { return getwc(f); }); },
     [](FILE *s) { return read_through(s, module_fgetwc); }},
    {"fgetwc_unlocked", [](FILE *s) { return read_through(s, ::fgetwc_unlocked); },
     [](FILE *s) { return read_through(s, module_fgetwc); }},
    {"fgetws", [](FILE *s) { return read_lines(s, ::fgetws); },
     [](FILE *s) { return read_lines(s, module_fgetws); }},
    {"fgetws_unlocked", [](FILE *s) { return read_lines(s, ::fgetws_unlocked); },
     [](FILE *s) { return read_lines(s, module_fgetws); }},
};

size_t characters_in(const Transcript &transcript) {
    return static_cast<size_t>(std::count_if(transcript.begin(), transcript.end(), [](const std::string &t) {
        return t != "EILSEQ" && t != "end" && t != hex(kLineEnd);
    }));
}

// The first place two transcripts part, for the message.
std::string first_difference(const Transcript &got, const Transcript &expected) {
    size_t i = 0;
    while (i < got.size() && i < expected.size() && got[i] == expected[i]) ++i;
    if (i == got.size() && i == expected.size()) return "none";
    return "at read " + std::to_string(i) + ": " + (i < got.size() ? got[i] : "(nothing)") +
           " where the module gives " + (i < expected.size() ? expected[i] : "(nothing)");
}

TEST_F(WideStdio, EveryReaderDecodesRandomTextAsTheModuleFromAFileAndFromPipes) {
    const std::string &text = random_text();
    const TextFile file(text);
    for (const Reader &reader : kReaders) {
        SCOPED_TRACE(reader.name);
        FILE *reference = file.open();
        const Transcript expected = reader.module(reference);
        fclose(reference);
        ASSERT_GE(characters_in(expected), kRandomCharacters);
        RecordProperty(std::string(reader.name) + "_characters", static_cast<int>(characters_in(expected)));

        FILE *stream = file.open();
        const Transcript from_file = reader.served(stream);
        fclose(stream);
        EXPECT_EQ(first_difference(from_file, expected), "none") << "from a file";

        // popen's streams have no wide side of their own.
        FILE *command = popen(("cat " + file.path()).c_str(), "r");
        ASSERT_NE(command, nullptr);
        const Transcript from_popen = reader.served(command);
        EXPECT_EQ(pclose(command), 0);
        EXPECT_EQ(first_difference(from_popen, expected), "none") << "from popen";

        PipedText piped(text);
        EXPECT_EQ(first_difference(reader.served(piped.get()), expected), "none") << "from a pipe";
    }
}

// The readers' fast paths decode what the stream's buffer holds in place:
// fgetwc a character, fgetws runs of a line. Long valid lines of every kind
// (a run longer than the 256 bytes a run takes, a line longer than the
// buffer), the forms only the module reads, overlong newlines and NUL bytes,
// read through buffers of several sizes that end against a guard page, at
// every alignment of the text in them, as the module's decoder reads them.
TEST_F(WideStdio, TheReadersFastPathsReadAsTheModuleAtEveryAlignmentAgainstAGuardPage) {
    std::string text;
    std::mt19937 random(29);
    for (int line = 0; line < 40; ++line) {
        const uint32_t length = pick(random, 0, 3) == 0 ? pick(random, 300, 6000) : pick(random, 0, 90);
        for (uint32_t i = 0; i < length; ++i) {
            const uint32_t kind = pick(random, 0, 19);
            if (kind < 8) {
                text += static_cast<char>(pick(random, 0x20, 0x7E));
            } else if (kind < 15) {
                append_sequence(&text, pick(random, 0x0E01, 0x0E5B), 3);
            } else if (kind < 17) {
                const uint32_t value = pick(random, 0x80, 0x7FFFFFFF) >> pick(random, 0, 24);
                append_sequence(&text, value, shortest_length(value));
            } else if (kind == 17) {
                text += "\xc0\x80";
            } else if (kind == 18) {
                text += "\xed\xa0\x80";
            } else {
                text += pick(random, 0, 1) == 0 ? std::string(1, '\0') : "\xe0\x80\x8a";
            }
        }
        text += '\n';
    }
    for (size_t offset = 0; offset < 16; ++offset) {
        const TextFile file(std::string(offset, 'x') + text);
        FILE *reference = file.open();
        const Transcript by_character = read_through(reference, module_fgetwc);
        fclose(reference);
        reference = file.open();
        const Transcript by_line = read_lines(reference, module_fgetws);
        fclose(reference);
        for (const size_t size : {size_t{7}, size_t{64}, size_t{4096}}) {
            SCOPED_TRACE("the text " + std::to_string(offset) + " bytes in, a buffer of " +
                         std::to_string(size) + " bytes");
            for (const bool lines : {false, true}) {
                guarded::GuardedBuffer buffer(size);
                FILE *stream = file.open();
                ASSERT_EQ(setvbuf(stream, buffer.chars(), _IOFBF, size), 0);
                const Transcript got =
                    lines ? read_lines(stream, ::fgetws) : read_through(stream, ::fgetwc);
                fclose(stream);
                EXPECT_EQ(first_difference(got, lines ? by_line : by_character), "none")
                    << (lines ? "fgetws" : "fgetwc");
            }
        }
    }
}

// ---- Writing ---------------------------------------------------------------

// Random wide values: every sequence length, surrogates, the null
// character, and negative values, which the module's encoder refuses.
std::vector<wchar_t> random_values(std::mt19937 &random, size_t count) {
    std::vector<wchar_t> values;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t kind = pick(random, 0, 11);
        if (kind == 0) {
            values.push_back(static_cast<wchar_t>(pick(random, 0x80000000, 0xFFFFFFFF)));
        } else if (kind == 1) {
            values.push_back(static_cast<wchar_t>(pick(random, 0xD800, 0xDFFF)));
        } else if (kind == 2) {
            values.push_back(0);
        } else {
            const size_t length = pick(random, 1, 6);
            values.push_back(static_cast<wchar_t>(pick(random, kMostOfLength[length - 1] + 1, kMostOfLength[length])));
        }
    }
    return values;
}

// The module's encoding of `values`: their bytes up to the first it refuses.
std::string module_bytes(const wchar_t *values, size_t count, bool *refused = nullptr) {
    std::string bytes;
    for (size_t i = 0; i < count; ++i) {
        char out[kLongestSequence];
        mbstate state{};
        const size_t length = module().wcrtomb(out, values[i], &state);
        if (length == kInvalid) {
            if (refused != nullptr) *refused = true;
            return bytes;
        }
        bytes.append(out, length);
    }
    if (refused != nullptr) *refused = false;
    return bytes;
}

// A destination for written text: a file, or a pipe whose other end a
// thread of its own drains. bytes() closes the stream and answers what
// reached the other side.
class Destination {
public:
    explicit Destination(bool piped) {
        if (!piped) {
            stream_ = tmpfile();
            return;
        }
        int fds[2];
        if (pipe(fds) != 0) std::abort();
        stream_ = fdopen(fds[1], "w");
        drain_ = std::thread([this, fd = fds[0]] {
            char buffer[4096];
            for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) piped_.append(buffer, static_cast<size_t>(got));
            close(fd);
        });
    }
    FILE *get() { return stream_; }
    std::string bytes() {
        std::string out;
        if (drain_.joinable()) {
            fclose(stream_);
            drain_.join();
            return piped_;
        }
        fflush(stream_);
        const int fd = fileno(stream_);
        lseek(fd, 0, SEEK_SET);
        char buffer[4096];
        for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(got));
        fclose(stream_);
        return out;
    }

private:
    FILE *stream_ = nullptr;
    std::thread drain_;
    std::string piped_;
};

// One served call writing `values` (the writer answers whether it
// succeeded), checked against the module's encoder: its bytes, and on a
// refused value EILSEQ and the error flag.
struct Writer {
    const char *name;
    std::function<bool(FILE *, const std::vector<wchar_t> &)> write;
    size_t values_per_call;
};

bool put_each(FILE *stream, const std::vector<wchar_t> &values, wint_t (*put)(wchar_t, FILE *)) {
    for (const wchar_t wc : values) {
        const wint_t r = put(wc, stream);
        if (r == WEOF) return false;
        EXPECT_EQ(r, static_cast<wint_t>(wc));
    }
    return true;
}

std::wstring without_nulls(const std::vector<wchar_t> &values) {
    std::wstring text(values.begin(), values.end());
    std::erase(text, L'\0');
    return text;
}

const Writer kWriters[] = {
    {"fputwc", [](FILE *s, const auto &v) { return put_each(s, v, ::fputwc); }, 1},
    {"putwc", [](FILE *s, const auto &v) { return put_each(s, v, [](wchar_t c, FILE *f) { return putwc(c, f); }); }, 1},
    {"fputwc_unlocked", [](FILE *s, const auto &v) { return put_each(s, v, ::fputwc_unlocked); }, 1},
    {"fputws", [](FILE *s, const auto &v) { return ::fputws(without_nulls(v).c_str(), s) == 1; }, 300},
    {"fputws_unlocked", [](FILE *s, const auto &v) { return ::fputws_unlocked(without_nulls(v).c_str(), s) == 1; }, 300},
    // The platform formats; %lc writes the null character too. Some texts
    // are longer than the formatting buffer of the preload library.
    {"fwprintf", [](FILE *s, const auto &v) {
         const std::wstring text = without_nulls(v);
         return ::fwprintf(s, L"%ls", text.c_str()) == static_cast<int>(text.size());
     }, 900},
    {"fwprintf %lc", [](FILE *s, const auto &v) { return ::fwprintf(s, L"%lc", static_cast<wint_t>(v[0])) == 1; }, 1},
};

TEST_F(WideStdio, EveryWriterEncodesRandomValuesAsTheModuleToAFileAndToAPipe) {
    std::mt19937 random(23);
    for (const Writer &writer : kWriters) {
        for (const bool piped : {false, true}) {
            SCOPED_TRACE(std::string(writer.name) + (piped ? " to a pipe" : " to a file"));
            Destination destination(piped);
            std::string expected;
            size_t written = 0;
            while (written < kRandomCharacters) {
                std::vector<wchar_t> values = random_values(random, writer.values_per_call);
                if (writer.values_per_call > 1) std::erase(values, L'\0');
                bool refused = false;
                expected += module_bytes(values.data(), values.size(), &refused);
                arm_errno();
                const bool ok = writer.write(destination.get(), values);
                ASSERT_EQ(ok, !refused);
                EXPECT_EQ(errno, refused ? EILSEQ : kErrnoSentinel);
                EXPECT_EQ(ferror(destination.get()) != 0, refused);
                clearerr(destination.get());
                written += values.size();
            }
            const std::string got = destination.bytes();
            EXPECT_EQ(got.size(), expected.size());
            EXPECT_TRUE(got == expected) << "the bytes differ";
        }
    }
}

// ---- Which decoder a stream is bound to -------------------------------------

constexpr char kOverlongLine[] = "a\xc0\x80" "b\n";

// What reading kOverlongLine with fgetwc gives, in the transcript's terms.
const Transcript kModuleReads = {"61", "0", "62", "A", "end"};
const Transcript kPlatformReads = {"61", "EILSEQ", "EILSEQ"};

Transcript read_overlong_line(FILE *stream) {
    Transcript t;
    for (size_t i = 0; i < 5; ++i) {
        arm_errno();
        const wint_t wc = ::fgetwc(stream);
        t.push_back(wc != WEOF ? hex(wc) : errno == EILSEQ ? "EILSEQ" : "end");
        if (t.back() == "end" || t == kPlatformReads) break;
    }
    return t;
}

// The calling thread's own locale, th_TH.UTF-8 or C.UTF-8, for the length
// of a scope. The objects live as long as the program: a stream the platform
// oriented keeps using the conversion of the locale object it was oriented
// in.
class ThreadLocale {
public:
    explicit ThreadLocale(const char *name) : previous_(::uselocale(object(name))) {}
    ~ThreadLocale() { ::uselocale(previous_); }
    ThreadLocale(const ThreadLocale &) = delete;
    ThreadLocale &operator=(const ThreadLocale &) = delete;

private:
    static locale_t object(const char *name) {
        static const locale_t thai = ::newlocale(LC_ALL_MASK, kThaiLocale, nullptr);
        static const locale_t utf8 = ::newlocale(LC_ALL_MASK, "C.UTF-8", nullptr);
        const locale_t chosen = strcmp(name, kThaiLocale) == 0 ? thai : utf8;
        if (chosen == nullptr) std::abort();
        return chosen;
    }
    locale_t previous_;
};

TEST_F(WideStdio, AStreamKeepsTheDecoderOfTheLocaleThatOrientedIt) {
    const TextFile file(kOverlongLine);
    struct Case {
        const char *what;
        const char *orienting_locale;  // the thread's locale when the stream becomes wide
        const char *reading_locale;
        Transcript reads;
    };
    const Case cases[] = {
        {"oriented and read in th_TH.UTF-8", kThaiLocale, kThaiLocale, kModuleReads},
        {"oriented in th_TH.UTF-8, read in C.UTF-8", kThaiLocale, "C.UTF-8", kModuleReads},
        {"oriented in C.UTF-8, read in th_TH.UTF-8", "C.UTF-8", kThaiLocale, kPlatformReads},
        {"oriented and read in C.UTF-8", "C.UTF-8", "C.UTF-8", kPlatformReads},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FILE *stream = file.open();
        {
            const ThreadLocale orienting(c.orienting_locale);
            EXPECT_GT(::fwide(stream, 1), 0);
        }
        const ThreadLocale reading(c.reading_locale);
        EXPECT_EQ(read_overlong_line(stream), c.reads);
        EXPECT_GT(::fwide(stream, 0), 0);
        fclose(stream);
    }

    // freopen ends the binding: the stream is oriented afresh.
    FILE *stream = file.open();
    EXPECT_EQ(read_overlong_line(stream), kModuleReads);
    stream = freopen(file.path().c_str(), "r", stream);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(::fwide(stream, 0), 0);
    {
        const ThreadLocale platform("C.UTF-8");
        EXPECT_EQ(read_overlong_line(stream), kPlatformReads);
    }
    fclose(stream);
}

// On a stream the module reads, the platform's byte functions refuse as on
// a wide stream of its own, and so do its own wide functions: a second
// decoder would take bytes from under the module.
TEST_F(WideStdio, ABoundStreamRefusesThePlatformsOtherFunctions) {
    const TextFile file("x 12\n");
    FILE *stream = file.open("r+");
    ASSERT_EQ(::fgetwc(stream), static_cast<wint_t>(L'x'));
    EXPECT_EQ(LIBC(fwide)(stream, 0) < 0, true) << "to the platform a stream of bytes";
    int number = 0;
    EXPECT_EQ(LIBC(fwscanf)(stream, L"%d", &number), static_cast<int>(WEOF));
    EXPECT_EQ(number, 0);
    EXPECT_EQ(LIBC(fgetwc)(stream), WEOF);
    EXPECT_EQ(fprintf(stream, "%d", 1), -1);
    EXPECT_EQ(fputs("y", stream), EOF);
    EXPECT_EQ(::fgetwc(stream), static_cast<wint_t>(L' ')) << "nothing was taken from under the module";
    fclose(stream);
}

// A stream the platform's byte functions oriented refuses every served wide
// call as the platform's own functions refuse it.
TEST_F(WideStdio, AByteOrientedStreamRefusesWideCallsAsThePlatform) {
    const TextFile file("ab\n");
    struct Call {
        const char *name;
        std::function<long long(FILE *)> served;
        std::function<long long(FILE *)> platform;
    };
    wchar_t line[8];
    const Call calls[] = {
        {"fgetwc", [](FILE *s) { return ::fgetwc(s); }, [](FILE *s) { return LIBC(fgetwc)(s); }},
        {"fgetws", [&](FILE *s) { return ::fgetws(line, 8, s) == nullptr; },
         [&](FILE *s) { return LIBC(fgetws)(line, 8, s) == nullptr; }},
        {"ungetwc", [](FILE *s) { return ::ungetwc(L'q', s); }, [](FILE *s) { return LIBC(ungetwc)(L'q', s); }},
        {"fputwc", [](FILE *s) { return ::fputwc(L'q', s); }, [](FILE *s) { return LIBC(fputwc)(L'q', s); }},
        {"fputws", [](FILE *s) { return ::fputws(L"q", s); }, [](FILE *s) { return LIBC(fputws)(L"q", s); }},
        {"fwprintf", [](FILE *s) { return ::fwprintf(s, L"q"); },
         [](FILE *s) { return LIBC(fwprintf)(s, L"q"); }},
        {"fwide", [](FILE *s) { return ::fwide(s, 1); }, [](FILE *s) { return LIBC(fwide)(s, 1); }},
    };
    for (const Call &call : calls) {
        SCOPED_TRACE(call.name);
        std::string left[2];
        long long answers[2];
        int errors[2];
        for (int side = 0; side < 2; ++side) {
            FILE *stream = file.open("r+");
            ASSERT_EQ(getc(stream), 'a');
            arm_errno();
            answers[side] = side == 0 ? call.served(stream) : call.platform(stream);
            errors[side] = errno;
            EXPECT_LT(LIBC(fwide)(stream, 0), 0);
            for (int c; (c = getc(stream)) != EOF;) left[side] += static_cast<char>(c);
            fclose(stream);
        }
        EXPECT_EQ(answers[0], answers[1]);
        EXPECT_EQ(errors[0], errors[1]);
        EXPECT_EQ(left[0], left[1]);
    }
}

// fmemopen's stream, like popen's, is made without a wide side: the module
// reads it, where the platform's fgetwc would crash.
TEST_F(WideStdio, AStreamBornWithoutAWideSideIsReadByTheModule) {
    char bytes[] = "\xe0\xb8\x81\xc0\x80";
    FILE *stream = fmemopen(bytes, sizeof bytes - 1, "r");
    EXPECT_EQ(::fwide(stream, 0), 0);
    EXPECT_EQ(::fgetwc(stream), 0x0E01u);
    EXPECT_EQ(::fgetwc(stream), 0u);
    EXPECT_EQ(::fgetwc(stream), WEOF);
    EXPECT_GT(::fwide(stream, 0), 0);
    fclose(stream);
}

// ---- Pushing back ----------------------------------------------------------

TEST_F(WideStdio, UngetwcGivesBackACharacterOfAnyLength) {
    const wchar_t values[] = {0x41, 0, 0xE9, 0xE01, 0xD800, 0x1F600, 0x200000, 0x7FFFFFFF};
    const TextFile file("z");
    for (const wchar_t wc : values) {
        SCOPED_TRACE(hex(static_cast<uint32_t>(wc)));
        FILE *stream = file.open();
        EXPECT_EQ(::ungetwc(static_cast<wint_t>(wc), stream), static_cast<wint_t>(wc));
        EXPECT_EQ(::fgetwc(stream), static_cast<wint_t>(wc));
        EXPECT_EQ(::fgetwc(stream), static_cast<wint_t>(L'z'));
        fclose(stream);
    }
    // More than one: the last pushed back is read first; and after the end
    // of the stream, a push-back clears the end-of-file flag.
    FILE *stream = file.open();
    EXPECT_EQ(::fgetwc(stream), static_cast<wint_t>(L'z'));
    EXPECT_EQ(::fgetwc(stream), WEOF);
    EXPECT_TRUE(feof(stream));
    EXPECT_EQ(::ungetwc(0x0E01, stream), 0x0E01u);
    EXPECT_FALSE(feof(stream));
    EXPECT_EQ(::ungetwc(0x7FFFFFFF, stream), 0x7FFFFFFFu);
    EXPECT_EQ(::fgetwc(stream), 0x7FFFFFFFu);
    EXPECT_EQ(::fgetwc(stream), 0x0E01u);
    EXPECT_EQ(::fgetwc(stream), WEOF);
    fclose(stream);
}

// The byte the decoder pushed back after an invalid sequence stays in the
// stream behind a character pushed back after it; WEOF and a value the
// encoder refuses push nothing.
TEST_F(WideStdio, UngetwcKeepsTheBytePushedBackByTheDecoder) {
    const TextFile file("\xe0" "Az");
    FILE *stream = file.open();
    arm_errno();
    EXPECT_EQ(::fgetwc(stream), WEOF);
    EXPECT_EQ(errno, EILSEQ);
    EXPECT_EQ(::ungetwc(0x1F600, stream), 0x1F600u);
    arm_errno();
    EXPECT_EQ(::ungetwc(WEOF, stream), WEOF);
    EXPECT_EQ(errno, kErrnoSentinel);
    EXPECT_EQ(::ungetwc(static_cast<wint_t>(-5), stream), WEOF);
    EXPECT_EQ(errno, EILSEQ);
    Transcript rest;
    for (wint_t wc; (wc = ::fgetwc(stream)) != WEOF;) rest.push_back(hex(wc));
    EXPECT_EQ(rest, (Transcript{"1F600", "41", "7A"}));
    fclose(stream);
}

// ---- Errors and flags ------------------------------------------------------

TEST_F(WideStdio, ErrorsSetTheFlagsThePlatformSets) {
    // A read: an invalid sequence sets the error flag; the end sets the
    // end-of-file flag alone.
    const TextFile file("a\xff");
    FILE *stream = file.open();
    EXPECT_EQ(::fgetwc(stream), static_cast<wint_t>(L'a'));
    EXPECT_FALSE(ferror(stream));
    EXPECT_EQ(::fgetwc(stream), WEOF);
    EXPECT_TRUE(ferror(stream));
    clearerr(stream);
    EXPECT_EQ(getc(stream), 0xFF);
    arm_errno();
    EXPECT_EQ(::fgetwc(stream), WEOF);
    EXPECT_EQ(errno, kErrnoSentinel);
    EXPECT_FALSE(ferror(stream));
    EXPECT_TRUE(feof(stream));
    fclose(stream);

    // fgetws answers null for an error of its own call, and keeps the error
    // flag it found.
    const TextFile lines("ok\nbad\xff\n");
    stream = lines.open();
    wchar_t line[16];
    EXPECT_EQ(::fgetws(line, 16, stream), line);
    EXPECT_EQ(std::wstring(line), L"ok\n");
    EXPECT_EQ(::fgetws(line, 16, stream), nullptr);
    EXPECT_TRUE(ferror(stream));
    fclose(stream);

    // A write error: the platform's flag and errno, and WEOF.
    FILE *full = fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    setvbuf(full, nullptr, _IONBF, 0);
    arm_errno();
    EXPECT_EQ(::fputwc(0x0E01, full), WEOF);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_TRUE(ferror(full));
    fclose(full);
}

// ---- Formatted input ---------------------------------------------------------

// The scan the next scan_with call runs: a vfwscanf, the served one or the
// platform's.
using VScan = int (*)(FILE *, const wchar_t *, va_list);
thread_local VScan t_vscan;

int scan_with(FILE *stream, const wchar_t *format, ...) {
    va_list ap;
    va_start(ap, format);
    const int count = t_vscan(stream, format, ap);
    va_end(ap);
    return count;
}

// What a scan stored, in hex, for the transcript.
std::string shown(const wchar_t *ws) {
    std::string text = "|";
    for (; *ws != 0; ++ws) text += hex(static_cast<uint32_t>(*ws)) + " ";
    return text + "|";
}
std::string shown(int value) { return std::to_string(value); }
std::string shown(unsigned value) { return std::to_string(value); }
std::string shown(double value) {
    char text[64];
    snprintf(text, sizeof text, "%a", value);
    return text;
}

template <typename... Values>
std::string outcome(int count, const Values &...values) {
    std::string text = "count " + std::to_string(count);
    ((text += " " + shown(values)), ...);
    return text;
}

// A scan of one text: the format and the outputs it stores, poisoned first,
// shown after it.
struct ScanCase {
    const char *what;
    std::string text;
    std::function<std::string(FILE *)> scan;
};

const std::string kLongWord = [] {
    std::string word;
    for (int i = 0; i < 5000; ++i) word += "\xe0\xb8\x81\xe0\xb8\xb2";  // กา
    return word;
}();

const ScanCase kScanCases[] = {
    {"a word and a number", "ภาษา 42 ไทย\n", [](FILE *s) {
         wchar_t word[64] = L"?"; int number = -1, n = -1;
         const int count = scan_with(s, L"%63ls %d%n", word, &number, &n);
         return outcome(count, word, number, n);
     }},
    {"every number conversion", "-17 0x1F 2.5e3 +8 077 -0x1p-2\n", [](FILE *s) {
         int d = -1, i = -1, n = -1; unsigned x = 0, o = 0; float f = 0; double a = 0;
         const int count = scan_with(s, L"%d %x %f %i %o %la%n", &d, &x, &f, &i, &o, &a, &n);
         return outcome(count, d, x, static_cast<double>(f), i, o, a, n);
     }},
    {"a width counts characters", "ภาษาไทยดีมาก ok", [](FILE *s) {
         wchar_t first[8] = L"?", rest[32] = L"?"; int n = -1;
         const int count = scan_with(s, L"%5ls%n%31ls", first, &n, rest);
         return outcome(count, first, n, rest);
     }},
    {"%lc takes white space and a width", "ก ข\tคฆง", [](FILE *s) {
         wchar_t c[8] = L"???????";
         const int count = scan_with(s, L"%lc%lc%lc%lc%3lc", c, c + 1, c + 2, c + 3, c + 4);
         return outcome(count, c);
     }},
    {"sets and their complements", "ภาษาไทย123;rest of it\n", [](FILE *s) {
         wchar_t thai[16] = L"?", digits[8] = L"?", rest[32] = L"?"; int n = -1;
         const int count = scan_with(s, L"%15l[ก-๛]%n%7l[0-9]%31l[^\n]", thai, &n, digits, rest);
         return outcome(count, thai, n, digits, rest);
     }},
    {"literals and white space", "ภาษา:  5\n\t\u3000x|", [](FILE *s) {
         int number = -1; wchar_t c[2] = L"?";
         const int count = scan_with(s, L"ภาษา: %d %lc", &number, c);
         return outcome(count, number, c);
     }},
    {"a literal that does not match", "ภาษา; 5", [](FILE *s) {
         int number = -1;
         const int count = scan_with(s, L"ภาษา: %d", &number);
         return outcome(count, number);
     }},
    {"a number that does not match", "ก12", [](FILE *s) {
         int number = -1;
         const int count = scan_with(s, L"%d", &number);
         return outcome(count, number);
     }},
    {"the end after a conversion", "12 ", [](FILE *s) {
         int a = -1, b = -1;
         const int count = scan_with(s, L"%d %d", &a, &b);
         return outcome(count, a, b);
     }},
    {"the end before any", " \n\t", [](FILE *s) {
         int number = -1;
         const int count = scan_with(s, L"%d", &number);
         return outcome(count, number);
     }},
    {"an empty text", "", [](FILE *s) {
         wchar_t c[2] = L"?";
         const int count = scan_with(s, L"%lc", c);
         return outcome(count, c);
     }},
    {"%n and suppressed conversions", "ก ขค 9", [](FILE *s) {
         int n[3] = {-1, -1, -1}; wchar_t c[2] = L"?";
         const int count = scan_with(s, L"%n%*lc%n %*ls%n %lc", n, n + 1, n + 2, c);
         return outcome(count, n[0], n[1], n[2], c);
     }},
    {"numbered arguments and %%", "7 ภาษา 100%", [](FILE *s) {
         int number = -1, percent = -1; wchar_t word[16] = L"?";
         const int count = scan_with(s, L"%2$d %1$15ls %3$d%%", word, &number, &percent);
         return outcome(count, number, word, percent);
     }},
    {"an allocated word", "ภาษาไทย ok", [](FILE *s) {
         wchar_t *word = nullptr;
         const int count = scan_with(s, L"%mls", &word);
         const std::string text = outcome(count, word != nullptr ? word : L"(none)");
         free(word);
         return text;
     }},
    {"a word longer than every buffer", kLongWord + " 7\n", [](FILE *s) {
         std::vector<wchar_t> word(20000, L'?'); int number = -1, n = -1;
         word.back() = 0;
         const int count = scan_with(s, L"%ls %d%n", word.data(), &number, &n);
         return outcome(count, static_cast<int>(wcslen(word.data())), word[0], number, n);
     }},
};

// A scan and then the rest of the stream read character by character, as
// one stream's transcript: the outcome, errno, the flags and the position
// the scan left (a file's only), and every character after it.
Transcript scan_transcript(FILE *stream, const ScanCase &c, VScan vscan,
                           wint_t (*read)(FILE *), bool positioned) {
    t_vscan = vscan;
    arm_errno();
    Transcript t{c.scan(stream)};
    t.push_back("errno " + std::to_string(errno));
    t.push_back(std::string(feof(stream) ? "eof " : "") + (ferror(stream) ? "error" : ""));
    if (positioned) t.push_back("at " + std::to_string(ftell(stream)));
    for (wint_t wc; (wc = read(stream)) != WEOF;) t.push_back(hex(wc));
    return t;
}

wint_t platform_fgetwc(FILE *stream) { return LIBC(fgetwc)(stream); }

TEST_F(WideStdio, TheScanfFamilyConvertsAsThePlatformFromAFileAPipeAndPopen) {
    const auto platform_scan = reinterpret_cast<VScan>(libc_symbol("__isoc99_vfwscanf"));
    for (const ScanCase &c : kScanCases) {
        SCOPED_TRACE(c.what);
        const TextFile file(c.text);
        FILE *stream = file.open();
        ASSERT_GT(LIBC(fwide)(stream, 1), 0);
        const Transcript expected = scan_transcript(stream, c, platform_scan, platform_fgetwc, true);
        fclose(stream);

        stream = file.open();
        EXPECT_EQ(scan_transcript(stream, c, ::vfwscanf, ::fgetwc, true), expected) << "from a file";
        fclose(stream);

        Transcript unpositioned = expected;
        unpositioned.erase(unpositioned.begin() + 3);
        // Through a pipe that brings a few bytes at a time (the long text
        // faster), the scan reads as its conversions ask, through refills.
        const bool slowly = c.text.size() < 1000;
        PipedText piped(c.text, slowly ? 4 : 700, std::chrono::microseconds(slowly ? 50 : 0));
        EXPECT_EQ(scan_transcript(piped.get(), c, ::vfwscanf, ::fgetwc, false), unpositioned)
            << "from a pipe";
        FILE *command = popen(("cat " + file.path()).c_str(), "r");
        ASSERT_NE(command, nullptr);
        EXPECT_EQ(scan_transcript(command, c, ::vfwscanf, ::fgetwc, false), unpositioned)
            << "from popen";
        EXPECT_EQ(pclose(command), 0);
    }
}

// Scans in a row on one stream, between reads of single characters and a
// push-back, each picking up where the last left off.
TEST_F(WideStdio, ScansAndCharacterReadsTakeTurnsAsOnThePlatform) {
    std::string text = "xภาษา 42\nไทย -7 ok\n";
    for (int i = 0; i < 300; ++i) text += "ก" + std::to_string(i) + " ";
    const TextFile file(text);
    const auto platform_scan = reinterpret_cast<VScan>(libc_symbol("__isoc99_vfwscanf"));
    auto session = [](FILE *s, VScan vscan, wint_t (*read)(FILE *), wint_t (*unread)(wint_t, FILE *)) {
        t_vscan = vscan;
        Transcript t;
        wchar_t word[64] = L"?";
        int number = -1;
        t.push_back(hex(read(s)));
        int count = scan_with(s, L"%63ls %d", word, &number);
        t.push_back(outcome(count, word, number));
        t.push_back(hex(read(s)));
        t.push_back(hex(unread(0x0E01, s)));
        count = scan_with(s, L"%31ls %d %31ls", word, &number, word + 32);
        t.push_back(outcome(count, word, number, word + 32));
        while (scan_with(s, L" ก%d", &number) == 1) t.push_back(std::to_string(number));
        t.push_back(std::to_string(ftell(s)));
        for (wint_t wc; (wc = read(s)) != WEOF;) t.push_back(hex(wc));
        return t;
    };
    FILE *stream = file.open();
    ASSERT_GT(LIBC(fwide)(stream, 1), 0);
    const Transcript expected = session(stream, platform_scan, platform_fgetwc,
                                        [](wint_t wc, FILE *f) { return LIBC(ungetwc)(wc, f); });
    fclose(stream);
    stream = file.open();
    EXPECT_EQ(session(stream, ::vfwscanf, ::fgetwc, ::ungetwc), expected);
    fclose(stream);
}

// What only the module reads: C0 80 is U+0000 and a surrogate a character,
// which the scan takes as it takes any other; an invalid sequence ends it as
// the platform's decoder ends the platform's, with EILSEQ and the error flag.
TEST_F(WideStdio, TheScanfFamilyReadsWhatTheModuleReads) {
    const TextFile lenient("a\xc0\x80\xed\xa0\x80" "b 5");
    FILE *stream = lenient.open();
    wchar_t c[5] = L"????";
    int number = -1;
    EXPECT_EQ(fwscanf(stream, L"%4lc %d", c, &number), 2);
    EXPECT_EQ((std::vector<wchar_t>(c, c + 4)), (std::vector<wchar_t>{L'a', 0, 0xD800, L'b'}));
    EXPECT_EQ(number, 5);
    fclose(stream);

    const TextFile invalid("ab\xff" "c");
    stream = invalid.open();
    wchar_t word[8] = L"?";
    arm_errno();
    EXPECT_EQ(fwscanf(stream, L"%7ls", word), 1);
    EXPECT_EQ(std::wstring(word), L"ab");
    EXPECT_EQ(errno, EILSEQ);
    EXPECT_TRUE(ferror(stream));
    clearerr(stream);
    EXPECT_EQ(getc(stream), 0xFF) << "the byte that ended the sequence is the next";
    fclose(stream);
}

// The GNU form, which old programs call by the plain name: %as allocates.
TEST_F(WideStdio, TheGnuFormAllocatesWithA) {
    const auto gnu_fwscanf = reinterpret_cast<int (*)(FILE *, const wchar_t *, ...)>(
        dlsym(RTLD_DEFAULT, "fwscanf"));
    ASSERT_NE(gnu_fwscanf, nullptr);
    const TextFile file("ภาษา 1.5");
    FILE *stream = file.open();
    wchar_t *word = nullptr;
    float value = 0;
    EXPECT_EQ(gnu_fwscanf(stream, L"%aS %f", &word, &value), 2);
    ASSERT_NE(word, nullptr);
    EXPECT_EQ(std::wstring(word), L"ภาษา");
    EXPECT_EQ(value, 1.5f);
    free(word);
    fclose(stream);
}

// ---- Formatted output and the fortified entries ------------------------------

TEST_F(WideStdio, FwprintfFormatsWithThePlatformAndEncodesWithTheModule) {
    Destination destination(false);
    FILE *stream = destination.get();
    const std::wstring long_text(3000, 0x0E01);
    int counted = 0;
    EXPECT_EQ(::fwprintf(stream, L"%d|%lc|%ls|%n", 42, 0xD800, long_text.c_str(), &counted), 3006);
    EXPECT_EQ(counted, 3006);
    // A narrow argument is converted by the platform, which refuses C0 80.
    arm_errno();
    EXPECT_EQ(::fwprintf(stream, L"%s", "\xc0\x80"), -1);
    EXPECT_EQ(errno, EILSEQ);
    std::string expected = "42|\xed\xa0\x80|";
    for (size_t i = 0; i < long_text.size(); ++i) expected += "\xe0\xb8\x81";
    expected += "|";
    EXPECT_TRUE(destination.bytes() == expected);
}

TEST_F(WideStdio, TheFortifiedEntriesCheckAsThePlatformsDo) {
    const TextFile file("0123456789\n");
    FILE *stream = file.open();
    wchar_t line[8];
    // Room for the line: as fgetws.
    EXPECT_EQ(__fgetws_chk(line, 8, 4, stream), line);
    EXPECT_EQ(std::wstring(line), L"012");
    fclose(stream);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const char *locale : {kThaiLocale, "C.UTF-8"}) {
        SCOPED_TRACE(locale);
        ::setlocale(LC_ALL, locale);
        // More asked for than the buffer holds, and a line that fills it.
        EXPECT_DEATH(
            {
                FILE *s = file.open();
                __fgetws_chk(line, 4, 8, s);
            },
            "buffer overflow");
        // A format that skips an argument by number, with the checks on.
        EXPECT_DEATH(__fwprintf_chk(tmpfile(), 1, L"%2$d", 1, 2), "invalid %N\\$ use detected");
    }
}

}  // namespace
}  // namespace charmap::testing
