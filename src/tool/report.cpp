// Reports on standard error, counted by kind; the count of those not shown
// and the hint of an older encoding go with them.

#include "tool/report.h"

#include <cctype>
#include <cstdio>
#include <string_view>

namespace thcharmap {
namespace {

// `name` as the shell takes it back: quoted unless it is plain.
std::string shell_word(const std::string &name) {
    // The cast matters because isalnum is undefined for a negative char, which a byte of a UTF-8
    // name can be.
    for (const char c : name)
        if (!isalnum(static_cast<unsigned char>(c)) && std::string_view("._/+-").find(c) ==
                                                           std::string_view::npos) {
            std::string quoted = "'";
            // Nothing can be escaped inside single quotes, so a quote in the name closes the
            // string, adds an escaped quote and opens it again: a'b becomes 'a'\''b'.
            for (const char q : name) quoted += q == '\'' ? std::string("'\\''") : std::string(1, q);
            return quoted + "'";
        }
    return name;
}

}  // namespace

void hint_legacy_encoding(const std::string &name, const char *encoding) {
    const bool named = name != "<stdin>";
    fprintf(stderr,
            "thcharmap: %s: not UTF-8; it looks like %s text: convert it with "
            "iconv -f %s -t UTF-8%s%s\n",
            name.c_str(), encoding, encoding, named ? " " : "",
            named ? shell_word(name).c_str() : "");
}

Reporter::Reporter(const TextReader &reader, size_t limit) : reader_(reader), limit_(limit) {}

Reporter::~Reporter() {
    // The name is read through the reference here, so the TextReader must outlive this Reporter.
    const std::string &name = reader_.input().name();
    const auto more = [&](size_t count, const char *what) {
        // With a limit of 10, 13 reports of a kind give "3 more"; a limit of 0 has held nothing
        // back.
        if (limit_ > 0 && count > limit_)
            fprintf(stderr, "thcharmap: %s: %zu more %s not shown\n", name.c_str(),
                    count - limit_, what);
    };
    more(invalid_, "invalid byte sequences");
    more(no_width_, "characters without a display width");
}

void Reporter::note(const Char &c, const std::string &what) {
    // Both kinds are still at zero only at the first note, so the hint comes at most once, ahead
    // of that report.
    if (count() == 0 && reader_.legacy_encoding() != nullptr)
        hint_legacy_encoding(reader_.input().name(), reader_.legacy_encoding());
    size_t &seen = c.kind == Char::Kind::invalid ? invalid_ : no_width_;
    if (limit_ == 0 || seen < limit_)
        fprintf(stderr, "%s:%zu:%zu: %s\n",
                reader_.input().name().c_str(), c.line, c.column,
                what.c_str());
    // Counted even when not printed: the destructor subtracts the limit from this total.
    ++seen;
}

std::string unshowable(const Char &c) {
    return c.describe() + (c.kind == Char::Kind::invalid ? "" : " has no display width");
}

}  // namespace thcharmap
