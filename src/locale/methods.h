/* Host contract of the th_TH.UTF-8 character-map methods module: the records
 * the module reads (the per-locale handle, its table of operations, the
 * 32-byte conversion state) and the fifteen exported operations.
 *
 * The records follow the host's data model (LP64, 32-bit signed wchar_t and
 * wint_t), which differs from this platform's own <wchar.h> types: the state
 * is 32 bytes here and wint_t is signed. They are therefore declared under
 * names of their own so that this header can sit beside the platform's. */
#ifndef CHARMAP_METHODS_H
#define CHARMAP_METHODS_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h> /* FILE: the host's stream, opaque to the module */

#ifdef __cplusplus
extern "C" {
#endif

#ifndef __cplusplus
typedef __WCHAR_TYPE__ wchar_t;
#endif

/* wint_t of the host: 32-bit signed, WEOF is -1. */
typedef int32_t charmap_wint_t;
#define CHARMAP_WEOF ((charmap_wint_t)-1)

/* The answers of the size_t operations that are no count: an invalid
 * sequence or a value that cannot be encoded, and the restartable decoder's
 * bytes that end before the character does. */
#define CHARMAP_INVALID ((size_t)-1)
#define CHARMAP_INCOMPLETE ((size_t)-2)

/* The most bytes a character takes: the restartable decoder's window, and
 * the room an encoder may write into for one character. */
#define CHARMAP_LONGEST_SEQUENCE 6

/* The host's mbstate_t. Bytes 16..20 hold the bytes of an incomplete
 * character, at most one fewer than the longest sequence, and byte 24 their
 * count (signed); every other byte stays zero. */
#define CHARMAP_STATE_SIZE 32
#define CHARMAP_STATE_PENDING_BYTES 16
#define CHARMAP_STATE_MOST_PENDING (CHARMAP_LONGEST_SEQUENCE - 1)
#define CHARMAP_STATE_PENDING_COUNT 24

typedef struct charmap_mbstate {
    unsigned char bytes[CHARMAP_STATE_SIZE];
} charmap_mbstate_t;

typedef struct charmap_handle charmap_handle;

typedef size_t (*charmap_restartable_decoder_fn)(charmap_handle *handle, wchar_t *pwc,
                                                 const char *s, size_t n,
                                                 charmap_mbstate_t *ps);
typedef size_t (*charmap_restartable_encoder_fn)(charmap_handle *handle, char *s, wchar_t wc,
                                                 charmap_mbstate_t *ps);

/* The host's table of the locale's operations. The module reads only the two
 * restartable slots; the host layer of this project binds the others in the
 * slots before them, in the order of the declarations below. */
typedef struct charmap_methods {
    int (*mbtowc)(charmap_handle *, wchar_t *, const char *, size_t);
    int (*mblen)(charmap_handle *, const char *, size_t);
    size_t (*mbstowcs)(charmap_handle *, wchar_t *, const char *, size_t);
    charmap_wint_t (*btowc)(charmap_handle *, int);
    charmap_wint_t (*fgetwc)(charmap_handle *, FILE *);
    int (*mbftowc)(charmap_handle *, char *, wchar_t *, int (*)(void), int *);
    int (*wctomb)(charmap_handle *, char *, wchar_t);
    size_t (*wcstombs)(charmap_handle *, char *, const wchar_t *, size_t);
    int (*wctob)(charmap_handle *, charmap_wint_t);
    int (*wcwidth)(charmap_handle *, wchar_t);
    int (*wcswidth)(charmap_handle *, const wchar_t *, size_t);
    void *reserved[2];
    size_t (*mbsrtowcs)(charmap_handle *, wchar_t *, const char **, size_t, charmap_mbstate_t *);
    size_t (*wcsrtombs)(charmap_handle *, char *, const wchar_t **, size_t, charmap_mbstate_t *);
    charmap_restartable_decoder_fn restartable_decoder; /* byte offset 120 */
    charmap_restartable_encoder_fn restartable_encoder; /* byte offset 128 */
} charmap_methods;

/* The host's per-locale object. The module reads only `methods`. */
struct charmap_handle {
    void *host_reserved[6];
    charmap_methods *methods; /* byte offset 48 */
    void *host_data;
};

#ifdef __cplusplus
#define CHARMAP_STATIC_ASSERT static_assert
static_assert(sizeof(wchar_t) == 4 && static_cast<wchar_t>(-1) < 0, "wchar_t is 32-bit signed");
#else
#define CHARMAP_STATIC_ASSERT _Static_assert
#endif
CHARMAP_STATIC_ASSERT(sizeof(void *) == 8 && sizeof(size_t) == 8, "LP64 data model");
CHARMAP_STATIC_ASSERT(sizeof(charmap_mbstate_t) == 32, "the host's mbstate_t is 32 bytes");
CHARMAP_STATIC_ASSERT(CHARMAP_STATE_PENDING_BYTES + CHARMAP_STATE_MOST_PENDING <=
                          CHARMAP_STATE_PENDING_COUNT,
                      "the pending bytes end before their count");
CHARMAP_STATIC_ASSERT(offsetof(charmap_handle, methods) == 48, "handle->methods at byte 48");
CHARMAP_STATIC_ASSERT(offsetof(charmap_methods, restartable_decoder) == 120, "decoder slot at 120");
CHARMAP_STATIC_ASSERT(offsetof(charmap_methods, restartable_encoder) == 128, "encoder slot at 128");
#undef CHARMAP_STATIC_ASSERT

/* Memory decoders. */
int __mbtowc_dense_utf8(charmap_handle *handle, wchar_t *pwc, const char *s, size_t n);
int __mblen_dense_utf8(charmap_handle *handle, const char *s, size_t n);
size_t __mbstowcs_dense_utf8(charmap_handle *handle, wchar_t *pwcs, const char *s, size_t n);
charmap_wint_t __btowc_dense_utf8(charmap_handle *handle, int c);

/* Stream decoders. */
charmap_wint_t __fgetwc_dense_utf8(charmap_handle *handle, FILE *stream);
int __mbftowc_dense_utf8(charmap_handle *handle, char *s, wchar_t *pwc, int (*next_byte)(void),
                         int *pushback);

/* Encoders. */
int __wctomb_dense_utf8(charmap_handle *handle, char *s, wchar_t wc);
size_t __wcstombs_dense_utf8(charmap_handle *handle, char *s, const wchar_t *pwcs, size_t n);
int __wctob_dense_utf8(charmap_handle *handle, charmap_wint_t c);

/* Restartable converters. */
size_t __mbrtowc_dense_utf8(charmap_handle *handle, wchar_t *pwc, const char *s, size_t n,
                            charmap_mbstate_t *ps);
size_t __wcrtomb_dense_utf8(charmap_handle *handle, char *s, wchar_t wc, charmap_mbstate_t *ps);
size_t __mbsrtowcs_dense_utf8(charmap_handle *handle, wchar_t *dst, const char **src, size_t len,
                              charmap_mbstate_t *ps);
size_t __wcsrtombs_dense_utf8(charmap_handle *handle, char *dst, const wchar_t **src, size_t len,
                              charmap_mbstate_t *ps);

/* Display width. */
int __wcwidth_dense_utf8(charmap_handle *handle, wchar_t wc);
int __wcswidth_dense_utf8(charmap_handle *handle, const wchar_t *pwcs, size_t n);

/* Imports the module takes from the host C library that loads it (besides
 * memcpy, memset and strlen). */
int *___errno(void);
int _getc_unlocked(FILE *stream);
int _ungetc_unlocked(int c, FILE *stream);

#ifdef __cplusplus
}

/* The same constants under C++ names, for the module and every caller. */
namespace charmap {
inline constexpr size_t kInvalid = CHARMAP_INVALID;
inline constexpr size_t kIncomplete = CHARMAP_INCOMPLETE;
inline constexpr size_t kLongestSequence = CHARMAP_LONGEST_SEQUENCE;
inline constexpr size_t kMostPending = CHARMAP_STATE_MOST_PENDING;
}  /* namespace charmap */
#endif

#endif
