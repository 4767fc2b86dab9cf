// segment: the input as it is, with a mark where one Thai word ends and the
// next begins: inside a Thai run at each word start ThaiWords finds (the
// places wrap may break there), and after ๆ or ฯ run on into Thai (ดีๆ|กัน;
// not inside ฯลฯ). Nothing else changes: no mark next to anything but Thai,
// so none inside Latin words or numbers, next to a space or at a line's
// ends; an invalid sequence is written as it is, and reported. The block
// reader hands out runs of valid characters; a line waits, with its Thai
// runs, until it ends, and the dictionary is asked about all its runs at
// once (a run that fills a stretch is asked about alone).

#include "tool/input.h"
#include "tool/layout.h"
#include "tool/output.h"
#include "tool/report.h"
#include "tool/thai_words.h"
#include "tool/tool.h"

#include <string>
#include <string_view>
#include <vector>

namespace thcharmap {
namespace {

constexpr wchar_t kPaiyannoi = 0x0E2F, kMaiyamok = 0x0E46, kLoLing = 0x0E25;

// The Thai characters of a Thai run (not ๆ, ฯ, the digits, ฿ and the
// signs, which are not written inside words).
bool in_thai_run(wchar_t wc) {
    return in_thai_block(wc) && wc != kPaiyannoi && wc != kMaiyamok && wc != 0x0E3F &&
           wc < 0x0E4F;
}
// The Thai marks that take no column in either width table: vowel signs
// over and under, the tone marks, the thanthakhat; each stays with the
// character before it, as joins_cluster has it for the folder.
bool is_thai_mark(wchar_t wc) {
    return wc == 0x0E31 || (wc >= 0x0E34 && wc <= 0x0E3A) || (wc >= 0x0E47 && wc <= 0x0E4E);
}

// The bytes of the character whose first byte is `lead`, in the module's
// forms of up to six bytes.
size_t sequence_length(unsigned char lead) {
    if (lead < 0xC0) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    if (lead < 0xF8) return 4;
    if (lead < 0xFC) return 5;
    return 6;
}

// What waits, at most, for the line's end before it is written: past this
// many bytes, or a stretch's clusters, the Thai runs that have ended are
// asked about and written.
constexpr size_t kMostWaiting = 64 * 1024;

class Segmenter {
public:
    Segmenter(ThaiWords &words, std::string_view mark) : words_(words), mark_(mark) {}

    // A valid character and its bytes.
    void add(wchar_t wc, std::string_view bytes) {
        if (in_thai_run(wc))
            add_thai(&wc, 1, bytes);
        else
            add_others(wc, wc, bytes);
    }
    // Valid characters, none of a Thai run, from `first` to `last`.
    void add_others(wchar_t first, wchar_t last, std::string_view bytes) {
        end_run(first);
        bytes_.append(bytes);
        before_run_ = last;
        if (bytes_.size() >= kMostWaiting) write_ended();
    }
    // Characters of a Thai run, wide[0, count), and their bytes.
    void add_thai(const wchar_t *wide, size_t count, std::string_view bytes) {
        size_t at = 0, taken = 0;  // in bytes: the next character's, and past those in bytes_
        for (size_t k = 0; k < count; ++k) {
            const wchar_t wc = wide[k];
            // A cluster: leading vowels with what follows them, a character
            // with the marks after it, at most kLongestCluster characters.
            const bool joins = starts_.size() > run_begin_ &&
                               text_.size() - starts_.back() < kLongestCluster &&
                               (is_leading_vowel(text_.back()) || is_thai_mark(wc));
            if (!joins) {
                if (starts_.size() - run_begin_ >= words_.stretch()) {
                    bytes_.append(bytes.substr(taken, at - taken));
                    taken = at;
                    write_ended();
                    settle(false);
                }
                if (starts_.size() == run_begin_ && !continued_)
                    mark_first_ = before_run_ == kMaiyamok || before_run_ == kPaiyannoi;
                starts_.push_back(static_cast<uint32_t>(text_.size()));
                byte_starts_.push_back(bytes_.size() + (at - taken));
            }
            text_.push_back(wc);
            at += sequence_length(static_cast<unsigned char>(bytes[at]));
        }
        bytes_.append(bytes.substr(taken));
    }
    // What is not a character (a line end, an invalid sequence), written as
    // it is; at a line's end, with all before it.
    void add_other(std::string_view bytes) {
        end_run(0);
        bytes_.append(bytes);
        before_run_ = 0;
        if (bytes.find('\n') != std::string_view::npos || bytes_.size() >= kMostWaiting)
            write_ended();
    }
    void end() {
        end_run(0);
        write_ended();
    }

private:
    // The run ends before `next` (0: not a character).
    void end_run(wchar_t next) {
        if (starts_.size() == run_begin_) return;
        // ฯลฯ: no mark before its ล.
        const uint32_t first = starts_[run_begin_];
        if (!continued_ && before_run_ == kPaiyannoi && next == kPaiyannoi &&
            text_.size() - first == 1 && text_[first] == kLoLing)
            mark_first_ = false;
        // A run longer than a stretch is alone, its start written.
        if (continued_) {
            settle(true);
            return;
        }
        ended_.push_back({run_begin_, starts_.size()});
        ended_first_.push_back(mark_first_);
        run_begin_ = starts_.size();
        if (starts_.size() >= words_.stretch()) write_ended();
    }

    // Asks the dictionary about the runs that have ended, all at once, and
    // writes what waits before the run not ended, with the marks.
    void write_ended() {
        if (!ended_.empty()) {
            starts_.push_back(static_cast<uint32_t>(text_.size()));
            marks_.resize(starts_.size());
            words_.find_runs(text_.data(), starts_.data(), ended_.data(), ended_.size(),
                             marks_.data());
            starts_.pop_back();
        }
        for (size_t r = 0; r < ended_.size(); ++r) {
            if (ended_first_[r]) mark_at(byte_starts_[ended_[r].begin]);
            for (size_t k = ended_[r].begin + 1; k < ended_[r].end; ++k)
                if (marks_[k] == Boundary::word) mark_at(byte_starts_[k]);
        }
        const bool in_run = starts_.size() > run_begin_;
        write_up_to(in_run ? byte_starts_[run_begin_] : bytes_.size());
        ended_.clear();
        ended_first_.clear();
        drop(run_begin_);
        run_begin_ = 0;
    }

    // The run alone, its start at 0: writes its clusters whose marks are
    // settled, with a mark before each word start.
    void settle(bool complete) {
        const size_t count = starts_.size();
        starts_.push_back(static_cast<uint32_t>(text_.size()));
        marks_.resize(count + 1);
        const size_t done =
            words_.find(text_.data(), starts_.data(), count, complete, marks_.data());
        starts_.pop_back();
        if (mark_first_) mark_at(0);
        for (size_t k = 1; k < done; ++k)
            if (marks_[k] == Boundary::word) mark_at(byte_starts_[k]);
        write_up_to(done < count ? byte_starts_[done] : bytes_.size());
        continued_ = done < count;
        // The rest is the next stretch, which begins where the dictionary
        // says a word does, or only a syllable.
        if (continued_) mark_first_ = marks_[done] == Boundary::word;
        drop(done);
    }

    // The bytes between two marks go out at once: out_ takes those from
    // written_ up to `byte`, and a mark.
    void mark_at(size_t byte) {
        out_.append(bytes_, written_, byte - written_);
        out_.append(mark_);
        written_ = byte;
    }
    // Writes out_ with the bytes from written_ up to `end`.
    void write_up_to(size_t end) {
        out_.append(bytes_, written_, end - written_);
        write_out(out_);
        out_.clear();
        written_ = 0;
    }

    // Drops what is written: the clusters before `kept` and the bytes and
    // characters before it.
    void drop(size_t kept) {
        if (kept == starts_.size()) {
            text_.clear();
            starts_.clear();
            byte_starts_.clear();
            bytes_.clear();
            return;
        }
        const uint32_t text_at = starts_[kept];
        const size_t bytes_at = byte_starts_[kept];
        text_.erase(text_.begin(), text_.begin() + text_at);
        bytes_.erase(0, bytes_at);
        starts_.erase(starts_.begin(), starts_.begin() + static_cast<std::ptrdiff_t>(kept));
        byte_starts_.erase(byte_starts_.begin(),
                           byte_starts_.begin() + static_cast<std::ptrdiff_t>(kept));
        for (uint32_t &start : starts_) start -= text_at;
        for (size_t &start : byte_starts_) start -= bytes_at;
    }

    ThaiWords &words_;
    const std::string_view mark_;
    wchar_t before_run_ = 0;   // the character before the run, 0 for none
    bool continued_ = false;   // the run goes on from a stretch written before
    bool mark_first_ = false;  // a mark goes before the run's first cluster
    // What waits to be written: the Thai runs that have ended (their clusters
    // and whether a mark goes before each), then the run not ended, from
    // cluster run_begin_; and the bytes of all, and of what lies between.
    std::vector<ThaiWords::ClusterRange> ended_;
    std::vector<bool> ended_first_;
    size_t run_begin_ = 0;
    std::vector<wchar_t> text_;
    std::vector<uint32_t> starts_;     // where each cluster begins in text_
    std::vector<size_t> byte_starts_;  // and in bytes_
    std::string bytes_;
    std::vector<Boundary> marks_;
    std::string out_;     // what goes out next, with its marks
    size_t written_ = 0;  // the bytes of bytes_ in out_
};

}  // namespace

int run_segment(ToolFiles &tool, const Operands &files, const Options &options) {
    charmap::Module &module = tool.module();
    ThaiWords words(options.thai_stretch);
    return for_each_input(files, options, [&](Input &input) {
        TextReader reader(module, input, options.block_size, nullptr);
        Reporter reporter(reader);
        Segmenter segmenter(words, options.mark);
        for (;;) {
            if (Run run; reader.run_ahead(&run)) {
                // The characters go on in spans, of a Thai run or of none.
                const char *at = run.bytes.data();
                for (size_t k = 0; k < run.chars;) {
                    const char *from = at;
                    size_t end = k;
                    const bool thai = in_thai_run(run.wide[k]);
                    do {
                        at += sequence_length(static_cast<unsigned char>(*at));
                    } while (++end < run.chars && in_thai_run(run.wide[end]) == thai);
                    if (thai)
                        segmenter.add_thai(run.wide + k, end - k,
                                           {from, static_cast<size_t>(at - from)});
                    else
                        segmenter.add_others(run.wide[k], run.wide[end - 1],
                                             {from, static_cast<size_t>(at - from)});
                    k = end;
                }
                reader.take_run();
                continue;
            }
            Char c;
            if (!reader.next(&c)) break;
            if (c.kind == Char::Kind::character) {
                segmenter.add(c.wc, c.text());
                continue;
            }
            if (c.kind == Char::Kind::invalid) reporter.note(c, unshowable(c) + ", left as it is");
            segmenter.add_other(c.text());
        }
        segmenter.end();
        return reporter.count() > 0 ? kExitFound : kExitOk;
    });
}

}  // namespace thcharmap
