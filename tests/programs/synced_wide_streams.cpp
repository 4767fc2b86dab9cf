// C++ wide streams in step with stdio, as they are by default, for the
// real-program tests. std::locale::global(std::locale("")) selects the
// locale of the environment; std::wcout, std::wcin and std::wcerr then hand
// each character to the C library's putwc, getwc and ungetwc.
//
//   write HEX...   the values to std::wcout, then a line saying how the stream ended
//   error HEX...   the same through std::wcerr
//   read FILE      std::wcin a character at a time, FILE its standard input:
//                  each value in hex, then how the reading ended
//   words FILE     std::wcin a word at a time (>>, which looks ahead with
//                  ungetwc): each word's length and the word, then how it ended
//
// Standard error is made the standard output, so that one stream of bytes
// shows what both wrote, in order.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <locale>
#include <string>

namespace {

int write_values(std::wostream &out, int count, char **values) {
    for (int i = 0; i < count; ++i)
        out << static_cast<wchar_t>(std::strtoul(values[i], nullptr, 16));
    out << std::flush;
    const bool good = out.good();
    out.clear();
    out << L'\n' << (good ? L"good" : L"failed") << L'\n' << std::flush;
    return 0;
}

// How a reading of std::wcin ended: at the end of its input, or at an error
// of the stream (an invalid sequence among them).
const wchar_t *reading_end() { return std::ferror(stdin) ? L"error" : L"end"; }

int read_characters() {
    std::wcout << std::hex << std::uppercase;
    for (wchar_t wc; std::wcin.get(wc);) std::wcout << static_cast<unsigned>(wc) << L'\n';
    std::wcout << reading_end() << L'\n';
    return 0;
}

int read_words() {
    for (std::wstring word; std::wcin >> word;) std::wcout << word.size() << L' ' << word << L'\n';
    std::wcout << reading_end() << L'\n';
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    std::locale::global(std::locale(""));
    if (dup2(STDOUT_FILENO, STDERR_FILENO) < 0) return 2;
    const bool reads = argc == 3 && (std::strcmp(argv[1], "read") == 0 || std::strcmp(argv[1], "words") == 0);
    if (reads && std::freopen(argv[2], "r", stdin) == nullptr) {
        std::perror(argv[2]);
        return 2;
    }
    if (argc >= 2 && std::strcmp(argv[1], "write") == 0) return write_values(std::wcout, argc - 2, argv + 2);
    if (argc >= 2 && std::strcmp(argv[1], "error") == 0) return write_values(std::wcerr, argc - 2, argv + 2);
    if (reads) return argv[1][0] == 'r' ? read_characters() : read_words();
    std::fprintf(stderr, "usage: synced_wide_streams write|error HEX... | read|words FILE\n");
    return 2;
}
