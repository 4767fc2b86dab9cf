// A host whose methods table records every call of its two restartable
// slots and forwards it to the module's own converters: for the tests of the
// string converters that go through the table a character at a time.
#ifndef CHARMAP_TESTS_RECORDING_HOST_H
#define CHARMAP_TESTS_RECORDING_HOST_H

#include "module.h"

#include <cstring>
#include <functional>
#include <ostream>
#include <vector>

namespace charmap::testing {

struct DecoderCall {
    int slot;
    charmap_handle *handle;
    wchar_t *pwc;
    const char *s;
    size_t n;
    mbstate *ps;
    bool operator==(const DecoderCall &) const = default;
};

struct EncoderCall {
    int slot;
    charmap_handle *handle;
    char *s;
    wchar_t wc;
    mbstate *ps;
};

inline void PrintTo(const DecoderCall &c, std::ostream *os) {
    *os << "{slot " << c.slot << ", handle " << c.handle
        << ", pwc " << static_cast<const void *>(c.pwc) << ", s " << static_cast<const void *>(c.s)
        << ", n " << c.n << ", ps " << c.ps << "}";
}

// A host whose slots record each call and forward it to the module's own
// converters. The slots find their host through the handle they are given.
class RecordingHost {
public:
    RecordingHost() {
        table_ = module().bound();
        table_.restartable_decoder = &decode<1>;
        table_.restartable_encoder = &encode<1>;
        other_table_ = module().bound();
        other_table_.restartable_decoder = &decode<2>;
        other_table_.restartable_encoder = &encode<2>;
        handle_.methods = &table_;
        handle_.host_data = this;
    }
    RecordingHost(const RecordingHost &) = delete;
    RecordingHost &operator=(const RecordingHost &) = delete;

    charmap_handle *handle() { return &handle_; }
    charmap_methods &table() { return table_; }
    charmap_methods &other_table() { return other_table_; }

    std::vector<DecoderCall> decoder_calls;
    std::vector<EncoderCall> encoder_calls;
    // Run inside every slot call, after it is recorded.
    std::function<void(RecordingHost &)> during_call;
    // When non-zero, the window the decoder slot forwards instead of its n.
    size_t window = 0;
    // When set, the slots leave kDirt in byte 0 of the state after forwarding.
    bool dirty = false;
    static constexpr unsigned char kDirt = 0x77;

    template <int Slot>
    static size_t decode(charmap_handle *handle, wchar_t *pwc, const char *s, size_t n,
                         mbstate *ps) {
        auto &host = *static_cast<RecordingHost *>(handle->host_data);
        host.decoder_calls.push_back({Slot, handle, pwc, s, n, ps});
        if (host.during_call) host.during_call(host);
        const size_t result = module().bound().restartable_decoder(
            handle, pwc, s, host.window ? host.window : n, ps);
        if (host.dirty) ps->bytes[0] = kDirt;
        return result;
    }

    template <int Slot>
    static size_t encode(charmap_handle *handle, char *s, wchar_t wc, mbstate *ps) {
        auto &host = *static_cast<RecordingHost *>(handle->host_data);
        host.encoder_calls.push_back({Slot, handle, s, wc, ps});
        if (host.during_call) host.during_call(host);
        // The whole private buffer is the slot's to write; the converter
        // must copy only the sequence's own bytes from it.
        memset(s, 0xEE, 6);
        const size_t result = module().bound().restartable_encoder(handle, s, wc, ps);
        if (host.dirty) ps->bytes[0] = kDirt;
        return result;
    }

private:
    charmap_handle handle_{};
    charmap_methods table_{};
    charmap_methods other_table_{};
};

}  // namespace charmap::testing

#endif
