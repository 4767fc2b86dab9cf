// A file of the given bytes in /tmp for the length of a test, for the tests
// that hand the tool's block reader a file to read.
#ifndef CHARMAP_TESTS_TEMP_FILE_H
#define CHARMAP_TESTS_TEMP_FILE_H

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace charmap::testing {

class TempFile {
public:
    explicit TempFile(const std::string &bytes) {
        char name[] = "/tmp/charmap_test.XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            std::abort();
        close(fd);
        path_ = name;
    }
    ~TempFile() { unlink(path_.c_str()); }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

}  // namespace charmap::testing

#endif
