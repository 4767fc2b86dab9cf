/* A C program calling each sibling of the restartable functions in
 * th_TH.UTF-8, for the real-program tests: `siblings BYTES [HEX,HEX,...]`
 * decodes BYTES with mbrtoc32, mbrtoc16, mbrtoc8, mbrlen (without a state,
 * which glibc's inline mbrlen hands to __mbrlen) and mbsnrtowcs (5 bytes a
 * call, so that characters are cut between calls), feeds BYTES to c8rtomb as
 * UTF-8 units, and encodes the values with c32rtomb, c16rtomb (as UTF-16
 * units, leaving out the values above U+10FFFF) and wcsnrtombs (2 values a
 * call). One line per function: each
 * call's answer, then what it stored, in hex. Built a second time with
 * _FORTIFY_SOURCE, which sends the string converters and wcrtomb to their
 * fortified entries. */
#define _GNU_SOURCE 1

#include <errno.h>
#include <limits.h>
#include <locale.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <uchar.h>
#include <wchar.h>

#define MOST_VALUES 64

/* The output room of the string converters, read at run time: a fortified
 * build then checks it in the converters' fortified entries instead of at
 * compile time. */
static volatile size_t room = 8;

static void answer(size_t r) {
    if (r == (size_t)-1)
        printf(" -1%s", errno == EILSEQ ? "(EILSEQ)" : "(?)");
    else if (r == (size_t)-2)
        printf(" -2");
    else if (r == (size_t)-3)
        printf(" -3");
    else
        printf(" %zu", r);
}

static void bytes_out(const char *b, size_t n) {
    putchar(':');
    for (size_t i = 0; i < n; ++i) printf("%02X", (unsigned char)b[i]);
}

/* After an invalid sequence each decoder starts afresh one byte further;
 * units still owed after the last byte are asked for with no bytes. */
#define DECODE_EACH(name, unit_type, format)                                 \
    do {                                                                     \
        mbstate_t st;                                                        \
        memset(&st, 0, sizeof st);                                           \
        printf(#name);                                                       \
        for (size_t i = 0; i < len || !mbsinit(&st);) {                      \
            unit_type unit = 0;                                              \
            errno = 0;                                                       \
            const size_t r = name(&unit, text + i, len - i, &st);            \
            answer(r);                                                       \
            if (r == (size_t)-1) {                                           \
                memset(&st, 0, sizeof st);                                   \
                ++i;                                                         \
                continue;                                                    \
            }                                                                \
            if (r == (size_t)-2) break;                                      \
            printf(":" format, (unsigned)unit);                              \
            if (r != (size_t)-3) i += r == 0 ? 1 : r;                        \
        }                                                                    \
        printf(" init=%d\n", mbsinit(&st) != 0);                             \
    } while (0)

/* Each unit through the encoder `name`; after a failure it starts afresh. */
#define ENCODE_EACH(name, units, count)                                      \
    do {                                                                     \
        mbstate_t st;                                                        \
        memset(&st, 0, sizeof st);                                           \
        printf(#name);                                                       \
        for (size_t i = 0; i < (count); ++i) {                               \
            char out[MB_LEN_MAX];                                            \
            errno = 0;                                                       \
            const size_t r = name(out, (units)[i], &st);                     \
            answer(r);                                                       \
            if (r == (size_t)-1) memset(&st, 0, sizeof st);                  \
            else bytes_out(out, r);                                          \
        }                                                                    \
        printf(" init=%d\n", mbsinit(&st) != 0);                             \
    } while (0)

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: siblings BYTES [HEX,HEX,...]\n");
        return 2;
    }
    if (setlocale(LC_ALL, "th_TH.UTF-8") == NULL) {
        fprintf(stderr, "siblings: th_TH.UTF-8 is not generated\n");
        return 2;
    }
    const char *text = argv[1];
    const size_t len = strlen(text);
    wchar_t values[MOST_VALUES + 1];
    size_t count = 0;
    for (char *next = argc == 3 ? argv[2] : ""; *next != 0 && count < MOST_VALUES;) {
        values[count++] = (wchar_t)strtoul(next, &next, 16);
        if (*next == ',') ++next;
    }
    values[count] = 0;

    DECODE_EACH(mbrtoc32, char32_t, "%X");
    DECODE_EACH(mbrtoc16, char16_t, "%X");
    DECODE_EACH(mbrtoc8, char8_t, "%02X");

    printf("mbrlen");
    for (size_t i = 0; i < len;) {
        errno = 0;
        const size_t r = mbrlen(text + i, len - i, NULL);
        answer(r);
        if (r == (size_t)-2) break;
        i += r == (size_t)-1 || r == 0 ? 1 : r;
    }
    printf("\n");

    {
        mbstate_t st;
        memset(&st, 0, sizeof st);
        printf("mbsnrtowcs");
        const char *src = text;
        while (src != NULL && *src != 0) {
            wchar_t out[8];
            const char *before = src;
            errno = 0;
            const size_t r = mbsnrtowcs(out, &src, 5, room, &st);
            answer(r);
            if (r == (size_t)-1) break;
            for (size_t k = 0; k < r; ++k) printf(":%X", (unsigned)out[k]);
            printf("@%td", src == NULL ? (ptrdiff_t)-1 : src - before);
        }
        printf(" init=%d\n", mbsinit(&st) != 0);
    }

    char8_t utf8[MOST_VALUES * 4];
    size_t utf8_count = 0;
    for (size_t i = 0; i < len && utf8_count < sizeof utf8; ++i) utf8[utf8_count++] = (char8_t)text[i];
    char32_t utf32[MOST_VALUES];
    for (size_t i = 0; i < count; ++i) utf32[i] = (char32_t)values[i];
    char16_t utf16[MOST_VALUES * 2];
    size_t utf16_count = 0;
    for (size_t i = 0; i < count; ++i) {
        const unsigned long v = (unsigned long)values[i];
        if (v > 0x10FFFF) continue; /* no UTF-16 form */
        if (v < 0x10000) {
            utf16[utf16_count++] = (char16_t)v;
        } else {
            utf16[utf16_count++] = (char16_t)(0xD800 + ((v - 0x10000) >> 10));
            utf16[utf16_count++] = (char16_t)(0xDC00 + ((v - 0x10000) & 0x3FF));
        }
    }
    ENCODE_EACH(c8rtomb, utf8, utf8_count);
    ENCODE_EACH(c32rtomb, utf32, count);
    ENCODE_EACH(c16rtomb, utf16, utf16_count);

    {
        mbstate_t st;
        memset(&st, 0, sizeof st);
        printf("wcsnrtombs");
        const wchar_t *src = values;
        while (src != NULL) {
            char out[8];
            errno = 0;
            const size_t r = wcsnrtombs(out, &src, 2, room, &st);
            answer(r);
            if (r == (size_t)-1) break;
            bytes_out(out, r);
        }
        printf("\n");
    }
    return 0;
}
