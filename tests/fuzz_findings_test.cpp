// Inputs the fuzz targets found to go wrong, each kept as a named row with
// the answer it must give. They run in every preset; the sanitizer presets
// catch the faults that give the right answer by luck (undefined behaviour).

#include "module.h"

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace charmap::testing {
namespace {

// The byte source of mbftowc takes no argument: it reads these.
const std::vector<int> *source_values;
size_t source_next;
int source_end;

int next_source_value() {
    return source_next < source_values->size() ? (*source_values)[source_next++] : source_end;
}

struct MbftowcFinding {
    const char *name;
    std::vector<int> values;  // then `end` for ever
    int end;
    int result;
    std::string s;  // the bytes stored into the buffer
    wchar_t pwc;
    int pushback;
};

const MbftowcFinding kMbftowcFindings[] = {
    // The continuation test subtracted 0x80 from the int value: the most
    // negative end value overflowed.
    {"end value INT_MIN after a lead byte", {0xE0}, INT_MIN, -1, std::string("\xe0\x00", 2), 0,
     INT_MIN},
    {"end value INT_MIN after a continuation byte", {0xC3}, INT_MIN, -1,
     std::string("\xc3\x00", 2), 3, INT_MIN},
};

TEST(FuzzFindings, Mbftowc) {
    constexpr unsigned char kCanary = 0xCC;
    for (const auto &f : kMbftowcFindings) {
        SCOPED_TRACE(f.name);
        source_values = &f.values;
        source_next = 0;
        source_end = f.end;
        char s[6];
        memset(s, kCanary, sizeof s);
        wchar_t pwc = -7;
        int pushback = -7;
        arm_errno();
        EXPECT_EQ(module().mbftowc(s, &pwc, next_source_value, &pushback), f.result);
        EXPECT_EQ(errno, kErrnoSentinel);
        EXPECT_EQ(std::string(s, f.s.size()), f.s);
        for (size_t i = f.s.size(); i < sizeof s; ++i)
            EXPECT_EQ(static_cast<unsigned char>(s[i]), kCanary) << "byte " << i;
        EXPECT_EQ(pwc, f.pwc);
        EXPECT_EQ(pushback, f.pushback);
    }
}

}  // namespace
}  // namespace charmap::testing
