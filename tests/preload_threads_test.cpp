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
#include <uchar.h>
#include <wchar.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <latch>
#include <string>
#include <string_view>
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
    void add(std::string_view bytes) {
        for (const char byte : bytes) add(static_cast<unsigned char>(byte));
    }
    uint64_t value() const { return hash_; }

private:
    uint64_t hash_ = 0xCBF29CE484222325ull;
};

// One of mbrtoc32, mbrtoc16, mbrtoc8 over the text a piece of 5 bytes at a
// time, the units owed asked for with no bytes; `ps` null for the function's
// own state.
template <typename Unit, typename Decode>
void decode_units(const std::string &text, Decode decode, mbstate_t *ps, Digest *digest) {
    const char *const bytes = text.c_str();
    for (size_t i = 0; i < text.size();) {
        const size_t n = std::min<size_t>(5, text.size() - i);
        Unit unit = 0;
        const size_t r = decode(&unit, bytes + i, n, ps);
        digest->add(r);
        digest->add(static_cast<uint64_t>(unit));
        if (r == kIncomplete) i += n;
        else if (r == kInvalid) ++i;
        else if (r != kUnitOfEarlierCharacter) i += r == 0 ? 1 : r;
    }
}

// Whether the module answers this thread: to the platform C0 80 is invalid.
bool served_here() {
    mbstate_t state{};
    return ::mbrtowc(nullptr, "\xc0\x80", 2, &state) == 2;
}

// The siblings over the same text and its wide characters, each on a state
// of the thread's own and, where they are served, on its own state for a
// null pointer: the platform keeps those states once for the whole process,
// where a character cut on one thread would be finished on another.
void convert_with_siblings(const std::string &text, const std::vector<wchar_t> &wide,
                           Digest *digest) {
    for (const bool own : {false, true}) {
        if (own && !served_here()) continue;
        mbstate_t state{};
        mbstate_t *const ps = own ? nullptr : &state;
        decode_units<char32_t>(text, ::mbrtoc32, ps, digest);
        state = mbstate_t{};
        decode_units<char16_t>(text, ::mbrtoc16, ps, digest);
        state = mbstate_t{};
        decode_units<char8_t>(text, ::mbrtoc8, ps, digest);
        state = mbstate_t{};
        char out[16];
        for (const wchar_t wc : wide) {
            digest->add(::c32rtomb(out, static_cast<char32_t>(wc), ps));
            digest->add(::c16rtomb(out, static_cast<char16_t>(wc), ps));
        }
        for (const char byte : text) {
            const size_t r = ::c8rtomb(out, static_cast<char8_t>(byte), ps);
            digest->add(r);
            if (r != kInvalid && r <= sizeof out) digest->add(std::string_view(out, r));
        }
    }
    // The bounded string converters a few bytes or values at a time.
    mbstate_t state{};
    std::vector<wchar_t> converted(text.size() + 1);
    for (const char *src = text.c_str(); src != nullptr && *src != 0;) {
        const size_t r = ::mbsnrtowcs(converted.data(), &src, 5, converted.size(), &state);
        digest->add(r);
        if (r == kInvalid) {
            state = mbstate_t{};
            ++src;
        }
    }
    std::vector<char> encoded(wide.size() * 6 + 1);
    for (const wchar_t *src = wide.data(); src != nullptr;) {
        const size_t r = ::wcsnrtombs(encoded.data(), &src, 3, encoded.size(), &state);
        digest->add(r);
        if (r == kInvalid) ++src;
    }
}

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
    convert_with_siblings(text, wide, &digest);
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
    REQUIRE_THAI_LOCALE();
    ASSERT_NE(::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    const std::string text = mixed_text();
    const auto digests = digests_on_threads(text);
    expect_digests_as_alone(digests, text);
    EXPECT_EQ(digest_with(Use::kGlobal, text), digest_with(Use::kPlatform, text));
    ::setlocale(LC_ALL, "C");
}

TEST(PreloadThreads, ThreadsFollowingAThaiGlobalLocale) {
    REQUIRE_THAI_LOCALE();
    ASSERT_NE(::setlocale(LC_ALL, kThaiLocale), nullptr);
    const std::string text = mixed_text();
    const auto digests = digests_on_threads(text);
    expect_digests_as_alone(digests, text);
    EXPECT_EQ(digest_with(Use::kGlobal, text), digest_with(Use::kThai, text));
    ::setlocale(LC_ALL, "C");
}

}  // namespace
}  // namespace charmap::testing
