// Every operation that reads or writes caller memory, with its input ending
// at the last readable byte and its output given exactly the room the call
// may use, both against an unreadable page: a byte read or written past what
// the operation may touch faults. Each answer is checked against the model.
// btowc, wctob and wcwidth take no memory and have no place here.

#include "model/guard_page.h"
#include "model/model.h"
#include "module.h"

#include <cstdint>
#include <string>
#include <vector>

namespace charmap::testing {
namespace {

using guarded::GuardedBuffer;

// One sequence of each length; the tests take every cut of each.
const std::string kSequences[] = {
    "\x41",
    "\xc3\xa9",
    "\xe0\xb8\x81",
    "\xf0\x9f\x98\x80",
    "\xf8\x88\x80\x80\x80",
    "\xfd\xbf\xbf\xbf\xbf\xbf",
};
const wchar_t kValues[] = {0x41, 0xE9, 0xE01, 0x1F600, 0x200000, 0x7FFFFFFF};

constexpr unsigned char kCanary = 0xCC;

// Read-only elements that end at the guard page.
template <typename T>
struct GuardedInput {
    explicit GuardedInput(const std::vector<T> &values) : buffer(values.size() * sizeof(T)) {
        if (!values.empty()) memcpy(buffer.data(), values.data(), buffer.size());
        buffer.protect_read_only();
    }
    const T *get() { return buffer.as<const T>(); }
    GuardedBuffer buffer;
};

std::vector<char> bytes_of(const std::string &s) { return {s.begin(), s.end()}; }

// An output of `count` elements ending at the guard page, canary-filled; its
// model twin is ordinary memory filled alike (never null, even when empty).
template <typename T>
struct GuardedOutput {
    explicit GuardedOutput(size_t elements)
        : buffer(elements * sizeof(T)), count(elements), twin(elements + 1) {
        memset(buffer.data(), kCanary, buffer.size());
        memset(twin.data(), kCanary, twin.size() * sizeof(T));
    }
    T *get() { return buffer.as<T>(); }
    T *model() { return twin.data(); }
    std::vector<T> contents() { return std::vector<T>(get(), get() + count); }
    std::vector<T> model_contents() { return std::vector<T>(model(), model() + count); }
    GuardedBuffer buffer;
    size_t count;
    std::vector<T> twin;
};

// A conversion state in a record of its own, against the guard page.
struct GuardedState {
    explicit GuardedState(const model::State &initial) : buffer(sizeof(mbstate)), model(initial) {
        memcpy(buffer.data(), initial.bytes, sizeof initial.bytes);
    }
    mbstate *get() { return buffer.as<mbstate>(); }
    void expect_like_model() {
        EXPECT_EQ(std::vector<unsigned char>(buffer.data(), buffer.data() + 32),
                  std::vector<unsigned char>(model.bytes, model.bytes + 32));
    }
    GuardedBuffer buffer;
    model::State model;
};

// The string inputs: a whole sequence and then a cut of one, terminated, so
// that both a complete and a cut character meet the terminator.
std::vector<std::string> terminated_inputs() {
    std::vector<std::string> inputs;
    for (const auto &seq : kSequences)
        for (size_t k = 0; k <= seq.size(); ++k)
            inputs.push_back(seq + seq.substr(0, k) + std::string(1, '\0'));
    return inputs;
}

// Wide strings: each value alone, then all of them, each with its terminator.
std::vector<std::vector<wchar_t>> wide_inputs() {
    std::vector<std::vector<wchar_t>> inputs;
    for (const wchar_t v : kValues) inputs.push_back({v, 0});
    inputs.emplace_back(std::begin(kValues), std::end(kValues));
    inputs.back().push_back(0);
    return inputs;
}

TEST(Bounds, MbtowcAndMblenReadNoMoreThanN) {
    for (const auto &seq : kSequences) {
        for (size_t n = 0; n <= seq.size(); ++n) {
            SCOPED_TRACE(::testing::Message() << seq.size() << "-byte sequence cut at " << n);
            GuardedInput<char> s(bytes_of(seq.substr(0, n)));
            GuardedOutput<wchar_t> pwc(1);
            int model_errno = kErrnoSentinel;
            arm_errno();
            EXPECT_EQ(module().mbtowc(pwc.get(), s.get(), n),
                      model::mbtowc(pwc.model(), s.get(), n, &model_errno));
            EXPECT_EQ(errno, model_errno);
            EXPECT_EQ(pwc.contents(), pwc.model_contents());
            model_errno = kErrnoSentinel;
            arm_errno();
            EXPECT_EQ(module().mblen(s.get(), n), model::mblen(s.get(), n, &model_errno));
            EXPECT_EQ(errno, model_errno);
        }
    }
}

TEST(Bounds, MbstowcsReadsUpToTheTerminatorAndWritesNElements) {
    for (const auto &input : terminated_inputs()) {
        GuardedInput<char> s(bytes_of(input));
        for (size_t n = 0; n <= 3; ++n) {
            SCOPED_TRACE(::testing::Message() << input.size() << "-byte string, n " << n);
            GuardedOutput<wchar_t> out(n);
            int model_errno = kErrnoSentinel;
            arm_errno();
            EXPECT_EQ(module().mbstowcs(out.get(), s.get(), n),
                      model::mbstowcs(out.model(), s.get(), n, &model_errno));
            EXPECT_EQ(errno, model_errno);
            EXPECT_EQ(out.contents(), out.model_contents());
        }
        int model_errno = kErrnoSentinel;
        arm_errno();
        EXPECT_EQ(module().mbstowcs(nullptr, s.get(), 0),
                  model::mbstowcs(nullptr, s.get(), 0, &model_errno));
        EXPECT_EQ(errno, model_errno);
    }
}

// The stream's bytes lie against the guard page as well, though only the
// host's stdio reads them; what the module adds is its push-back.
TEST(Bounds, FgetwcReadsTheStreamUpToItsEnd) {
    for (const auto &seq : kSequences) {
        for (size_t k = 0; k <= seq.size(); ++k) {
            SCOPED_TRACE(::testing::Message() << seq.size() << "-byte sequence cut at " << k);
            const std::string bytes = seq + seq.substr(0, k);
            GuardedInput<char> data(bytes_of(bytes));
            FILE *stream = fmemopen(const_cast<char *>(data.get()), bytes.size(), "r");
            ASSERT_NE(stream, nullptr);
            model::Stream model_stream{reinterpret_cast<const unsigned char *>(data.get()),
                                       bytes.size(), 0};
            for (int call = 0; call < 3; ++call) {
                int model_errno = kErrnoSentinel;
                arm_errno();
                EXPECT_EQ(module().fgetwc(stream), model::fgetwc(&model_stream, &model_errno));
                EXPECT_EQ(errno, model_errno);
                EXPECT_EQ(ftell(stream), static_cast<long>(model_stream.position));
            }
            fclose(stream);
        }
    }
}

// The byte source of mbftowc takes no argument: it reads this.
model::ByteSource *current_source;

int next_source_value() { return model::take(current_source); }

TEST(Bounds, MbftowcWritesItsSixByteBufferAndCellsOnly) {
    for (const auto &seq : kSequences) {
        for (size_t k = 0; k <= seq.size(); ++k) {
            SCOPED_TRACE(::testing::Message() << seq.size() << "-byte sequence cut at " << k);
            std::vector<int> values;
            for (size_t i = 0; i < k; ++i) values.push_back(static_cast<unsigned char>(seq[i]));
            model::ByteSource source{values.data(), values.size(), EOF, 0};
            model::ByteSource model_source = source;
            GuardedOutput<char> s(6);
            GuardedOutput<wchar_t> pwc(1);
            GuardedOutput<int> pushback(1);
            current_source = &source;
            arm_errno();
            EXPECT_EQ(module().mbftowc(s.get(), pwc.get(), next_source_value, pushback.get()),
                      model::mbftowc(s.model(), pwc.model(), &model_source,
                                     pushback.model()));
            EXPECT_EQ(errno, kErrnoSentinel);
            EXPECT_EQ(source.calls, model_source.calls);
            EXPECT_EQ(s.contents(), s.model_contents());
            EXPECT_EQ(pwc.contents(), pwc.model_contents());
            EXPECT_EQ(pushback.contents(), pushback.model_contents());
        }
    }
}

TEST(Bounds, WctombAndWcrtombWriteOnlyTheSequence) {
    for (size_t i = 0; i < std::size(kValues); ++i) {
        const size_t length = kSequences[i].size();
        GuardedOutput<char> out(length);
        EXPECT_EQ(module().wctomb(out.get(), kValues[i]), static_cast<int>(length));
        EXPECT_EQ(std::string(out.get(), length), kSequences[i]);

        GuardedOutput<char> restartable_out(length);
        GuardedState state(model::State{});
        EXPECT_EQ(module().wcrtomb(restartable_out.get(), kValues[i], state.get()), length);
        EXPECT_EQ(std::string(restartable_out.get(), length), kSequences[i]);
        state.expect_like_model();
    }
}

TEST(Bounds, WcstombsAndWcsrtombsWriteNoMoreThanTheRoomGiven) {
    for (const auto &values : wide_inputs()) {
        GuardedInput<wchar_t> pwcs(values);
        for (size_t n = 0; n <= 6 * values.size(); ++n) {
            SCOPED_TRACE(::testing::Message() << values.size() << " values, room " << n);
            GuardedOutput<char> out(n);
            int model_errno = kErrnoSentinel;
            arm_errno();
            EXPECT_EQ(module().wcstombs(out.get(), pwcs.get(), n),
                      model::wcstombs(out.model(), pwcs.get(), n, &model_errno));
            EXPECT_EQ(errno, model_errno);
            EXPECT_EQ(out.contents(), out.model_contents());

            GuardedOutput<char> restartable_out(n);
            GuardedState state(model::State{});
            const wchar_t *cursor = pwcs.get();
            const wchar_t *model_cursor = pwcs.get();
            EXPECT_EQ(module().wcsrtombs(restartable_out.get(), &cursor, n, state.get()),
                      model::wcsrtombs(restartable_out.model(), &model_cursor, n,
                                       &state.model, &model_errno));
            EXPECT_EQ(cursor, model_cursor);
            EXPECT_EQ(restartable_out.contents(), restartable_out.model_contents());
            state.expect_like_model();
        }
        int model_errno = kErrnoSentinel;
        EXPECT_EQ(module().wcstombs(nullptr, pwcs.get(), 0),
                  model::wcstombs(nullptr, pwcs.get(), 0, &model_errno));
        const wchar_t *cursor = pwcs.get();
        GuardedState state(model::State{});
        EXPECT_EQ(module().wcsrtombs(nullptr, &cursor, 0, state.get()),
                  module().wcstombs(nullptr, pwcs.get(), 0));
    }
}

// mbrtowc on every split of every sequence: the first part leaves bytes
// pending, the second, itself cut at every length, is joined with them.
TEST(Bounds, MbrtowcReadsNoMoreThanNAndKeepsToTheState) {
    for (const auto &seq : kSequences) {
        for (size_t first = 0; first <= seq.size(); ++first) {
            for (size_t second = first; second <= seq.size(); ++second) {
                SCOPED_TRACE(::testing::Message() << seq.size() << "-byte sequence in parts "
                                                  << first << " and " << second - first);
                GuardedState state(model::State{});
                for (const auto &[from, to] : {std::pair{size_t{0}, first}, {first, second}}) {
                    GuardedInput<char> s(bytes_of(seq.substr(from, to - from)));
                    GuardedOutput<wchar_t> pwc(1);
                    int model_errno = kErrnoSentinel;
                    arm_errno();
                    EXPECT_EQ(module().mbrtowc(pwc.get(), s.get(), to - from, state.get()),
                              model::mbrtowc(pwc.model(), s.get(), to - from, &state.model,
                                             &model_errno));
                    EXPECT_EQ(errno, model_errno);
                    EXPECT_EQ(pwc.contents(), pwc.model_contents());
                    state.expect_like_model();
                }
            }
        }
    }
}

// mbsrtowcs entered with a cut character pending: the join with the string
// must stop at its terminator, which here is the last readable byte.
TEST(Bounds, MbsrtowcsJoinsPendingBytesWithinTheString) {
    for (const auto &seq : kSequences) {
        for (size_t pending = 0; pending < seq.size(); ++pending) {
            for (const auto &input : terminated_inputs()) {
                for (size_t len = 0; len <= 3; ++len) {
                    SCOPED_TRACE(::testing::Message()
                                 << pending << " bytes of a " << seq.size()
                                 << "-byte sequence pending, " << input.size()
                                 << "-byte string, len " << len);
                    GuardedState state(model::State{});
                    int model_errno = kErrnoSentinel;
                    module().mbrtowc(nullptr, seq.data(), pending, state.get());
                    model::mbrtowc(nullptr, seq.data(), pending, &state.model, &model_errno);
                    GuardedInput<char> s(bytes_of(input));
                    const bool counting = len == 0;  // len 0 of output mode is trivial
                    GuardedOutput<wchar_t> out(len);
                    const char *cursor = s.get();
                    const char *model_cursor = s.get();
                    arm_errno();
                    EXPECT_EQ(module().mbsrtowcs(counting ? nullptr : out.get(), &cursor, len,
                                                 state.get()),
                              model::mbsrtowcs(counting ? nullptr : out.model(),
                                               &model_cursor, len, &state.model, &model_errno));
                    EXPECT_EQ(errno, model_errno);
                    EXPECT_EQ(cursor, model_cursor);
                    EXPECT_EQ(out.contents(), out.model_contents());
                    state.expect_like_model();
                }
            }
        }
    }
}

// The width query by its model, for 1..0xFFFF the module's own answer.
int module_bmp_width(wchar_t wc) { return module().wcwidth(wc); }

TEST(Bounds, WcswidthReadsNValuesOrUpToTheTerminator) {
    for (const auto &values : wide_inputs()) {
        GuardedInput<wchar_t> terminated(values);
        EXPECT_EQ(module().wcswidth(terminated.get(), SIZE_MAX),
                  model::wcswidth(terminated.get(), SIZE_MAX, module_bmp_width));
        const std::vector<wchar_t> unterminated(values.begin(), values.end() - 1);
        GuardedInput<wchar_t> counted(unterminated);
        EXPECT_EQ(module().wcswidth(counted.get(), unterminated.size()),
                  model::wcswidth(counted.get(), unterminated.size(), module_bmp_width));
    }
}

}  // namespace
}  // namespace charmap::testing
