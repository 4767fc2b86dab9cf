// Memory that ends at an unreadable page: a buffer whose last byte is the
// last readable one, so that reading or writing one byte past it faults.
#ifndef CHARMAP_TESTS_GUARD_PAGE_H
#define CHARMAP_TESTS_GUARD_PAGE_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace charmap::testing {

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

}  // namespace charmap::testing

#endif
