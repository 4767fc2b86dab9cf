// Thai syllables over a run of Thai character clusters: where a syllable may
// begin, for cutting a word wider than a line and for telling which of the
// dictionary's word boundaries fall inside a syllable (libthai's guesses at
// words it does not know: เม|งราคา, มหิ|นทรา).
//
// The run is parsed into written syllables, each a reading of the clusters
// by the rules of Thai spelling: an optional leading vowel, which always
// starts a syllable; an initial consonant or a cluster of two (กร, ปล, หม,
// อย, ...); the vowel written around it (ะ, า, ำ, ิ, ั..., อ, ว, รร, เ-ีย,
// เ-ือ, ...) or an inherent one; a final consonant, required after ั and ็;
// and silent letters under the thanthakhat (ศาสตร์, จันทร์). Every reading
// has a cost (a written vowel is cheaper than an inherent one), and a
// cluster no rule reads stands alone at a high cost, so every run has a
// reading. A syllable begins before a cluster on the cheapest reading, or
// may begin there when the cheapest reading that begins one there costs
// little more.
#ifndef CHARMAP_TOOL_SYLLABLES_H
#define CHARMAP_TOOL_SYLLABLES_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace thcharmap {

// What begins before a cluster of a Thai run, from the least to the most.
enum class Boundary : uint8_t {
    inside,    // nothing: the cluster continues a syllable on every likely reading
    possible,  // a syllable, on a reading nearly as cheap as the cheapest
    syllable,  // a syllable, on the cheapest reading
    word,      // a word (the dictionary's, where a syllable may begin)
};

class Syllables {
public:
    // Takes the Thai run of `clusters` clusters whose cluster k holds the
    // characters text[starts[k]] up to text[starts[k + 1]] (starts has
    // clusters + 1 entries). Nothing is read yet: the run is read a part at
    // a time, a part between two clusters with a leading vowel (every
    // reading begins a syllable with one), when a cluster of it is asked
    // about.
    void take(const wchar_t *text, const uint32_t *starts, size_t clusters);
    size_t clusters() const { return tokens_.size(); }
    // What begins before cluster k, 0 < k < clusters(): Boundary::syllable,
    // ::possible or ::inside.
    Boundary at(size_t k);
    // The first cluster after k before which a syllable begins on the
    // cheapest reading; clusters() when none does.
    size_t next_start(size_t k);
    // at() of every cluster in out[0, clusters()), out[0] ::syllable.
    void read(Boundary *out);
    // The same, each part read whatever its letters tell: the reference
    // that read() is tested against.
    void read_every_part(Boundary *out);

private:
    // A cluster as the rules see it: its leading vowel, the character it is
    // built on, and the marks over and under that character.
    struct Token {
        wchar_t lead;   // U+0E40..U+0E44, or 0
        wchar_t base;   // 0 for a cluster of a leading vowel alone
        wchar_t vowel;  // the first vowel sign over or under it, or 0
        bool tone;      // a tone mark
        bool silent;    // the thanthakhat
    };
    enum class Final : uint8_t { none, optional, required };

    // Every reading of one syllable that starts at token `i`, each added to
    // edges_.
    void readings_from(size_t i);
    // Those with the initial consonant(s) tokens_[i..carrier].
    void vowel_after(size_t i, size_t carrier);
    // Those whose vowel ends before token `p`.
    void final_at(size_t p, Final final, int cost);
    // Those whose sounded letters end before token `q`: with silent letters
    // after them, or without.
    void silent_at(size_t q, int cost);
    void add(size_t end, int cost);
    // Whether `t` may be a final consonant: one that may end a syllable,
    // with nothing over or under it.
    static bool may_close(const Token &t);
    // Whether token k, read with an inherent a, may lead the token after it.
    bool leads(size_t k) const;

    struct Edge {
        uint32_t begin, end;
        int32_t cost;
    };
    // Whether every reading begins a syllable before cluster k, as its
    // letters alone tell: a leading vowel, an initial consonant with its
    // vowel sign, tone mark or following vowel.
    bool surely_begins(size_t k) const;
    // Reads the part that holds the clusters k - 1 and k into part_.
    void read_part(size_t k);

    std::vector<Token> tokens_;
    std::vector<Edge> edges_;
    std::vector<int32_t> forward_, backward_;
    size_t from_ = 0;  // the token readings_from is at
    size_t part_begin_ = 0, part_end_ = 0;  // the part read, [begin, end)
    std::vector<Boundary> part_;            // at() of its clusters
};

}  // namespace thcharmap

#endif
