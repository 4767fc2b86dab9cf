// mbsrtowcs and wcsrtombs against the model, in output and count mode, with
// any len, resumed from where the cursor stopped, and entered with a state
// left pending by mbrtowc or one the module never writes. The slots hold the
// module's own converters or another module's: one that passes every call
// on, or one that changes one answer as no converter should (more than the
// window holds, an answer that moves the cursor back, "incomplete", a length
// past the encoder's buffer or one that wraps the count), and that may then
// hand the table back to the module's own converters. Sources are texts of
// up to 4 KiB built as runs, each call given exactly what the model read of
// its source against an unreadable page; outputs have exactly len elements,
// against another.

#include "state_input.h"

namespace charmap::fuzz {
namespace {

constexpr size_t kMaxWide = kMaxText / sizeof(wchar_t);
constexpr int kMaxResumes = 4;

// How a slot of another module answers: as the module's own converter, but
// on its call number `at` the answer is changed. The decoder's changes keep
// the cursor inside the source string.
struct Misbehaviour {
    enum Kind : uint8_t { kNone, kMore, kBack, kIncomplete, kZero, kInvalid, kWrapped, kKinds };
    Kind kind = kNone;
    size_t at = 0;
    size_t amount = 0;
    bool hand_back = false;  // after that call the table holds the module's own converters
};

Misbehaviour draw_misbehaviour(Input &in) {
    Misbehaviour m;
    m.kind = static_cast<Misbehaviour::Kind>(in.byte() % Misbehaviour::kKinds);
    m.at = in.byte() % 8;
    m.amount = 1 + in.byte() % 64;
    m.hand_back = in.coin();
    return m;
}

// One side's slot: what it does, how often it was called, and where the
// source string lies (its start, and the offset of its terminator).
struct Slot {
    Misbehaviour misbehaviour;
    size_t calls = 0;
    const void *base = nullptr;
    size_t end = 0;
};

// The decoder's answer after the change, for a call at `s`.
size_t changed_decoder_answer(Slot &slot, const char *s, size_t answer) {
    const Misbehaviour &m = slot.misbehaviour;
    if (slot.calls++ != m.at || answer - 1 >= kLongestSequence) return answer;
    const size_t offset = static_cast<size_t>(s - static_cast<const char *>(slot.base));
    switch (m.kind) {
    case Misbehaviour::kMore: {  // more than the window, not past the terminator
        const size_t room = slot.end - offset - answer;
        return answer + (m.amount < room ? m.amount : room);
    }
    case Misbehaviour::kBack: {  // a huge answer: the cursor moves back
        const size_t back = m.amount < offset + answer ? m.amount : offset + answer;
        return answer - back;
    }
    case Misbehaviour::kIncomplete: return kIncomplete;
    case Misbehaviour::kZero: return 0;
    default: return answer;
    }
}

size_t changed_encoder_answer(Slot &slot, size_t answer) {
    const Misbehaviour &m = slot.misbehaviour;
    if (slot.calls++ != m.at || answer == kInvalid) return answer;
    switch (m.kind) {
    case Misbehaviour::kMore: return answer + m.amount % 8;  // past its buffer of 6
    case Misbehaviour::kIncomplete: return kIncomplete;
    case Misbehaviour::kWrapped: return static_cast<size_t>(0) - m.amount;
    case Misbehaviour::kZero: return 0;
    case Misbehaviour::kInvalid: return kInvalid;  // without EILSEQ
    default: return answer;
    }
}

// The module's side: a handle whose table holds the slots below, which find
// the module's own converters and their state here.
struct ForeignHost {
    charmap_methods table;
    charmap_handle handle;
    const charmap_methods *own;
    Slot decoder;
    Slot encoder;
};

thread_local ForeignHost *t_host;

size_t foreign_decoder(charmap_handle *handle, wchar_t *pwc, const char *s, size_t n,
                       charmap_mbstate_t *ps) {
    ForeignHost &host = *t_host;
    const size_t answer = host.own->restartable_decoder(handle, pwc, s, n, ps);
    const bool last = host.decoder.calls == host.decoder.misbehaviour.at;
    const size_t changed = changed_decoder_answer(host.decoder, s, answer);
    if (last && host.decoder.misbehaviour.hand_back)
        host.table.restartable_decoder = host.own->restartable_decoder;
    return changed;
}

size_t foreign_encoder(charmap_handle *handle, char *s, wchar_t wc, charmap_mbstate_t *ps) {
    ForeignHost &host = *t_host;
    memset(s, 0xEE, kLongestSequence);  // the whole buffer is the slot's to write
    const size_t answer = host.own->restartable_encoder(handle, s, wc, ps);
    const bool last = host.encoder.calls == host.encoder.misbehaviour.at;
    const size_t changed = changed_encoder_answer(host.encoder, answer);
    if (last && host.encoder.misbehaviour.hand_back)
        host.table.restartable_encoder = host.own->restartable_encoder;
    return changed;
}

// A len: in output mode up to a little more than the output can need; in
// count mode anything, since it is ignored.
size_t draw_len(Input &in, bool counting, size_t needed) {
    if (counting) return (in.byte() & 1) != 0 ? SIZE_MAX : in.u32();
    return in.upto(needed + 1);
}

// Converts `source` a call at a time, each call in output or count mode with
// its own len, resuming where the cursor stopped, and compares every answer
// and everything it leaves: output, errno, cursor and state. The module's
// source is placed afresh for each call, holding what the model read.
template <typename Out, typename In, typename ModuleCall, typename ModelCall>
void resume_and_compare(const char *name, Input &in, Exact<In> &source, size_t needed,
                        charmap_mbstate_t &module_state, model::State &model_state,
                        ModuleCall module_call, ModelCall model_call) {
    const In *model_cursor = source.get();
    ptrdiff_t module_offset = 0;  // of the module's cursor; -1 once null
    for (int call = 0; call < kMaxResumes && module_offset >= 0; ++call) {
        const bool counting = (in.byte() & 3) == 0;
        const size_t len = draw_len(in, counting, needed);
        const Placement placement = draw_placement(in);
        Twin<Out> out(counting ? 0 : len);
        size_t got = 0;
        compare_call(
            name, "dst", out, counting,
            [&](Out *dst) {
                const In *placed = place_as_read(source.get(), source.size(),
                                                 static_cast<size_t>(module_offset),
                                                 placement.gap, placement.junk);
                const In *cursor = placed + module_offset;
                got = module_call(dst, &cursor, len, &module_state, placed);
                module_offset = cursor ? cursor - placed : -1;
                return got;
            },
            [&](Out *dst, int *model_errno) {
                return model_call(dst, &model_cursor, len, &model_state, model_errno);
            });
        expect_same(name, "cursor (offset, -1 for null)", static_cast<long long>(module_offset),
                    model_cursor ? model_cursor - source.get() : -1LL);
        expect_same_state(name, module_state, model_state);
        if (got == kInvalid) break;
    }
}

// The slots a call is made with: the module's own (no host), or another
// module's, whose model twin changes the same answer.
struct Slots {
    bool foreign;
    ForeignHost host;
    Slot model_decoder;
    Slot model_encoder;
};

void draw_slots(const Target &t, Input &in, Slots *slots) {
    slots->foreign = in.coin();
    if (!slots->foreign) return;
    ForeignHost &host = slots->host;
    host.own = t.ops;
    host.table = *t.ops;
    host.table.restartable_decoder = foreign_decoder;
    host.table.restartable_encoder = foreign_encoder;
    host.handle = charmap_handle{};
    host.handle.methods = &host.table;
    host.decoder.misbehaviour = draw_misbehaviour(in);
    host.encoder.misbehaviour = draw_misbehaviour(in);
    slots->model_decoder = host.decoder;
    slots->model_encoder = host.encoder;
    t_host = &host;
}

void check_mbsrtowcs(const Target &t, Input &in) {
    Slots slots{};
    draw_slots(t, in, &slots);
    model::State model_state = draw_state(in);
    charmap_mbstate_t module_state = as_module_state(model_state);
    // Sometimes the pending bytes come from mbrtowc itself.
    if (in.coin()) {
        unsigned char raw[6];
        const size_t n = in.bytes(raw, 5);
        Exact<char> s(reinterpret_cast<const char *>(raw), n);
        int model_errno = kErrnoSentinel;
        errno = kErrnoSentinel;
        const size_t got =
            t.ops->restartable_decoder(t.handle, nullptr, s.get(), n, &module_state);
        const int module_errno = errno;
        const size_t want = model::mbrtowc(nullptr, s.get(), n, &model_state, &model_errno);
        expect_same("mbrtowc before mbsrtowcs", "result", got, want);
        expect_same("mbrtowc before mbsrtowcs", "errno", module_errno, model_errno);
        expect_same_state("mbrtowc before mbsrtowcs", module_state, model_state);
    }
    std::vector<unsigned char> text = draw_text(in, kMaxText);
    size_t end = 0;
    while (end < text.size() && text[end] != 0) ++end;
    text.resize(end + 1);  // the string ends at its first NUL
    Exact<char> source(reinterpret_cast<const char *>(text.data()), text.size());
    slots.model_decoder.base = source.get();
    slots.model_decoder.end = end;
    charmap_handle *handle = slots.foreign ? &slots.host.handle : t.handle;
    model::DecoderSlot model_decoder = model::mbrtowc;
    if (slots.foreign)
        model_decoder = [&slots](wchar_t *pwc, const char *s, size_t n, model::State *ps,
                                 int *err) {
            return changed_decoder_answer(slots.model_decoder, s,
                                          model::mbrtowc(pwc, s, n, ps, err));
        };
    resume_and_compare<wchar_t>(
        "mbsrtowcs", in, source, source.size(), module_state, model_state,
        [&](wchar_t *dst, const char **cursor, size_t len, charmap_mbstate_t *ps,
            const char *placed) {
            slots.host.decoder.base = placed;
            slots.host.decoder.end = end;
            return t.ops->mbsrtowcs(handle, dst, cursor, len, ps);
        },
        [&](wchar_t *dst, const char **cursor, size_t len, model::State *ps, int *err) {
            return model::mbsrtowcs(dst, cursor, len, ps, err, model_decoder);
        });
}

void check_wcsrtombs(const Target &t, Input &in) {
    Slots slots{};
    draw_slots(t, in, &slots);
    model::State model_state = draw_state(in);
    charmap_mbstate_t module_state = as_module_state(model_state);
    std::vector<wchar_t> values = draw_wide_text(in, kMaxWide);
    values.push_back(0);
    Exact<wchar_t> source(values.data(), values.size());
    charmap_handle *handle = slots.foreign ? &slots.host.handle : t.handle;
    model::EncoderSlot model_encoder = model::wcrtomb;
    if (slots.foreign)
        model_encoder = [&slots](char *s, wchar_t wc, model::State *ps, int *err) {
            memset(s, 0xEE, kLongestSequence);
            return changed_encoder_answer(slots.model_encoder, model::wcrtomb(s, wc, ps, err));
        };
    resume_and_compare<char>(
        "wcsrtombs", in, source, 6 * source.size(), module_state, model_state,
        [&](char *dst, const wchar_t **cursor, size_t len, charmap_mbstate_t *ps,
            const wchar_t *) { return t.ops->wcsrtombs(handle, dst, cursor, len, ps); },
        [&](char *dst, const wchar_t **cursor, size_t len, model::State *ps, int *err) {
            return model::wcsrtombs(dst, cursor, len, ps, err, model_encoder);
        });
}

}  // namespace

void check_string_converters(const Target &target, const uint8_t *data, size_t size) {
    Input in(data, size);
    for (int call = 0; call < 4 && !in.empty(); ++call) {
        if (in.coin())
            check_mbsrtowcs(target, in);
        else
            check_wcsrtombs(target, in);
    }
}

}  // namespace charmap::fuzz
