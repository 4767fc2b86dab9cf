// Loading the benchmark inputs from the text corpus (tests/data/corpus), and
// handing them to musl_bench.

#include "inputs.h"

#include "input_files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <iterator>

namespace charmap::bench {
namespace {

// Turns each corpus file into an input whose byte text, wide text and width-safe text agree, so
// that a job's answer can be checked against counts taken here. The module under test does the
// decoding, and the C library's own mbstowcs is then run on the same bytes to record whether it
// agrees. Loading ends the process with status 2 on a bad file, while writing reports failure to
// its caller. The locale must be selected before loading, since the C library's conversions and
// widths depend on it.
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

// An empty variable counts as unset.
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
    // text[cut] is the first byte left out; while it is a continuation byte, the cut would split a
    // character, so it moves back. With three-byte characters throughout, 65536 is 3 * 21845 + 1,
    // so the cut drops to 65535.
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

Text view_of(const Input &in, bool real_text, bool glibc_alike) {
    Text text{};
    text.name = in.name.c_str();
    text.real_text = real_text;
    text.bytes = in.bytes.c_str();
    text.size = in.bytes.size();
    text.wide = in.wide.data();
    text.measurable = in.measurable.data();
    // The terminating 0 is stored but not counted.
    text.chars = in.wide.size() - 1;
    for (const char b : in.bytes) text.ascii += static_cast<unsigned char>(b) < 0x80;
    text.libc_decodes_alike = glibc_alike;
    return text;
}

bool write_file(const std::string &path, const void *data, size_t size, std::string *error) {
    std::ofstream file(path, std::ios::binary);
    file.write(static_cast<const char *>(data), static_cast<std::streamsize>(size));
    // Closing flushes the buffer, so the test below also catches bytes that could not be written
    // out.
    file.close();
    if (!file) *error = "cannot write " + path + ": " + strerror(errno);
    return static_cast<bool>(file);
}

}  // namespace

void load_inputs(Module &module, std::vector<Input> *inputs) {
    const std::string dir = corpus_dir();
    inputs->clear();
    inputs->reserve(std::size(kCorpus));  // the views point into the inputs: no move
    for (const CorpusFile &file : kCorpus) {
        Input &in = inputs->emplace_back();
        in.name = file.stem;
        in.bytes = working_set(read_file(dir + "/" + file.stem + ".txt"));
        // The string converters stop at a NUL, so the character count would no longer match the
        // byte size.
        if (in.bytes.find('\0') != std::string::npos) fail(in, "holds a NUL byte");

        // A null destination only counts, which sizes the buffer for the second call.
        const size_t chars = module.mbstowcs(nullptr, in.bytes.c_str(), 0);
        if (chars == kInvalid) fail(in, "the module rejects it");
        in.wide.assign(chars + 1, 0);
        module.mbstowcs(in.wide.data(), in.bytes.c_str(), in.wide.size());

        std::vector<wchar_t> theirs(chars + 1, 0);
        // A rejected text gives (size_t)-1, which differs from chars; equal counts still need
        // equal values.
        const bool glibc_alike =
            ::mbstowcs(theirs.data(), in.bytes.c_str(), theirs.size()) == chars && theirs == in.wide;

        in.measurable = in.wide;
        for (size_t i = 0; i < chars; ++i) {
            const wchar_t wc = in.measurable[i];
            // One negative width makes wcswidth answer -1 for the whole string. The C library's
            // widths matter only where its jobs run, on text it decodes alike.
            if (module.wcwidth(wc) < 0 || (glibc_alike && ::wcwidth(wc) < 0))
                in.measurable[i] = L' ';
        }
        // Taken last, once the strings and vectors have their final storage.
        in.text = view_of(in, file.real_text, glibc_alike);
    }
}

bool write_inputs(const std::vector<Input> &inputs, const std::string &dir, std::string *error) {
    std::string index;
    for (const Input &in : inputs) {
        index += in.name + (in.text.real_text ? " 1\n" : " 0\n");
        const std::string stem = dir + "/" + in.name;
        if (!write_file(stem + kBytesSuffix, in.bytes.data(), in.bytes.size(), error) ||
            !write_file(stem + kWideSuffix, in.wide.data(), in.wide.size() * sizeof(wchar_t),
                        error) ||
            !write_file(stem + kMeasurableSuffix, in.measurable.data(),
                        in.measurable.size() * sizeof(wchar_t), error))
            return false;
    }
    // Written after the data files, so a failure among those leaves the index untouched.
    return write_file(dir + "/" + kIndexFile, index.data(), index.size(), error);
}

}  // namespace charmap::bench
