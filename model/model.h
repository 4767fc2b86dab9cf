// A plain reference model of the module's fifteen operations, written
// straight from their step lists and sharing no code or table with
// src/locale. The fuzz targets, the bounds test and the threads test compare
// the module with it. errno is modelled by the `err` cell each operation is
// given; the stream by a byte array with a position and one pushed-back byte.
// The model notes how far into the caller's memory its steps read, so that a
// check can give the module exactly that much.
#ifndef CHARMAP_MODEL_MODEL_H
#define CHARMAP_MODEL_MODEL_H

#include "locale/methods.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace charmap::model {

// The host's 32-byte conversion state.
struct State {
    unsigned char bytes[32];
};

// A stream over a byte array: `position` is the next byte to read; a
// push-back, which the stream decoder only ever makes of the byte it has just
// read, steps it back.
struct Stream {
    const unsigned char *data;
    size_t size;
    size_t position;
};

// A byte source: the values it hands out in order, then `end` for ever.
// `calls` counts how often it was asked.
struct ByteSource {
    const int *values;
    size_t count;
    int end;
    size_t calls;
};

// The source's next value, counting the call. The module's byte source, a
// function without arguments, is this on a source the caller keeps at hand.
int take(ByteSource *source);

int mbtowc(wchar_t *pwc, const char *s, size_t n, int *err);
int mblen(const char *s, size_t n, int *err);
size_t mbstowcs(wchar_t *pwcs, const char *s, size_t n, int *err);
int32_t btowc(int c);

int32_t fgetwc(Stream *stream, int *err);
int mbftowc(char *s, wchar_t *pwc, ByteSource *source, int *pushback);

int wctomb(char *s, wchar_t wc);
size_t wcstombs(char *s, const wchar_t *pwcs, size_t n, int *err);
int wctob(int32_t c);

size_t mbrtowc(wchar_t *pwc, const char *s, size_t n, State *ps, int *err);
size_t wcrtomb(char *s, wchar_t wc, State *ps, int *err);

// The slots the restartable string converters call for each character: the
// model's own character converters unless a check gives others, as the
// module calls whatever its handle's table holds.
using DecoderSlot = std::function<size_t(wchar_t *pwc, const char *s, size_t n, State *ps, int *err)>;
using EncoderSlot = std::function<size_t(char *s, wchar_t wc, State *ps, int *err)>;

size_t mbsrtowcs(wchar_t *dst, const char **src, size_t len, State *ps, int *err,
                 const DecoderSlot &decoder = mbrtowc);
size_t wcsrtombs(char *dst, const wchar_t **src, size_t len, State *ps, int *err,
                 const EncoderSlot &encoder = wcrtomb);

// The width of 1..0xFFFF is the table's, and comes from `bmp_width` (the
// fuzz target passes the module's own single-character query, which another
// test checks against the width rows); the model adds the rules for 0,
// negative values, values above 0xFFFF and strings.
using BmpWidth = int (*)(wchar_t wc);
int wcwidth(wchar_t wc, BmpWidth bmp_width);
int wcswidth(const wchar_t *pwcs, size_t n, BmpWidth bmp_width);

// How far the operations called since the last reset_reach read into the
// caller's strings and arrays (not into its state records or outputs): one
// past the last byte of the furthest element read, or null when none was.
void reset_reach();
const void *reach();

}  // namespace charmap::model

#endif
