// Memory that ends at an unreadable page: a buffer whose last byte is the
// last readable one, so that reading or writing one byte past it faults; and
// an arena that places inputs and outputs against such a page again and
// again, for checks that make many calls.
#ifndef CHARMAP_TESTS_SUPPORT_GUARD_PAGE_H
#define CHARMAP_TESTS_SUPPORT_GUARD_PAGE_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#if defined(__SANITIZE_ADDRESS__)
#define CHARMAP_HAVE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CHARMAP_HAVE_ASAN 1
#endif
#endif
#ifdef CHARMAP_HAVE_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace charmap::guarded {

class GuardedBuffer {
public:
    // `size` bytes, ending right before a PROT_NONE page. Keep `size` a
    // multiple of the element size to keep elements aligned.
    explicit GuardedBuffer(size_t size) : size_(size) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        mapped_ = (size + page - 1) / page * page + page;
        void *region = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (region == MAP_FAILED) std::abort();
        base_ = static_cast<unsigned char *>(region);
        if (mprotect(base_ + mapped_ - page, page, PROT_NONE) != 0) std::abort();
        data_ = base_ + mapped_ - page - size;
    }
    // A buffer holding exactly `bytes`.
    explicit GuardedBuffer(std::string_view bytes) : GuardedBuffer(bytes.size()) {
        memcpy(data_, bytes.data(), bytes.size());
    }
    ~GuardedBuffer() { munmap(base_, mapped_); }
    GuardedBuffer(const GuardedBuffer &) = delete;
    GuardedBuffer &operator=(const GuardedBuffer &) = delete;

    unsigned char *data() { return data_; }
    char *chars() { return reinterpret_cast<char *>(data_); }
    template <typename T>
    T *as() { return reinterpret_cast<T *>(data_); }
    size_t size() const { return size_; }

    // Makes the buffer itself read-only, so that a stray write faults too.
    void protect_read_only() {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        unsigned char *first = base_ + (static_cast<size_t>(data_ - base_) / page) * page;
        if (mprotect(first, static_cast<size_t>(base_ + mapped_ - page - first), PROT_READ) != 0)
            std::abort();
    }

private:
    size_t size_;
    size_t mapped_;
    unsigned char *base_;
    unsigned char *data_;
};

// Room for elements that end a given distance before an unreadable page:
// each place() or room() call reuses it. The bytes between the elements and
// the page hold junk; under AddressSanitizer they are poisoned, so that a
// read of them is reported unless it is one of the module's aligned block
// reads, which the rule of the module allows and the sanitizer skips.
class Arena {
public:
    explicit Arena(size_t capacity) : buffer_(capacity) {}
    ~Arena() { unpoison(); }
    Arena(const Arena &) = delete;
    Arena &operator=(const Arena &) = delete;

    size_t capacity() const { return buffer_.size(); }

    // `count` elements of `values`, followed by `gap` bytes of `junk` (a gap
    // smaller than a block keeps the next block unreadable).
    template <typename T>
    T *place(const T *values, size_t count, size_t gap, unsigned char junk) {
        T *at = claim<T>(count, gap);
        if (count != 0) memcpy(at, values, count * sizeof(T));
        unsigned char *tail = reinterpret_cast<unsigned char *>(at + count);
        memset(tail, junk, gap);
        poison(tail, gap);
        return at;
    }

    // An output of `count` elements, each byte `canary`, that ends at the page.
    template <typename T>
    T *room(size_t count, unsigned char canary) {
        T *at = claim<T>(count, 0);
        memset(at, canary, count * sizeof(T));
        return at;
    }

private:
    template <typename T>
    T *claim(size_t count, size_t gap) {
        unpoison();
        const size_t bytes = count * sizeof(T) + gap;
        if (bytes > buffer_.size() || gap % alignof(T) != 0) std::abort();
        return reinterpret_cast<T *>(buffer_.data() + buffer_.size() - bytes);
    }

    void poison(const void *p, size_t size) {
#ifdef CHARMAP_HAVE_ASAN
        ASAN_POISON_MEMORY_REGION(p, size);
        poisoned_ = true;
#else
        (void)p, (void)size;
#endif
    }

    void unpoison() {
#ifdef CHARMAP_HAVE_ASAN
        if (poisoned_) ASAN_UNPOISON_MEMORY_REGION(buffer_.data(), buffer_.size());
        poisoned_ = false;
#endif
    }

    GuardedBuffer buffer_;
#ifdef CHARMAP_HAVE_ASAN
    bool poisoned_ = false;  // only AddressSanitizer poisons
#endif
};

}  // namespace charmap::guarded

#endif
