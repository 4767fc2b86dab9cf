// What every fuzz check shares: the module under test (its handle and table
// of operations), a reader that turns fuzz bytes into call arguments, buffers
// of exactly the size a call may touch, and the abort on a divergence.
#ifndef CHARMAP_FUZZ_HARNESS_H
#define CHARMAP_FUZZ_HARNESS_H

#include "locale/methods.h"
#include "model/model.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace charmap::fuzz {

// The module as a host sees it: a handle whose methods table holds the
// module's operations, the two restartable slots included.
struct Target {
    charmap_handle *handle;
    const charmap_methods *ops;
};

// A value no operation stores in errno.
constexpr int kErrnoSentinel = 12345;
// What outputs hold before a call: a byte pattern no call stores by chance.
constexpr unsigned char kCanaryByte = 0xCC;

[[noreturn]] inline void diverged(const char *operation, const char *what, long long module,
                                  long long model) {
    fprintf(stderr, "divergence in %s: %s: module %lld (0x%llx), model %lld (0x%llx)\n",
            operation, what, module, static_cast<unsigned long long>(module), model,
            static_cast<unsigned long long>(model));
    abort();
}

template <typename T>
void expect_same(const char *operation, const char *what, T module, T model) {
    if (module != model)
        diverged(operation, what, static_cast<long long>(module), static_cast<long long>(model));
}

template <typename T>
void expect_same_array(const char *operation, const char *what, const T *module, const T *model,
                       size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (module[i] != model[i]) {
            fprintf(stderr, "at element %zu of %zu:\n", i, count);
            diverged(operation, what, static_cast<long long>(module[i]),
                     static_cast<long long>(model[i]));
        }
}

// Heap memory of exactly `count` elements, so that AddressSanitizer reports
// a read or write one element past the end. Zero elements is a valid,
// unreadable allocation too.
template <typename T>
class Exact {
public:
    explicit Exact(size_t count) : count_(count), data_(new T[count]) {}
    Exact(const T *values, size_t count) : Exact(count) {
        if (count != 0) memcpy(data_.get(), values, count * sizeof(T));
    }
    T *get() { return data_.get(); }
    T &operator[](size_t i) { return data_[i]; }
    size_t size() const { return count_; }

private:
    size_t count_;
    std::unique_ptr<T[]> data_;
};

// An output twice over, the module's and the model's, canary-filled alike.
template <typename T>
struct Twin {
    explicit Twin(size_t count) : module(count), model(count) {
        if (count != 0) {
            memset(module.get(), kCanaryByte, count * sizeof(T));
            memset(model.get(), kCanaryByte, count * sizeof(T));
        }
    }
    void expect_same(const char *operation, const char *what) {
        expect_same_array(operation, what, module.get(), model.get(), module.size());
    }
    Exact<T> module;
    Exact<T> model;
};

// One call of the module and of the model, with errno armed, each writing to
// its side of `out` (or given null when `null_out`): compares the results,
// errno and every element of the outputs.
template <typename T, typename ModuleCall, typename ModelCall>
void compare_call(const char *operation, const char *output, Twin<T> &out, bool null_out,
                  ModuleCall module_call, ModelCall model_call) {
    int model_errno = kErrnoSentinel;
    errno = kErrnoSentinel;
    const auto got = module_call(null_out ? nullptr : out.module.get());
    const int module_errno = errno;
    const auto want = model_call(null_out ? nullptr : out.model.get(), &model_errno);
    expect_same(operation, "result", got, want);
    expect_same(operation, "errno", module_errno, model_errno);
    out.expect_same(operation, output);
}

// Call arguments drawn from the fuzz bytes; zeros once they run out.
class Input {
public:
    Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    bool empty() const { return position_ >= size_; }
    size_t remaining() const { return size_ - position_; }

    uint8_t byte() { return empty() ? 0 : data_[position_++]; }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
        return v;
    }
    // A number in 0..limit.
    size_t upto(size_t limit) { return limit == 0 ? 0 : u32() % (limit + 1); }
    bool coin() { return (byte() & 1) != 0; }

    // Up to `limit` raw bytes.
    size_t bytes(unsigned char *out, size_t limit) {
        size_t n = upto(limit);
        if (n > remaining()) n = remaining();
        memcpy(out, data_ + position_, n);
        position_ += n;
        return n;
    }

    // A wide value, drawn so that every sequence length, every width rule
    // and every boundary between them come up often.
    wchar_t wide() {
        static constexpr int32_t kBoundaries[] = {
            0,          1,          0x7F,       0x80,       0x7FF,      0x800,
            0xE01,      0xD800,     0xFFFF,     0x10000,    0x10FFFF,   0x110000,
            0x1FFFFF,   0x200000,   0x3FFFFFF,  0x4000000,  0xDFFFFF,   0xE00000,
            0xFFFFFF,   0x1000000,  0x5FFFFFFF, 0x60000000, 0x7FFFFFFF, -1,
            -4,         INT32_MIN,
        };
        const uint8_t kind = byte();
        const uint32_t raw = u32();
        switch (kind % 8) {
        case 0: return static_cast<wchar_t>(raw & 0x7F);
        case 1: return static_cast<wchar_t>(raw & 0x7FF);
        case 2: return static_cast<wchar_t>(raw & 0xFFFF);
        case 3: return static_cast<wchar_t>(raw & 0x1FFFFF);
        case 4: return static_cast<wchar_t>(raw & 0x3FFFFFF);
        case 5: return static_cast<wchar_t>(raw & 0x7FFFFFFF);
        case 6: return static_cast<wchar_t>(raw | 0x80000000u);
        default: {
            const size_t count = sizeof kBoundaries / sizeof kBoundaries[0];
            // A boundary, or one off it.
            const int32_t base = kBoundaries[raw % count];
            const int delta = static_cast<int>((raw >> 8) % 3) - 1;
            if ((delta < 0 && base == INT32_MIN) || (delta > 0 && base == 0x7FFFFFFF))
                return base;
            return base + delta;
        }
        }
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t position_ = 0;
};

// A byte string ending at its first NUL, in an allocation that ends there.
inline Exact<char> terminated(const unsigned char *bytes, size_t count) {
    size_t length = 0;
    while (length < count && bytes[length] != 0) ++length;
    Exact<char> s(length + 1);
    if (length != 0) memcpy(s.get(), bytes, length);
    s[length] = 0;
    return s;
}

// The checks, one per family of operations; each aborts on a divergence.
void check_memory_decoders(const Target &target, const uint8_t *data, size_t size);
void check_encoders(const Target &target, const uint8_t *data, size_t size);
void check_restartable_characters(const Target &target, const uint8_t *data, size_t size);
void check_string_converters(const Target &target, const uint8_t *data, size_t size);
void check_stream_decoders(const Target &target, const uint8_t *data, size_t size);
void check_width(const Target &target, const uint8_t *data, size_t size);

}  // namespace charmap::fuzz

#endif
