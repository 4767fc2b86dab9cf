// Every operation that reads or writes caller memory, with its input ending
// at the last readable byte and its output given exactly the room the call
// may use, both against an unreadable page: a byte read or written past what
// the operation may touch faults. Short inputs walk the boundary table at
// every cut; long ones reach every fast path: byte strings of 1 to 600 bytes
// and wide strings of 1 to 300 values whose terminator is the last readable
// byte, and arrays with no terminator that end with the last character the
// call may take, each at 64 alignments of its characters. Every call is
// compared with the model by the helper the fuzz targets use.
// btowc, wctob and wcwidth take no memory and have no place here.

#include "boundaries.h"
#include "tests/support/compare.h"
#include "tests/support/guard_page.h"
#include "module.h"

#include <cstdint>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace charmap::testing {
namespace {

using compare::compare_call;
using compare::expect_same;
using compare::expect_same_array;
using compare::input_arena;
using compare::OutputArena;
using compare::Twin;

// Runs one comparison; a divergence becomes a failure that names the case.
// Answers whether the comparison held, so that a sweep stops at its first
// failure.
bool holds(const std::function<std::string()> &what, const std::function<void()> &compare) {
    try {
        compare();
        return true;
    } catch (const std::runtime_error &divergence) {
        ADD_FAILURE() << what() << ": " << divergence.what();
        return false;
    }
}

// The module's source: `bytes` placed so that their last one is the last
// readable byte.
const char *placed(const std::string &bytes) {
    return input_arena().place(bytes.data(), bytes.size(), 0, 0);
}

const wchar_t *placed(const std::vector<wchar_t> &values) {
    return input_arena().place(values.data(), values.size(), 0, 0);
}

// A conversion state for the module in a record that ends at an unreadable
// page, beside the model's.
struct States {
    explicit States(const model::State &initial)
        : module(arena.get().room<mbstate>(1, 0)), model(initial) {
        memcpy(module->bytes, initial.bytes, sizeof initial.bytes);
    }
    void expect_same(const char *operation) const {
        expect_same_array(operation, "state byte", module->bytes, model.bytes, sizeof model.bytes);
    }
    OutputArena arena;
    mbstate *module;
    model::State model;
};

// ---- The calls, each made by the module and the model and compared --------

void compare_mbstowcs(const std::string &bytes, size_t n, bool counting) {
    Twin<wchar_t> out(counting ? 0 : n);
    compare_call(
        "mbstowcs", "pwcs", out, counting,
        [&](wchar_t *pwcs) { return module().mbstowcs(pwcs, placed(bytes), n); },
        [&](wchar_t *pwcs, int *err) { return model::mbstowcs(pwcs, bytes.data(), n, err); });
}

// A restartable string converter of the module and of the model, each with
// its cursor at the start of `count` elements of `source`: the answer,
// errno, output, cursor and state.
template <typename Out, typename In, typename ModuleConvert, typename ModelConvert>
void compare_restartable(const char *name, const In *source, size_t count, size_t len,
                         bool counting, const model::State &initial,
                         ModuleConvert module_convert, ModelConvert model_convert) {
    Twin<Out> out(counting ? 0 : len);
    States state(initial);
    const In *model_cursor = source;
    long long module_offset = 0;
    compare_call(
        name, "dst", out, counting,
        [&](Out *dst) {
            const In *start = input_arena().place(source, count, 0, 0);
            const In *cursor = start;
            const size_t result = module_convert(dst, &cursor, len, state.module);
            module_offset = cursor != nullptr ? cursor - start : -1;
            return result;
        },
        [&](Out *dst, int *err) {
            return model_convert(dst, &model_cursor, len, &state.model, err);
        });
    expect_same(name, "cursor", module_offset,
                model_cursor != nullptr ? model_cursor - source : -1LL);
    state.expect_same(name);
}

void compare_mbsrtowcs(const std::string &bytes, size_t len, bool counting,
                       const model::State &initial = {}) {
    compare_restartable<wchar_t>(
        "mbsrtowcs", bytes.data(), bytes.size(), len, counting, initial,
        [](wchar_t *dst, const char **src, size_t n, mbstate *ps) {
            return module().mbsrtowcs(dst, src, n, ps);
        },
        [](wchar_t *dst, const char **src, size_t n, model::State *ps, int *err) {
            return model::mbsrtowcs(dst, src, n, ps, err);
        });
}

void compare_wcsrtombs(const std::vector<wchar_t> &values, size_t len, bool counting) {
    compare_restartable<char>(
        "wcsrtombs", values.data(), values.size(), len, counting, model::State{},
        [](char *dst, const wchar_t **src, size_t n, mbstate *ps) {
            return module().wcsrtombs(dst, src, n, ps);
        },
        [](char *dst, const wchar_t **src, size_t n, model::State *ps, int *err) {
            return model::wcsrtombs(dst, src, n, ps, err);
        });
}

void compare_wcstombs(const std::vector<wchar_t> &values, size_t n, bool counting) {
    Twin<char> out(counting ? 0 : n);
    compare_call(
        "wcstombs", "s", out, counting,
        [&](char *s) { return module().wcstombs(s, placed(values), n); },
        [&](char *s, int *err) { return model::wcstombs(s, values.data(), n, err); });
}

// The width query by its model, for 1..0xFFFF the module's own answer.
int module_bmp_width(wchar_t wc) { return module().wcwidth(wc); }

void compare_wcswidth(const std::vector<wchar_t> &values, size_t n) {
    const int want = model::wcswidth(values.data(), n, module_bmp_width);
    expect_same("wcswidth", "result", module().wcswidth(placed(values), n), want);
}

// ---- Short inputs: the boundary table at every cut -------------------------

TEST(Bounds, MbtowcAndMblenReadNoMoreThanN) {
    for (const auto &c : kBoundaries) {
        for (size_t n = 0; n <= c.bytes.size(); ++n) {
            const std::string bytes = c.bytes.substr(0, n);
            holds([&] { return hex_dump(c.bytes) + " cut at " + std::to_string(n); }, [&] {
                Twin<wchar_t> pwc(1);
                compare_call(
                    "mbtowc", "*pwc", pwc, false,
                    [&](wchar_t *out) { return module().mbtowc(out, placed(bytes), n); },
                    [&](wchar_t *out, int *err) { return model::mbtowc(out, bytes.data(), n, err); });
                Twin<wchar_t> none(0);
                compare_call(
                    "mblen", "nothing", none, true,
                    [&](wchar_t *) { return module().mblen(placed(bytes), n); },
                    [&](wchar_t *, int *err) { return model::mblen(bytes.data(), n, err); });
            });
        }
    }
}

// Each row whole and then cut by the terminator, so that both a complete
// and a cut character meet it.
std::vector<std::string> terminated_inputs() {
    std::vector<std::string> inputs;
    for (const auto &c : kBoundaries)
        for (size_t k = 0; k <= c.bytes.size(); ++k)
            inputs.push_back(c.bytes + c.bytes.substr(0, k) + std::string(1, '\0'));
    return inputs;
}

TEST(Bounds, StringDecodersReadUpToTheTerminatorAndWriteTheRoomGiven) {
    for (const auto &input : terminated_inputs()) {
        for (size_t n = 0; n <= 3; ++n) {
            if (!holds([&] { return hex_dump(input) + " n " + std::to_string(n); }, [&] {
                    compare_mbstowcs(input, n, false);
                    compare_mbsrtowcs(input, n, false);
                }))
                return;
        }
        holds([&] { return hex_dump(input) + " counting"; }, [&] {
            compare_mbstowcs(input, 0, true);
            compare_mbsrtowcs(input, 0, true);
        });
    }
}

// mbsrtowcs entered with a cut character pending: the join with the string
// must stop at its terminator, which here is the last readable byte.
TEST(Bounds, MbsrtowcsJoinsPendingBytesWithinTheString) {
    for (const auto &c : kBoundaries) {
        for (size_t pending = 1; pending < c.bytes.size(); ++pending) {
            model::State state{};
            int err = 0;
            model::mbrtowc(nullptr, c.bytes.data(), pending, &state, &err);
            for (const auto &input : terminated_inputs()) {
                for (size_t len = 0; len <= 3; ++len) {
                    if (!holds(
                            [&] {
                                return std::to_string(pending) + " bytes of " + hex_dump(c.bytes) +
                                       " pending, then " + hex_dump(input) + " len " +
                                       std::to_string(len);
                            },
                            [&] { compare_mbsrtowcs(input, len, len == 0, state); }))
                        return;
                }
            }
        }
    }
}

// The stream's bytes lie against the guard page as well, though only the
// host's stdio reads them; what the module adds is its push-back.
TEST(Bounds, FgetwcReadsTheStreamUpToItsEnd) {
    for (const auto &c : kBoundaries) {
        for (size_t k = 0; k <= c.bytes.size(); ++k) {
            SCOPED_TRACE(hex_dump(c.bytes) + " then its first " + std::to_string(k));
            const std::string bytes = c.bytes + c.bytes.substr(0, k);
            const char *data = placed(bytes);
            FILE *stream = fmemopen(const_cast<char *>(data), bytes.size(), "r");
            ASSERT_NE(stream, nullptr);
            model::Stream model_stream{reinterpret_cast<const unsigned char *>(data),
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
    for (const auto &c : kBoundaries) {
        for (size_t k = 0; k <= c.bytes.size(); ++k) {
            std::vector<int> values;
            for (size_t i = 0; i < k; ++i) values.push_back(static_cast<unsigned char>(c.bytes[i]));
            model::ByteSource source{values.data(), values.size(), EOF, 0};
            model::ByteSource model_source = source;
            holds([&] { return hex_dump(c.bytes) + " cut at " + std::to_string(k); }, [&] {
                Twin<char> s(6);
                Twin<wchar_t> pwc(1);
                Twin<int> pushback(1);
                compare_call(
                    "mbftowc", "s", s, false,
                    [&](char *out) {
                        current_source = &source;
                        return module().mbftowc(out, pwc.module, next_source_value,
                                                pushback.module);
                    },
                    [&](char *out, int *) {
                        return model::mbftowc(out, pwc.model.get(), &model_source,
                                              pushback.model.get());
                    });
                expect_same("mbftowc", "byte source calls", source.calls, model_source.calls);
                pwc.expect_same("mbftowc", "*pwc");
                pushback.expect_same("mbftowc", "*pushback");
            });
        }
    }
}

TEST(Bounds, WctombAndWcrtombWriteOnlyTheSequence) {
    for (const auto &c : kBoundaries) {
        if (c.decode_only) continue;
        holds([&] { return "value " + std::to_string(c.value); }, [&] {
            Twin<char> out(c.bytes.size());
            compare_call(
                "wctomb", "s", out, false,
                [&](char *s) { return module().wctomb(s, c.value); },
                [&](char *s, int *) { return model::wctomb(s, c.value); });
            Twin<char> restartable_out(c.bytes.size());
            States state(model::State{});
            compare_call(
                "wcrtomb", "s", restartable_out, false,
                [&](char *s) { return module().wcrtomb(s, c.value, state.module); },
                [&](char *s, int *err) { return model::wcrtomb(s, c.value, &state.model, err); });
            state.expect_same("wcrtomb");
        });
    }
}

// Wide strings: each value alone, then all of them, each with its terminator.
std::vector<std::vector<wchar_t>> wide_inputs() {
    std::vector<std::vector<wchar_t>> inputs;
    std::vector<wchar_t> all;
    for (const auto &c : kBoundaries) {
        if (c.decode_only || c.is_terminator()) continue;
        inputs.push_back({c.value, 0});
        all.push_back(c.value);
    }
    all.push_back(0);
    inputs.push_back(all);
    inputs.push_back({0x41, -1, 0});
    return inputs;
}

TEST(Bounds, StringEncodersWriteNoMoreThanTheRoomGiven) {
    for (const auto &values : wide_inputs()) {
        for (size_t n = 0; n <= 6 * values.size(); ++n) {
            if (!holds([&] { return std::to_string(values.size()) + " values, room " +
                                    std::to_string(n); },
                       [&] {
                           compare_wcstombs(values, n, false);
                           compare_wcsrtombs(values, n, false);
                       }))
                return;
        }
        holds([&] { return std::to_string(values.size()) + " values, counting"; }, [&] {
            compare_wcstombs(values, 0, true);
            compare_wcsrtombs(values, 0, true);
        });
    }
}

// mbrtowc on every split of every row: the first part leaves bytes pending,
// the second, itself cut at every length, is joined with them.
TEST(Bounds, MbrtowcReadsNoMoreThanNAndKeepsToTheState) {
    for (const auto &c : kBoundaries) {
        for (size_t first = 0; first <= c.bytes.size(); ++first) {
            for (size_t second = first; second <= c.bytes.size(); ++second) {
                States state(model::State{});
                for (const auto &[from, to] : {std::pair{size_t{0}, first}, {first, second}}) {
                    const std::string bytes = c.bytes.substr(from, to - from);
                    if (!holds(
                            [&] {
                                return hex_dump(c.bytes) + " in parts " + std::to_string(first) +
                                       " and " + std::to_string(second - first);
                            },
                            [&] {
                                Twin<wchar_t> pwc(1);
                                compare_call(
                                    "mbrtowc", "*pwc", pwc, false,
                                    [&](wchar_t *out) {
                                        return module().mbrtowc(out, placed(bytes), bytes.size(),
                                                                state.module);
                                    },
                                    [&](wchar_t *out, int *err) {
                                        return model::mbrtowc(out, bytes.data(), bytes.size(),
                                                              &state.model, err);
                                    });
                                state.expect_same("mbrtowc");
                            }))
                        return;
                }
            }
        }
    }
}

TEST(Bounds, WcswidthReadsNValuesOrUpToTheTerminator) {
    for (const auto &values : wide_inputs()) {
        const std::vector<wchar_t> unterminated(values.begin(), values.end() - 1);
        holds([&] { return std::to_string(values.size()) + " values"; }, [&] {
            compare_wcswidth(values, SIZE_MAX);
            compare_wcswidth(unterminated, unterminated.size());
        });
    }
}

// ---- Long inputs: every fast path, at every alignment -----------------------

// A fixed stream of characters in runs (Thai words with a space now and then,
// Thai sentences whose words a few ASCII characters part, ASCII runs, CJK,
// four-byte characters, and a character of each other length, overlong
// forms among them), the run lengths varying so that characters fall at
// every offset of a block. Each is its bytes and its value.
struct Character {
    std::string bytes;
    wchar_t value;
};

std::vector<Character> long_characters() {
    std::vector<Character> chars;
    uint32_t x = 0x2545F491;
    auto next = [&x](uint32_t below) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x % below;
    };
    auto put = [&chars](wchar_t value) {
        char bytes[kLongestSequence];
        const int length = model::wctomb(bytes, value);
        chars.push_back({std::string(bytes, static_cast<size_t>(length)), value});
    };
    size_t bytes = 0;
    while (bytes < 3000) {
        const size_t before = chars.size();
        switch (next(8)) {
        case 0:
        case 1:
            for (uint32_t i = 1 + next(40); i != 0; --i) put(0xE01 + static_cast<wchar_t>(next(0x5B)));
            put(0x20);
            break;
        case 2:
            for (uint32_t i = 1 + next(70); i != 0; --i) put(0x20 + static_cast<wchar_t>(next(0x5F)));
            break;
        case 3:
            for (uint32_t i = 1 + next(12); i != 0; --i) put(0x4E00 + static_cast<wchar_t>(next(0x5200)));
            break;
        case 4: {  // one character of the table, overlong forms too
            const Boundary &row = kBoundaries[1 + next(std::size(kBoundaries) - 1)];
            chars.push_back({row.bytes, row.value});
            break;
        }
        case 5:  // words of one to twelve Thai characters parted by spaces, digits, punctuation
            for (uint32_t word = 1 + next(8); word != 0; --word) {
                for (uint32_t i = 1 + next(12); i != 0; --i) put(0xE01 + static_cast<wchar_t>(next(0x5B)));
                for (uint32_t i = 1 + next(4); i != 0; --i) put(0x20 + static_cast<wchar_t>(next(0x20)));
            }
            break;
        case 6:  // four-byte characters: emoji, and the rest of U+10000..U+1FFFFF
            for (uint32_t i = 1 + next(24); i != 0; --i)
                put(next(2) ? 0x1F300 + static_cast<wchar_t>(next(0x700)) : 0x10000 + static_cast<wchar_t>(next(0x1F0000)));
            break;
        default:
            put(0x41 + static_cast<wchar_t>(next(26)));
            break;
        }
        for (size_t i = before; i < chars.size(); ++i) bytes += chars[i].bytes.size();
    }
    return chars;
}

const std::vector<Character> &characters() {
    static const std::vector<Character> chars = long_characters();
    return chars;
}

constexpr size_t kAlignments = 64;

TEST(Bounds, LongStringsEndingAtTheirTerminator) {
    // Strings of `length` bytes, the terminator included, whose characters
    // start with the shift-th of the stream; the last one may be cut.
    for (size_t length = 1; length <= 600; ++length) {
        for (size_t shift = 0; shift < kAlignments; ++shift) {
            std::string bytes;
            for (size_t i = shift; bytes.size() < length - 1; ++i) bytes += characters()[i].bytes;
            bytes.resize(length - 1);
            bytes.push_back('\0');
            if (!holds(
                    [&] {
                        return std::to_string(length) + " bytes from character " +
                               std::to_string(shift);
                    },
                    [&] {
                        for (const size_t room : {length, length / 2, size_t{1}}) {
                            compare_mbstowcs(bytes, room, false);
                            compare_mbsrtowcs(bytes, room, false);
                        }
                        compare_mbstowcs(bytes, 0, true);
                        compare_mbsrtowcs(bytes, 0, true);
                    }))
                return;
        }
    }
}

TEST(Bounds, LongArraysEndingAtTheirLastCharacter) {
    // No terminator: n and len are the array's characters, so the call must
    // stop right after the last one, at the last readable byte.
    for (size_t shift = 0; shift < kAlignments; ++shift) {
        std::string bytes;
        for (size_t count = 1; bytes.size() < 600; ++count) {
            bytes += characters()[shift + count - 1].bytes;
            if (!holds(
                    [&] {
                        return std::to_string(count) + " characters from character " +
                               std::to_string(shift);
                    },
                    [&] {
                        compare_mbstowcs(bytes, count, false);
                        compare_mbsrtowcs(bytes, count, false);
                    }))
                return;
        }
    }
}

// Arrays that ended where the module once read past them: the last byte of
// a page and n its characters.
struct ArrayCase {
    const char *name;
    std::string bytes;
    size_t characters;
};

// GoogleTest shows a case by its name, not by the bytes of the record.
void PrintTo(const ArrayCase &c, std::ostream *os) { *os << c.name; }

class ArrayAtPageEnd : public ::testing::TestWithParam<ArrayCase> {};

std::string repeated(const std::string &bytes, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += bytes;
    return out;
}

TEST_P(ArrayAtPageEnd, IsReadNoFurtherThanItsLastCharacter) {
    const ArrayCase &c = GetParam();
    holds([&] { return std::string(c.name); }, [&] {
        compare_mbstowcs(c.bytes, c.characters, false);
        compare_mbsrtowcs(c.bytes, c.characters, false);
    });
}

INSTANTIATE_TEST_SUITE_P(
    , ArrayAtPageEnd,
    ::testing::Values(ArrayCase{"OneAscii", "A", 1},
                      ArrayCase{"TwentyThai", repeated("\xe0\xb8\x81", 20), 20},
                      // A whole number of blocks of ASCII: the run met the room
                      // at a block's end.
                      ArrayCase{"TwoBlocksOfAscii", std::string(32, 'a'), 32}),
    [](const ::testing::TestParamInfo<ArrayCase> &row) { return std::string(row.param.name); });

size_t encoded_length(const std::vector<wchar_t> &values) {
    size_t bytes = 0;
    for (const wchar_t wc : values) {
        char out[kLongestSequence];
        bytes += static_cast<size_t>(model::wctomb(out, wc));
    }
    return bytes;
}

TEST(Bounds, LongWideStringsEndingAtTheirTerminator) {
    for (size_t length = 1; length <= 300; ++length) {
        for (size_t shift = 0; shift < kAlignments; ++shift) {
            std::vector<wchar_t> values;
            for (size_t i = 0; i + 1 < length; ++i) values.push_back(characters()[shift + i].value);
            const size_t bytes = encoded_length(values);
            values.push_back(0);
            if (!holds(
                    [&] {
                        return std::to_string(length) + " values from character " +
                               std::to_string(shift);
                    },
                    [&] {
                        // More room than the bytes, too: the terminator,
                        // not the room, ends the fast paths.
                        for (const size_t room : {bytes + 64, bytes + 1, bytes, bytes / 2}) {
                            compare_wcstombs(values, room, false);
                            compare_wcsrtombs(values, room, false);
                        }
                        compare_wcstombs(values, 0, true);
                        compare_wcsrtombs(values, 0, true);
                        compare_wcswidth(values, SIZE_MAX);
                    }))
                return;
        }
    }
}

// wcswidth's kernels take a block of a uniform run at once: printable
// ASCII, Thai (with its zero-width signs), CJK (ideographs, ideographic
// punctuation, fullwidth forms) and ASCII mixed with Thai. The value that
// ends the count (a value of width -1, of the run's own kind or not, the
// terminator, or the n-th) comes at every offset 0..100 of each, with
// 0..12 bytes of junk after it before the unreadable page, so that it falls
// on every place of its block and the string starts at every alignment of a
// 64-byte line: the kernels may read that block, never the next. A value of
// width -1 also comes with seven more of the run after it, so that the rest
// of its block is the caller's to read.
TEST(Bounds, WcswidthEndsAtEveryOffsetOfUniformRuns) {
    const struct {
        const char *name;
        std::vector<wchar_t> cycle;  // the run repeats these
        wchar_t no_width;           // a value of width -1 among its kind
    } kRuns[] = {
        {"ascii", {0x41, 0x20, 0x7E, 0x30, 0x7A}, 0x7F},
        {"thai", {0xE01, 0xE34, 0xE48, 0xE32, 0xE31, 0xE5B, 0xE3F, 0xE47, 0xE4E}, 0xE3B},
        // Signs of no width alone: a block's widths add up to the value of
        // width -1 alone, the least sum that ends the count.
        {"thai signs", {0xE31, 0xE34, 0xE48, 0xE3A, 0xE47, 0xE4E, 0xE37}, 0xE3B},
        {"cjk", {0x4E00, 0x9FA5, 0xFF0C, 0x3002, 0x41, 0x6587, 0xFF5E, 0x3000}, 0x9FA6},
        {"mixed", {0x41, 0xE01, 0x20, 0xE48, 0x4E00, 0x31, 0xE33, 0xE49}, 0x01},
    };
    for (const auto &run : kRuns) {
        for (size_t offset = 0; offset <= 100; ++offset) {
            std::vector<wchar_t> values;
            for (size_t i = 0; i < offset; ++i) values.push_back(run.cycle[i % run.cycle.size()]);
            for (size_t gap = 0; gap < 16; gap += sizeof(wchar_t)) {
                const auto ends_with = [&](wchar_t last, size_t n, size_t followers = 0) {
                    std::vector<wchar_t> ended = values;
                    ended.push_back(last);
                    for (size_t i = 1; i <= followers; ++i)
                        ended.push_back(run.cycle[(offset + i) % run.cycle.size()]);
                    const int want = model::wcswidth(ended.data(), n, module_bmp_width);
                    const wchar_t *p = input_arena().place(ended.data(), ended.size(), gap, 0x55);
                    expect_same("wcswidth", "result", module().wcswidth(p, n), want);
                };
                if (!holds(
                        [&] {
                            return std::string(run.name) + " ended at offset " + std::to_string(offset) +
                                   ", " + std::to_string(gap) + " bytes before the page";
                        },
                        [&] {
                            ends_with(run.no_width, SIZE_MAX);
                            ends_with(run.no_width, SIZE_MAX, 7);
                            ends_with(0x10000, SIZE_MAX);
                            ends_with(0, SIZE_MAX);
                            ends_with(run.cycle[offset % run.cycle.size()], offset + 1);
                        }))
                    return;
            }
        }
    }
}

TEST(Bounds, LongWideArraysEndingAtTheirLastValue) {
    // No terminator: wcsrtombs has room for exactly the array's bytes, and
    // wcswidth is given its length; neither may read the value after it.
    for (size_t shift = 0; shift < kAlignments; ++shift) {
        std::vector<wchar_t> values;
        for (size_t count = 1; count <= 300; ++count) {
            values.push_back(characters()[shift + count - 1].value);
            if (!holds(
                    [&] {
                        return std::to_string(count) + " values from character " +
                               std::to_string(shift);
                    },
                    [&] {
                        compare_wcsrtombs(values, encoded_length(values), false);
                        compare_wcswidth(values, values.size());
                    }))
                return;
        }
    }
}

}  // namespace
}  // namespace charmap::testing
