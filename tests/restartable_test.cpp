// mbrtowc, wcrtomb, mbsrtowcs and wcsrtombs of the loaded module: the state
// record byte by byte after every call, sequences resumed at every cut, the
// exits of the string converters, and their calls through the methods table.

#include "tests/support/guard_page.h"
#include "boundaries.h"
#include "module.h"
#include "recording_host.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace charmap::testing {
namespace {

using guarded::GuardedBuffer;

using namespace std::string_literals;

constexpr ptrdiff_t kNull = -1;  // a cursor left null
constexpr size_t kOutputSize = 8;

int errno_after(size_t result) { return result == kInvalid ? EILSEQ : kErrnoSentinel; }

// A state as the module writes it: `pending` at bytes 16.., their count at
// byte 24, zero elsewhere. No pending bytes gives the initial state.
mbstate pending_state(const std::string &pending) {
    mbstate st{};
    memcpy(st.bytes + CHARMAP_STATE_PENDING_BYTES, pending.data(), pending.size());
    st.bytes[CHARMAP_STATE_PENDING_COUNT] = static_cast<unsigned char>(pending.size());
    return st;
}

// All 32 bytes in hex, so that a mismatch shows the whole record, the
// pending bytes and their count set apart.
std::string dump(const mbstate &st) {
    constexpr size_t pending = CHARMAP_STATE_PENDING_BYTES, count = CHARMAP_STATE_PENDING_COUNT;
    return hex_dump(st.bytes, pending) + " | " + hex_dump(st.bytes + pending, count - pending) +
           " | " + hex_dump(st.bytes + count, sizeof st.bytes - count);
}

// Bytes in memory that ends right after them and cannot be written.
struct Source {
    explicit Source(const std::string &bytes) : buffer(bytes) { buffer.protect_read_only(); }
    const char *chars() { return buffer.chars(); }
    size_t size() const { return buffer.size(); }
    GuardedBuffer buffer;
};

// ---- mbrtowc ----------------------------------------------------------------

struct Transition {
    const char *event;
    std::string pending;               // the state before; "" is the initial state
    std::optional<std::string> bytes;  // the n bytes at s; none: s is null
    size_t result;
    wchar_t stored;  // through an output; kWideCanary: nothing stored
    std::string after;
};

// Each row of the state table, and the decoding edge cases, from the initial
// state and from pending ones.
const Transition kTransitions[] = {
    {"initial, n = 0", "", ""s, kIncomplete, kWideCanary, ""},
    {"initial, ASCII", "", "A"s, 1, 0x41, ""},
    {"initial, NUL", "", "\0"s, 0, 0, ""},
    {"initial, null s", "", std::nullopt, 0, kWideCanary, ""},
    {"initial, 2 bytes", "", "\xc3\xa9"s, 2, 0xE9, ""},
    {"initial, 3 bytes", "", "\xe0\xb8\x81"s, 3, 0xE01, ""},
    {"initial, 6 bytes", "", "\xfd\xbf\xbf\xbf\xbf\xbf"s, 6, 0x7FFFFFFF, ""},
    {"initial, overlong zero", "", "\xc0\x80"s, 2, 0, ""},
    {"initial, surrogate", "", "\xed\xa0\x80"s, 3, 0xD800, ""},
    {"initial, above U+10FFFF", "", "\xf4\x90\x80\x80"s, 4, 0x110000, ""},
    {"initial, bytes after the character", "", "\xe0\xb8\x81Z"s, 3, 0xE01, ""},
    {"initial, cut after 1", "", "\xe0"s, kIncomplete, kWideCanary, "\xe0"},
    {"initial, cut after 2", "", "\xe0\xb8"s, kIncomplete, kWideCanary, "\xe0\xb8"},
    {"initial, cut after 5", "", "\xfd\xbf\xbf\xbf\xbf"s, kIncomplete, kWideCanary,
     "\xfd\xbf\xbf\xbf\xbf"},
    {"pending 1, n = 0", "\xe0", ""s, kIncomplete, kWideCanary, "\xe0"},
    {"pending 5, n = 0", "\xfd\xbf\xbf\xbf\xbf", ""s, kIncomplete, kWideCanary,
     "\xfd\xbf\xbf\xbf\xbf"},
    {"pending 1, still cut", "\xf0", "\x90"s, kIncomplete, kWideCanary, "\xf0\x90"},
    {"pending 1, still cut by 3 more", "\xfd", "\xbf\xbf\xbf"s, kIncomplete, kWideCanary,
     "\xfd\xbf\xbf\xbf"},
    {"pending 1, completed", "\xe0", "\xb8\x81"s, 2, 0xE01, ""},
    {"pending 2, completed", "\xe0\xb8", "\x81"s, 1, 0xE01, ""},
    {"pending 1, completed, a byte left", "\xe0", "\xb8\x81Z"s, 2, 0xE01, ""},
    {"pending 5, completed, a byte left", "\xfd\xbf\xbf\xbf\xbf", "\xbfZ"s, 1, 0x7FFFFFFF, ""},
    {"pending 1, only 5 new bytes joined", "\xfd", "\xbf\xbf\xbf\xbf\xbfZZZZZZZZZZ"s, 5,
     0x7FFFFFFF, ""},
    {"pending 1, null s", "\xe0", std::nullopt, kInvalid, kWideCanary, ""},
    {"pending 1 of 2, null s", "\xc3", std::nullopt, kInvalid, kWideCanary, ""},
    {"pending 1, ASCII", "\xe0", "A"s, kInvalid, kWideCanary, ""},
    {"pending 1, invalid lead", "\xe0", "\xfe"s, kInvalid, kWideCanary, ""},
    {"pending 1, NUL in a cut window", "\xe4", "\0"s, kInvalid, kWideCanary, ""},
    // The window reaches the character's length, so the value built before
    // the NUL is stored, bytes after the NUL or not.
    {"pending 1, NUL in a full window", "\xe4", "\0\x81"s, kInvalid, 0x4, ""},
    {"pending 1 of 2, NUL", "\xc3", "\0"s, kInvalid, 0x3, ""},
    {"pending 2, bad byte in a full window", "\xf0\x90", "\x80\x41"s, kInvalid, 0x400, ""},
    {"pending 1, bad byte in a cut window", "\xf0", "\x90\x41"s, kInvalid, kWideCanary, ""},
};

TEST(Mbrtowc, FollowsTheStateTable) {
    for (const auto &row : kTransitions) {
        for (bool output : {true, false}) {
            SCOPED_TRACE(std::string(row.event) + (output ? ", with an output" : ", no output"));
            mbstate st = pending_state(row.pending);
            // Exactly n readable bytes: reading one more faults.
            std::optional<Source> in;
            if (row.bytes) in.emplace(*row.bytes);
            wchar_t out = kWideCanary;
            arm_errno();
            EXPECT_EQ(module().mbrtowc(output ? &out : nullptr, in ? in->chars() : nullptr,
                                       in ? in->size() : 7, &st),
                      row.result);
            EXPECT_EQ(out, output ? row.stored : kWideCanary);
            EXPECT_EQ(errno, errno_after(row.result));
            EXPECT_EQ(dump(st), dump(pending_state(row.after)));
        }
    }
}

// From the initial state, every invalid sequence given whole fails with
// EILSEQ and clears the state, with or without an output; with one, a
// character whose bytes reach its length leaves the value gathered before
// the failing byte.
TEST(Mbrtowc, FailsOnEveryInvalidSequence) {
    for (const auto &c : kInvalidSequences) {
        for (bool output : {true, false}) {
            SCOPED_TRACE(::testing::PrintToString(c.bytes) + (output ? ", with an output" : ", no output"));
            mbstate st{};
            Source in(c.bytes);
            wchar_t out = kWideCanary;
            arm_errno();
            EXPECT_EQ(module().mbrtowc(output ? &out : nullptr, in.chars(), in.size(), &st), kInvalid);
            EXPECT_EQ(out, output ? c.mbrtowc : kWideCanary);
            EXPECT_EQ(errno, EILSEQ);
            EXPECT_EQ(dump(st), dump(mbstate{}));
        }
    }
}

// The pieces of `bytes` cut where `cuts` says: bit k set cuts after byte k + 1.
std::vector<std::string> cut(const std::string &bytes, unsigned cuts) {
    std::vector<std::string> pieces(1);
    for (size_t i = 0; i < bytes.size(); ++i) {
        pieces.back() += bytes[i];
        if (i + 1 < bytes.size() && (cuts >> i & 1u)) pieces.emplace_back();
    }
    return pieces;
}

// Feeds every piece but the last to mbrtowc, checking that each one leaves
// the bytes so far pending.
void leave_pending(const std::vector<std::string> &pieces, mbstate *st) {
    std::string held;
    for (size_t i = 0; i + 1 < pieces.size(); ++i) {
        Source in(pieces[i]);
        wchar_t out = kWideCanary;
        arm_errno();
        EXPECT_EQ(module().mbrtowc(&out, in.chars(), in.size(), st), kIncomplete);
        held += pieces[i];
        EXPECT_EQ(out, kWideCanary);
        EXPECT_EQ(errno, kErrnoSentinel);
        EXPECT_EQ(dump(*st), dump(pending_state(held)));
    }
}

// Every sequence of the boundary table, overlong forms included, under every
// set of cuts (all 2^(length-1)).
template <typename Check>
void for_every_cut(Check check) {
    for (const auto &c : kBoundaries) {
        if (c.is_terminator()) continue;
        for (unsigned cuts = 0; cuts < (1u << (c.bytes.size() - 1)); ++cuts) {
            SCOPED_TRACE(::testing::PrintToString(c.bytes) + " cuts=" + std::to_string(cuts));
            check(c, cut(c.bytes, cuts));
        }
    }
}

TEST(Mbrtowc, ResumesEverySequenceAtEveryCut) {
    for_every_cut([](const Boundary &c, const std::vector<std::string> &pieces) {
        mbstate st{};
        leave_pending(pieces, &st);
        Source last(pieces.back());
        wchar_t out = kWideCanary;
        arm_errno();
        EXPECT_EQ(module().mbrtowc(&out, last.chars(), last.size(), &st), last.size());
        EXPECT_EQ(out, c.value);
        EXPECT_EQ(errno, kErrnoSentinel);
        EXPECT_EQ(dump(st), dump(mbstate{}));
    });
}

// ---- wcrtomb ----------------------------------------------------------------

// States a caller may hand in: initial, pending, and bytes the module never
// writes.
std::vector<mbstate> starting_states() {
    mbstate foreign;
    memset(&foreign, 0xAB, sizeof foreign);
    return {mbstate{}, pending_state("\xe0"), pending_state("\xfd\xbf\xbf\xbf\xbf"), foreign};
}

TEST(Wcrtomb, EncodesAndLeavesEveryStateInitial) {
    struct Case {
        wchar_t value;
        std::string bytes;
        size_t result;
    };
    std::vector<Case> cases;
    for (const auto &c : kBoundaries)
        if (!c.decode_only) cases.push_back({c.value, c.bytes, c.bytes.size()});
    cases.push_back({-1, "", kInvalid});
    cases.push_back({INT_MIN, "", kInvalid});
    for (const auto &start : starting_states()) {
        for (const auto &c : cases) {
            SCOPED_TRACE(dump(start) + " wc=" + std::to_string(c.value));
            mbstate st = start;
            char out[kOutputSize];
            memset(out, kCanaryChar, sizeof out);
            arm_errno();
            EXPECT_EQ(module().wcrtomb(out, c.value, &st), c.result);
            EXPECT_EQ(std::string(out, sizeof out),
                      c.bytes + std::string(sizeof out - c.bytes.size(), kCanaryChar));
            EXPECT_EQ(errno, errno_after(c.result));
            EXPECT_EQ(dump(st), dump(mbstate{}));

            // A null s asks for nothing but the reset, whatever wc is.
            st = start;
            arm_errno();
            EXPECT_EQ(module().wcrtomb(nullptr, c.value, &st), 0u);
            EXPECT_EQ(errno, kErrnoSentinel);
            EXPECT_EQ(dump(st), dump(mbstate{}));
        }
    }
}

// ---- String converters: what each call leaves behind ------------------------

// What a string converter call leaves: its answer, errno, where the cursor
// is (offset from its entry value), the whole output array and the state.
template <typename Out>
struct Outcome {
    size_t result;
    int error;
    ptrdiff_t cursor;
    std::vector<Out> out;
    std::string state;
    bool operator==(const Outcome &) const = default;
};

template <typename Out>
void PrintTo(const Outcome<Out> &o, std::ostream *os) {
    *os << "{result " << static_cast<ptrdiff_t>(o.result) << ", errno " << o.error
        << ", cursor " << o.cursor << ", out " << ::testing::PrintToString(o.out)
        << ", state " << o.state << "}";
}

template <typename Out>
std::vector<Out> canaried(std::vector<Out> stored, Out canary) {
    stored.resize(kOutputSize, canary);
    return stored;
}

// Runs the string converter `convert` of the module on `source`, with an
// output array of canaries or none, and reports what it left.
template <typename Char, typename Out>
Outcome<Out> run_string_converter(size_t (*convert)(charmap_handle *, Out *, const Char **,
                                                    size_t, mbstate *),
                                  Out canary, const Char *source, size_t len, bool output,
                                  mbstate *st, charmap_handle *handle) {
    const Char *cursor = source;
    std::vector<Out> out(kOutputSize, canary);
    arm_errno();
    const size_t result = convert(handle, output ? out.data() : nullptr, &cursor, len, st);
    return {result, errno, cursor == nullptr ? kNull : cursor - source, std::move(out), dump(*st)};
}

Outcome<wchar_t> run_mbsrtowcs(const char *source, size_t len, bool output, mbstate st,
                               charmap_handle *handle = module().handle()) {
    return run_string_converter(module().bound().mbsrtowcs, kWideCanary, source, len, output, &st,
                                handle);
}

Outcome<char> run_wcsrtombs(const wchar_t *source, size_t len, bool output, mbstate st,
                            charmap_handle *handle = module().handle()) {
    return run_string_converter(module().bound().wcsrtombs, kCanaryChar, source, len, output, &st,
                                handle);
}

Outcome<wchar_t> decoded(size_t result, ptrdiff_t cursor, std::vector<wchar_t> stored,
                         const std::string &pending = "") {
    return {result, errno_after(result), cursor, canaried(std::move(stored), kWideCanary),
            dump(pending_state(pending))};
}

Outcome<char> encoded(size_t result, ptrdiff_t cursor, const std::string &written) {
    return {result, errno_after(result), cursor,
            canaried(std::vector<char>(written.begin(), written.end()), kCanaryChar),
            dump(mbstate{})};
}

struct MbsrtowcsExit {
    const char *exit;
    std::string pending;  // the state before
    std::string source;   // in memory that ends after its last byte
    size_t len;
    bool output;
    Outcome<wchar_t> expected;
};

const std::string kMixed = "A\xe0\xb8\x81" "B\0"s;

const MbsrtowcsExit kMbsrtowcsExits[] = {
    {"len 0", "", kMixed, 0, true, decoded(0, 0, {})},
    {"len 0 keeps the pending bytes", "\xe0", "\xb8\x81\0"s, 0, true, decoded(0, 0, {}, "\xe0")},
    {"empty string, count", "", "\0"s, 5, false, decoded(0, 0, {})},
    {"empty string, count, keeps the pending bytes", "\xe0", "\0"s, 5, false,
     decoded(0, 0, {}, "\xe0")},
    {"empty string, output, pending", "\xe4", "\0"s, 5, true, decoded(kInvalid, 0, {0x4})},
    {"terminator, output", "", kMixed, 10, true, decoded(3, kNull, {0x41, 0xE01, 0x42, 0})},
    {"terminator, count", "", kMixed, 10, false, decoded(3, 0, {})},
    {"terminator, count ignores len", "", kMixed, 0, false, decoded(3, 0, {})},
    {"terminator, count, ASCII", "", "ABC\0"s, 1, false, decoded(3, 0, {})},
    {"terminator, count, 2 bytes", "", "A\xc3\xa9" "B\0"s, 1, false, decoded(3, 0, {})},
    {"terminator, output, overlong zero", "", "A\xc0\x80" "B\0"s, 10, true,
     decoded(3, kNull, {0x41, 0, 0x42, 0})},
    {"terminator, output, pending", "\xe0", "\xb8\x81Z\0"s, 10, true,
     decoded(2, kNull, {0xE01, 0x5A, 0})},
    {"terminator, count, pending", "\xe0", "\xb8\x81Z\0"s, 10, false, decoded(2, 0, {})},
    {"len reached", "", kMixed, 2, true, decoded(2, 4, {0x41, 0xE01})},
    {"len reached at the terminator", "", kMixed, 3, true, decoded(3, 5, {0x41, 0xE01, 0x42})},
    {"len reached, pending", "\xe0", "\xb8\x81Z\0"s, 1, true, decoded(1, 2, {0xE01})},
    {"len reached, nothing past it read", "", "A"s, 1, true, decoded(1, 1, {0x41})},
    {"invalid lead, output", "", "A\x80" "B\0"s, 10, true, decoded(kInvalid, 1, {0x41})},
    {"invalid lead, count", "", "A\x80" "B\0"s, 10, false, decoded(kInvalid, 0, {})},
    {"cut by the terminator, output", "", "A\xe0\xb8\0"s, 10, true,
     decoded(kInvalid, 1, {0x41, 0x38})},
    {"cut by the terminator, count", "", "A\xe0\xb8\0"s, 10, false, decoded(kInvalid, 0, {})},
    {"pending, bad byte, output", "\xe0", "A\0"s, 10, true, decoded(kInvalid, 0, {0x0})},
};

TEST(Mbsrtowcs, LeavesWhatEachExitSays) {
    for (const auto &row : kMbsrtowcsExits) {
        SCOPED_TRACE(row.exit);
        Source src(row.source);
        EXPECT_EQ(run_mbsrtowcs(src.chars(), row.len, row.output, pending_state(row.pending)),
                  row.expected);
    }
}

struct WcsrtombsExit {
    const char *exit;
    std::vector<wchar_t> source;  // in memory that ends after its last value
    size_t len;
    bool output;
    Outcome<char> expected;
};

const std::vector<wchar_t> kWide = {0x41, 0xE01, 0x42, 0};

const WcsrtombsExit kWcsrtombsExits[] = {
    {"terminator, output", kWide, 100, true, encoded(5, kNull, "A\xe0\xb8\x81" "B\0"s)},
    {"terminator, output, just room", kWide, 6, true, encoded(5, kNull, "A\xe0\xb8\x81" "B\0"s)},
    {"terminator, count", kWide, 100, false, encoded(5, 0, "")},
    {"terminator, count ignores len", kWide, 0, false, encoded(5, 0, "")},
    {"terminator, count, len 3", kWide, 3, false, encoded(5, 0, "")},
    {"terminator, empty string", {0}, 1, true, encoded(0, kNull, "\0"s)},
    {"terminator, empty string, count", {0}, 0, false, encoded(0, 0, "")},
    {"len reached at the terminator", kWide, 5, true, encoded(5, 3, "A\xe0\xb8\x81" "B")},
    {"len reached", kWide, 4, true, encoded(4, 2, "A\xe0\xb8\x81")},
    {"len 0", kWide, 0, true, encoded(0, 0, "")},
    {"len 0, empty string", {0}, 0, true, encoded(0, 0, "")},
    {"len reached, the next value not read", {0x41}, 1, true, encoded(1, 1, "A")},
    {"len reached before a negative value", {0x41, -1, 0}, 1, true, encoded(1, 1, "A")},
    {"no room for the next character", kWide, 3, true, encoded(1, 1, "A")},
    {"no room for the next character, 1 short", kWide, 2, true, encoded(1, 1, "A")},
    {"no room for the terminator", {0x7FFFFFFF, 0}, 6, true,
     encoded(6, 1, "\xfd\xbf\xbf\xbf\xbf\xbf")},
    {"room for the terminator", {0x7FFFFFFF, 0}, 7, true,
     encoded(6, kNull, "\xfd\xbf\xbf\xbf\xbf\xbf\0"s)},
    {"negative, output", {0x41, -1, 0x42, 0}, 100, true, encoded(kInvalid, 1, "A")},
    {"negative, count", {0x41, -1, 0x42, 0}, 100, false, encoded(kInvalid, 0, "")},
    {"most negative, output", {INT_MIN, 0}, 100, true, encoded(kInvalid, 0, "")},
};

TEST(Wcsrtombs, LeavesWhatEachExitSaysAndTheStateInitial) {
    for (const auto &row : kWcsrtombsExits) {
        for (const auto &start : starting_states()) {
            SCOPED_TRACE(std::string(row.exit) + ", state " + dump(start));
            GuardedBuffer src(row.source.size() * sizeof(wchar_t));
            memcpy(src.data(), row.source.data(), src.size());
            src.protect_read_only();
            EXPECT_EQ(run_wcsrtombs(src.as<wchar_t>(), row.len, row.output, start), row.expected);
        }
    }
}

// Value of the sequence of `length` bytes whose first bytes are `bytes`, as
// far as they go.
wchar_t gathered(const std::string &bytes, size_t length) {
    uint32_t v = static_cast<unsigned char>(bytes[0]) & (0x7Fu >> length);
    for (size_t i = 1; i < bytes.size(); ++i)
        v = v << 6 | (static_cast<unsigned char>(bytes[i]) & 0x3Fu);
    return static_cast<wchar_t>(v);
}

// With p bytes pending the first window would reach 6 - p bytes into the
// source; a string that ends sooner must not be read past its NUL, and the
// answer must be that of the full window.
TEST(Mbsrtowcs, FirstWindowStopsAtTheTerminator) {
    for (const auto &c : kBoundaries) {
        const std::string &seq = c.bytes;
        const size_t length = seq.size();
        for (size_t held = 1; held < length; ++held) {
            const std::string pending = seq.substr(0, held);
            for (size_t given = 0; given <= length - held; ++given) {
                const bool complete = given == length - held;
                const std::string source = seq.substr(held, given) + (complete ? "Z" : "") + '\0';
                for (bool output : {true, false}) {
                    SCOPED_TRACE(::testing::PrintToString(pending) + " then " +
                                 ::testing::PrintToString(source) +
                                 (output ? ", output" : ", count"));
                    Source guarded(source);
                    // Bytes after the NUL that would continue any character.
                    const std::string ordinary = source + "\xbf\xbf\xbf\xbf\xbf\xbf";
                    const auto at_guard = run_mbsrtowcs(guarded.chars(), 10, output,
                                                        pending_state(pending));
                    EXPECT_EQ(at_guard, run_mbsrtowcs(ordinary.data(), 10, output,
                                                      pending_state(pending)));
                    // The NUL fails as a continuation byte: the element holds
                    // what was built before it. Counting an empty string
                    // calls nothing and keeps the pending bytes.
                    const wchar_t built = gathered(pending + source.substr(0, given), length);
                    Outcome<wchar_t> expected;
                    if (complete)
                        expected = output ? decoded(2, kNull, {c.value, 0x5A, 0})
                                          : decoded(2, 0, {});
                    else if (output)
                        expected = decoded(kInvalid, 0, {built});
                    else
                        expected = given == 0 ? decoded(0, 0, {}, pending)
                                              : decoded(kInvalid, 0, {});
                    EXPECT_EQ(at_guard, expected);
                }
            }
        }
    }
}

TEST(Mbsrtowcs, ResumesEverySequenceAtEveryCut) {
    for_every_cut([](const Boundary &c, const std::vector<std::string> &pieces) {
        Source src(pieces.back() + "Z\0"s);
        for (bool output : {true, false}) {
            SCOPED_TRACE(output ? "output" : "count");
            mbstate st{};
            leave_pending(pieces, &st);
            EXPECT_EQ(run_mbsrtowcs(src.chars(), 10, output, st),
                      output ? decoded(2, kNull, {c.value, 0x5A, 0}) : decoded(2, 0, {}));
        }
    });
}

TEST(Restartable, MbrtowcAndMbsrtowcsShareOneState) {
    // "A", U+0E01, "Z", U+7FFFFFFF, decoded by turns on one state.
    const std::string text = "A\xe0\xb8\x81Z\xfd\xbf\xbf\xbf\xbf\xbf\0"s;
    mbstate st{};
    wchar_t out[kOutputSize];
    std::fill(std::begin(out), std::end(out), kWideCanary);
    const char *cursor = text.data();
    arm_errno();

    EXPECT_EQ(module().mbsrtowcs(out, &cursor, 1, &st), 1u);
    EXPECT_EQ(cursor, text.data() + 1);
    EXPECT_EQ(module().mbrtowc(&out[1], cursor, 1, &st), kIncomplete);
    EXPECT_EQ(dump(st), dump(pending_state("\xe0")));
    const char *empty = "";
    EXPECT_EQ(module().mbsrtowcs(nullptr, &empty, 0, &st), 0u);  // no call: E0 stays
    EXPECT_EQ(dump(st), dump(pending_state("\xe0")));
    cursor += 1;
    EXPECT_EQ(module().mbsrtowcs(&out[1], &cursor, 2, &st), 2u);
    EXPECT_EQ(cursor, text.data() + 5);
    EXPECT_EQ(dump(st), dump(mbstate{}));

    EXPECT_EQ(module().mbrtowc(nullptr, cursor, 3, &st), kIncomplete);
    EXPECT_EQ(dump(st), dump(pending_state("\xfd\xbf\xbf")));
    cursor += 3;
    // Counting completes the pending character too, and so clears the state.
    const char *counted = cursor;
    EXPECT_EQ(module().mbsrtowcs(nullptr, &counted, 0, &st), 1u);
    EXPECT_EQ(counted, cursor);
    EXPECT_EQ(dump(st), dump(mbstate{}));
    EXPECT_EQ(module().mbrtowc(nullptr, cursor - 3, 3, &st), kIncomplete);
    EXPECT_EQ(module().mbsrtowcs(&out[3], &cursor, 10, &st), 1u);
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(dump(st), dump(mbstate{}));

    EXPECT_EQ(std::vector<wchar_t>(out, out + 5),
              (std::vector<wchar_t>{0x41, 0xE01, 0x5A, 0x7FFFFFFF, 0}));
    EXPECT_EQ(out[5], kWideCanary);
    EXPECT_EQ(errno, kErrnoSentinel);
}

// ---- States the module never writes -----------------------------------------

struct ForeignState {
    const char *what;
    std::vector<std::pair<int, unsigned char>> bytes;  // (offset, value); the rest zero
    std::optional<std::string> input;                  // none: s is null
    size_t result;
    wchar_t stored;
    std::optional<std::string> after;  // pending bytes afterwards; none: unchanged
};

// A count above 5, pending bytes that are not a lead and its continuation
// bytes, or a stray byte elsewhere fail as an invalid sequence. A count of 0
// or below holds nothing; such a state is cleared before a cut character is
// kept in it.
const ForeignState kForeignStates[] = {
    {"count 6", {{16, 0xFD}, {17, 0xBF}, {18, 0xBF}, {19, 0xBF}, {20, 0xBF}, {21, 0xBF}, {24, 6}},
     "\xbf"s, kInvalid, kWideCanary, ""},
    {"count 127", {{16, 0xFD}, {24, 127}}, "\xbf"s, kInvalid, kWideCanary, ""},
    {"count 6, n = 0", {{24, 6}}, ""s, kInvalid, kWideCanary, ""},
    {"count 6, null s", {{24, 6}}, std::nullopt, kInvalid, kWideCanary, ""},
    {"no lead", {{16, 0x80}, {17, 0x80}, {24, 2}}, "\x80"s, kInvalid, kWideCanary, ""},
    {"ASCII as the lead", {{16, 0x41}, {24, 1}}, "\x80"s, kInvalid, kWideCanary, ""},
    {"invalid lead", {{16, 0xFE}, {24, 1}}, "\x80"s, kInvalid, kWideCanary, ""},
    {"a whole character pending", {{16, 0xC3}, {17, 0xA9}, {24, 2}}, "A"s, kInvalid, kWideCanary, ""},
    {"bad continuation pending", {{16, 0xE0}, {17, 0x41}, {24, 2}}, "\x81"s, kInvalid, kWideCanary,
     ""},
    {"garbage in byte 0", {{0, 0x01}, {16, 0xE0}, {24, 1}}, "\xb8\x81"s, kInvalid, kWideCanary, ""},
    {"garbage after the pending bytes", {{16, 0xE0}, {17, 0xB8}, {24, 1}}, "\xb8\x81"s, kInvalid,
     kWideCanary, ""},
    {"garbage in byte 31", {{16, 0xE0}, {24, 1}, {31, 0xFF}}, "\xb8\x81"s, kInvalid, kWideCanary, ""},
    {"count -1, cut character", {{3, 0x77}, {16, 0x41}, {17, 0x42}, {24, 0xFF}}, "\xe0"s,
     kIncomplete, kWideCanary, "\xe0"},
    {"count -128, cut character", {{16, 0xE0}, {24, 0x80}}, "\xf0\x90"s, kIncomplete, kWideCanary,
     "\xf0\x90"},
    {"count 0, garbage, cut character", {{0, 0x11}, {20, 0x22}, {31, 0x33}}, "\xe0"s, kIncomplete,
     kWideCanary, "\xe0"},
    {"count -1, n = 0", {{16, 0xE0}, {24, 0xFF}}, ""s, kIncomplete, kWideCanary, std::nullopt},
    {"count -1, whole character", {{16, 0xE0}, {24, 0xFF}}, "\xc3\xa9"s, 2, 0xE9, ""},
    {"count 0, garbage, ASCII", {{5, 0x55}}, "A"s, 1, 0x41, ""},
    {"count -1, invalid lead", {{24, 0xFF}}, "\x80"s, kInvalid, kWideCanary, ""},
};

// The state record sits right before an unreadable page, after 32 canary
// bytes; the input ends right before one too. Nothing outside the record, the
// input and the output may be read or written.
TEST(Mbrtowc, ForeignStatesStayInsideTheirBytes) {
    for (const auto &row : kForeignStates) {
        SCOPED_TRACE(row.what);
        GuardedBuffer record(2 * sizeof(mbstate));
        memset(record.data(), kCanaryChar, sizeof(mbstate));
        auto *st = reinterpret_cast<mbstate *>(record.data() + sizeof(mbstate));
        *st = mbstate{};
        for (const auto &[offset, value] : row.bytes) st->bytes[offset] = value;
        const std::string before = dump(*st);
        std::optional<Source> in;
        if (row.input) in.emplace(*row.input);
        wchar_t out[3] = {kWideCanary, kWideCanary, kWideCanary};
        arm_errno();
        EXPECT_EQ(module().mbrtowc(&out[1], in ? in->chars() : nullptr, in ? in->size() : 7, st),
                  row.result);
        EXPECT_EQ(errno, errno_after(row.result));
        EXPECT_EQ(out[1], row.stored);
        EXPECT_EQ(out[0], kWideCanary);
        EXPECT_EQ(out[2], kWideCanary);
        EXPECT_EQ(dump(*st), row.after ? dump(pending_state(*row.after)) : before);
        for (size_t i = 0; i < sizeof(mbstate); ++i)
            EXPECT_EQ(static_cast<char>(record.data()[i]), kCanaryChar) << i;

        // The string converters hand the state to the same decoder; the
        // encoders only clear it.
        if (row.result == kInvalid) {
            *st = mbstate{};
            for (const auto &[offset, value] : row.bytes) st->bytes[offset] = value;
            Source src("\xb8\x81\0"s);
            EXPECT_EQ(run_mbsrtowcs(src.chars(), 10, true, *st), decoded(kInvalid, 0, {}));
        }
        char bytes[6];
        EXPECT_EQ(module().wcrtomb(bytes, 0x41, st), 1u);
        EXPECT_EQ(dump(*st), dump(mbstate{}));
    }
}

// ---- Calls through the methods table ----------------------------------------

TEST(RestartableSlots, MbsrtowcsCallsTheDecoderOncePerCharacter) {
    Source src(kMixed);  // A U+0E01 B NUL: characters at offsets 0, 1, 4, 5
    const std::vector<ptrdiff_t> starts = {0, 1, 4, 5};
    for (bool output : {true, false}) {
        SCOPED_TRACE(output ? "output" : "count");
        RecordingHost host;
        mbstate st{};
        const char *cursor = src.chars();
        wchar_t out[kOutputSize];
        EXPECT_EQ(module().bound().mbsrtowcs(host.handle(), output ? out : nullptr, &cursor, 10,
                                             &st),
                  3u);
        std::vector<DecoderCall> expected;
        for (size_t i = 0; i < starts.size(); ++i)
            expected.push_back({1, host.handle(), output ? out + i : nullptr,
                                src.chars() + starts[i], 6, &st});
        EXPECT_EQ(host.decoder_calls, expected);
        EXPECT_TRUE(host.encoder_calls.empty());
    }

    // Counting stops at strlen's bound before the terminator, and an empty
    // string or a len of 0 calls nothing.
    struct Quiet {
        std::string source;
        size_t len;
        bool output;
        size_t calls;
    };
    for (const Quiet &q : {Quiet{"ABC\0"s, 10, false, 3}, Quiet{"\0"s, 10, false, 0},
                           Quiet{"ABC\0"s, 0, true, 0}, Quiet{"ABC\0"s, 2, true, 2}}) {
        RecordingHost host;
        Source quiet(q.source);
        run_mbsrtowcs(quiet.chars(), q.len, q.output, pending_state(""), host.handle());
        EXPECT_EQ(host.decoder_calls.size(), q.calls) << ::testing::PrintToString(q.source);
    }
}

TEST(RestartableSlots, WcsrtombsCallsTheEncoderOncePerCharacter) {
    struct Run {
        std::vector<wchar_t> source;
        size_t len;
        bool output;
        Outcome<char> expected;
        std::vector<wchar_t> slot_values;  // the values the encoder slot is given
    };
    const Run runs[] = {
        {kWide, 100, true, encoded(5, kNull, "A\xe0\xb8\x81" "B\0"s), {0x41, 0xE01, 0x42}},
        {kWide, 100, false, encoded(5, 0, ""), {0x41, 0xE01, 0x42}},
        {kWide, 3, true, encoded(1, 1, "A"), {0x41, 0xE01}},  // encoded, then no room
        {kWide, 1, true, encoded(1, 1, "A"), {0x41}},
        {{0x41, -1, 0x42, 0}, 100, true, encoded(kInvalid, 1, "A"), {0x41, -1}},
        {{0}, 100, true, encoded(0, kNull, "\0"s), {}},
    };
    for (const auto &run : runs) {
        SCOPED_TRACE(::testing::PrintToString(run.source) + " len=" + std::to_string(run.len));
        RecordingHost host;
        // The slot fills its whole buffer, so the canaries would show a
        // buffer that is the caller's output or a copy of more than the
        // sequence.
        mbstate st = pending_state("\xe0");
        EXPECT_EQ(run_string_converter(module().bound().wcsrtombs, kCanaryChar, run.source.data(),
                                       run.len, run.output, &st, host.handle()),
                  run.expected);
        ASSERT_EQ(host.encoder_calls.size(), run.slot_values.size());
        for (size_t i = 0; i < run.slot_values.size(); ++i) {
            const EncoderCall &call = host.encoder_calls[i];
            EXPECT_EQ(call.slot, 1);
            EXPECT_EQ(call.handle, host.handle());
            EXPECT_EQ(call.wc, run.slot_values[i]);
            EXPECT_EQ(call.ps, &st);
            EXPECT_NE(call.s, nullptr);
        }
        EXPECT_TRUE(host.decoder_calls.empty());
    }
}

// A slot that rebinds the table while it runs: the next character goes to
// whatever the handle holds by then, whether the slot was replaced in place
// or the handle was pointed at another table.
TEST(RestartableSlots, SlotsAreLoadedAfreshForEveryCharacter) {
    const std::function<void(RecordingHost &)> rebinds[] = {
        [](RecordingHost &host) {
            host.table().restartable_decoder = &RecordingHost::decode<3>;
            host.table().restartable_encoder = &RecordingHost::encode<3>;
        },
        [](RecordingHost &host) { host.handle()->methods = &host.other_table(); },
    };
    const std::vector<int> expected[] = {{1, 1, 3, 3}, {1, 1, 2, 2}};
    for (size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(k == 0 ? "slot replaced" : "table replaced");
        {
            RecordingHost host;
            host.during_call = [&](RecordingHost &h) {
                if (h.decoder_calls.size() == 2) rebinds[k](h);
            };
            Source src("ABCD\0"s);
            EXPECT_EQ(run_mbsrtowcs(src.chars(), 10, true, mbstate{}, host.handle()),
                      decoded(4, kNull, {0x41, 0x42, 0x43, 0x44, 0}));
            std::vector<int> slots;
            for (const auto &call : host.decoder_calls) slots.push_back(call.slot);
            slots.pop_back();  // the terminator's call
            EXPECT_EQ(slots, expected[k]);
        }
        {
            RecordingHost host;
            host.during_call = [&](RecordingHost &h) {
                if (h.encoder_calls.size() == 2) rebinds[k](h);
            };
            const std::vector<wchar_t> wide = {0x41, 0x42, 0x43, 0x44, 0};
            EXPECT_EQ(run_wcsrtombs(wide.data(), 100, false, mbstate{}, host.handle()),
                      encoded(4, 0, ""));
            std::vector<int> slots;
            for (const auto &call : host.encoder_calls) slots.push_back(call.slot);
            EXPECT_EQ(slots, expected[k]);
        }
    }
}

// The module's decoder never answers "incomplete" to a 6-byte window; a slot
// that forwards a 1-byte window does. The cursor then moves past the bytes
// the state now holds, and the state keeps them.
TEST(RestartableSlots, AnIncompleteAnswerAdvancesByThePendingCount) {
    Source src(kMixed);
    for (bool output : {true, false}) {
        SCOPED_TRACE(output ? "output" : "count");
        RecordingHost host;
        host.window = 1;
        EXPECT_EQ(run_mbsrtowcs(src.chars(), 10, output, mbstate{}, host.handle()),
                  decoded(1, output ? 2 : 0, output ? std::vector<wchar_t>{0x41}
                                                    : std::vector<wchar_t>{},
                          "\xe0"));
        EXPECT_EQ(host.decoder_calls.size(), 2u);
    }
}

// The converters' own resets, seen through slots that leave the state
// dirty: mbsrtowcs clears it at the terminator in output mode only,
// wcsrtombs at the terminator in both modes, and no other exit clears it.
TEST(RestartableSlots, TheTerminatorClearsWhatASlotLeft) {
    mbstate dirty{};
    dirty.bytes[0] = RecordingHost::kDirt;
    RecordingHost host;
    host.dirty = true;
    // Two characters in three bytes, so that counting reaches the NUL.
    Source bytes("A\xc3\xa9\0"s);
    Source bad("A\x80\0"s);
    const std::vector<wchar_t> wide = {0x41, 0x42, 0};
    const std::vector<wchar_t> negative = {0x41, -1, 0};
    auto decode = [&](Source &src, size_t len, bool output) {
        return run_mbsrtowcs(src.chars(), len, output, mbstate{}, host.handle()).state;
    };
    auto encode = [&](const std::vector<wchar_t> &src, size_t len, bool output) {
        return run_wcsrtombs(src.data(), len, output, mbstate{}, host.handle()).state;
    };
    EXPECT_EQ(decode(bytes, 10, true), dump(mbstate{})) << "terminator, output";
    EXPECT_EQ(decode(bytes, 10, false), dump(dirty)) << "terminator, count";
    EXPECT_EQ(decode(bytes, 1, true), dump(dirty)) << "len reached";
    EXPECT_EQ(decode(bad, 10, true), dump(dirty)) << "invalid";
    EXPECT_EQ(encode(wide, 10, true), dump(mbstate{})) << "terminator, output";
    EXPECT_EQ(encode(wide, 10, false), dump(mbstate{})) << "terminator, count";
    EXPECT_EQ(encode(wide, 1, true), dump(dirty)) << "len reached";
    EXPECT_EQ(encode(negative, 10, true), dump(dirty)) << "negative";
}

TEST(RestartableSlots, TheModulesOwnConvertersClearWhatAnEarlierSlotLeft) {
    // The first character goes through a slot that leaves the state dirty
    // and hands the table back to the module's own converters, which clear
    // the state again with the next character they take.
    RecordingHost host;
    host.dirty = true;
    host.during_call = [](RecordingHost &h) {
        h.table().restartable_decoder = module().bound().restartable_decoder;
        h.table().restartable_encoder = module().bound().restartable_encoder;
    };
    Source bytes("A\xe0\xb8\x81\xe0\xb8\x82" "BCDEFGH\0"s);
    const std::vector<wchar_t> wide = {0x41, 0xE01, 0xE02, 0x42, 0x43, 0x44, 0};
    for (bool output : {true, false}) {
        SCOPED_TRACE(output ? "output" : "count");
        host.table() = module().bound();
        host.table().restartable_decoder = &RecordingHost::decode<1>;
        const auto decoded = run_mbsrtowcs(bytes.chars(), 5, output, mbstate{}, host.handle());
        EXPECT_EQ(decoded.state, dump(mbstate{}));
        host.table().restartable_encoder = &RecordingHost::encode<1>;
        const auto encoded = run_wcsrtombs(wide.data(), 8, output, mbstate{}, host.handle());
        EXPECT_EQ(encoded.state, dump(mbstate{}));
    }
    EXPECT_EQ(host.decoder_calls.size(), 2u);
    EXPECT_EQ(host.encoder_calls.size(), 2u);
}

// Slots of another module that break the contract: the converters follow
// their answers, yet write nothing past len and read no byte of the source
// on knowledge gathered before the answer moved the cursor. The slot answers
// as given on its first call (and then, for the decoder, hands the table back
// to the module's own converter, which reads on from where the cursor went).
TEST(RestartableSlots, BoundsHoldWhateverASlotAnswers) {
    const auto first_call = [](size_t changed) {
        return [changed](size_t call, size_t answer) { return call == 1 ? changed : answer; };
    };
    struct DecoderCase {
        const char *what;
        std::string memory;  // the source string starts at `entry`
        ptrdiff_t entry;
        size_t len;
        std::function<size_t(size_t, size_t)> answer;
        Outcome<wchar_t> expected;  // the cursor as an offset from the entry
    };
    const DecoderCase decoder_cases[] = {
        // Back over the string's start to "b": its next byte is a NUL, the
        // terminator of what the cursor now points at.
        {"a huge answer moves the cursor back", "ab\0cdefgHIJ\0"s, 8, 10,
         first_call(static_cast<size_t>(1) - 8), decoded(2, kNull, {0x48, 0x62, 0})},
        {"more than the window holds", "ABCDEFGH\0"s, 0, 10, first_call(7),
         decoded(2, kNull, {0x41, 0x48, 0})},
        {"incomplete with nothing pending", "ABC\0"s, 0, 10, first_call(kIncomplete),
         decoded(0, 0, {0x41})},
    };
    for (const auto &c : decoder_cases) {
        SCOPED_TRACE(c.what);
        RecordingHost host;
        host.answer = c.answer;
        host.during_call = [](RecordingHost &h) {
            h.table().restartable_decoder = module().bound().restartable_decoder;
        };
        Source memory(c.memory);
        Outcome<wchar_t> got = run_mbsrtowcs(memory.chars() + c.entry, c.len, true, mbstate{},
                                             host.handle());
        EXPECT_EQ(got, c.expected);
    }

    struct EncoderCase {
        const char *what;
        std::vector<wchar_t> source;
        size_t len;
        std::function<size_t(size_t, size_t)> answer;
        Outcome<char> expected;
    };
    // The slot fills its whole buffer with EE before it encodes.
    const EncoderCase encoder_cases[] = {
        // 2 for "A", then a length that wraps the count round: it never fits.
        {"a wrapped length", {0x41, 0xE01, 0x42, 0}, 3,
         [](size_t call, size_t answer) { return call == 1 ? 2 : call == 2 ? kIncomplete : answer; },
         encoded(2, 1, "A\xee")},
        {"more than its buffer holds, fitting", {0x41, 0xE01, 0}, 8, first_call(7),
         encoded(7, 1, "A\xee\xee\xee\xee\xee")},
        {"more than the room", {0x41, 0}, 8, first_call(9), encoded(0, 0, "")},
        {"the largest length", {0x41, 0}, 8, first_call(SIZE_MAX - 1), encoded(0, 0, "")},
    };
    for (const auto &c : encoder_cases) {
        SCOPED_TRACE(c.what);
        RecordingHost host;
        host.answer = c.answer;
        EXPECT_EQ(run_wcsrtombs(c.source.data(), c.len, true, mbstate{}, host.handle()),
                  c.expected);
    }
}

}  // namespace
}  // namespace charmap::testing
