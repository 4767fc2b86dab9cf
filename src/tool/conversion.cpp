// The conversion of an input from another encoding by iconv(3), a block at
// a time, or a character at a time where decode shows each character's own
// bytes.

#include "tool/conversion.h"

#include <errno.h>
#include <string.h>

#include <algorithm>

namespace thcharmap {
namespace {

constexpr const char *kUtf8 = "UTF-8";
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);
// The input's own bytes read at once; the room given iconv for each of them
// (a byte of a single-byte encoding makes at most 3 bytes of UTF-8, a
// character of several bytes fewer; iconv says when it needs more); the room
// for what a stateful encoding writes at the end.
constexpr size_t kRawBlock = 64 * 1024;
constexpr size_t kRoomPerByte = 4;
constexpr size_t kRoomAtEnd = 16;
// Behind the converted bytes handed out, how many of the input's own bytes
// are kept for source_bytes(): well over what a stdio buffer reads ahead.
constexpr size_t kRecentSource = 64 * 1024;

// Why iconv_open(3) failed for `from`, with its errno.
std::string cannot_convert(const std::string &from, int error) {
    if (error != EINVAL) return "--from: cannot convert from " + from + ": " + strerror(error);
    return "--from: iconv knows no encoding '" + from + "' to convert to UTF-8 "
           "(iconv -l lists those it knows)";
}

}  // namespace

Input::Conversion::Conversion(const std::string &from)
    : converter_(iconv_open(kUtf8, from.c_str())), raw_(kRawBlock) {
    if (converter_ == kNoConverter) throw Failure{cannot_convert(from, errno)};
}

Input::Conversion::~Conversion() { iconv_close(converter_); }

// Up to `size` converted bytes of what `input` reads; 0 at the end.
ssize_t Input::Conversion::read(Input &input, char *buffer, size_t size) {
    // As a read of a pipe gives what has come: what the bytes read so far
    // make, once they make any, and no more reads than that takes.
    while (converted_.size() == handed_ && !done_) {
        convert(size);
        if (converted_.size() == handed_ && !done_) read_raw(input);
    }
    const size_t count = std::min(size, converted_.size() - handed_);
    memcpy(buffer, converted_.data() + handed_, count);
    handed_ += count;
    if (handed_ == converted_.size()) {
        converted_.clear();
        handed_ = 0;
    }
    return static_cast<ssize_t>(count);
}

char Input::Conversion::take_refused() {
    const char byte = refused_.front();
    refused_.pop_front();
    return byte;
}

void Input::Conversion::keep_source() {
    by_character_ = true;
    recent_.resize(kRecentSource);
}

uint64_t Input::Conversion::source_offset(uint64_t offset) {
    if (offset >= produced_) return consumed_;
    while (marks_.size() > 1 && marks_[1].first <= offset) marks_.pop_front();
    return marks_.empty() || marks_.front().first > offset ? unattributed_
                                                           : marks_.front().second;
}

std::string Input::Conversion::source_bytes(uint64_t from, uint64_t to) const {
    std::string out;
    for (uint64_t at = from; at < to; ++at) out += recent_[at % kRecentSource];
    return out;
}

// Reads more of the input's own bytes behind those not yet converted.
void Input::Conversion::read_raw(Input &input) {
    memmove(raw_.data(), raw_.data() + raw_begin_, raw_end_ - raw_begin_);
    raw_end_ -= raw_begin_;
    raw_begin_ = 0;
    // Never so: no encoding has characters of kRawBlock bytes.
    if (raw_end_ == raw_.size()) return refuse();
    const ssize_t got = input.read_own(raw_.data() + raw_end_, raw_.size() - raw_end_);
    // What was read before a read failed is all there is; the command
    // reports the failure at the end.
    if (got <= 0) raw_at_end_ = true;
    else raw_end_ += static_cast<size_t>(got);
}

// Converts the bytes read that make whole characters, and at the end of
// the input all of them; with the sources kept, one character at a time
// and only until `wanted` bytes wait to be handed out.
void Input::Conversion::convert(size_t wanted) {
    while (raw_begin_ < raw_end_ && converted_.size() - handed_ < wanted) {
        const size_t before = converted_.size();
        size_t take = by_character_ ? 1 : raw_end_ - raw_begin_;
        size_t room = take * kRoomPerByte;
        size_t used = 0;
        int error = 0;
        for (;;) {
            converted_.resize(before + room);
            char *in = raw_.data() + raw_begin_;
            size_t in_left = take;
            char *out = converted_.data() + before;
            size_t out_left = room;
            error = iconv(converter_, &in, &in_left, &out, &out_left) == static_cast<size_t>(-1)
                        ? errno
                        : 0;
            used = take - in_left;
            converted_.resize(static_cast<size_t>(out - converted_.data()));
            if (used > 0) break;
            if (error == E2BIG) {
                room *= 2;
            } else if (error == EINVAL && raw_begin_ + take < raw_end_) {
                ++take;  // a character begun: one more byte
            } else {
                break;
            }
        }
        consume(used, before);
        if (used > 0) continue;
        if (error == EINVAL && !raw_at_end_) return;  // the rest of it comes later
        refuse();
    }
    if (raw_begin_ == raw_end_ && raw_at_end_) finish();
}

// Moves past `count` of the input's own bytes, which iconv made into the
// converted bytes from `converted_before` on: with the sources kept, they
// come from the input's bytes from the first that no character came
// from before (a shift sequence or a byte order mark goes with the
// character after it).
void Input::Conversion::consume(size_t count, size_t converted_before) {
    const size_t made = converted_.size() - converted_before;
    if (by_character_) {
        for (size_t k = 0; k < count; ++k)
            recent_[(consumed_ + k) % kRecentSource] = raw_[raw_begin_ + k];
        if (made > 0) marks_.emplace_back(produced_, unattributed_);
    }
    raw_begin_ += count;
    consumed_ += count;
    produced_ += made;
    if (made > 0) unattributed_ = consumed_;
}

// The byte iconv refuses: kRefused in its place, the byte kept.
void Input::Conversion::refuse() {
    const size_t before = converted_.size();
    refused_.push_back(raw_[raw_begin_]);
    converted_ += Input::kRefused;
    iconv(converter_, nullptr, nullptr, nullptr, nullptr);  // a stateful encoding starts afresh
    consume(1, before);
}

// The input is all converted: what a stateful encoding owes at its end.
void Input::Conversion::finish() {
    const size_t before = converted_.size();
    converted_.resize(before + kRoomAtEnd);
    char *out = converted_.data() + before;
    size_t out_left = kRoomAtEnd;
    iconv(converter_, nullptr, nullptr, &out, &out_left);
    converted_.resize(static_cast<size_t>(out - converted_.data()));
    consume(0, before);
    done_ = true;
}

bool Input::knows_encoding(const std::string &from, std::string *error) {
    const iconv_t converter = iconv_open(kUtf8, from.c_str());
    if (converter == kNoConverter) {
        *error = cannot_convert(from, errno);
        return false;
    }
    iconv_close(converter);
    return true;
}

}  // namespace thcharmap
