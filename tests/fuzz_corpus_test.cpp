// The fuzz targets' seeds and findings, replayed against the module this
// preset tests (the shipped file, or the sanitized copy) through the loader:
// the same checks as the fuzz targets, which compile the sources in instead.
// A divergence from the model fails the test, naming the input.

#include "../fuzz/harness.h"
#include "module.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace charmap::testing {
namespace {

using Check = void (*)(const fuzz::Target &, const uint8_t *, size_t);

void replay(const char *family, Check check) {
    const fuzz::Target target{module().handle(), &module().bound()};
    const std::filesystem::path directory = std::filesystem::path(CHARMAP_FUZZ_CORPUS) / family;
    size_t inputs = 0;
    for (const auto &entry : std::filesystem::directory_iterator(directory)) {
        std::ifstream file(entry.path(), std::ios::binary);
        const std::vector<uint8_t> data{std::istreambuf_iterator<char>(file), {}};
        try {
            check(target, data.data(), data.size());
        } catch (const std::exception &divergence) {
            ADD_FAILURE() << entry.path() << ": " << divergence.what();
        }
        ++inputs;
    }
    EXPECT_GT(inputs, 0u) << directory;
}

TEST(FuzzCorpus, MemoryDecoders) { replay("memory_decoders", fuzz::check_memory_decoders); }
TEST(FuzzCorpus, Encoders) { replay("encoders", fuzz::check_encoders); }
TEST(FuzzCorpus, RestartableCharacters) {
    replay("restartable_characters", fuzz::check_restartable_characters);
}
TEST(FuzzCorpus, StringConverters) { replay("string_converters", fuzz::check_string_converters); }
TEST(FuzzCorpus, StreamDecoders) { replay("stream_decoders", fuzz::check_stream_decoders); }
TEST(FuzzCorpus, Width) { replay("width", fuzz::check_width); }

}  // namespace
}  // namespace charmap::testing
