// What every comparison of the module with the model shares: the module as a
// host sees it, outputs twice over (the module's against an unreadable page,
// the model's in ordinary memory), inputs cut where the model's steps stopped
// reading, and the one helper that makes a call of each and compares
// everything the call leaves. The fuzz targets and the tests both use it.
#ifndef CHARMAP_TESTS_SUPPORT_COMPARE_H
#define CHARMAP_TESTS_SUPPORT_COMPARE_H

#include "locale/methods.h"
#include "model/model.h"
#include "tests/support/guard_page.h"
#include "tests/support/sentinels.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace charmap::compare {

// The module as a host sees it: a handle whose methods table holds the
// module's operations, the two restartable slots included.
struct Target {
    charmap_handle *handle;
    const charmap_methods *ops;
};

// Called with a description of the first thing in which the module and the
// model differ. The program defines it: the fuzz targets abort, the tests
// throw, so that the test names the case it was running.
[[noreturn]] void report_divergence(const std::string &what);

[[noreturn]] inline void diverged(const char *operation, const char *what, long long module,
                                  long long model) {
    char text[256];
    snprintf(text, sizeof text, "divergence in %s: %s: module %lld (0x%llx), model %lld (0x%llx)",
             operation, what, module, static_cast<unsigned long long>(module), model,
             static_cast<unsigned long long>(model));
    report_divergence(text);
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
            char where[64];
            snprintf(where, sizeof where, "%s, element %zu of %zu", what, i, count);
            // where outlives the call: diverged does not return
            diverged(operation, where, static_cast<long long>(module[i]),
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

// The arena the checks place their inputs in, one per thread: a check makes
// one call at a time, each with its source placed afresh.
inline guarded::Arena &input_arena() {
    static thread_local guarded::Arena arena(64 * 1024);
    return arena;
}

// The arenas of the outputs: a few per thread, since a call may have several
// outputs, each lent to one Twin at a time.
class OutputArena {
public:
    OutputArena() {
        for (size_t i = 0; i < kPool; ++i)
            if (!pool().used[i]) {
                index_ = i;
                pool().used[i] = true;
                return;
            }
        std::abort();  // more outputs alive at once than the pool holds
    }
    ~OutputArena() { pool().used[index_] = false; }
    OutputArena(const OutputArena &) = delete;
    OutputArena &operator=(const OutputArena &) = delete;

    guarded::Arena &get() { return *pool().arenas[index_]; }

private:
    static constexpr size_t kPool = 4;
    struct Pool {
        std::unique_ptr<guarded::Arena> arenas[kPool];
        bool used[kPool] = {};
        Pool() {
            for (auto &arena : arenas) arena = std::make_unique<guarded::Arena>(64 * 1024);
        }
    };
    static Pool &pool() {
        static thread_local Pool pool;
        return pool;
    }
    size_t index_ = 0;
};

// An output twice over, canary-filled alike: the module's ends at an
// unreadable page, the model's is ordinary memory.
template <typename T>
struct Twin {
    explicit Twin(size_t count)
        : module(arena_.get().room<T>(count, kCanaryByte)), model(count), count_(count) {
        if (count != 0) memset(model.get(), kCanaryByte, count * sizeof(T));
    }
    void expect_same(const char *operation, const char *what) {
        expect_same_array(operation, what, module, model.get(), count_);
    }

private:
    OutputArena arena_;  // first: the module's output lies in it

public:
    T *module;
    Exact<T> model;

private:
    size_t count_;
};

// A source for the module that holds the bytes or elements of `source` that
// the model's steps read in the call just made (from its start up to the
// model's reach, at least `least` of them), placed against an unreadable page
// with `gap` bytes of junk after them. Only the module's aligned block reads
// may go past them.
template <typename T>
T *place_as_read(const T *source, size_t count, size_t least, size_t gap, unsigned char junk) {
    const uintptr_t begin = reinterpret_cast<uintptr_t>(source);
    const uintptr_t reach = reinterpret_cast<uintptr_t>(model::reach());
    size_t read = reach > begin ? (reach - begin + sizeof(T) - 1) / sizeof(T) : 0;
    if (read < least) read = least;
    if (read > count) read = count;
    return input_arena().place(source, read, gap - gap % sizeof(T), junk);
}

// One call of the model and then of the module, with errno armed, each
// writing to its side of `out` (or given null when `null_out`): compares the
// results, errno and every element of the outputs. The model goes first, so
// that the module's call can be given its input as the model read it.
template <typename T, typename ModuleCall, typename ModelCall>
void compare_call(const char *operation, const char *output, Twin<T> &out, bool null_out,
                  ModuleCall module_call, ModelCall model_call) {
    int model_errno = kErrnoSentinel;
    model::reset_reach();
    const auto want = model_call(null_out ? nullptr : out.model.get(), &model_errno);
    errno = kErrnoSentinel;
    const auto got = module_call(null_out ? nullptr : out.module);
    const int module_errno = errno;
    expect_same(operation, "result", got, want);
    expect_same(operation, "errno", module_errno, model_errno);
    out.expect_same(operation, output);
}

}  // namespace charmap::compare

#endif
