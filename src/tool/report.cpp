// Reports on standard error, counted by kind; the count of those not shown
// and the hint of an older encoding go with them.

#include "tool/report.h"

#include <cctype>
#include <cstdio>
#include <iterator>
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
    fflush(stdout);  // after the output it follows
    fprintf(stderr,
            "thcharmap: %s: not UTF-8; it looks like %s text: read it with --from %s, "
            "or convert it with iconv -f %s -t UTF-8%s%s\n",
            name.c_str(), encoding, encoding, encoding, named ? " " : "",
            named ? shell_word(name).c_str() : "");
}

Reporter::Reporter(const TextReader &reader, size_t limit) : reader_(reader), limit_(limit) {}

Reporter::~Reporter() {
    // By Kind: one, and more than one.
    constexpr const char *kWhat[][2] = {
        {"invalid byte sequence", "invalid byte sequences"},
        {"character without a display width", "characters without a display width"},
        {"form interchange UTF-8 refuses", "forms interchange UTF-8 refuses"}};
    for (size_t kind = 0; kind < std::size(seen_); ++kind)
        if (limit_ > 0 && seen_[kind] > limit_) {
            const size_t more = seen_[kind] - limit_;
            fprintf(stderr, "thcharmap: %s: %zu more %s not shown\n",
                    reader_.input().name().c_str(), more, kWhat[kind][more > 1]);
        }
}

void Reporter::hint_encoding() {
    if (!hinted_ && reader_.legacy_encoding() != nullptr)
        hint_legacy_encoding(reader_.input().name(), reader_.legacy_encoding());
    hinted_ = true;
}

void Reporter::note(const Char &c, const std::string &what, Kind kind) {
    hint_encoding();
    size_t &seen = seen_[static_cast<size_t>(kind)];
    if (limit_ == 0 || seen < limit_)
        fprintf(stderr, "%s:%zu:%zu: %s\n", reader_.input().name().c_str(), c.line, c.column,
                what.c_str());
    ++seen;
}

std::string unshowable(const Char &c) {
    return c.describe() + (c.kind == Char::Kind::invalid ? "" : " has no display width");
}

}  // namespace thcharmap
