#!/usr/bin/env python3
"""Writes the seed corpus of each fuzz target into fuzz/corpus/<family>/:
snippets of the text corpus (tests/data/corpus, cut anywhere) and hand-made
edge cases, encoded as the calls the target's Input reader draws (big-endian
32-bit numbers, a leading byte choosing each call). Run from the repository
root: python3 fuzz/make_seeds.py [corpus-dir]"""

import pathlib
import struct
import sys

ROOT = pathlib.Path(__file__).resolve().parent
TEXTS = ["thai.txt", "mixed.txt", "cjk.txt", "emoji.txt", "ucs31.txt", "ascii.txt"]

# Byte strings that sit on the rules: every lead class, overlong forms,
# surrogates, values past U+10FFFF, cuts, bad continuation bytes, NULs.
EDGES = [
    b"A", b"\x00", b"\x7f", b"\xc3\xa9", b"\xc3", b"\xe0\xb8\x81", b"\xe0\xb8", b"\xe0",
    b"\xe0\x41", b"\xe4\xb8\x41", b"\x80", b"\xbf", b"\xfe", b"\xff", b"\xc3\x00",
    b"\xc0\x80", b"\xc1\xbf", b"\xed\xa0\x80", b"\xf0\x9f\x98\x80", b"\xf4\x90\x80\x80",
    b"\xf8\x88\x80\x80\x80", b"\xfb\xbf\xbf\xbf\xbf", b"\xfc\x84\x80\x80\x80\x80",
    b"\xfd\xbf\xbf\xbf\xbf\xbf", b"\xfd\xbf\xbf\xbf\xbf\x41", b"A\xe0\xb8\x81B",
    b"A\xe0\xb8\x00", b"A\x80B", b"A\xc0\x80B",
]

WIDE_EDGES = [0, 0x41, 0x7F, 0x80, 0x7FF, 0x800, 0xE01, 0xE31, 0xE48, 0x4E00, 0xD800, 0xFFFF,
              0x10000, 0x10FFFF, 0x110000, 0x1FFFFF, 0x200000, 0x3FFFFFF, 0x4000000,
              0xDFFFFF, 0xE00000, 0xFFFFFF, 0x1000000, 0x5FFFFFFF, 0x60000000, 0x7FFFFFFF,
              -1, -4, -0x80000000]


def u32(v):
    return struct.pack(">I", v & 0xFFFFFFFF)


def raw(data, limit):
    """Input::bytes(out, limit): a count, then the bytes."""
    data = data[:limit]
    return u32(len(data)) + data


def wide(v):
    """Input::wide(): kind 5 keeps 31 bits, kind 6 sets the sign bit."""
    return bytes([6 if v < 0 else 5]) + u32(v & 0x7FFFFFFF)


def text(*runs):
    """draw_text: a count of runs, then each run."""
    return bytes([len(runs) - 1]) + b"".join(runs)


def literal(data):
    """Literal runs of a text (kLiteral, 15), at most 256 bytes each."""
    return [bytes([15, len(data[i:i + 256]) - 1]) + data[i:i + 256]
            for i in range(0, len(data), 256)] or [bytes([15, 0]) + b"A"]


def generated(kind, length, seed=0x9E3779B9):
    """A generated run: kind (0xC0 set: 16 times as long), length - 1, a seed."""
    return bytes([kind, length]) + u32(seed)


def wide_text(*runs):
    return bytes([len(runs) - 1]) + b"".join(runs)


def wide_literal(values):
    """Literal runs of a wide text (kLiteralValues, 11)."""
    return [bytes([11, len(values[i:i + 256]) - 1]) + b"".join(wide(v) for v in values[i:i + 256])
            for i in range(0, len(values), 256)] or [bytes([11, 0]) + wide(0x41)]


# Long texts in generated runs, past every block, run and look-ahead: whole
# pages of ASCII, of Thai and of CJK, and mixtures of every kind of run.
LONG_TEXTS = [
    text(generated(0xC0, 255)),                          # ASCII, a page and more
    text(generated(0xC5, 255)),                          # Thai
    text(generated(0xC9, 255)),                          # CJK
    text(*(generated(kind, 40, 7 * kind + 1) for kind in range(15))),
    text(*(generated(kind, 200, kind + 3) for kind in (0, 5, 0, 5, 10, 12, 13, 14, 5, 0))),
]
LONG_SNIPPETS = []  # from the text corpus, filled in by main
LONG_WIDE_TEXTS = [
    wide_text(generated(0xC0, 63)),                      # ASCII values, a thousand
    wide_text(generated(0xC3, 63)),                      # Thai
    wide_text(*(generated(kind, 80, 5 * kind + 1) for kind in range(11))),
]


def snippets(corpus):
    out = []
    for name in TEXTS:
        path = corpus / name
        if not path.is_file():
            sys.exit(f"make_seeds.py: missing corpus file: {path}")
        data = path.read_bytes()
        for offset in (0, 50003):
            out.append(data[offset:offset + 40])
    return out


def long_snippets(corpus):
    """The first 4000 bytes of each text, as literal runs."""
    return [text(*literal((corpus / name).read_bytes()[:4000])) for name in TEXTS]


def memory_decoders(strings):
    seeds = []
    for s in strings:
        seeds.append(b"\x00" + raw(s, 8) + b"\x01" + u32(len(s[:8])) +  # mbtowc
                     b"\x01" + raw(s, 8) + b"\x01" + u32(len(s[:8])) +  # mblen
                     b"\x02" + text(*literal(s)) + b"\x01" + u32(len(s) + 1) + b"\x00\x00" +
                     b"\x02" + text(*literal(s)) + b"\x00" + u32(0) + b"\x05\x41")  # count mode
    for long in LONG_TEXTS + LONG_SNIPPETS:  # the room cut at each end, and count mode
        for n in (0, 1, 17, 1000, 5000):
            seeds.append(b"\x02" + long + b"\x01" + u32(n) + bytes([n % 16, 0x41]))
        seeds.append(b"\x02" + long + b"\x00" + u32(0) + b"\x00\x00")
    seeds.append(b"".join(b"\x03" + u32(c) for c in (0, 0x7F, 0x80, 0xFF, 0xFFFFFFFF)))
    return seeds


def encoders(values):
    seeds = [b"".join(b"\x00" + wide(v) + b"\x01" for v in values)]  # wctomb
    seeds.append(b"".join(b"\x02" + wide(v) for v in values))  # wctob
    for cut in range(0, len(values), 3):
        chunk = values[cut:cut + 6]
        seeds.append(b"".join(b"\x01" + wide_text(*wide_literal(chunk + [0])) + b"\x01" + u32(n) +
                              b"\x00\x00" for n in (0, 3, 4, 5, 100)))
    for long in LONG_WIDE_TEXTS:
        for n in (0, 1, 17, 1000, 5000):
            seeds.append(b"\x01" + long + b"\x01" + u32(n) + bytes([n % 4 * 4, 0x41]))
        seeds.append(b"\x01" + long + b"\x00" + u32(0) + b"\x00\x00")
    return seeds


def restartable_characters(strings):
    seeds = []
    for s in strings:
        # From the initial state, the bytes fed in pieces of one, two, three.
        calls = b"".join(b"\x01" + raw(s[i:i + step], 8) + b"\x09"
                         for step in (1, 2, 3) for i in range(0, min(len(s), 12), step))
        seeds.append(b"\x00" + calls)
    # A pending FD BF, then the rest; a state with a count of 9.
    seeds.append(b"\x03\x09" + u32(1) + b"\x3f" + b"\x01" + raw(b"\xbf\xbf\xbf\xbf", 8) + b"\x09")
    seeds.append(b"\x07" + bytes(24) + b"\x09" + bytes(7) + b"\x01" + raw(b"A", 8) + b"\x09")
    return seeds


def string_converters(strings, values):
    """Each check: which converter, the slots (0: the module's own), the state
    (0: initial), for mbsrtowcs whether mbrtowc leaves bytes pending, the
    text, then for each call: the mode, len and where the source lies."""
    def call(output, length, gap=0):
        return (b"\x01" + u32(length) if output else b"\x00\x01") + bytes([gap, 0x41])

    def foreign(kind, at, amount, hand_back):
        return b"\x01" + bytes([kind, at, amount, hand_back]) * 2

    seeds = []
    for s in strings:
        # Output mode resumed with len 2 then 100, count mode, and two bytes
        # pending from mbrtowc first.
        seeds.append(b"\x01\x00\x00\x00" + text(*literal(s)) + call(True, 2) + call(True, 100) +
                     b"\x01\x00\x00\x00" + text(*literal(s)) + call(False, 0) +
                     b"\x01\x00\x00\x01" + raw(s[:2], 5) + text(*literal(s[2:])) +
                     call(True, 100))
    for length in (0, 3, 4, 5, 100):
        seeds.append(b"\x00\x00\x00" + wide_text(*wide_literal([0x41, 0xE01, 0x42, 0])) +
                     call(True, length))
    seeds.append(b"\x00\x00\x00" + wide_text(*wide_literal(values[:12] + [0])) + b"\x00\x00")
    for long in LONG_TEXTS + LONG_SNIPPETS:
        seeds.append(b"\x01\x00\x00\x00" + long + call(True, 700, 3) + call(True, 5000, 15) +
                     call(False, 0))
    for long in LONG_WIDE_TEXTS:
        seeds.append(b"\x00\x00\x00" + long + call(True, 700, 4) + call(True, 20000, 12) +
                     call(False, 0))
    # Slots of another module, each kind of changed answer at the third call,
    # handing the table back or not.
    for kind in range(7):
        for hand_back in (0, 1):
            seeds.append(b"\x01" + foreign(kind, 2, 5, hand_back) + b"\x00\x00" +
                         LONG_TEXTS[3] + call(True, 300) + call(False, 0))
            seeds.append(b"\x00" + foreign(kind, 2, 5, hand_back) + b"\x00" +
                         LONG_WIDE_TEXTS[2] + call(True, 300) + call(True, 2) + call(False, 0))
    return seeds


def stream_decoders(strings):
    seeds = []
    for s in strings:
        seeds.append(b"\x01" + raw(s, 64) + b"\x00" + raw(s, 16) + b"\x00" +
                     b"\x00" + raw(s[:3], 16) + b"\x05")  # the last ends with INT_MIN
    return seeds


def width(values, texts):
    seeds = [b"".join(b"\x01" + wide(v) for v in values)]
    for chunk in ([0x41, 0xE01, 0xE34, 0xE48, 0x4E00, 0], [0x41, 0x01, 0x42, 0],
                  [0x41, 0xE00000, 0], [0x41, 0x10000, 0], [0x41, -1, 0]):
        seeds.append(b"".join(b"\x00" + wide_text(*wide_literal(chunk)) + b"\x01" + u32(n) +
                              b"\x00\x00" for n in (1, 4, 5, 100)))
    for snippet in texts:  # decoded text as wide values
        chars = [ord(c) for c in snippet.decode("utf-8", "ignore")]
        seeds.append(b"\x00" + wide_text(*wide_literal(chars)) + b"\x11\x00\x00\x00")
    for long in LONG_WIDE_TEXTS:
        seeds.append(b"\x00" + long + b"\x11\x00\x04\x41" + b"\x00" + long + b"\x01" + u32(999) +
                     b"\x00\x00")
    return seeds


def main():
    corpus = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT.parent / "tests/data/corpus"
    texts = snippets(corpus)
    LONG_SNIPPETS.extend(long_snippets(corpus))
    strings = EDGES + texts
    families = {
        "memory_decoders": memory_decoders(strings),
        "encoders": encoders(WIDE_EDGES),
        "restartable_characters": restartable_characters(strings),
        "string_converters": string_converters(strings, WIDE_EDGES),
        "stream_decoders": stream_decoders(strings),
        "width": width(WIDE_EDGES, texts),
    }
    for family, seeds in families.items():
        directory = ROOT / "corpus" / family
        directory.mkdir(parents=True, exist_ok=True)
        for old in directory.glob("seed-*"):
            old.unlink()
        for i, seed in enumerate(seeds):
            (directory / f"seed-{i:03d}").write_bytes(seed)
        print(f"{directory}: {len(seeds)} seeds")


if __name__ == "__main__":
    main()
