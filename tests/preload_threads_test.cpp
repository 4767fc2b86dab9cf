// The served functions on many threads at once, each thread with its own
// states and its own locale: some on th_TH.UTF-8 (the module), some on
// C.UTF-8 (the platform). Each thread's digest of everything its calls
// answered must equal the digest of the same work done alone afterwards.
// Built once more under ThreadSanitizer (the tsan preset), which watches the
// locale flags, the module's one-time load and the per-thread states.

#include "host/constants.h"
#include "platform.h"

#include <gtest/gtest.h>

#include <locale.h>
#include <wchar.h>

#include <cstdint>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace charmap::testing {
namespace {

// Thai, ASCII, every sequence length, an overlong zero, a surrogate and an
// invalid byte: text on which the module and the platform disagree.
std::string mixed_text() {
    static const char *const pieces[] = {
        "\xe0\xb8\xa0\xe0\xb8\xb2\xe0\xb8\xa9\xe0\xb8\xb2", " plain ", "\xc3\xa9",
        "\xf0\x9f\x98\x80", "\xf8\x88\x80\x80\x80", "\xfd\xbf\xbf\xbf\xbf\xbf",
        "a\xc0\x80z", "\xed\xa0\x80", "\xff", "\n",
    };
    std::string text;
    for (int round = 0; round < 40; ++round)
        for (const char *piece : pieces) text += piece;
    return text;
}

class Digest {
public:
    void add(uint64_t value) {
        for (int i = 0; i < 8; ++i) {
            hash_ ^= (value >> (8 * i)) & 0xFF;
            hash_ *= 0x100000001B3ull;
        }
    }
    uint64_t value() const { return hash_; }

private:
    uint64_t hash_ = 0xCBF29CE484222325ull;
};

// Every served function over the text, in the calling thread's locale.
uint64_t convert_everything(const std::string &text) {
    Digest digest;
    const char *const bytes = text.c_str();
    const size_t size = text.size();

    // One byte at a time on a state of the thread's own: every character
    // longer than a byte is carried across calls in the 8-byte record.
    std::vector<wchar_t> wide;
    mbstate_t state{};
    for (size_t i = 0; i < size; ++i) {
        wchar_t wc = 0;
        const size_t r = ::mbrtowc(&wc, bytes + i, 1, &state);
        digest.add(r);
        digest.add(static_cast<uint64_t>(::mbsinit(&state) != 0));
        if (r == 1) wide.push_back(wc);
        if (r == kInvalid) state = mbstate_t{};
    }
    // The same with the functions' own states.
    for (size_t i = 0; i < size;) {
        const size_t length = ::mbrlen(bytes + i, size - i, nullptr);
        wchar_t wc = 0;
        digest.add(length);
        digest.add(::mbrtowc(&wc, bytes + i, size - i, nullptr));
        digest.add(static_cast<uint64_t>(wc));
        digest.add(static_cast<uint64_t>(::mblen(bytes + i, size - i)));
        digest.add(static_cast<uint64_t>(::mbtowc(&wc, bytes + i, size - i)));
        i += length == 0 || length > size ? 1 : length;
    }
    // Whole strings, and back.
    std::vector<wchar_t> converted(size + 1);
    const char *src = bytes;
    digest.add(::mbsrtowcs(converted.data(), &src, converted.size(), nullptr));
    digest.add(src == nullptr ? 0 : static_cast<uint64_t>(src - bytes));
    digest.add(::mbstowcs(nullptr, bytes, 0));
    wide.push_back(0);
    std::vector<char> encoded(wide.size() * 6 + 1);
    const wchar_t *wide_src = wide.data();
    digest.add(::wcsrtombs(encoded.data(), &wide_src, encoded.size(), nullptr));
    digest.add(::wcstombs(nullptr, wide.data(), 0));
    int widths = 0;
    for (const wchar_t wc : wide) {
        widths += ::wcwidth(wc);
        char out[kLongestSequence];
        mbstate_t encode_state{};
        digest.add(::wcrtomb(out, wc, &encode_state));
        digest.add(static_cast<uint64_t>(::wctomb(out, wc)));
        digest.add(static_cast<uint64_t>(::wctob(static_cast<wint_t>(wc))));
    }
    digest.add(static_cast<uint64_t>(widths));
    digest.add(static_cast<uint64_t>(::wcswidth(wide.data(), wide.size())));
    for (int c = 0; c < 256; ++c) digest.add(::btowc(c));
    return digest.value();
}

constexpr int kThreads = 8;
constexpr int kRounds = 5;

enum class Use { kThai, kPlatform, kGlobal };

Use use_of(int thread) {
    static constexpr Use uses[] = {Use::kThai, Use::kPlatform, Use::kGlobal};
    return uses[thread % 3];
}

uint64_t digest_with(Use use, const std::string &text) {
    locale_t own = nullptr;
    if (use != Use::kGlobal) {
        own = ::newlocale(LC_ALL_MASK, use == Use::kThai ? kThaiLocale : "C.UTF-8", nullptr);
        if (own == nullptr) std::abort();
        ::uselocale(own);
    }
    uint64_t digest = convert_everything(text);
    for (int round = 1; round < kRounds; ++round)
        if (convert_everything(text) != digest) digest = 0;  // not stable: fails below
    if (own != nullptr) {
        ::uselocale(LC_GLOBAL_LOCALE);
        ::freelocale(own);
    }
    return digest;
}

// Starts every thread at once, so that their first uses (the module's load
// among them) meet, and answers each thread's digest.
std::vector<uint64_t> digests_on_threads(const std::string &text) {
    std::vector<uint64_t> digests(kThreads);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            digests[static_cast<size_t>(t)] = digest_with(use_of(t), text);
        });
    for (auto &thread : threads) thread.join();
    return digests;
}

void expect_digests_as_alone(const std::vector<uint64_t> &digests, const std::string &text) {
    const uint64_t thai = digest_with(Use::kThai, text);
    const uint64_t platform = digest_with(Use::kPlatform, text);
    const uint64_t global = digest_with(Use::kGlobal, text);
    EXPECT_NE(thai, platform) << "the text does not tell the module from the platform";
    for (int t = 0; t < kThreads; ++t) {
        const Use use = use_of(t);
        const uint64_t expected = use == Use::kThai ? thai : use == Use::kPlatform ? platform : global;
        EXPECT_EQ(digests[static_cast<size_t>(t)], expected) << "thread " << t;
    }
}

TEST(PreloadThreads, ThreadsOnTheirOwnLocalesMeetAtTheFirstUse) {
    SKIP_WITHOUT_THAI_LOCALE();
    ASSERT_NE(::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    const std::string text = mixed_text();
    const auto digests = digests_on_threads(text);
    expect_digests_as_alone(digests, text);
    EXPECT_EQ(digest_with(Use::kGlobal, text), digest_with(Use::kPlatform, text));
    ::setlocale(LC_ALL, "C");
}

TEST(PreloadThreads, ThreadsFollowingAThaiGlobalLocale) {
    SKIP_WITHOUT_THAI_LOCALE();
    ASSERT_NE(::setlocale(LC_ALL, kThaiLocale), nullptr);
    const std::string text = mixed_text();
    const auto digests = digests_on_threads(text);
    expect_digests_as_alone(digests, text);
    EXPECT_EQ(digest_with(Use::kGlobal, text), digest_with(Use::kThai, text));
    ::setlocale(LC_ALL, "C");
}

}  // namespace
}  // namespace charmap::testing
