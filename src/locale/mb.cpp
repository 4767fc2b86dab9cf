// The character-at-a-time operations of the module: the memory decoders, the
// stream decoders, the encoders and the restartable character converters.
// They are built for the x86-64 baseline whatever level the module is
// configured for: a call converts one character, which no wider vector
// speeds up. The string converters are in strings.cpp.

#include "export.h"
#include "steps.h"

// Keeps a function's parameters as they are declared (no clone that drops
// one), so that a jump to it hands on the caller's argument registers.
#if defined(__clang__)
#define CHARMAP_KEEP_PARAMETERS __attribute__((noinline))
#else
#define CHARMAP_KEEP_PARAMETERS __attribute__((noipa))
#endif

namespace {

// mbtowc's failure exit, out of line like the others (steps.h).
[[gnu::cold, gnu::noinline]] int eilseq_int() {
    set_eilseq();
    return -1;
}

// mbtowc with an optional output: mblen is this with no output. Its answers
// are constants on each path, as mbrtowc's are (steps.h): the NUL has a path
// of its own, and the classes of leads their own copies of the step. A byte
// below 0x80 is told apart by its sign alone, so that a three-byte lead
// comes to its test after one branch: Thai text took a tenth longer behind
// a test for 1..0x7F and one for the NUL.
[[gnu::always_inline]] inline int mbtowc_step(wchar_t *pwc, const char *s, size_t n) {
    if (s == nullptr) return 0;  // no shift states
    if (n == 0) return -1;
    const unsigned char *p = as_bytes(s);
    const unsigned lead = p[0];
    if (lead < 0x80) {
        if (lead == 0) {
            if (pwc != nullptr) *pwc = 0;
            return 0;
        }
        if (pwc != nullptr) *pwc = static_cast<wchar_t>(lead);
        return 1;
    }
    auto whole = [&](unsigned r) -> int {
        uint32_t v;
        const bool complete = decode_step(p, r, &v);
        if (pwc != nullptr) *pwc = static_cast<wchar_t>(v);
        if (!complete) return eilseq_int();
        return static_cast<int>(r + 1);
    };
    if (is_three_byte_lead(lead) && n > 2) return whole(2);
    if (is_four_byte_lead(lead) && n > 3) return whole(3);
    const unsigned r = continuation_count(lead);
    if (r == 0) return eilseq_int();
    // Too few bytes is no encoding error: the caller may offer more. This
    // comes before any continuation byte is looked at.
    if (n < r + 1) return -1;
    if (r == 1) return whole(1);
    return whole(r);
}

// True when a state with `count` > 0 pending bytes is one this module could
// have written: a lead byte whose sequence is longer than the pending bytes,
// continuation bytes after it, and zero everywhere else.
bool is_pending_state_sound(const charmap_mbstate_t *ps, size_t count) {
    if (count > kMostPending) return false;
    const unsigned char *pending = ps->bytes + CHARMAP_STATE_PENDING_BYTES;
    if (continuation_count(pending[0]) + 1 <= count) return false;
    for (size_t k = 1; k < count; ++k)
        if (!is_continuation(pending[k])) return false;
    for (size_t i = 0; i < sizeof ps->bytes; ++i) {
        const bool is_pending = i >= CHARMAP_STATE_PENDING_BYTES &&
                                i < CHARMAP_STATE_PENDING_BYTES + count;
        if (!is_pending && i != CHARMAP_STATE_PENDING_COUNT && ps->bytes[i] != 0) return false;
    }
    return true;
}

}  // namespace

// ---- Memory decoders -------------------------------------------------------

CHARMAP_EXPORT int __mbtowc_dense_utf8(charmap_handle *, wchar_t *pwc, const char *s, size_t n) {
    return mbtowc_step(pwc, s, n);
}

CHARMAP_EXPORT int __mblen_dense_utf8(charmap_handle *, const char *s, size_t n) {
    return mbtowc_step(nullptr, s, n);
}

CHARMAP_EXPORT charmap_wint_t __btowc_dense_utf8(charmap_handle *, int c) {
    return (c & ~0x7F) == 0 ? c : CHARMAP_WEOF;
}

// ---- Stream decoders -------------------------------------------------------

CHARMAP_EXPORT charmap_wint_t __fgetwc_dense_utf8(charmap_handle *, FILE *stream) {
    int c = _getc_unlocked(stream);
    if (c == EOF) return CHARMAP_WEOF;
    if (c < 0x80) return c;
    const unsigned r = continuation_count(static_cast<unsigned>(c));
    uint32_t v;
    if (r != 0 && decode_step(
                      static_cast<unsigned>(c), r, [&](unsigned) { return c = _getc_unlocked(stream); },
                      [](uint32_t) {}, &v))
        return static_cast<charmap_wint_t>(v);
    // The offending byte goes back (an EOF pushes nothing); bytes accepted
    // before it stay consumed.
    _ungetc_unlocked(c, stream);
    set_eilseq();
    return CHARMAP_WEOF;
}

// Every value obtained goes into s before it is looked at, and the value in
// *pwc grows with each byte that passes.
CHARMAP_EXPORT int __mbftowc_dense_utf8(charmap_handle *, char *s, wchar_t *pwc,
                                        int (*next_byte)(void), int *pushback) {
    const int c = next_byte();
    if (c < 0) [[unlikely]] return 0;  // the source is at its end
    s[0] = static_cast<char>(c);
    if (c < 0x80) {
        *pwc = c;
        return 1;
    }
    const unsigned r = continuation_count(static_cast<unsigned>(c) & 0xFF);
    if (r == 0) {
        *pushback = 0;
        return -1;
    }
    uint32_t v;
    int last;
    const bool complete = decode_step(
        static_cast<unsigned>(c), r,
        [&](unsigned k) {
            last = next_byte();
            s[k] = static_cast<char>(last & 0xFF);  // the end value -1 lands as 0xFF
            return last;
        },
        [pwc](uint32_t value) { *pwc = static_cast<wchar_t>(value); }, &v);
    if (!complete) {
        *pushback = last;
        return -1;
    }
    return static_cast<int>(r + 1);
}

// ---- Encoders --------------------------------------------------------------

CHARMAP_EXPORT int __wctomb_dense_utf8(charmap_handle *, char *s, wchar_t wc) {
    if (s == nullptr) return 0;  // no shift states
    if (wc < 0) return -1;       // unencodable; errno stays as it is here
    return encode_ladder(wc, reinterpret_cast<unsigned char *>(s));
}

CHARMAP_EXPORT int __wctob_dense_utf8(charmap_handle *, charmap_wint_t c) {
    return (static_cast<uint32_t>(c) & 0xFFFFFF80u) == 0 ? c : EOF;
}

// ---- Restartable converters ------------------------------------------------

CHARMAP_KEEP_PARAMETERS size_t charmap::mbrtowc_full(charmap_handle *, wchar_t *pwc, const char *s, size_t n,
                                             charmap_mbstate_t *ps) {
    if (s == nullptr) {  // stands for "" with no output
        s = "";
        n = 1;
        pwc = nullptr;
    }
    const int pending = pending_count(ps);
    unsigned char joined[kLongestSequence];
    const unsigned char *buffer = as_bytes(s);
    size_t available = n;
    if (pending > 0) {
        const size_t held = static_cast<size_t>(pending);
        if (!is_pending_state_sound(ps, held)) goto invalid;
        memcpy(joined, ps->bytes + CHARMAP_STATE_PENDING_BYTES, held);
        const size_t room = kLongestSequence - held;
        const size_t wanted = n < room ? n : room;
        // The copy stops at a NUL byte and the rest of the window reads as
        // NUL: a NUL never continues a character and no byte after a failing
        // one is looked at, so the answer and the stores are those of the
        // full window, yet a string converter's first window stays inside
        // its string. The window keeps its full length, which decides
        // between a cut character and a complete one.
        size_t k = 0;
        for (; k < wanted && s[k] != 0; ++k) joined[held + k] = static_cast<unsigned char>(s[k]);
        memset(joined + held + k, 0, wanted - k);
        available = held + wanted;
        buffer = joined;
    }
    {
        if (available == 0) return kIncomplete;
        const unsigned lead = buffer[0];
        if (lead < 0x80) {
            clear_state(ps);
            if (pwc != nullptr) *pwc = static_cast<wchar_t>(lead);
            return lead != 0;
        }
        const unsigned r = continuation_count(lead);
        if (r == 0) goto invalid;
        if (available < r + 1) {
            for (size_t k = 1; k < available; ++k)
                if (!is_continuation(buffer[k])) goto invalid;
            // All n new bytes are kept. A state whose count is 0 or below
            // holds nothing pending; whatever else it holds is cleared
            // before the bytes go in.
            const size_t start = pending > 0 ? static_cast<size_t>(pending) : 0;
            if (pending <= 0) clear_state(ps);
            memcpy(ps->bytes + CHARMAP_STATE_PENDING_BYTES + start, s, n);
            ps->bytes[CHARMAP_STATE_PENDING_COUNT] = static_cast<unsigned char>(start + n);
            return kIncomplete;
        }
        uint32_t v;
        const bool complete = decode_step(buffer, r, &v);
        if (pwc != nullptr) *pwc = static_cast<wchar_t>(v);  // the partial value on failure
        if (!complete) goto invalid;
        clear_state(ps);
        return r + 1 - static_cast<size_t>(pending > 0 ? pending : 0);
    }
invalid:
    return eilseq_clearing(ps);
}

namespace {

[[gnu::always_inline]] inline size_t wcrtomb_step(char *s, wchar_t wc, charmap_mbstate_t *ps) {
    clear_state(ps);
    if (s == nullptr) return 0;
    // ASCII first, in one unsigned comparison that no negative value passes.
    if (static_cast<uint32_t>(wc) < 0x80) {
        *s = static_cast<char>(wc);
        return 1;
    }
    if (wc < 0) return eilseq_size();
    return static_cast<size_t>(encode_ladder(wc, reinterpret_cast<unsigned char *>(s)));
}

}  // namespace

CHARMAP_EXPORT size_t __mbrtowc_dense_utf8(charmap_handle *handle, wchar_t *pwc, const char *s,
                                           size_t n, charmap_mbstate_t *ps) {
    return mbrtowc_step(handle, pwc, s, n, ps);
}

CHARMAP_EXPORT size_t __wcrtomb_dense_utf8(charmap_handle *, char *s, wchar_t wc,
                                           charmap_mbstate_t *ps) {
    return wcrtomb_step(s, wc, ps);
}

// The module's own converters under the names that strings.cpp compares the
// slots with.
extern "C" size_t own_restartable_decoder(charmap_handle *, wchar_t *, const char *, size_t,
                                          charmap_mbstate_t *)
    __attribute__((alias("__mbrtowc_dense_utf8")));
extern "C" size_t own_restartable_encoder(charmap_handle *, char *, wchar_t, charmap_mbstate_t *)
    __attribute__((alias("__wcrtomb_dense_utf8")));
