// fgetwc and mbftowc of the loaded module: what each outcome leaves consumed
// from a stream or obtains from a byte source, what it stores on the way, the
// errno rule, and the stream lock held across a read.

#include "boundaries.h"
#include "module.h"

#include <climits>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace charmap::testing {
namespace {

// The value gathered from the lead byte and the continuation bytes before
// byte k of a sequence, when byte k turns out to be no continuation byte.
wchar_t partial_value(const Boundary &seq, size_t k) {
    return static_cast<wchar_t>(static_cast<uint32_t>(seq.value) >> (6 * (seq.bytes.size() - k)));
}

std::string with_byte(std::string bytes, size_t k, char byte) {
    bytes[k] = byte;
    return bytes;
}

// ---- fgetwc on real streams ------------------------------------------------

enum class StreamKind { kMemory, kTemporaryFile };

void PrintTo(StreamKind kind, std::ostream *os) {
    *os << (kind == StreamKind::kMemory ? "MemoryStream" : "TemporaryFile");
}

// A read-only stream holding `bytes`: fmemopen over a private copy, or a
// rewound temporary file.
class Stream {
public:
    Stream(StreamKind kind, std::string bytes) : bytes_(std::move(bytes)) {
        if (kind == StreamKind::kMemory) {
            file_ = fmemopen(bytes_.data(), bytes_.size(), "r");
        } else {
            file_ = tmpfile();
            if (file_ != nullptr && fwrite(bytes_.data(), 1, bytes_.size(), file_) != bytes_.size())
                std::abort();
            if (file_ != nullptr) rewind(file_);
        }
        if (file_ == nullptr) std::abort();
    }
    ~Stream() { fclose(file_); }
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;

    FILE *get() { return file_; }

    // What the stream has left, read with the platform's own getc.
    std::string rest() {
        std::string out;
        for (int c; (c = getc(file_)) != EOF;) out += static_cast<char>(c);
        return out;
    }

private:
    std::string bytes_;
    FILE *file_;
};

struct FgetwcCase {
    std::string bytes;
    wint result;
    bool eilseq;
    size_t consumed;   // the rest of the stream starts here, at the pushed-back byte if any
    wint next;         // what the following call answers,
    bool next_eilseq;  // and whether it sets EILSEQ
};

// One call on a fresh stream for the result, errno and what is left; a second
// call on another fresh stream for where the first one left it.
void expect_fgetwc(StreamKind kind, const FgetwcCase &c) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    {
        Stream stream(kind, c.bytes);
        arm_errno();
        EXPECT_EQ(module().fgetwc(stream.get()), c.result);
        EXPECT_EQ(errno, c.eilseq ? EILSEQ : kErrnoSentinel);
        EXPECT_EQ(stream.rest(), c.bytes.substr(c.consumed));
    }
    {
        Stream stream(kind, c.bytes);
        module().fgetwc(stream.get());
        arm_errno();
        EXPECT_EQ(module().fgetwc(stream.get()), c.next);
        EXPECT_EQ(errno, c.next_eilseq ? EILSEQ : kErrnoSentinel);
    }
}

class FgetwcOn : public ::testing::TestWithParam<StreamKind> {};

TEST_P(FgetwcOn, EachFailureLeavesTheStreamAsStated) {
    const FgetwcCase cases[] = {
        // The end of the stream at a character boundary: the one quiet WEOF.
        {"", kWeof, false, 0, kWeof, false},
        // The end inside a sequence: the bytes read stay consumed, EOF pushes
        // nothing, and the stream stays at its end.
        {"\xe0\xb8", kWeof, true, 2, kWeof, false},
    };
    for (const auto &c : cases) expect_fgetwc(GetParam(), c);
    // An invalid lead goes back and stays the next byte: it keeps failing.
    // No continuation byte where one is due: it goes back, and the bytes
    // before it stay consumed.
    for (const auto &c : kInvalidSequences)
        expect_fgetwc(GetParam(), {c.bytes, kWeof, true, c.fgetwc.consumed, c.fgetwc.next,
                                   c.fgetwc.next_eilseq});
}

TEST_P(FgetwcOn, DecodesEverySequenceAndNothingAfterIt) {
    for (const auto &seq : kBoundaries)
        expect_fgetwc(GetParam(), {seq.bytes + "\x41", seq.value, false, seq.bytes.size(), 0x41, false});
}

TEST_P(FgetwcOn, KeepsWhatItReadAtEveryCutAndEveryBadByte) {
    for (const auto &seq : kBoundaries) {
        for (size_t k = 1; k < seq.bytes.size(); ++k) {
            // The stream ends where continuation byte k is due.
            expect_fgetwc(GetParam(), {seq.bytes.substr(0, k), kWeof, true, k, kWeof, false});
            // Byte k is no continuation byte: it is the next one read.
            expect_fgetwc(GetParam(), {with_byte(seq.bytes, k, '\x41'), kWeof, true, k, 0x41, false});
        }
    }
}

TEST_P(FgetwcOn, ReadsATextThroughItsInvalidSequences) {
    Stream stream(GetParam(), "\xe0\xb8\x81\xff" "a");
    arm_errno();
    EXPECT_EQ(module().fgetwc(stream.get()), 0x0E01);
    EXPECT_EQ(errno, kErrnoSentinel);
    for (int attempt = 0; attempt < 3; ++attempt) {
        arm_errno();
        EXPECT_EQ(module().fgetwc(stream.get()), kWeof);
        EXPECT_EQ(errno, EILSEQ);
    }
    // The caller gets past an invalid lead by reading it as a byte.
    EXPECT_EQ(getc(stream.get()), 0xFF);
    EXPECT_EQ(module().fgetwc(stream.get()), 'a');
    arm_errno();
    EXPECT_EQ(module().fgetwc(stream.get()), kWeof);
    EXPECT_EQ(errno, kErrnoSentinel);
}

// The host primitives the module reads with.
TEST_P(FgetwcOn, HostPrimitivesReadBytesAndPushBackNothingForEof) {
    Stream stream(GetParam(), "\xff\x41");
    EXPECT_EQ(_getc_unlocked(stream.get()), 0xFF);  // a byte, not EOF
    EXPECT_EQ(_ungetc_unlocked(EOF, stream.get()), EOF);
    EXPECT_EQ(_getc_unlocked(stream.get()), 0x41);
    EXPECT_EQ(_ungetc_unlocked(0x41, stream.get()), 0x41);
    EXPECT_EQ(_getc_unlocked(stream.get()), 0x41);
    EXPECT_EQ(_getc_unlocked(stream.get()), EOF);
    EXPECT_EQ(_ungetc_unlocked(EOF, stream.get()), EOF);
    EXPECT_EQ(_getc_unlocked(stream.get()), EOF);
}

INSTANTIATE_TEST_SUITE_P(, FgetwcOn,
                         ::testing::Values(StreamKind::kMemory, StreamKind::kTemporaryFile),
                         [](const ::testing::TestParamInfo<StreamKind> &kind) {
                             return ::testing::PrintToString(kind.param);
                         });

// ---- The stream's lock ------------------------------------------------------

// Whether a thread other than the calling one holds the lock of `stream`, or
// the calling one does: another thread's attempt to take it fails.
bool is_locked(FILE *stream) {
    bool locked = false;
    std::thread([&] {
        locked = ftrylockfile(stream) != 0;
        if (!locked) funlockfile(stream);
    }).join();
    return locked;
}

// A stream that hands out one byte per read and checks at every read that
// the stream's lock is held.
class LockProbingStream {
public:
    explicit LockProbingStream(std::string bytes) : bytes_(std::move(bytes)) {
        file_ = fopencookie(this, "r", {&LockProbingStream::read, nullptr, nullptr, nullptr});
        if (file_ == nullptr) std::abort();
    }
    ~LockProbingStream() { fclose(file_); }
    LockProbingStream(const LockProbingStream &) = delete;
    LockProbingStream &operator=(const LockProbingStream &) = delete;

    FILE *get() { return file_; }
    int reads() const { return reads_; }
    int unlocked_reads() const { return unlocked_reads_; }

private:
    static ssize_t read(void *cookie, char *buffer, size_t size) {
        auto *self = static_cast<LockProbingStream *>(cookie);
        if (self->offset_ == self->bytes_.size() || size == 0) return 0;
        ++self->reads_;
        if (!is_locked(self->file_)) ++self->unlocked_reads_;
        buffer[0] = self->bytes_[self->offset_++];
        return 1;
    }

    std::string bytes_;
    size_t offset_ = 0;
    int reads_ = 0;
    int unlocked_reads_ = 0;
    FILE *file_;
};

TEST(StreamLock, FgetwcHoldsTheLockForEachCallOnly) {
    LockProbingStream stream("\xe0\xb8\x81\xe0\x41");
    EXPECT_EQ(module().fgetwc(stream.get()), 0x0E01);
    EXPECT_EQ(module().fgetwc(stream.get()), kWeof);  // pushes 41 back under the lock
    EXPECT_EQ(module().fgetwc(stream.get()), 0x41);
    EXPECT_EQ(stream.reads(), 5);
    EXPECT_EQ(stream.unlocked_reads(), 0);
    EXPECT_FALSE(is_locked(stream.get()));
}

TEST(StreamLock, CoversManyReadsUnderOneLock) {
    LockProbingStream stream("\xe0\xb8\x81\xe0\x41\xc3");
    {
        const StreamLock lock(stream.get());
        EXPECT_EQ(module().fgetwc_locked(stream.get()), 0x0E01);
        EXPECT_EQ(module().fgetwc_locked(stream.get()), kWeof);
        // The push-back takes the lock again on this thread: it is recursive.
        EXPECT_EQ(module().fgetwc_locked(stream.get()), 0x41);
        EXPECT_EQ(module().fgetwc_locked(stream.get()), kWeof);
        EXPECT_TRUE(is_locked(stream.get()));
    }
    EXPECT_EQ(stream.reads(), 6);
    EXPECT_EQ(stream.unlocked_reads(), 0);
    EXPECT_FALSE(is_locked(stream.get()));
}

// ---- mbftowc on a byte source ----------------------------------------------

// next_byte takes no arguments, so the source reads its script from here.
// Past the script it answers the end value -1. Every call is counted.
std::vector<int> source_script;
size_t source_calls = 0;

int next_byte() {
    const size_t i = source_calls++;
    return i < source_script.size() ? source_script[i] : -1;
}

// A byte buffer with room for the longest sequence and two canary bytes past it.
constexpr size_t kBufferSize = 8;

struct MbftowcCase {
    std::vector<int> script;  // what the source answers, call by call
    int result;
    std::string stored;  // the leading bytes of s written; the rest keep the canary
    wchar_t pwc;         // kWideCanary: untouched
    int pushback;        // kPushbackCanary: untouched
    size_t calls;
};

std::vector<int> script_of(const std::string &bytes) {
    std::vector<int> script;
    for (char b : bytes) script.push_back(static_cast<unsigned char>(b));
    return script;
}

void expect_mbftowc(const MbftowcCase &c) {
    SCOPED_TRACE(::testing::PrintToString(c.script));
    source_script = c.script;
    source_calls = 0;
    unsigned char s[kBufferSize];
    memset(s, kCanaryByte, sizeof s);
    wchar_t pwc = kWideCanary;
    int pushback = kPushbackCanary;
    arm_errno();
    EXPECT_EQ(module().mbftowc(reinterpret_cast<char *>(s), &pwc, next_byte, &pushback), c.result);
    EXPECT_EQ(errno, kErrnoSentinel);  // never touched
    EXPECT_EQ(source_calls, c.calls);
    std::string expected_s = c.stored;
    expected_s.resize(kBufferSize, kCanaryChar);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(s), sizeof s), expected_s);
    EXPECT_EQ(pwc, c.pwc);
    EXPECT_EQ(pushback, c.pushback);
}

TEST(Mbftowc, EachFailureStoresAsStated) {
    const MbftowcCase cases[] = {
        // No byte at the start: nothing is stored anywhere, whatever the end value.
        {{}, 0, "", kWideCanary, kPushbackCanary, 1},
        {{-2, 0x41}, 0, "", kWideCanary, kPushbackCanary, 1},
        {{INT_MIN}, 0, "", kWideCanary, kPushbackCanary, 1},
        // The source's end, or another negative value, where a continuation
        // byte is due: s keeps its low eight bits, pwc the partial value,
        // pushback the whole int.
        {{0xE0}, -1, "\xe0\xff", 0, -1, 2},
        {{0xE0, -2}, -1, "\xe0\xfe", 0, -2, 2},
        {{0xC3, INT_MIN}, -1, std::string("\xc3\0", 2), 0x3, INT_MIN, 2},
    };
    for (const auto &c : cases) expect_mbftowc(c);
    // An invalid lead: kept first in s, pwc untouched, 0 pushed back. No
    // continuation byte where one is due: s keeps it, pwc the partial value,
    // pushback the byte.
    for (const auto &c : kInvalidSequences)
        expect_mbftowc({script_of(c.bytes), -1, c.bytes.substr(0, c.mbftowc.obtained), c.mbftowc.pwc,
                        c.mbftowc.pushback, c.mbftowc.obtained});
}

TEST(Mbftowc, DecodesEverySequenceAndCallsNoMore) {
    for (const auto &seq : kBoundaries) {
        // A continuation byte after the sequence would be taken by a call too many.
        std::vector<int> script = script_of(seq.bytes);
        script.push_back(0x80);
        expect_mbftowc({script, static_cast<int>(seq.bytes.size()), seq.bytes, seq.value,
                        kPushbackCanary, seq.bytes.size()});
    }
}

TEST(Mbftowc, KeepsWhatItObtainedAtEveryCutAndEveryBadByte) {
    for (const auto &seq : kBoundaries) {
        for (size_t k = 1; k < seq.bytes.size(); ++k) {
            // The source ends where continuation byte k is due: -1 lands as FF.
            expect_mbftowc({script_of(seq.bytes.substr(0, k)), -1, seq.bytes.substr(0, k) + "\xff",
                            partial_value(seq, k), -1, k + 1});
            // Byte k is no continuation byte; the bytes after it stay unread.
            const std::string bad = with_byte(seq.bytes, k, '\x41');
            expect_mbftowc({script_of(bad), -1, bad.substr(0, k + 1), partial_value(seq, k), 0x41,
                            k + 1});
        }
    }
}

TEST(StreamDecoders, NullHandleGivesTheSameResults) {
    const charmap_methods &m = module().bound();
    Stream stream(StreamKind::kMemory, "\xe0\xb8\x81");
    EXPECT_EQ(m.fgetwc(nullptr, stream.get()), 0x0E01);

    source_script = script_of("\xc3\xa9");
    source_calls = 0;
    char s[kBufferSize];
    wchar_t pwc = 0;
    int pushback = 0;
    EXPECT_EQ(m.mbftowc(nullptr, s, &pwc, next_byte, &pushback), 2);
    EXPECT_EQ(pwc, 0xE9);
}

}  // namespace
}  // namespace charmap::testing
