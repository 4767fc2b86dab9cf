#!/usr/bin/python3
"""Measures thcharmap wrap against ICU's line breaking, beside fold -s and fmt,
on a fixture of mixed Thai prose (tests/tool/fixtures/layout_prose.txt: news,
chat, a recipe, a review, SMS, a thread; Latin glued to Thai, numbers, dates,
quotes, ellipses, ๆ ฯ ฯลฯ, emoji of every kind, URLs, hashtags, TABs).

For each width it reports, for each program:
  breaks      the line breaks it made inside an input line
  on ICU      the share of them at one of ICU's line-break opportunities (the
              Thai locale's dictionary) or where Thai meets Latin letters or
              digits
  over        output lines wider than the width
  split       breaks inside a grapheme cluster (ICU's), or after a Thai
              leading vowel
  lost        characters (but blanks) lost or changed
  lines       output lines, and those of a greedy fill of the same input
              lines on ICU's opportunities (ICU)

A line's width is the sum of its grapheme clusters' (ICU's): two for an
emoji sequence, a flag or a character variation selector 16 makes an emoji,
else the widest of the C library's wcwidth of its code points; a TAB goes to
the next stop of 8. The breaks are found by matching the output's
characters, blanks left out, with the input's (difflib): characters of the
input that match none are lost, and a break counts only where both sides
match.

    tools/measure_layout.py [--tool build/release/src/tool/thcharmap]
                            [--widths 10,20,...] [--show] [FILE]

PyICU is Debian's python3-icu, built for the system's Python (hence the
interpreter named above).
"""

import argparse
import ctypes
import ctypes.util
import difflib
import os
import subprocess
import sys

import icu

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..")
FIXTURE = os.path.join(ROOT, "tests", "tool", "fixtures", "layout_prose.txt")
TABS = 8

libc = ctypes.CDLL(ctypes.util.find_library("c"))
libc.wcwidth.argtypes = [ctypes.c_wchar]
libc.setlocale.restype = ctypes.c_char_p
libc.setlocale(6, b"C.UTF-8")  # LC_ALL


def utf16_offsets(text):
    """offsets[k]: where text[k] begins in UTF-16; one more at the end."""
    offsets, at = [], 0
    for c in text:
        offsets.append(at)
        at += 2 if ord(c) > 0xFFFF else 1
    offsets.append(at)
    return offsets


def boundaries(iterator, text):
    """The indexes of `text` where `iterator` finds a boundary."""
    offsets = utf16_offsets(text)
    index = {o: k for k, o in enumerate(offsets)}
    iterator.setText(text)
    found = set()
    for at in iterator:
        if at in index:
            found.add(index[at])
    return found


LINES = icu.BreakIterator.createLineInstance(icu.Locale("th"))
GRAPHEMES = icu.BreakIterator.createCharacterInstance(icu.Locale("th"))


def cluster_width(cluster):
    """A grapheme cluster's columns, as a current terminal draws it: variation
    selector 15 asks for text."""
    codes = [ord(c) for c in cluster]
    if 0xFE0E in codes:
        return max(max(libc.wcwidth(c), 0) for c in cluster)
    if any(icu.Char.hasBinaryProperty(c, icu.UProperty.EXTENDED_PICTOGRAPHIC) for c in codes) \
            and (len(codes) > 1 or icu.Char.hasBinaryProperty(codes[0],
                                                             icu.UProperty.EMOJI_PRESENTATION)):
        return 2
    if len(codes) == 2 and all(icu.Char.hasBinaryProperty(c, icu.UProperty.REGIONAL_INDICATOR)
                               for c in codes):
        return 2
    if 0xFE0F in codes and icu.Char.hasBinaryProperty(codes[0], icu.UProperty.EMOJI):
        return 2
    return max(max(libc.wcwidth(c), 0) for c in cluster)


def line_width(line):
    starts = sorted(boundaries(GRAPHEMES, line) | {0, len(line)})
    width = 0
    for a, b in zip(starts, starts[1:]):
        cluster = line[a:b]
        width = width + TABS - width % TABS if cluster == "\t" else width + cluster_width(cluster)
    return width


def is_thai(c):
    return "\u0e00" <= c <= "\u0e7f"


def is_latin_or_digit(c):
    return c.isascii() and c.isalnum()


def greedy_icu_lines(line, columns):
    """The lines of a greedy fill of `line` on ICU's opportunities, blanks at
    a break dropped."""
    if not line:
        return 1
    cuts = sorted(boundaries(LINES, line) | {len(line)})
    lines, current, at = 1, "", 0
    for cut in cuts:
        if cut == 0:
            continue
        piece = line[at:cut]
        at = cut
        if current and line_width((current + piece).rstrip(" \t")) > columns:
            lines += 1
            current = piece.lstrip(" \t")
        else:
            current += piece
    return lines


def measure(text, output, columns, show=None):
    """(breaks, on ICU or a seam, lines over, split, lost, lines) of `output`,
    which a program made of `text` at `columns`."""
    inputs = text.split("\n")
    # Each input character but blanks and newlines: (line, index in line).
    where = [(n, k) for n, line in enumerate(inputs) for k, c in enumerate(line)
             if not c.isspace()]
    flat = "".join(inputs[n][k] for n, k in where)
    out_lines = output.split("\n")
    shown = []     # the output's characters but blanks
    starts = []    # where each output line after the first begins in `shown`
    for m, line in enumerate(out_lines):
        if m > 0:
            starts.append(len(shown))
        shown.extend(c for c in line if not c.isspace())
    matcher = difflib.SequenceMatcher(None, flat, "".join(shown), autojunk=False)
    # The input character each matched output character is.
    source = {}
    for block in matcher.get_matching_blocks():
        for d in range(block.size):
            source[block.b + d] = block.a + d
    lost = len(flat) - len(source)
    over = sum(line_width(line) > columns for line in out_lines)
    opportunities, graphemes = {}, {}
    breaks = on_icu = split = 0
    for at in starts:
        if at - 1 not in source or at not in source or source[at] != source[at - 1] + 1:
            continue
        (n0, k0), (n1, k1) = where[source[at - 1]], where[source[at]]
        if n0 != n1:
            continue  # at a newline of the input
        line = inputs[n1]
        breaks += 1
        if n1 not in opportunities:
            opportunities[n1] = boundaries(LINES, line)
            graphemes[n1] = boundaries(GRAPHEMES, line)
        # The opportunity lies after the blanks between the two characters.
        before, after = line[k0], line[k1]
        seam = (is_thai(before) and is_latin_or_digit(after)) or \
               (is_latin_or_digit(before) and is_thai(after))
        if seam or any(p in opportunities[n1] for p in range(k0 + 1, k1 + 1)):
            on_icu += 1
        elif show is not None:
            show.append(line[max(0, k0 - 12):k0 + 1] + "|" + line[k1:k1 + 12])
        if (k1 == k0 + 1 and k1 not in graphemes[n1]) or "\u0e40" <= before <= "\u0e44":
            split += 1
    return breaks, on_icu, over, split, lost, len(out_lines) - (1 if output.endswith("\n") else 0)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tool", default=os.path.join(ROOT, "build", "release", "src", "tool",
                                                       "thcharmap"))
    parser.add_argument("--widths", default="10,20,30,40,50,60,70,80")
    parser.add_argument("--show", action="store_true",
                        help="list thcharmap's breaks that are not on ICU's opportunities")
    parser.add_argument("file", nargs="?", default=FIXTURE)
    args = parser.parse_args()
    env = dict(os.environ, LC_ALL="th_TH.UTF-8")
    with open(args.file, encoding="utf-8") as f:
        text = f.read()
    programs = [("thcharmap wrap", lambda w: [args.tool, "wrap", str(w)]),
                ("fold -s", lambda w: ["fold", "-s", "-w", str(w)]),
                ("fmt", lambda w: ["fmt", "-w", str(w)])]
    print(f"{os.path.relpath(args.file, ROOT)}: {text.count(chr(10))} lines, "
          f"{len(text)} characters\n")
    print("| columns | program | breaks | on ICU | over | split | lost | lines (ICU) |")
    print("|--:|---|--:|--:|--:|--:|--:|--:|")
    for columns in [int(w) for w in args.widths.split(",")]:
        icu_lines = sum(greedy_icu_lines(line, columns) for line in text.split("\n")[:-1])
        for name, command in programs:
            output = subprocess.run(command(columns), input=text.encode(), env=env,
                                    capture_output=True, check=False).stdout.decode(errors="replace")
            shown = [] if args.show and name.startswith("thcharmap") else None
            breaks, on_icu, over, split, lost, lines = measure(text, output, columns, shown)
            for context in shown or []:
                print(f"    {columns}: {context}")
            share = f"{100 * on_icu / breaks:.1f}%" if breaks else "-"
            print(f"| {columns} | {name} | {breaks} | {share} | {over} | {split} | {lost} | "
                  f"{lines} ({icu_lines}) |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
