// run: replaces this process by a program (and its arguments) run with the
// preload library in front of its C library and th_TH.UTF-8 as its locale,
// so that its own multibyte and wide-character calls are served by the
// module this tool found. Returns only when the program cannot be started
// (126, 127); throws Failure when the preload library or the locale is
// missing.

#include "tool/tool.h"

#include <locale.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace thcharmap {
namespace {

constexpr const char *kThaiLocale = charmap::kLocale;

// A shell's statuses for a program that cannot be started.
constexpr int kExitNotFound = 127;
constexpr int kExitNotRunnable = 126;

}  // namespace

int run_program(ToolFiles &tool, const Operands &command, const Options &options) {
    if (command.empty()) throw UsageError{"run: PROGRAM is missing"};
    // A program measures each code point by itself, with its wcwidth: by
    // terminal widths, or the module's table.
    if (options.widths_given && options.widths.table == WidthTable::codepoint)
        throw UsageError{"run: --widths takes terminal or locale: a program's wcwidth counts "
                         "each code point by itself either way"};
    // The module is loaded here too, so that one that cannot be is told now.
    tool.module();
    const std::string &module_path = tool.module_path();
    const std::string preload_library = tool.preload_library();
    if (access(preload_library.c_str(), R_OK) != 0)
        throw Failure{"run: cannot use the preload library " + preload_library + ": " +
                      strerror(errno)};
    // LD_PRELOAD separates its entries by spaces and colons and has no quoting.
    if (preload_library.find_first_of(" :") != std::string::npos)
        throw Failure{"run: the preload library's path " + preload_library +
                      " holds a space or a colon, which LD_PRELOAD cannot carry"};
    const locale_t thai = newlocale(LC_ALL_MASK, kThaiLocale, nullptr);
    if (thai == nullptr)
        throw Failure{std::string("run: the locale ") + kThaiLocale +
                      " is not generated on this machine; generate it with "
                      "tools/ensure_locale.sh (or localedef -i th_TH -f UTF-8 th_TH.UTF-8)"};
    freelocale(thai);

    const char *existing = getenv("LD_PRELOAD");
    const std::string preload = existing != nullptr && *existing != '\0'
                                    ? std::string(existing) + ":" + preload_library
                                    : preload_library;
    setenv("LD_PRELOAD", preload.c_str(), 1);
    setenv("LC_ALL", kThaiLocale, 1);
    setenv(charmap::kModuleVariable, module_path.c_str(), 1);  // the module this tool loads
    // The preload library's widths: terminal widths on request, else (and
    // without --widths, unless the caller's environment says otherwise) the
    // module's table.
    if (options.widths_given && options.widths.table == WidthTable::terminal)
        setenv(charmap::kWidthsVariable, charmap::kTerminalWidths, 1);
    else if (options.widths_given)
        unsetenv(charmap::kWidthsVariable);

    std::vector<char *> argv;
    for (const std::string &word : command) argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);
    fflush(stdout);
    execvp(argv[0], argv.data());
    const int error = errno;
    fprintf(stderr, "thcharmap: run: cannot run %s: %s\n", argv[0], strerror(error));
    return error == ENOENT ? kExitNotFound : kExitNotRunnable;
}

}  // namespace thcharmap
