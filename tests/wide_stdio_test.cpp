// Wide stdio with the preload library linked into this program, so that its
// definitions come before the C library's: every wide stream function read
// and written side by side with the module's stream decoder and encoder on
// the same bytes, from files and through pipes; which decoder a stream is
// bound to; pushing back; errors and the stream's flags; the fwprintf family
// and the fortified entries.

#include "module.h"
#include "platform.h"

#include <fcntl.h>
#include <signal.h>
#include <locale.h>
#include <unistd.h>
#include <wchar.h>

#include <cerrno>
#include <climits>
#include <cstdio>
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
// pieces of random sizes, so that reads meet the end of a piece anywhere.
class PipedText {
public:
    explicit PipedText(const std::string &bytes) {
        signal(SIGPIPE, SIG_IGN);  // a reader that stops early must not end the test program
        int fds[2];
        if (pipe(fds) != 0) std::abort();
        reader_ = fdopen(fds[0], "r");
        writer_ = std::thread([bytes, fd = fds[1]] {
            std::mt19937 random(7);
            for (size_t at = 0; at < bytes.size();) {
                const size_t piece = std::min<size_t>(bytes.size() - at, pick(random, 1, 700));
                if (write(fd, bytes.data() + at, piece) != static_cast<ssize_t>(piece)) break;
                at += piece;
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
// sizes, each character of a line a value of the transcript; a null answer
// is an invalid sequence or the end. `lines` is the module's reading of the
// same lines, read with the module's decoder, or the served function.
using LineReader = std::function<wchar_t *(wchar_t *, int, FILE *)>;

Transcript read_lines(FILE *stream, const LineReader &read_line) {
    std::mt19937 sizes(5);
    std::vector<wchar_t> line;
    return read_through(stream, [&, pending = std::vector<wchar_t>(), at = size_t{0}](FILE *s) mutable -> wint_t {
        if (at < pending.size()) return static_cast<wint_t>(pending[at++]);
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
            if (errno == EILSEQ) stream->_flags |= _IO_ERR_SEEN;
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
    if (wc == kWeof && errno == EILSEQ) stream->_flags |= _IO_ERR_SEEN;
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
        return t != "EILSEQ" && t != "end";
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
// a wide stream of its own, and so do its wide functions that are not
// served: a second decoder would take bytes from under the module.
TEST_F(WideStdio, ABoundStreamRefusesThePlatformsOtherFunctions) {
    const TextFile file("x 12\n");
    FILE *stream = file.open("r+");
    ASSERT_EQ(::fgetwc(stream), static_cast<wint_t>(L'x'));
    EXPECT_EQ(LIBC(fwide)(stream, 0) < 0, true) << "to the platform a stream of bytes";
    int number = 0;
    EXPECT_EQ(fwscanf(stream, L"%d", &number), static_cast<int>(WEOF));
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
