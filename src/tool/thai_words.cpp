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

void ThaiWords::append_narrow(const wchar_t *text, size_t length) {
    // In TIS-620 for libthai's narrow entry, which its wide one calls after a
    // copy of its own (the Thai block from a table of what th_uni2tis
    // answers).
    for (size_t c = 0; c < length; ++c) {
        const wchar_t wc = text[c];
        narrow_.push_back(in_thai_block(wc) ? tis_of_thai_[wc - 0x0E00] : th_uni2tis(wc));
    }
}

int ThaiWords::ask() {
    narrow_.push_back(0);
    found_.resize(narrow_.size());
    return th_brk_find_breaks(breaker_, narrow_.data(), found_.data(), found_.size());
}

void ThaiWords::place(const wchar_t *text, const uint32_t *starts, size_t clusters,
                      const int *found, size_t count, Boundary *marks) {
    syllables_.take(text, starts, clusters);
    std::fill(marks + 1, marks + clusters, Boundary::inside);
    // The dictionary's word starts, at cluster starts only: one inside a
    // cluster is no place to break. One inside a syllable (libthai's guess
    // at a word it does not know: เม|งราคา) moves to the syllable's end
    // (เมง|ราคา).
    size_t k = 0;
    for (size_t f = 0; f < count; ++f) {
        const uint32_t at = starts[0] + static_cast<uint32_t>(found[f]);
        while (k < clusters && starts[k] < at) ++k;
        if (k == 0 || k == clusters || starts[k] != at) continue;
        const size_t begins =
            syllables_.at(k) != Boundary::inside ? k : syllables_.next_start(k);
        if (begins < clusters && !continues_syllable(text + starts[begins], text + starts[begins + 1]))
            marks[begins] = Boundary::word;
    }
}

size_t ThaiWords::find(const wchar_t *text, const uint32_t *starts, size_t clusters,
                       bool complete, Boundary *marks) {
    if (clusters == 0) return 0;
    // A run of one cluster has no word start after its first: 30 of the 320
    // Thai runs of the layout's prose fixture, each a call of libthai.
    if (clusters == 1 && complete) return 1;
    narrow_.clear();
    append_narrow(text + starts[0], starts[clusters] - starts[0]);
    const int count = ask();
    place(text, starts, clusters, found_.data(), static_cast<size_t>(count), marks);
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

void ThaiWords::find_runs(const wchar_t *text, const uint32_t *starts, const ClusterRange *runs,
                          size_t count, Boundary *marks) {
    // The runs in one call, a space after each: libthai finds the Thai in
    // what it is given and asks its dictionary about each part alone, so
    // each run is answered as if asked alone, and the calls' own cost
    // (about 95 ns each; a run is 15 characters on average in the layout's
    // prose) is paid once.
    narrow_.clear();
    offsets_.clear();
    for (size_t r = 0; r < count; ++r) {
        offsets_.push_back(narrow_.size());
        if (runs[r].end - runs[r].begin < 2) continue;
        append_narrow(text + starts[runs[r].begin], starts[runs[r].end] - starts[runs[r].begin]);
        narrow_.push_back(' ');
    }
    offsets_.push_back(narrow_.size());
    const size_t found = static_cast<size_t>(ask());
    size_t f = 0;
    for (size_t r = 0; r < count; ++r) {
        // The run's breaks, from its first character.
        const size_t from = f;
        while (f < found && static_cast<size_t>(found_[f]) < offsets_[r + 1]) {
            found_[f] -= static_cast<int>(offsets_[r]);
            ++f;
        }
        if (runs[r].end - runs[r].begin < 2) continue;
        place(text, starts + runs[r].begin, runs[r].end - runs[r].begin, found_.data() + from,
              f - from, marks + runs[r].begin);
    }
}

void ThaiWords::syllables(const wchar_t *text, const uint32_t *starts, size_t clusters,
                          Boundary *out) {
    syllables_.take(text, starts, clusters);
    syllables_.read(out);
}

}  // namespace thcharmap
