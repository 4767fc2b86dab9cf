// Clusters gathered with one character of look-ahead, and characters shown
// in columns.

#include "tool/layout.h"

#include "tool/tool.h"

#include <cstdio>

namespace thcharmap {
namespace {

constexpr wchar_t kReplacement = 0xFFFD;

bool is_leading_vowel(const Char &c) {
    return c.kind == Char::Kind::character && c.wc >= 0x0E40 && c.wc <= 0x0E44;
}

bool is_mark(const Char &c) { return c.kind == Char::Kind::character && c.width == 0; }

bool is_shown(const Char &c) { return c.kind == Char::Kind::character && c.width >= 0; }

}  // namespace

bool Cluster::is_blank() const {
    return chars.size() == 1 && (chars.front().is(L' ') || chars.front().is(L'\t'));
}

bool Cluster::is_thai() const {
    const Char &c = chars.front();
    return c.kind == Char::Kind::character && c.wc >= 0x0E00 && c.wc <= 0x0E7F;
}

bool ClusterReader::next(Cluster *out) {
    out->chars.clear();
    Char c;
    if (have_ahead_) {
        c = ahead_;
        have_ahead_ = false;
    } else if (!reader_.next(&c)) {
        return false;
    }
    out->chars.push_back(c);
    if (c.kind == Char::Kind::line_end) return true;
    while (reader_.next(&ahead_)) {
        const bool joins = ahead_.kind != Char::Kind::line_end &&
                           out->chars.size() < kLongestCluster &&
                           (is_leading_vowel(out->chars.back()) || is_mark(ahead_));
        if (!joins) {
            have_ahead_ = true;
            break;
        }
        out->chars.push_back(ahead_);
    }
    return true;
}

Painter::Painter(charmap::Module &module, int tabs) : tabs_(tabs) {
    replacement_width_ = module.wcwidth(kReplacement);
    if (replacement_width_ < 0) throw Failure{"the module gives U+FFFD no display width"};
    char bytes[charmap::kLongestSequence];
    charmap::mbstate state{};
    replacement_.assign(bytes, module.wcrtomb(bytes, kReplacement, &state));
}

int Painter::width(const Char &c, int column) const {
    if (c.is(L'\t')) return tabs_ - column % tabs_;
    return is_shown(c) ? c.width : replacement_width_;
}

int Painter::width(const Cluster &cluster, int column) const {
    int total = 0;
    for (const Char &c : cluster.chars) total += width(c, column + total);
    return total;
}

void Painter::paint(const Cluster &cluster, int column, const Input &input, Spool *out) {
    for (const Char &c : cluster.chars) {
        const int columns = width(c, column);
        if (c.is(L'\t')) {
            out->append(std::string(static_cast<size_t>(columns), ' '));
        } else if (is_shown(c)) {
            out->append(c.text());
        } else {
            note(input, c, unshowable(c) + ", shown as U+FFFD");
            reported_ = true;
            out->append(replacement_);
        }
        column += columns;
    }
}

std::string unshowable(const Char &c) {
    return c.describe() + (c.kind == Char::Kind::invalid ? "" : " has no display width");
}

void note(const Input &input, const Char &c, const std::string &what) {
    fprintf(stderr, "%s:%zu:%zu: %s\n", input.name().c_str(), c.line, c.column, what.c_str());
}

}  // namespace thcharmap
