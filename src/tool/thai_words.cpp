// libthai's word breaker, loaded once, asked about each stretch of a Thai
// run, and its answers checked against the syllables.

#include "tool/thai_words.h"

#include "tool/char_info.h"
#include "tool/tool.h"

#include <malloc.h>
#include <thai/thwchar.h>

#include <algorithm>

namespace thcharmap {
namespace {

// Where no line may start and no word may begin: a following vowel, which
// ends the syllable before, and a letter under the thanthakhat, silent at
// its end.
bool continues_syllable(const wchar_t *cluster, const wchar_t *end) {
    const wchar_t first = *cluster;
    if (first == 0x0E30 || first == 0x0E32 || first == 0x0E33 || first == 0x0E45) return true;
    return std::find(cluster, end, static_cast<wchar_t>(0x0E4C)) != end;
}

}  // namespace

ThaiWords::ThaiWords(size_t stretch) : stretch_(std::max(stretch, 2 * kThaiLookAhead)) {
    // libthai allocates and frees a few hundred KiB on every call; with the C
    // library's default trim threshold each free hands them back to the
    // kernel, and a call on a few words costs tens of microseconds of page
    // faults.
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    mallopt(M_MMAP_THRESHOLD, 16 * 1024 * 1024);
    for (wchar_t wc = 0x0E00; wc <= 0x0E7F; ++wc) tis_of_thai_[wc - 0x0E00] = th_uni2tis(wc);
    breaker_ = th_brk_new(nullptr);
    if (breaker_ == nullptr) throw Failure{"libthai's word breaker cannot load its dictionary"};
}

ThaiWords::~ThaiWords() { th_brk_delete(breaker_); }

size_t ThaiWords::find(const wchar_t *text, const uint32_t *starts, size_t clusters,
                       bool complete, Boundary *marks) {
    if (clusters == 0) return 0;
    // A run of one cluster has no word start after its first: 30 of the 320
    // Thai runs of the layout's prose fixture, each a call of libthai.
    if (clusters == 1 && complete) return 1;
    const size_t length = starts[clusters];
    syllables_.take(text, starts, clusters);
    std::fill(marks + 1, marks + clusters, Boundary::inside);
    // The dictionary's word starts, at cluster starts only: one inside a
    // cluster is no place to break. One inside a syllable (libthai's guess
    // at a word it does not know: เม|งราคา) moves to the syllable's end
    // (เมง|ราคา).
    // In TIS-620 through libthai's narrow entry, which its wide one calls
    // after a copy of its own (the Thai block from a table of what
    // th_uni2tis answers).
    narrow_.resize(length + 1);
    for (size_t c = 0; c < length; ++c) {
        const wchar_t wc = text[c];
        narrow_[c] = in_thai_block(wc) ? tis_of_thai_[wc - 0x0E00] : th_uni2tis(wc);
    }
    narrow_[length] = 0;
    found_.resize(length + 1);
    const int count = th_brk_find_breaks(breaker_, narrow_.data(), found_.data(), found_.size());
    size_t k = 0;
    for (int f = 0; f < count; ++f) {
        const uint32_t at = static_cast<uint32_t>(found_[static_cast<size_t>(f)]);
        while (k < clusters && starts[k] < at) ++k;
        if (k == 0 || k == clusters || starts[k] != at) continue;
        const size_t begins =
            syllables_.at(k) != Boundary::inside ? k : syllables_.next_start(k);
        if (begins < clusters && !continues_syllable(text + starts[begins], text + starts[begins + 1]))
            marks[begins] = Boundary::word;
    }
    if (complete) return clusters;
    if (clusters < 2 * kThaiLookAhead) return 0;
    // The next stretch begins at the last word start well before the end,
    // else at the last cluster with a leading vowel (a syllable's start),
    // else where the look-ahead begins.
    const size_t last = clusters - kThaiLookAhead;
    for (size_t c = last; c > 0; --c)
        if (marks[c] == Boundary::word) return c;
    for (size_t c = last; c > 0; --c)
        if (text[starts[c]] >= 0x0E40 && text[starts[c]] <= 0x0E44) return c;
    return last;
}

void ThaiWords::syllables(const wchar_t *text, const uint32_t *starts, size_t clusters,
                          Boundary *out) {
    syllables_.take(text, starts, clusters);
    syllables_.read(out);
}

}  // namespace thcharmap
