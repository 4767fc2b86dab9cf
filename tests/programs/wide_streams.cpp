// A C++ program on wide streams in th_TH.UTF-8, for the real-program tests:
// `write V...` writes the wide values V (hex) to std::wcout, then a line
// saying how the stream ended; `read FILE` reads FILE through a
// std::wifstream and prints each wide value it got (hex, one line each) and
// then how the stream ended. Both streams convert
// with the std::codecvt facet of std::locale("th_TH.UTF-8").

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <locale>
#include <string>

namespace {

constexpr const char *kThai = "th_TH.UTF-8";

int write_values(int count, char **values) {
    std::wstring text;
    for (int i = 0; i < count; ++i)
        text.push_back(static_cast<wchar_t>(std::strtol(values[i], nullptr, 16)));
    // Apart from stdio, std::wcout converts with the facet of its own locale;
    // in step with stdio it would hand each value to the C library's putwc.
    std::ios_base::sync_with_stdio(false);
    std::wcout.imbue(std::locale(kThai));
    std::wcout << text << std::flush;
    // The stream has written its bytes to the descriptor; stdio's own
    // buffer says after them how the stream ended.
    std::printf("\n%s\n", std::wcout.good() ? "good" : "failed");
    return 0;
}

int read_file(const char *path) {
    std::wifstream in;
    in.imbue(std::locale(kThai));
    in.open(path, std::ios::binary);
    if (!in.is_open()) {
        std::fprintf(stderr, "wide_streams: cannot open %s\n", path);
        return 2;
    }
    for (wchar_t wc; in.get(wc);) std::printf("%X\n", static_cast<unsigned>(wc));
    std::printf("%s\n", in.eof() && !in.bad() ? "end" : "failed");
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 2 && std::strcmp(argv[1], "write") == 0) return write_values(argc - 2, argv + 2);
    if (argc == 3 && std::strcmp(argv[1], "read") == 0) return read_file(argv[2]);
    std::fprintf(stderr, "usage: wide_streams write HEX... | wide_streams read FILE\n");
    return 2;
}
