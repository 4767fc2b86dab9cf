// The readings of Thai syllables, and the cheapest reading of a run found
// forward and backward over the graph of them.

#include "tool/syllables.h"

#include <algorithm>
#include <limits>

namespace thcharmap {
namespace {

constexpr wchar_t kRoRua = 0x0E23, kLoLing = 0x0E25, kWoWaen = 0x0E27, kOAng = 0x0E2D;
constexpr wchar_t kYoYak = 0x0E22, kHoHip = 0x0E2B, kRu = 0x0E24, kLu = 0x0E26;
constexpr wchar_t kPaiyannoi = 0x0E2F, kMaiyamok = 0x0E46;
constexpr wchar_t kSaraA = 0x0E30, kMaiHanAkat = 0x0E31, kSaraAa = 0x0E32, kSaraAm = 0x0E33;
constexpr wchar_t kSaraI = 0x0E34, kSaraIi = 0x0E35, kSaraUe = 0x0E36, kSaraUee = 0x0E37;
constexpr wchar_t kSaraU = 0x0E38, kSaraUu = 0x0E39, kLakkhangyao = 0x0E45;
constexpr wchar_t kSaraE = 0x0E40, kSaraAe = 0x0E41, kSaraO = 0x0E42, kSaraAiMaimuan = 0x0E43,
                  kSaraAiMaimalai = 0x0E44;
constexpr wchar_t kMaitaikhu = 0x0E47, kThanthakhat = 0x0E4C, kNikhahit = 0x0E4D;

// The costs of readings: a syllable with its vowel written; one with the
// inherent o of a closed syllable (คน); one with the inherent a of an open
// one, where a consonant leads the next (สมุด, ขนาด, ทหาร, สถาน) and
// elsewhere (the น of นคร, rarer); the extras for a short vowel left open
// before a consonant that may close it (หิ|นทรา) or at the end of the run
// (ผส|ม against ผ|สม), and for a silent ร after a final consonant (บุตร);
// and a cluster that no rule reads.
constexpr int kWritten = 4, kInherentO = 7, kLeadingA = 6, kInherentA = 8;
constexpr int kOpenShort = 2, kSilentRo = 2, kUnread = 16;
// How much dearer than the cheapest a reading may be for a syllable to
// begin where it begins one. The readings that keep a final consonant in
// its syllable (เมง|ราคา, มหิน|ทรา, ทัตติย|วิษณุ) are cheaper by 4 and more
// than those that part it; between a final consonant and a consonant that
// leads the next syllable with an inherent a (มีส|มาชิก against มี|สมาชิก)
// they differ by 3.
constexpr int kNearlyAsCheap = 7;
constexpr int32_t kNoReading = std::numeric_limits<int32_t>::max() / 2;

bool is_leading_vowel(wchar_t wc) { return wc >= kSaraE && wc <= kSaraAiMaimalai; }
bool is_tone_mark(wchar_t wc) { return wc >= 0x0E48 && wc <= 0x0E4B; }
bool is_vowel_sign(wchar_t wc) {
    return wc == kMaiHanAkat || (wc >= kSaraI && wc <= kSaraUu) || wc == kMaitaikhu ||
           wc == kNikhahit;
}
bool is_digit(wchar_t wc) { return wc >= 0x0E50 && wc <= 0x0E59; }

// What the rules ask of a letter, a bit each, in a table of the Thai block.
enum Letter : uint16_t {
    kConsonant = 1 << 0,
    // It ends a syllable: all consonants but ฉ ผ ฝ ห อ ฮ and the obsolete
    // ฃ ฅ, which never do.
    kFinal = 1 << 1,
    kSonorant = 1 << 2,    // ง ญ ณ น ม ย ร ล ว
    kNeverLeads = 1 << 3,  // the sonorants that never lead another: ง ญ ย ร ล ว
    kSibilant = 1 << 4,    // ส ศ ษ
    // With no vowel of its own, it begins a syllable with ร (a true cluster
    // or a ร written but not sounded: ทร จร สร), ล, ว after it.
    kBeforeRo = 1 << 5,
    kBeforeLo = 1 << 6,
    kBeforeWo = 1 << 7,
};

struct Letters {
    uint16_t of[128];
};

constexpr Letters make_letters() {
    Letters table{};
    const auto set = [&](const wchar_t *letters, uint16_t bits) {
        for (; *letters != 0; ++letters) table.of[*letters - 0x0E00] |= bits;
    };
    for (wchar_t c = 0x0E01; c <= 0x0E2E; ++c)
        if (c != kRu && c != kLu) table.of[c - 0x0E00] |= kConsonant | kFinal;
    for (const wchar_t c : {0x0E03, 0x0E05, 0x0E09, 0x0E1C, 0x0E1D, 0x0E2B, 0x0E2D, 0x0E2E})
        table.of[c - 0x0E00] &= static_cast<uint16_t>(~kFinal);
    set(L"งญณนมยรลว", kSonorant);
    set(L"งญยรลว", kNeverLeads);
    set(L"สศษ", kSibilant);
    set(L"กขคตปผพบดทจซศสฟ", kBeforeRo);
    set(L"กขคปผพบฟ", kBeforeLo);
    set(L"กขค", kBeforeWo);
    return table;
}
constexpr Letters kLetters = make_letters();
static_assert(kLetters.of[0x01] == (kConsonant | kFinal | kBeforeRo | kBeforeLo | kBeforeWo));
static_assert(kLetters.of[0x2B] == kConsonant && kLetters.of[0x24] == 0);

uint16_t letter(wchar_t wc) {
    return wc >= 0x0E00 && wc < 0x0E80 ? kLetters.of[wc - 0x0E00] : 0;
}
bool is_consonant(wchar_t wc) { return (letter(wc) & kConsonant) != 0; }

// Whether `first`, with no vowel or mark of its own, and `second` begin a
// syllable together: a cluster with ร ล ว, or ห and อ leading a sonorant.
bool is_initial_pair(wchar_t first, wchar_t second) {
    const uint16_t bits = letter(first);
    switch (second) {
    case kRoRua:
        if ((bits & kBeforeRo) != 0) return true;
        break;
    case kLoLing:
        if ((bits & kBeforeLo) != 0) return true;
        break;
    case kWoWaen:
        if ((bits & kBeforeWo) != 0) return true;
        break;
    default: break;
    }
    if (first == kHoHip) return (letter(second) & kSonorant) != 0;
    return first == kOAng && second == kYoYak;
}

// Whether `first`, read with an inherent a, may lead `second` into the next
// syllable: a consonant before ห (ทหาร, มหา), ส ศ ษ before another (สถาน,
// ศตวรรษ), or a consonant but the sonorants that never lead before a
// sonorant (ขนาด, ชนิด, มนุษย์; not the ง of เมง|ราคา).
bool leads_with_a(wchar_t first, wchar_t second) {
    const uint16_t a = letter(first), b = letter(second);
    if ((b & kConsonant) == 0) return false;
    if (second == kHoHip || (a & kSibilant) != 0) return true;
    return (b & kSonorant) != 0 && (a & kNeverLeads) == 0;
}

}  // namespace

void Syllables::take(const wchar_t *text, const uint32_t *starts, size_t clusters) {
    tokens_.clear();
    for (size_t k = 0; k < clusters; ++k) {
        Token token{};
        const wchar_t *c = text + starts[k], *end = text + starts[k + 1];
        if (c < end && is_leading_vowel(*c)) token.lead = *c;
        while (c < end && is_leading_vowel(*c)) ++c;
        if (c < end) token.base = *c++;
        for (; c < end; ++c) {
            if (is_vowel_sign(*c) && token.vowel == 0) token.vowel = *c;
            token.tone |= is_tone_mark(*c);
            token.silent |= *c == kThanthakhat;
        }
        tokens_.push_back(token);
    }
    part_begin_ = part_end_ = 0;
}

bool Syllables::surely_begins(size_t k) const {
    const Token &t = tokens_[k];
    if (t.lead != 0) return true;
    if (!is_consonant(t.base) || t.silent) return false;
    // Not the second consonant of an initial pair (whose leading vowel goes
    // before the first: ใหม่, เปลี่ยน).
    const Token &before = tokens_[k - 1];
    if (before.vowel == 0 && !before.tone && !before.silent && is_initial_pair(before.base, t.base))
        return false;
    // A vowel sign or a tone mark sits on a syllable's initial consonant,
    // and a following vowel comes after it; but the letter before a silent
    // one may be silent too (the ต of ศาสตร์).
    const size_t n = tokens_.size();
    if (k + 1 < n && tokens_[k + 1].silent) return false;
    if (t.vowel != 0 || t.tone) return true;
    // อ and ย before ะ may end a vowel (เยอะ, เกียะ).
    const Token &after = tokens_[k + 1 < n ? k + 1 : k];
    return k + 1 < n && after.lead == 0 && t.base != kOAng && t.base != kYoYak &&
           t.base != kWoWaen &&
           (after.base == kSaraA || after.base == kSaraAa || after.base == kSaraAm);
}

Boundary Syllables::at(size_t k) {
    if (surely_begins(k)) return Boundary::syllable;
    if (k <= part_begin_ || k >= part_end_) read_part(k);
    return part_[k - part_begin_];
}

size_t Syllables::next_start(size_t k) {
    for (++k; k < tokens_.size(); ++k)
        if (at(k) >= Boundary::syllable) return k;
    return tokens_.size();
}

void Syllables::read(Boundary *out) {
    if (tokens_.empty()) return;
    out[0] = Boundary::syllable;
    for (size_t k = 1; k < tokens_.size(); ++k) out[k] = at(k);
}

void Syllables::read_every_part(Boundary *out) {
    if (tokens_.empty()) return;
    out[0] = Boundary::syllable;
    for (size_t k = 1; k < tokens_.size(); ++k) {
        if (tokens_[k].lead != 0) {
            out[k] = Boundary::syllable;
            continue;
        }
        if (k <= part_begin_ || k >= part_end_) read_part(k);
        out[k] = part_[k - part_begin_];
    }
}

void Syllables::read_part(size_t k) {
    const size_t n = tokens_.size();
    size_t begin = k - 1, end = k + 1;
    while (begin > 0 && tokens_[begin].lead == 0) --begin;
    while (end < n && tokens_[end].lead == 0) ++end;
    edges_.clear();
    for (from_ = begin; from_ < end; ++from_) readings_from(from_);

    // Costs from the part's beginning to each cluster, and from each to its
    // end.
    const size_t count = end - begin;
    forward_.assign(count + 1, kNoReading);
    backward_.assign(count + 1, kNoReading);
    forward_[0] = 0;
    backward_[count] = 0;
    // The edges leave the tokens in order.
    for (const Edge &e : edges_)
        forward_[e.end - begin] =
            std::min(forward_[e.end - begin], forward_[e.begin - begin] + e.cost);
    for (auto e = edges_.rbegin(); e != edges_.rend(); ++e)
        backward_[e->begin - begin] =
            std::min(backward_[e->begin - begin], backward_[e->end - begin] + e->cost);

    const int32_t cheapest = forward_[count];
    part_.resize(count);
    for (size_t c = 1; c < count; ++c)
        part_[c] = forward_[c] + backward_[c] <= cheapest + kNearlyAsCheap ? Boundary::possible
                                                                           : Boundary::inside;
    // One cheapest reading: where several cost the same (ผ|สม against ผส|ม),
    // the one whose syllables end first.
    part_[0] = Boundary::syllable;
    size_t at = 0;
    for (auto e = edges_.begin(); at < count; ++e) {
        const size_t from = e->begin - begin, to = e->end - begin;
        if (from != at || forward_[at] + e->cost + backward_[to] != cheapest) continue;
        size_t last = to;
        for (auto other = e + 1; other != edges_.end() && other->begin == e->begin; ++other)
            if (other->end - begin < last &&
                forward_[at] + other->cost + backward_[other->end - begin] == cheapest)
                last = other->end - begin;
        if (last < count) part_[last] = Boundary::syllable;
        at = last;
    }
    part_begin_ = begin;
    part_end_ = end;
}

bool Syllables::leads(size_t k) const {
    return k + 1 < tokens_.size() && tokens_[k + 1].lead == 0 &&
           leads_with_a(tokens_[k].base, tokens_[k + 1].base);
}

bool Syllables::may_close(const Token &t) {
    return t.lead == 0 && t.vowel == 0 && !t.tone && !t.silent && (letter(t.base) & kFinal) != 0;
}

void Syllables::add(size_t end, int cost) {
    edges_.push_back({static_cast<uint32_t>(from_), static_cast<uint32_t>(end), cost});
}

void Syllables::readings_from(size_t i) {
    const size_t n = tokens_.size();
    const Token &t = tokens_[i];
    add(i + 1, kUnread);
    if (t.lead == 0) {
        // ฯ, ฯลฯ and ๆ stand alone; so does a number.
        if (t.base == kPaiyannoi) {
            if (i + 2 < n && tokens_[i + 1].lead == 0 && tokens_[i + 1].base == kLoLing &&
                tokens_[i + 2].lead == 0 && tokens_[i + 2].base == kPaiyannoi)
                add(i + 3, kWritten);
            add(i + 1, kWritten);
            return;
        }
        if (t.base == kMaiyamok) {
            add(i + 1, kWritten);
            return;
        }
        if (is_digit(t.base)) {
            size_t end = i + 1;
            while (end < n && tokens_[end].lead == 0 && is_digit(tokens_[end].base)) ++end;
            add(end, kWritten);
            return;
        }
        // ฤ and ฦ are vowels of their own (ฤดู, ฤๅษี, ฤทธิ์).
        if (t.base == kRu || t.base == kLu) {
            const bool long_form =
                i + 1 < n && tokens_[i + 1].lead == 0 && tokens_[i + 1].base == kLakkhangyao;
            final_at(i + 1 + (long_form ? 1 : 0), Final::optional, kWritten);
            return;
        }
    }
    if (!is_consonant(t.base) || t.silent) return;
    vowel_after(i, i);
    const bool bare = t.vowel == 0 && !t.tone;
    if (bare && i + 1 < n) {
        const Token &next = tokens_[i + 1];
        if (next.lead == 0 && is_consonant(next.base) && !next.silent &&
            is_initial_pair(t.base, next.base))
            vowel_after(i, i + 1);
    }
}

void Syllables::vowel_after(size_t i, size_t carrier) {
    const size_t n = tokens_.size();
    const wchar_t lead = tokens_[i].lead, vowel = tokens_[carrier].vowel;
    const size_t p = carrier + 1;
    // A following vowel at token k, and a consonant standing for a vowel
    // there (อ, ว, ย, ร), which carries nothing.
    const auto follows = [&](size_t k, wchar_t base) {
        return k < n && tokens_[k].lead == 0 && tokens_[k].base == base;
    };
    const auto bare = [&](size_t k, wchar_t base) {
        const Token &t = tokens_[k < n ? k : 0];
        return k < n && t.lead == 0 && t.base == base && t.vowel == 0 && !t.tone && !t.silent;
    };
    // A vowel that may close with ะ (เ-อะ, เ-ียะ, เ-ือะ).
    const auto maybe_short = [&](size_t k) {
        if (follows(k, kSaraA))
            final_at(k + 1, Final::none, kWritten);
        else
            final_at(k, Final::optional, kWritten);
    };
    switch (lead) {
    case 0:
        switch (vowel) {
        case 0:
            if (follows(p, kSaraA) || follows(p, kSaraAm)) final_at(p + 1, Final::none, kWritten);
            if (follows(p, kSaraAa) || bare(p, kOAng) || follows(p, kRu))
                final_at(p + 1, Final::optional, kWritten);
            if (bare(p, kWoWaen)) final_at(p + 1, Final::required, kWritten);  // สวน, ด้วย
            if (bare(p, kRoRua) && bare(p + 1, kRoRua))
                final_at(p + 2, Final::optional, kWritten);  // บรร, กรรม
            final_at(p, Final::required, kInherentO);
            // An inherent a rarely ends a word (written at the end, it is
            // ะ), and no silent letter follows it.
            add(p, leads(carrier) ? kLeadingA : p < n ? kInherentA : kInherentA + kOpenShort);
            break;
        case kMaiHanAkat:
            if (bare(p, kWoWaen)) final_at(p + 1, Final::optional, kWritten);  // ตัว, ด้วน
            final_at(p, Final::required, kWritten);
            break;
        case kSaraI:
        case kSaraUe:
        case kSaraU:
            // A short vowel before a consonant that may close it is closed,
            // unless that one leads the next syllable.
            if (p < n && may_close(tokens_[p]) && !leads(p)) {
                final_at(p, Final::required, kWritten);
                final_at(p, Final::none, kWritten + kOpenShort);
            } else {
                final_at(p, Final::optional, kWritten);
            }
            break;
        case kSaraIi:
        case kSaraUu: final_at(p, Final::optional, kWritten); break;
        case kSaraUee:
            if (bare(p, kOAng)) final_at(p + 1, Final::none, kWritten);  // มือ, ชื่อ
            final_at(p, Final::required, kWritten);                     // คืน
            break;
        case kMaitaikhu:
            if (bare(p, kOAng)) final_at(p + 1, Final::required, kWritten);  // ล็อก
            final_at(p, Final::optional, kWritten);                         // ก็
            break;
        case kNikhahit:
            if (follows(p, kSaraAa))
                final_at(p + 1, Final::none, kWritten);
            else
                final_at(p, Final::none, kInherentO);
            break;
        default: break;
        }
        break;
    case kSaraE:
        switch (vowel) {
        case 0:
            if (follows(p, kSaraAa))  // เขา, เกาะ
                final_at(follows(p + 1, kSaraA) ? p + 2 : p + 1, Final::none, kWritten);
            if (bare(p, kOAng)) maybe_short(p + 1);  // เธอ, เถอะ, เทอม
            if (follows(p, kSaraA)) final_at(p + 1, Final::none, kWritten);
            final_at(p, Final::optional, kWritten);  // เม, เมง, เลย
            break;
        case kSaraIi:
            if (bare(p, kYoYak)) maybe_short(p + 1);  // เสีย, เรียน
            break;
        case kSaraUee:
            if (bare(p, kOAng)) maybe_short(p + 1);  // เรือ, เมือง
            break;
        case kMaitaikhu:
        case kSaraI: final_at(p, Final::required, kWritten); break;  // เด็ก, เกิด
        default: break;
        }
        break;
    case kSaraAe:
        if (vowel == kMaitaikhu) final_at(p, Final::required, kWritten);
        if (vowel != 0) break;
        [[fallthrough]];
    case kSaraO:
        if (vowel != 0) break;
        if (follows(p, kSaraA)) final_at(p + 1, Final::none, kWritten);
        final_at(p, Final::optional, kWritten);
        break;
    case kSaraAiMaimuan:
        if (vowel == 0) final_at(p, Final::none, kWritten);
        break;
    case kSaraAiMaimalai:
        if (vowel == 0) final_at(p, Final::optional, kWritten);  // ไป, ไทย
        break;
    default: break;
    }
}

void Syllables::final_at(size_t p, Final final, int cost) {
    const size_t n = tokens_.size();
    if (final != Final::required) silent_at(p, cost);
    if (final == Final::none || p >= n) return;
    if (!may_close(tokens_[p])) return;
    silent_at(p + 1, cost);
    // A ร written after ก ค ช ต ท but not sounded: จักร, สมัคร, เพชร, บุตร,
    // สมุทร.
    const wchar_t closing = tokens_[p].base;
    const bool silent_ro = p + 1 < n &&
                           (closing == 0x0E01 || closing == 0x0E04 || closing == 0x0E0A ||
                            closing == 0x0E15 || closing == 0x0E17) &&
                           tokens_[p + 1].lead == 0 && tokens_[p + 1].base == kRoRua &&
                           tokens_[p + 1].vowel == 0 && !tokens_[p + 1].tone &&
                           !tokens_[p + 1].silent;
    if (silent_ro) add(p + 2, cost + kSilentRo);
}

void Syllables::silent_at(size_t q, int cost) {
    add(q, cost);
    // A letter under the thanthakhat (สัตว์, พันธุ์), or two whose second is
    // ร or ณ (ศาสตร์, จันทร์, ลักษณ์; not the มย์ of รมย์).
    const size_t n = tokens_.size();
    const auto silent = [&](size_t k) {
        if (k >= n) return false;
        const Token &t = tokens_[k];
        return t.lead == 0 && is_consonant(t.base) && !t.tone && t.silent;
    };
    const auto sounded_before_silent = [&](size_t k) {
        if (k >= n) return false;
        const Token &t = tokens_[k];
        return t.lead == 0 && is_consonant(t.base) && !t.tone && !t.silent &&
               (t.vowel == 0 || t.vowel == kSaraI || t.vowel == kSaraU);
    };
    if (silent(q)) add(q + 1, cost);
    if (sounded_before_silent(q) && silent(q + 1) &&
        (tokens_[q + 1].base == kRoRua || tokens_[q + 1].base == 0x0E13))
        add(q + 2, cost);
}

}  // namespace thcharmap
