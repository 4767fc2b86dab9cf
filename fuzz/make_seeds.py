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


def memory_decoders(strings):
    seeds = []
    for s in strings:
        seeds.append(b"\x00" + raw(s, 8) + b"\x01" + u32(len(s[:8])) +  # mbtowc
                     b"\x01" + raw(s, 8) + b"\x01" + u32(len(s[:8])) +  # mblen
                     b"\x02" + raw(s, 40) + b"\x01" + u32(len(s) + 1) +  # mbstowcs
                     b"\x02" + raw(s, 40) + b"\x00" + u32(0))  # count mode
    seeds.append(b"".join(b"\x03" + u32(c) for c in (0, 0x7F, 0x80, 0xFF, 0xFFFFFFFF)))
    return seeds


def encoders(values):
    seeds = [b"".join(b"\x00" + wide(v) + b"\x01" for v in values)]  # wctomb
    seeds.append(b"".join(b"\x02" + wide(v) for v in values))  # wctob
    for cut in range(0, len(values), 3):
        chunk = values[cut:cut + 6]
        seeds.append(b"".join(b"\x01" + u32(len(chunk)) + b"".join(wide(v) for v in chunk) +
                              b"\x01" + u32(n) for n in (0, 3, 4, 5, 100)))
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
    seeds = []
    for s in strings:
        # Output mode resumed with len 2 then 100, count mode, and two bytes
        # pending from mbrtowc first.
        seeds.append(b"\x01\x00\x00" + raw(s, 48) + b"\x01" + u32(2) + b"\x01" + u32(100) +
                     b"\x01\x00\x00" + raw(s, 48) + b"\x00" + b"\x01" +
                     b"\x01\x00\x01" + raw(s[:2], 5) + raw(s[2:], 48) + b"\x01" + u32(100))
    for length in (0, 3, 4, 5, 100):
        chunk = [0x41, 0xE01, 0x42]
        seeds.append(b"\x00\x00" + u32(len(chunk)) + b"".join(wide(v) for v in chunk) +
                     b"\x01" + u32(length))
    seeds.append(b"\x00\x00" + u32(12) + b"".join(wide(v) for v in values[:12]) + b"\x00\x00")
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
        seeds.append(b"".join(b"\x00" + u32(len(chunk)) + b"".join(wide(v) for v in chunk) +
                              b"\x01" + u32(n) for n in (1, 4, 5, 100)))
    for text in texts:  # decoded text as wide values
        chars = [ord(c) for c in text.decode("utf-8", "ignore")][:16]
        seeds.append(b"\x00" + u32(len(chars)) + b"".join(wide(v) for v in chars) + b"\x01" +
                     u32(len(chars)))
    return seeds


def main():
    corpus = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT.parent / "tests/data/corpus"
    texts = snippets(corpus)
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
