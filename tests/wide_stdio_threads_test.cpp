// Wide stdio on many threads at once, each reading or writing a stream of
// its own, while another thread switches the global locale back and forth
// between th_TH.UTF-8 and C.UTF-8. Each stream keeps the decoder it was
// bound to: the module for the streams oriented in th_TH.UTF-8, the platform
// for those oriented on a thread of C.UTF-8, whatever the global locale is
// while they are read. Threads that scan streams of their own and share a
// standard error for diagnostics. Built once more under ThreadSanitizer (the
// tsan preset).

#include "module.h"
#include "platform.h"

#include <gtest/gtest.h>

#include <err.h>
#include <locale.h>
#include <unistd.h>
#include <wchar.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace charmap::testing {
namespace {

// Text the module reads otherwise than the platform: overlong forms,
// surrogates, five- and six-byte forms and a cut sequence (E0 B8 before A), with Thai and
// ASCII; no invalid lead, which would stay the next byte for ever.
std::string module_text() {
    static const char *const pieces[] = {
        "\xe0\xb8\xa0\xe0\xb8\xb2\xe0\xb8\xa9\xe0\xb8\xb2", " plain ", "\xc0\x80", "\xed\xa0\x80",
        "\xf8\x88\x80\x80\x80", "\xfd\xbf\xbf\xbf\xbf\xbf", "\xe0\xb8\x41", "\xf0\x9f\x98\x80", "\n",
    };
    std::string text;
    for (int round = 0; round < 400; ++round)
        for (const char *piece : pieces) text += piece;
    return text;
}

// Valid text, which the platform reads to its end.
std::string platform_text() {
    std::string text;
    for (int round = 0; round < 400; ++round) text += "\xe0\xb9\x84\xe0\xb8\x97\xe0\xb8\xa2 text\n";
    return text;
}

class TextFile {
public:
    explicit TextFile(const std::string &bytes)
        : path_((std::filesystem::temp_directory_path() / ("wide_threads_" + std::to_string(getpid()) + "_" +
                                                            std::to_string(next_++)))
                    .string()) {
        FILE *file = fopen(path_.c_str(), "w");
        if (file == nullptr || fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) std::abort();
        fclose(file);
    }
    ~TextFile() { unlink(path_.c_str()); }
    const std::string &path() const { return path_; }

private:
    static inline std::atomic<int> next_{0};
    std::string path_;
};

// Counts the switches of the global locale; a reader or writer waits for
// the next one every kCharactersBetweenSwitches characters, so that the
// switching falls among its calls however the threads are scheduled.
class Switches {
public:
    static constexpr size_t kCharactersBetweenSwitches = 256;

    void count() { switches_.fetch_add(1); }
    int total() const { return switches_.load(); }
    void wait_after(size_t characters) const {
        if (characters % kCharactersBetweenSwitches != 0) return;
        const int seen = switches_.load();
        while (switches_.load() == seen) std::this_thread::yield();
    }

private:
    std::atomic<int> switches_{0};
};

// Every value fgetwc gave, -1 for an invalid sequence, to the end. The
// texts hold no invalid lead, so two failures in a row end the reading too:
// a decoder that is stuck.
std::vector<long> read_to_end(FILE *stream, wint_t (*read)(FILE *), const Switches *switches = nullptr) {
    std::vector<long> values;
    for (;;) {
        if (switches != nullptr) switches->wait_after(values.size());
        errno = 0;
        const wint_t wc = read(stream);
        if (wc != WEOF) {
            values.push_back(static_cast<long>(wc));
        } else if (errno == EILSEQ) {
            values.push_back(-1);
            if (values.size() >= 2 && values[values.size() - 2] == -1) return values;
        } else {
            return values;
        }
    }
}

// The bytes written into a stream, read back from its file.
std::string written_into(FILE *stream) {
    fflush(stream);
    std::string bytes;
    char buffer[4096];
    for (ssize_t got; (got = pread(fileno(stream), buffer, sizeof buffer, static_cast<off_t>(bytes.size()))) > 0;)
        bytes.append(buffer, static_cast<size_t>(got));
    return bytes;
}

wint_t module_fgetwc(FILE *stream) { return static_cast<wint_t>(module().fgetwc(stream)); }

enum class Reader { kModuleFromFile, kModuleFromPipe, kPlatformFromFile, kWriter };
constexpr Reader kRoles[] = {Reader::kModuleFromFile, Reader::kModuleFromPipe, Reader::kPlatformFromFile,
                             Reader::kWriter};
constexpr int kThreads = 8;

Reader role_of(int thread) { return kRoles[static_cast<size_t>(thread) % std::size(kRoles)]; }

TEST(PreloadThreads, ThreadsReadTheirOwnStreamsWhileTheGlobalLocaleSwitches) {
    REQUIRE_THAI_LOCALE();
    ASSERT_NE(::setlocale(LC_ALL, kThaiLocale), nullptr);
    const TextFile module_file(module_text());
    const TextFile platform_file(platform_text());
    const locale_t utf8 = ::newlocale(LC_ALL_MASK, "C.UTF-8", nullptr);
    ASSERT_NE(utf8, nullptr);

    // What each side gives alone.
    FILE *reference = fopen(module_file.path().c_str(), "r");
    const std::vector<long> module_reads = read_to_end(reference, module_fgetwc);
    fclose(reference);
    reference = fopen(platform_file.path().c_str(), "r");
    const std::vector<long> platform_reads = read_to_end(reference, module_fgetwc);
    fclose(reference);
    ASSERT_NE(std::find(module_reads.begin(), module_reads.end(), 0xD800), module_reads.end());
    std::vector<wchar_t> values;
    for (const long v : module_reads)
        if (v >= 0) values.push_back(static_cast<wchar_t>(v));
    std::string written_bytes;
    for (const wchar_t wc : values) {
        char out[kLongestSequence];
        mbstate state{};
        written_bytes.append(out, module().wcrtomb(out, wc, &state));
    }

    std::vector<std::vector<long>> reads(kThreads);
    std::vector<std::string> written(kThreads);
    std::latch oriented(kThreads + 1);
    std::atomic<int> running{kThreads};
    Switches switches;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const Reader role = role_of(t);
            FILE *stream = nullptr;
            if (role == Reader::kModuleFromPipe) {
                stream = popen(("cat " + module_file.path()).c_str(), "r");
            } else if (role == Reader::kWriter) {
                stream = tmpfile();
            } else {
                stream = fopen((role == Reader::kPlatformFromFile ? platform_file : module_file).path().c_str(), "r");
            }
            if (role == Reader::kPlatformFromFile) ::uselocale(utf8);
            ::fwide(stream, 1);  // bound now, before the switching starts
            oriented.arrive_and_wait();
            if (role == Reader::kWriter) {
                for (size_t i = 0; i < values.size(); ++i) {
                    switches.wait_after(i);
                    ::fputwc(values[i], stream);
                }
                written[static_cast<size_t>(t)] = written_into(stream);
            } else {
                reads[static_cast<size_t>(t)] = read_to_end(stream, ::fgetwc, &switches);
            }
            if (role == Reader::kModuleFromPipe) pclose(stream);
            else fclose(stream);
            if (role == Reader::kPlatformFromFile) ::uselocale(LC_GLOBAL_LOCALE);
            running.fetch_sub(1);
        });
    }
    oriented.arrive_and_wait();
    while (running.load() > 0) {
        ::setlocale(LC_ALL, switches.total() % 2 == 0 ? "C.UTF-8" : kThaiLocale);
        switches.count();
    }
    for (auto &thread : threads) thread.join();
    ::setlocale(LC_ALL, "C");
    ::freelocale(utf8);

    EXPECT_GE(static_cast<size_t>(switches.total()), module_reads.size() / Switches::kCharactersBetweenSwitches);
    RecordProperty("locale_switches", switches.total());
    for (int t = 0; t < kThreads; ++t) {
        const Reader role = role_of(t);
        SCOPED_TRACE("thread " + std::to_string(t));
        if (role == Reader::kWriter) EXPECT_TRUE(written[static_cast<size_t>(t)] == written_bytes);
        else EXPECT_EQ(reads[static_cast<size_t>(t)], role == Reader::kPlatformFromFile ? platform_reads : module_reads);
    }
}

// Standard error, bound to the module, shared by threads that write wide
// lines on it and have the platform print diagnostics on it, while each
// scans a stream of its own with fwscanf: the scans read what was written,
// and every line on standard error comes out whole.
TEST(PreloadThreads, ThreadsScanTheirOwnStreamsAndPrintDiagnosticsOnOneStandardError) {
    REQUIRE_THAI_LOCALE();
    ASSERT_NE(::setlocale(LC_ALL, kThaiLocale), nullptr);
    constexpr int kLines = 300;
    std::string text;
    for (int i = 0; i < kLines; ++i) text += "\xe0\xb8\xa0\xe0\xb8\xb2\xe0\xb8\xa9\xe0\xb8\xb2 " + std::to_string(i) + "\n";
    const TextFile numbers(text);
    const TextFile diagnostics("");

    fflush(stderr);
    const int saved_stderr = dup(2);
    FILE *sink = fopen(diagnostics.path().c_str(), "w");
    ASSERT_NE(sink, nullptr);
    ASSERT_EQ(dup2(fileno(sink), 2), 2);
    ASSERT_GE(::fputws(L"\x0E01\n", stderr), 0);  // binds standard error to the module

    std::vector<long> sums(kThreads, -1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            FILE *stream = fopen(numbers.path().c_str(), "r");
            wchar_t word[16];
            long sum = 0;
            for (int number, i = 0; ::fwscanf(stream, L"%15ls %d", word, &number) == 2; ++i) {
                sum += number;
                if (i % 50 == 0) {
                    errno = ENOENT;
                    perror("perror");
                    warnx("warnx %d", t);
                    ::fputws(L"\x0E20\x0E32\x0E29\x0E32\n", stderr);
                }
            }
            sums[static_cast<size_t>(t)] = sum;
            fclose(stream);
        });
    }
    for (auto &thread : threads) thread.join();
    fflush(stderr);
    dup2(saved_stderr, 2);
    close(saved_stderr);
    fclose(sink);
    ::setlocale(LC_ALL, "C");

    for (const long sum : sums) EXPECT_EQ(sum, kLines * (kLines - 1) / 2);
    FILE *printed = fopen(diagnostics.path().c_str(), "r");
    ASSERT_NE(printed, nullptr);
    std::vector<std::string> lines;
    for (char line[256]; fgets(line, sizeof line, printed) != nullptr;) lines.emplace_back(line);
    fclose(printed);
    const size_t calls = static_cast<size_t>(kThreads) * ((kLines + 49) / 50);
    EXPECT_EQ(lines.size(), 1 + 3 * calls);
    size_t whole = 0;
    for (const std::string &line : lines)
        whole += line == "perror: No such file or directory\n" || line == "\xe0\xb8\x81\n" ||
                 line == "\xe0\xb8\xa0\xe0\xb8\xb2\xe0\xb8\xa9\xe0\xb8\xb2\n" ||
                 line.rfind(program_invocation_short_name + std::string(": warnx "), 0) == 0;
    EXPECT_EQ(whole, lines.size());
}

}  // namespace
}  // namespace charmap::testing
