// Where words begin in Thai text: libthai's dictionary word breaker asked
// once about each stretch of a Thai run, its boundaries kept only where a
// syllable may begin (a final consonant stays in its syllable: libthai's
// guesses at words it does not know part them). wrap, fill and segment ask
// through this one class, so that segment marks where wrap may break.
#ifndef CHARMAP_TOOL_THAI_WORDS_H
#define CHARMAP_TOOL_THAI_WORDS_H

#include "tool/syllables.h"

#include <thai/thbrk.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace thcharmap {

// The clusters of a Thai run given to the dictionary at once: a longer run
// is given a stretch at a time, each from a word start well before the end
// of the last.
constexpr size_t kThaiStretch = 4096;
// How far before the end of a stretch the dictionary's answers are taken:
// near the end they may change with what follows. The shortest stretch is
// twice this.
constexpr size_t kThaiLookAhead = 64;

class ThaiWords {
public:
    // Throws Failure when libthai cannot load its dictionary.
    explicit ThaiWords(size_t stretch = kThaiStretch);
    ~ThaiWords();
    ThaiWords(const ThaiWords &) = delete;
    ThaiWords &operator=(const ThaiWords &) = delete;

    size_t stretch() const { return stretch_; }

    // Where words begin in a stretch of a Thai run: the stretch's
    // characters are text[0, starts[clusters]), cluster k's from
    // text[starts[k]]. Sets marks[k] to Boundary::word where a word begins
    // (where the dictionary finds one and a syllable may begin; else at the
    // end of the syllable the dictionary's boundary falls in), else to
    // Boundary::inside, for 0 < k < the answer; marks[0] is the caller's.
    // With `complete` (the run ends with the stretch) answers `clusters`;
    // else the cluster where the next stretch is to begin, a word start (or
    // a syllable's, or any) kThaiLookAhead clusters or more before the end,
    // or 0 when the stretch is too short for one.
    size_t find(const wchar_t *text, const uint32_t *starts, size_t clusters, bool complete,
                Boundary *marks);
    // Clusters [begin, end) of the text given to find_runs().
    struct ClusterRange {
        size_t begin, end;
    };
    // find() of each of `count` whole runs, runs[r] the clusters of one (of
    // text[starts[begin], starts[end])), asking libthai once: marks[k] for
    // the clusters of each run but its first.
    void find_runs(const wchar_t *text, const uint32_t *starts, const ClusterRange *runs,
                   size_t count, Boundary *marks);
    // The syllables of the clusters given as to find(), in out[0, clusters)
    // (Syllables::read).
    void syllables(const wchar_t *text, const uint32_t *starts, size_t clusters, Boundary *out);

private:
    // Adds text[0, length) in TIS-620 to narrow_.
    void append_narrow(const wchar_t *text, size_t length);
    // Asks libthai about narrow_: the count of breaks, in found_.
    int ask();
    // Marks the word starts of the clusters of a run (find()) from the
    // dictionary's breaks found[0, count), from its first character.
    void place(const wchar_t *text, const uint32_t *starts, size_t clusters, const int *found,
               size_t count, Boundary *marks);

    ThBrk *breaker_ = nullptr;
    size_t stretch_;
    Syllables syllables_;
    thchar_t tis_of_thai_[0x80];        // TIS-620 for U+0E00..U+0E7F
    std::vector<thchar_t> narrow_;      // the stretch in TIS-620, null-terminated
    std::vector<int> found_;
    std::vector<size_t> offsets_;  // find_runs: where each run lies in narrow_
};

}  // namespace thcharmap

#endif
