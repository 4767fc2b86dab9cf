// Loading the benchmark inputs from the text corpus (tests/data/corpus).

#include "inputs.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <iterator>

namespace charmap::bench {
namespace {

struct CorpusFile {
    const char *stem;
    bool real_text;
};

// Real text first (Thai, mixed Thai and ASCII, ASCII, CJK), then the two
// generated files: 4-byte characters only, and all six lengths up to
// 0x7FFFFFFF.
constexpr CorpusFile kCorpus[] = {
    {"thai", true}, {"mixed", true}, {"ascii", true},
    {"cjk", true},  {"emoji", false}, {"ucs31", false},
};

std::string corpus_dir() {
    const char *env = std::getenv("CHARMAP_CORPUS");
    return env != nullptr && *env != '\0' ? env : CHARMAP_CORPUS_DIR;
}

std::string read_file(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        fprintf(stderr,
                "charmap_bench: cannot read %s: %s\n"
                "The benchmarks read the text corpus in tests/data/corpus; point\n"
                "CHARMAP_CORPUS at another directory that holds thai.txt, mixed.txt,\n"
                "ascii.txt, cjk.txt, emoji.txt and ucs31.txt.\n",
                path.c_str(), strerror(errno));
        std::exit(2);
    }
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// The longest prefix of at most kWorkingSet bytes that ends at a character
// boundary.
std::string working_set(const std::string &text) {
    size_t cut = text.size();
    if (cut > kWorkingSet) {
        cut = kWorkingSet;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    }
    return text.substr(0, cut);
}

[[noreturn]] void fail(const Input &in, const char *what) {
    fprintf(stderr, "charmap_bench: %s: %s\n", in.name.c_str(), what);
    std::exit(2);
}

}  // namespace

std::vector<Input> load_inputs(Module &module) {
    const std::string dir = corpus_dir();
    std::vector<Input> inputs;
    for (const CorpusFile &file : kCorpus) {
        Input in;
        in.name = file.stem;
        in.real_text = file.real_text;
        in.bytes = working_set(read_file(dir + "/" + file.stem + ".txt"));
        if (in.bytes.find('\0') != std::string::npos) fail(in, "holds a NUL byte");

        in.chars = module.mbstowcs(nullptr, in.bytes.c_str(), 0);
        if (in.chars == kInvalid) fail(in, "the module rejects it");
        in.wide.assign(in.chars + 1, 0);
        module.mbstowcs(in.wide.data(), in.bytes.c_str(), in.wide.size());
        for (const char b : in.bytes) in.ascii += static_cast<unsigned char>(b) < 0x80;

        std::vector<wchar_t> theirs(in.chars + 1, 0);
        in.glibc_valid = ::mbstowcs(theirs.data(), in.bytes.c_str(), theirs.size()) == in.chars &&
                         theirs == in.wide;

        in.measurable = in.wide;
        for (size_t i = 0; i < in.chars; ++i) {
            const wchar_t wc = in.measurable[i];
            if (module.wcwidth(wc) < 0 || (in.glibc_valid && ::wcwidth(wc) < 0))
                in.measurable[i] = L' ';
        }
        inputs.push_back(std::move(in));
    }
    return inputs;
}

}  // namespace charmap::bench
