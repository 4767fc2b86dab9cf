#!/usr/bin/env python3
"""Runs the thcharmap tool as a user runs it, on the fixtures beside this file,
and compares its standard output, standard error and exit status with what is
expected. The tool is named by $THCHARMAP_TOOL; it runs in fixtures/ with no
THCHARMAP_* variable set, so it finds the module built beside it.

Fixtures:
  thai_fruit.txt        Thai words: consonants with vowel signs and tone marks
  wide_and_marks.txt    CJK (two columns), marks stacked on one consonant,
                        marks at the start of a line with no consonant
  no_final_newline.txt  two Thai lines, the last without a newline
  empty.txt             nothing
  invalid.bin           a lead byte with no continuation, invalid leads, an
                        overlong NUL, a character cut by a newline, a TAB, a
                        six-byte character, a character cut by the end of file
  boundary.bin          every sequence length, invalid sequences beside valid
                        ones, a character cut by the end of the file
  crlf.txt              CRLF endings, TABs, a blank line, leading vowels, a
                        last line ending in a CR with no newline
  thai_paragraph.txt    Thai prose: words with no spaces between them
  mixed_wrap.txt        Thai with English words, numbers and brackets, a blank
                        line, a word longer than most widths
  mixed_prose.txt       Thai news, social-media and office lines written for
                        these tests: emoji sequences and flags, curly quotes,
                        dashes, numbers, URLs, addresses, paths, Thai glued to
                        Latin, ๆ and ฯ, a line indented by a TAB
  layout_prose.txt      fresh mixed prose written for these tests (news,
                        chat, a recipe, a review, SMS, a thread): Latin
                        glued to Thai, numbers, dates, quotes, ellipses,
                        ๆ ฯ ฯลฯ, emoji of every kind, URLs, hashtags, TABs;
                        tools/measure_layout.py judges wrap on it with ICU

Run one group with: tool_test.py WidthTest
"""

import ctypes
import difflib
import fcntl
import locale
import os
import pty
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import unicodedata
import unittest
from dataclasses import dataclass, field
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))
import docs  # noqa: E402  (tests/docs.py: the README's and docs/'s blocks)

FIXTURES = HERE / "fixtures"
EXPECTED = HERE / "expected"
TOOL = os.environ.get("THCHARMAP_TOOL", "")
TOOL = str(Path(TOOL).resolve()) if TOOL else ""

WIDTH_THAI = EXPECTED / "width_thai.out"

# A small block size for every cut of every character of boundary.bin.
SMALL_BLOCK_SIZES = range(1, 17)


def clean_env(**extra):
    # Nor the width of the terminal the tests are run from.
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("THCHARMAP_") and k != "COLUMNS"}
    env.update(extra)
    return env


def run_tool(args, stdin=b"", env=None, tool=TOOL, stdout=subprocess.PIPE):
    return subprocess.run([tool, *args], input=stdin, stdout=stdout, stderr=subprocess.PIPE,
                          cwd=FIXTURES, env=env or clean_env(), timeout=60)


@dataclass
class Case:
    """One run: its arguments, the fixture fed on standard input (if any), and
    what it must give. `out` is the expected standard output: bytes, a file,
    or None for the file expected/<name>.out; `err` likewise for standard
    error (None: expected/<name>.err)."""
    name: str
    args: list
    status: int = 0
    stdin: str = ""
    out: bytes = None
    err: bytes = b""
    env: dict = field(default_factory=dict)

    def expected(self, given, suffix):
        if given is None:
            given = EXPECTED / (self.name + suffix)
        return given.read_bytes() if isinstance(given, Path) else given


class ToolTest(unittest.TestCase):
    maxDiff = None

    def check_cases(self, cases):
        for case in cases:
            with self.subTest(case.name):
                stdin = (FIXTURES / case.stdin).read_bytes() if case.stdin else b""
                result = run_tool(case.args, stdin, clean_env(**case.env))
                self.assertEqual(result.stdout.decode(errors="backslashreplace"),
                                 case.expected(case.out, ".out").decode(errors="backslashreplace"))
                self.assertEqual(result.stderr.decode(errors="backslashreplace"),
                                 case.expected(case.err, ".err").decode(errors="backslashreplace"))
                self.assertEqual(result.returncode, case.status)


class WidthTest(ToolTest):
    def test_width(self):
        self.check_cases([
            Case("width_thai", ["width", "thai_fruit.txt"]),
            Case("width_thai_max", ["width", "--max", "thai_fruit.txt"], out=b"11\n"),
            Case("width_wide_and_marks", ["width", "wide_and_marks.txt"]),
            Case("width_no_final_newline", ["width", "no_final_newline.txt"],
                 out="4\tสวัสดี\n3\tครับ\n".encode()),
            Case("width_empty", ["width", "empty.txt"], out=b""),
            Case("width_empty_max", ["width", "--max", "empty.txt"], out=b"0\n"),
            # Lines without a width say so, and which character or bytes; in
            # the module's widths the six-byte private-use value has one.
            Case("width_invalid", ["width", "--widths", "locale", "invalid.bin"], status=1),
            Case("width_invalid_max", ["width", "--max", "--widths=locale", "invalid.bin"],
                 status=1, err=None, out=b"12\n"),
            Case("width_stdin", ["width"], stdin="thai_fruit.txt", out=WIDTH_THAI),
            Case("width_dash_twice", ["width", "-", "empty.txt", "-"], stdin="no_final_newline.txt",
                 out="4\tสวัสดี\n3\tครับ\n".encode()),
        ])

    def test_nul_bytes_and_overlong_nul_take_no_column(self):
        # A 0 ends the module's strings; the tool measures on past it.
        cases = [(b"a\x00bc\n", b"3\ta\x00bc\n"), (b"\xc0\x80xyz\n", b"3\t\xc0\x80xyz\n"),
                 (b"\x00\n", b"0\t\x00\n")]
        for data, expected in cases:
            with self.subTest(data=data):
                result = run_tool(["width"], data)
                self.assertEqual((result.stdout, result.returncode), (expected, 0))


class FitTest(ToolTest):
    def test_fit(self):
        self.check_cases([
            Case("fit_thai_8_right", ["fit", "8", "--align", "right", "thai_fruit.txt"]),
            Case("fit_thai_8_center", ["fit", "--align=center", "8", "thai_fruit.txt"]),
            Case("fit_thai_5", ["fit", "5", "thai_fruit.txt"]),
            # A mark stays with its consonant; a wide character never half in.
            Case("fit_marks_1", ["fit", "1", "wide_and_marks.txt"]),
            Case("fit_marks_3", ["fit", "3", "wide_and_marks.txt"]),
            Case("fit_no_final_newline", ["fit", "3", "--align", "left", "no_final_newline.txt"],
                 out="สวัส\nครั\u0e1a".encode()),
            Case("fit_empty", ["fit", "4", "empty.txt"], out=b""),
            # What cannot be shown becomes U+FFFD, reported.
            Case("fit_invalid", ["fit", "6", "--widths", "locale", "invalid.bin"], status=1,
                 err=None),
        ])

    def test_every_line_takes_exactly_the_columns(self):
        # Widths of the fitted lines, as the tool itself measures them.
        for columns in range(1, 13):
            for fixture in ["thai_fruit.txt", "wide_and_marks.txt", "invalid.bin"]:
                with self.subTest(columns=columns, fixture=fixture):
                    fitted = run_tool(["fit", str(columns), fixture]).stdout
                    widths = run_tool(["width"], fitted).stdout.splitlines()
                    self.assertTrue(widths)
                    for line in widths:
                        self.assertEqual(line.split(b"\t")[0], str(columns).encode(), line)


class DecodeTest(ToolTest):
    def test_decode(self):
        self.check_cases([
            Case("decode_invalid", ["decode", "invalid.bin"], status=1),
            Case("decode_boundary", ["decode", "boundary.bin"], status=1),
            Case("decode_thai_stdin", ["decode"], stdin="no_final_newline.txt"),
            Case("decode_two_files", ["decode", "no_final_newline.txt", "-"],
                 stdin="wide_and_marks.txt"),
            Case("decode_empty", ["decode", "empty.txt"], out=b""),
        ])

    def test_pipe_gives_the_offsets_of_a_file(self):
        for fixture in ["invalid.bin", "boundary.bin"]:
            with self.subTest(fixture=fixture):
                from_file = run_tool(["decode", fixture])
                from_pipe = run_tool(["decode"], (FIXTURES / fixture).read_bytes())
                self.assertEqual(from_pipe.stdout, from_file.stdout)

    def test_offsets_reach_past_the_stream_buffer(self):
        # 5000 ASCII bytes, then a Thai character and an invalid lead.
        data = b"a" * 5000 + "ก".encode() + b"\xff"
        lines = run_tool(["decode"], data).stdout.decode().splitlines()
        self.assertEqual(lines[-2].split(), ["5000", "E0", "B8", "81", "U+0E01", "1", "ก"])
        self.assertEqual(lines[-1].split()[:2], ["5003", "FF"])


class EncodeTest(ToolTest):
    def test_encode(self):
        self.check_cases([
            Case("encode_forms", ["encode", "U+0E01", "0xE01", "3585", "u+1f600", "0X7FFFFFFF",
                                  "0", "127", "128"]),
            Case("encode_raw", ["encode", "--raw", "U+0E2A", "U+0E27", "0x31", "U+1F600"],
                 out="สว1😀".encode()),
        ])

    def test_bad_values(self):
        range_error = b"thcharmap: encode: %s is out of range: the largest value is 0x7FFFFFFF\n"
        not_value = (b"thcharmap: encode: '%s' is not a value: give U+XXXX, 0xXXXX or a "
                     b"decimal number, 0 to 0x7FFFFFFF\n")
        self.check_cases([
            Case("encode_too_large", ["encode", "U+41", "0x80000000"], status=2, out=b"",
                 err=range_error % b"0x80000000"),
            Case("encode_too_large_decimal", ["encode", "99999999999999999999"], status=2,
                 out=b"", err=range_error % b"99999999999999999999"),
        ] + [
            Case("encode_not_a_value " + text, ["encode", "U+41", text], status=2, out=b"",
                 err=not_value % text.encode())
            for text in ["U+", "0x", "12a", "+5", "U+0E0G", "0b101", "e01"]
        ] + [
            Case("encode_negative", ["encode", "--", "-1"], status=2, out=b"",
                 err=not_value % b"-1"),
            Case("encode_nothing", ["encode"], status=2, out=b"",
                 err=b"thcharmap: encode: no VALUE given\n"),
        ])


class CheckTest(ToolTest):
    def test_check(self):
        self.check_cases([
            Case("check_clean", ["check", "thai_fruit.txt", "wide_and_marks.txt",
                                 "no_final_newline.txt", "empty.txt"], out=b""),
            Case("check_invalid", ["check", "invalid.bin"], status=1, out=b"", err=None),
            Case("check_boundary", ["check", "boundary.bin"], status=1, out=b"", err=None),
            Case("check_stdin", ["check"], stdin="boundary.bin", status=1, out=b"",
                 err=(EXPECTED / "check_boundary.err").read_bytes().replace(
                     b"boundary.bin:", b"<stdin>:")),
            Case("check_stdin_dash", ["check", "thai_fruit.txt", "-"], stdin="boundary.bin",
                 status=1, out=b"",
                 err=(EXPECTED / "check_boundary.err").read_bytes().replace(
                     b"boundary.bin:", b"<stdin>:")),
            Case("check_bad_block_size", ["check", "thai_fruit.txt"], status=2, out=b"",
                 env={"THCHARMAP_BLOCK_SIZE": "0"},
                 err=b"thcharmap: THCHARMAP_BLOCK_SIZE must be a whole number from 1 to "
                     b"67108864\n"),
        ])

    def test_every_small_block_size(self):
        # Blocks of every small size cut each character at every byte; the
        # report must not change.
        for fixture in ["boundary.bin", "invalid.bin"]:
            expected = (EXPECTED / ("check_" + fixture.split(".")[0] + ".err")).read_bytes()
            for size in SMALL_BLOCK_SIZES:
                with self.subTest(fixture=fixture, block_size=size):
                    result = run_tool(["check", fixture],
                                      env=clean_env(THCHARMAP_BLOCK_SIZE=str(size)))
                    self.assertEqual(result.stderr.decode(), expected.decode())
                    self.assertEqual(result.returncode, 1)
        for size in SMALL_BLOCK_SIZES:
            with self.subTest(fixture="thai_fruit.txt", block_size=size):
                result = run_tool(["check", "thai_fruit.txt"],
                                  env=clean_env(THCHARMAP_BLOCK_SIZE=str(size)))
                self.assertEqual((result.stderr, result.returncode), (b"", 0))


def decodes_as_interchange(data):
    """Whether interchange UTF-8 (Python's strict decoder) takes `data`."""
    try:
        data.decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False


class StrictCheckTest(unittest.TestCase):
    """check --strict refuses what interchange UTF-8 refuses of the module's
    forms, as a strict decoder does; without it they pass."""

    def test_forms(self):
        refused = b"not interchange UTF-8: "
        forms = [
            (b"a\xc0\x80b\n", b"<stdin>:1:2: " + refused + b"C0 80 (overlong form of U+0000)\n"),
            (b"\xc1\x81\n", b"<stdin>:1:1: " + refused + b"C1 81 (overlong form of U+0041)\n"),
            (b"\xe0\x80\x80\n", b"<stdin>:1:1: " + refused + b"E0 80 80 (overlong form of U+0000)\n"),
            (b"\xed\xa0\x80\n", b"<stdin>:1:1: " + refused + b"ED A0 80 (surrogate U+D800)\n"),
            (b"\xf4\x90\x80\x80\n",
             b"<stdin>:1:1: " + refused + b"F4 90 80 80 (U+110000, above U+10FFFF)\n"),
            (b"\xf8\x88\x80\x80\x80\n",
             b"<stdin>:1:1: " + refused + b"F8 88 80 80 80 (5-byte form of U+200000)\n"),
            (b"\xfc\x84\x80\x80\x80\x80\n",
             b"<stdin>:1:1: " + refused + b"FC 84 80 80 80 80 (6-byte form of U+4000000)\n"),
            ("ก่\U0010fffd\n".encode(), b""),
        ]
        for data, reports in forms:
            status = 1 if reports else 0
            check_table(self, [(["check", "--strict"], data, b"", reports, status),
                               (["check", "-q", "--strict"], data, b"", b"", status),
                               (["check"], data, b"", b"", 0)])
            self.assertEqual(decodes_as_interchange(data), not reports, data)

    def test_corpus_and_every_small_block_size(self):
        # The fast path screens whole stretches; cut at every byte the
        # reports stay those of the slow path.
        data = b"".join([b"ok \xc0\x80 ", "ก".encode() * 3, b"\xed\xa0\x80", b"\xff",
                         b"\xf8\x88\x80\x80\x80\n"]) * 3
        whole = run_text(["check", "--strict"], data)
        self.assertEqual(whole[1].count(b"\n"), 12)
        for size in SMALL_BLOCK_SIZES:
            with self.subTest(block_size=size):
                self.assertEqual(run_text(["check", "--strict"], data,
                                          THCHARMAP_BLOCK_SIZE=str(size)), whole)
        for name in ["thai.txt", "mixed.txt", "cjk.txt"]:
            with self.subTest(name):
                result = run_tool(["check", "--strict", str(CORPUS / name)])
                self.assertEqual((result.stderr, result.returncode), (b"", 0))


def run_text(args, data, **env):
    """The tool on `data` as its standard input: (output, errors, status)."""
    result = run_tool(args, data, clean_env(**env))
    return result.stdout, result.stderr, result.returncode


def check_table(test, rows):
    """Rows of (args, input, output, errors, status), one subtest each."""
    for args, data, out, err, status in rows:
        with test.subTest(args=args, data=data):
            test.assertEqual(run_text(args, data), (out, err, status))


FFFD = "\ufffd".encode()


class LinesTest(unittest.TestCase):
    """TABs to tab stops, line ends at newline bytes with the CR before them,
    each line's own ending kept."""

    def test_tabs(self):
        check_table(self, [
            (["width"], b"a\tb\n", b"9\ta\tb\n", b"", 0),
            # A TAB on a stop goes on to the next one.
            (["width"], b"abcdefgh\tx\n", b"17\tabcdefgh\tx\n", b"", 0),
            # Marks take no column before it.
            (["width"], "ก่\tx\n".encode(), "9\tก่\tx\n".encode(), b"", 0),
            (["width", "--tabs", "4"], b"ab\tc\n", b"5\tab\tc\n", b"", 0),
            (["width", "--max", "--tabs=1"], b"\t\t\n", b"2\n", b"", 0),
            (["fit", "10"], b"a\tb\n", b"a       b \n", b"", 0),
            # A TAB that does not fit whole is padded for, like a wide character.
            (["fit", "5"], b"a\tb\n", b"a    \n", b"", 0),
            (["fit", "6", "--tabs", "2", "--align", "right"], b"a\tb\n", b"   a b\n", b"", 0),
            (["wrap", "10"], b"ab\tc\n", b"ab      c\n", b"", 0),
            # A TAB is a blank: a line may break there, and the break drops it.
            (["wrap", "6"], b"ab\tc\n", b"ab\nc\n", b"", 0),
            (["wrap", "9", "--tabs", "3"], b"a\tb\tcd\tef\n", b"a  b  cd\nef\n", b"", 0),
        ])

    def test_line_endings(self):
        check_table(self, [
            (["width"], b"ab\r\ncd\r\n", b"2\tab\n2\tcd\n", b"", 0),
            # A CR that ends no line is a control.
            (["width"], b"a\rb\n", b"no width: U+000D at column 2\ta\rb\n", b"", 1),
            (["width"], b"ab\r", b"no width: U+000D at column 3\tab\r\n", b"", 1),
            (["fit", "3"], b"ab\r\ncd\n\r\n", b"ab \r\ncd \n   \r\n", b"", 0),
            (["fit", "3", "--align", "right"], b"ab\r\ncd", b" ab\r\n cd", b"", 0),
            (["wrap", "2"], b"ab cd\r\n", b"ab\r\ncd\r\n", b"", 0),
            (["wrap", "2"], b"ab cd\n", b"ab\ncd\n", b"", 0),
            (["wrap", "5"], b"ab\r\n\r\nabc def", b"ab\r\n\r\nabc\ndef", b"", 0),
            (["check"], b"a\r\n\xff\r\n", b"", b"<stdin>:2:1: invalid byte sequence FF\n", 1),
        ])

    def test_overlong_newline_ends_no_line(self):
        # C0 8A decodes to U+000A, but only a newline byte ends a line.
        data = b"a\xc0\x8ab\n\xffc\n"
        check_table(self, [
            (["check"], data, b"", b"<stdin>:2:1: invalid byte sequence FF\n", 1),
            (["width", "--max"], data, b"0\n",
             b"<stdin>:1:2: U+000A has no display width\n"
             b"<stdin>:2:1: invalid byte sequence FF\n", 1),
            (["fit", "4"], data, b"a" + FFFD + b"b \n" + FFFD + b"c  \n",
             b"<stdin>:1:2: U+000A has no display width, shown as U+FFFD\n"
             b"<stdin>:2:1: invalid byte sequence FF, shown as U+FFFD\n", 1),
            (["wrap", "2"], data, b"a" + FFFD + b"\nb\n" + FFFD + b"c\n",
             b"<stdin>:1:2: U+000A has no display width, shown as U+FFFD\n"
             b"<stdin>:2:1: invalid byte sequence FF, shown as U+FFFD\n", 1),
        ])

    def test_every_small_block_size(self):
        # Blocks of every small size cut characters and CRLF endings at every
        # byte; no answer may change.
        runs = [["width", "crlf.txt", "boundary.bin"], ["width", "--max", "crlf.txt"],
                ["fit", "7", "--align", "center", "crlf.txt", "invalid.bin"],
                ["wrap", "6", "crlf.txt", "mixed_wrap.txt"], ["check", "crlf.txt", "invalid.bin"]]
        for args in runs:
            whole = run_tool(args)
            for size in SMALL_BLOCK_SIZES:
                with self.subTest(args=args, block_size=size):
                    cut = run_tool(args, env=clean_env(THCHARMAP_BLOCK_SIZE=str(size)))
                    self.assertEqual((cut.stdout, cut.stderr, cut.returncode),
                                     (whole.stdout, whole.stderr, whole.returncode))


LEADING_VOWELS = "\u0e40\u0e41\u0e42\u0e43\u0e44"


def is_mark(character):
    return unicodedata.category(character) in ("Mn", "Me")


class ClusterTest(unittest.TestCase):
    """A leading vowel stays with the character after it, a mark with the
    one before it: fit cuts between clusters only."""

    def test_fit_cuts_between_clusters(self):
        check_table(self, [
            # แม takes two columns together: never แ alone at the cut.
            (["fit", "1"], "แมว\n".encode(), b" \n", b"", 0),
            (["fit", "2"], "กแมว\n".encode(), "ก \n".encode(), b"", 0),
            (["fit", "3"], "กแมว\n".encode(), "กแม\n".encode(), b"", 0),
            # A doubled sara e leads its consonant too.
            (["fit", "2"], "เเมว\n".encode(), b"  \n", b"", 0),
            (["fit", "3", "--align", "right"], "ไก่ไข่\n".encode(), " ไก่\n".encode(), b"", 0),
            # A leading vowel at the end of its line is a cluster of its own.
            (["fit", "3"], "ก่แ\n".encode(), "ก่แ \n".encode(), b"", 0),
            # A mark that starts a line keeps its place.
            (["fit", "2"], "\u0e48ก\n".encode(), "\u0e48ก \n".encode(), b"", 0),
        ])

    def test_no_cut_leaves_a_leading_vowel(self):
        for fixture in ["thai_paragraph.txt", "mixed_wrap.txt", "crlf.txt"]:
            for columns in range(1, 31):
                with self.subTest(fixture=fixture, columns=columns):
                    out = run_tool(["fit", str(columns), fixture]).stdout.decode()
                    for line in out.splitlines():
                        kept = line.rstrip(" \r")
                        self.assertFalse(kept and kept[-1] in LEADING_VOWELS, line)
                        self.assertFalse(line and is_mark(line[0]), line)


# What no line may start with: a following vowel.
NEVER_FIRST = "\u0e30\u0e32\u0e33\u0e45"


def wrapped_pieces_check(test, text, out, columns):
    """What wrap promises of `out`, made of `text` at `columns`: no line
    wider, none that starts with a mark, a following vowel, ๆ or ฯ, none
    that ends on a leading vowel, and the same text once the blanks and line
    ends are taken out."""
    test.assertEqual("".join(out.split()), "".join(text.split()))
    lines = out.splitlines()
    widths = run_tool(["width"], "\n".join(lines).encode() + b"\n").stdout.decode().splitlines()
    test.assertEqual(len(widths), len(lines))
    for before, line, measured in zip([""] + lines, lines, widths):
        test.assertLessEqual(int(measured.split("\t")[0]), columns, line)
        test.assertFalse(line and (is_mark(line[0]) or line[0] in NEVER_FIRST), line)
        # ๆ and ฯ start a line only where the line before had no blank to
        # break at but the one before them.
        test.assertFalse(line[:1] in ("ๆ", "ฯ") and " " in before.strip(), (before, line))
        test.assertFalse(line and line.rstrip()[-1:] in tuple(LEADING_VOWELS), line)


class WrapTest(ToolTest):
    def test_wrap(self):
        self.check_cases([
            # Thai words as the dictionary finds them.
            Case("wrap_thai_30", ["wrap", "30", "thai_paragraph.txt"]),
            Case("wrap_thai_12", ["wrap", "12", "thai_paragraph.txt"]),
            Case("wrap_mixed_16", ["wrap", "16", "mixed_wrap.txt"]),
            Case("wrap_crlf_10", ["wrap", "10", "crlf.txt"], status=1,
                 err=b"crlf.txt:5:22: U+000D has no display width, shown as U+FFFD\n"),
            # Lines that fit pass unchanged.
            Case("wrap_wide", ["wrap", "10000", "thai_paragraph.txt", "mixed_wrap.txt"],
                 out=(FIXTURES / "thai_paragraph.txt").read_bytes()
                 + (FIXTURES / "mixed_wrap.txt").read_bytes()),
            Case("wrap_empty", ["wrap", "5", "empty.txt"], out=b""),
        ])

    def test_breaks(self):
        check_table(self, [
            (["wrap", "5"], b"abc def\n", b"abc\ndef\n", b"", 0),
            (["wrap", "7"], b"abc def\n", b"abc def\n", b"", 0),
            # Every blank at a break goes; blanks elsewhere stay.
            (["wrap", "5"], b"ab    cd  e\n", b"ab\ncd  e\n", b"", 0),
            (["wrap", "6"], b"  ab  \n", b"  ab  \n", b"", 0),
            # A word wider than the line starts a line and is cut between
            # clusters.
            (["wrap", "3"], b"x abcdefg\n", b"x\nabc\ndef\ng\n", b"", 0),
            (["wrap", "2"], "แมว\n".encode(), "แม\nว\n".encode(), b"", 0),
            (["wrap", "3"], "ก่ก่ก่ก่\n".encode(), "ก่ก่ก่\nก่\n".encode(), b"", 0),
            # A cluster wider than the line stands alone on one.
            (["wrap", "1"], "เมื่อ\n".encode(), "เม\u0e37\u0e48\nอ\n".encode(), b"", 0),
            (["wrap", "1"], "中a\n".encode(), "中\na\n".encode(), b"", 0),
            # Thai words break where the dictionary says, between clusters.
            (["wrap", "8"], "แม่ไปตลาดเมื่อเช้า\n".encode(),
             "แม่ไปตลาด\nเมื่อเช้า\n".encode(), b"", 0),
            # Blank lines stay.
            (["wrap", "4"], b"\n\nab\n\n", b"\n\nab\n\n", b"", 0),
        ])

    def test_thai_run_longer_than_the_breakers_window(self):
        # A run of thousands of Thai clusters with no blank is given to the
        # word breaker a window at a time; nothing may be lost or misplaced
        # where one window ends and the next begins.
        run = "".join((FIXTURES / "thai_paragraph.txt").read_text().split()) * 20 + "\n"
        for columns in [7, 30, 77]:
            with self.subTest(columns=columns):
                result = run_tool(["wrap", str(columns)], run.encode())
                self.assertEqual((result.stderr, result.returncode), (b"", 0))
                out = result.stdout.decode()
                wrapped_pieces_check(self, run, out, columns)
                # Word boundaries are found all along: wide lines stay well
                # filled.
                widths = run_tool(["width"], result.stdout).stdout.decode().splitlines()
                if columns >= 30:
                    self.assertGreater(min(int(w.split("\t")[0]) for w in widths[:-1]),
                                       columns // 2)

    def test_every_width_keeps_the_text(self):
        # From 3 columns on, no Thai syllable of these is wider than the line.
        for fixture in ["thai_paragraph.txt", "mixed_wrap.txt"]:
            text = (FIXTURES / fixture).read_text()
            for columns in range(3, 41):
                with self.subTest(fixture=fixture, columns=columns):
                    result = run_tool(["wrap", str(columns), fixture])
                    self.assertEqual((result.stderr, result.returncode), (b"", 0))
                    wrapped_pieces_check(self, text, result.stdout.decode(), columns)


def rows(args, pairs):
    """Table rows of `args` on text: (input, output[, errors, status])."""
    table = []
    for pair in pairs:
        data, out, err, status = (list(pair) + [b"", 0])[:4]
        table.append((args, data.encode() if isinstance(data, str) else data,
                      out.encode() if isinstance(out, str) else out, err, status))
    return table


class TerminalWidthsTest(unittest.TestCase):
    """Columns as a terminal draws them (the default), the module's under
    --widths locale, the ambiguous ones narrow or wide; emoji sequences and
    flags one cluster of two columns, never parted."""

    def test_widths(self):
        news = "“ข่าว” – ราคา 35°C…\n"
        check_table(self, rows(["width"], [
            (news, "18\t" + news),
            # A family, a flag, a heart made emoji, a thumb with its skin tone,
            # a keycap: two columns each.
            ("👨‍👩‍👧|🇹🇭|❤️|👍🏽|1️⃣\n", "14\t👨‍👩‍👧|🇹🇭|❤️|👍🏽|1️⃣\n"),
            # Half a flag, a heart as text, a heart asked for as text.
            ("🇹❤☺︎\n", "3\t🇹❤☺︎\n"),
            # Combining marks, Hangul jamo and syllables, CJK.
            ("e\u0301\u1100\u1161\u11a8한中\n", "7\te\u0301\u1100\u1161\u11a8한中\n"),
            (b"\xfd\xbf\xbf\xbf\xbf\xbf\n",
             b"no width: U+7FFFFFFF at column 1\t\xfd\xbf\xbf\xbf\xbf\xbf\n", b"", 1),
        ]) + rows(["width", "--ambiguous", "wide"], [(news, "23\t" + news)]) + rows(
            ["width", "--widths", "locale"], [
                (news, "22\t" + news),
                ("ดีมาก😀\n", "no width: U+1F600 at column 6\tดีมาก😀\n", b"", 1),
                (b"\xfd\xbf\xbf\xbf\xbf\xbf\n", b"1\t\xfd\xbf\xbf\xbf\xbf\xbf\n"),
            ]) + [
            (["width", "--widths", "locale", "--ambiguous=wide"], b"", b"",
             b"thcharmap: --ambiguous is for terminal and codepoint widths: the module's table "
             b"has its own"
             + hint("width"), 2),
            (["width", "--widths", "screen"], b"", b"",
             b"thcharmap: --widths takes terminal, codepoint or locale, not 'screen'"
             + hint("width"), 2),
        ])

    def test_clusters_stay_whole(self):
        check_table(self, rows(["fit", "3"], [("👨‍👩‍👧👍🏽\n", "👨‍👩‍👧 \n"), ("🇹🇭a\n", "🇹🇭a\n")])
                    + rows(["fit", "1"], [("🇹🇭a\n", " \n")])
                    + rows(["wrap", "20"], [("ดีมาก😀👍\n", "ดีมาก😀👍\n")])
                    + rows(["wrap", "4"], [("ดีมาก😀👍\n", "ดีมาก\n😀👍\n"),
                                           ("👨‍👩‍👧🇹🇭❤️\n", "👨‍👩‍👧🇹🇭\n❤️\n")])
                    # The module's table has no width for an emoji.
                    + rows(["wrap", "20", "--widths", "locale"], [
                        ("ดีมาก😀\n", "ดีมาก\ufffd\n",
                         b"<stdin>:1:6: U+1F600 has no display width, shown as U+FFFD\n", 1)]))


class CodepointWidthsTest(unittest.TestCase):
    """--widths codepoint: each code point's terminal width added up, as
    wcwidth and terminals that draw a sequence's code points apart count
    them; clusters stay whole in fit and wrap all the same."""

    def test_widths(self):
        news = "“ข่าว” – ราคา 35°C…\n"
        check_table(self, rows(["width", "--widths", "codepoint"], [
            # Thai, quotes, dashes: as terminal widths.
            (news, "18\t" + news),
            # A family of three, a flag, a heart made emoji, a thumb with its
            # skin tone, a keycap.
            ("👨‍👩‍👧\n", "6\t👨‍👩‍👧\n"), ("🇹🇭\n", "2\t🇹🇭\n"), ("❤️\n", "1\t❤️\n"),
            ("👍🏽\n", "4\t👍🏽\n"), ("1️⃣\n", "1\t1️⃣\n"), ("☺️\n", "1\t☺️\n"),
            ("e\u0301\u1100\u1161\u11a8한中\n", "7\te\u0301\u1100\u1161\u11a8한中\n"),
        ]) + rows(["width", "--widths=codepoint", "--ambiguous", "wide"], [(news, "23\t" + news)])
            + rows(["fit", "5", "--widths", "codepoint"], [("a👍🏽a\n", "a👍🏽\n")])
            + rows(["fit", "4", "--widths", "codepoint"], [("a👍🏽a\n", "a   \n")])
            + rows(["wrap", "4", "--widths", "codepoint"], [
                ("ab👍🏽\n", "ab\n👍🏽\n"),
                # Wider than the line, a cluster stands alone on one.
                ("a 👨‍👩‍👧\n", "a\n👨‍👩‍👧\n")]))

    def test_same_as_the_platforms_wcswidth(self):
        # Every line of the mixed prose and of the corpus's mixed and CJK
        # text that this platform's wcswidth measures (in C.UTF-8), measured
        # the same.
        libc = ctypes.CDLL("libc.so.6")
        libc.setlocale.restype = ctypes.c_char_p
        self.assertIsNotNone(libc.setlocale(locale.LC_ALL, b"C.UTF-8"))
        compared = 0
        for path in [MIXED_PROSE, CORPUS / "mixed.txt", CORPUS / "cjk.txt"]:
            lines = path.read_text().splitlines()
            widths = run_tool(["width", "--widths", "codepoint", str(path)]).stdout.splitlines()
            self.assertEqual(len(widths), len(lines))
            for line, measured in zip(lines, widths):
                platform = libc.wcswidth(ctypes.c_wchar_p(line), len(line))
                if platform >= 0:
                    self.assertEqual(int(measured.split(b"\t")[0]), platform, line)
                    compared += 1
        self.assertGreater(compared, 15000)


def wrap_rows(cases):
    """Table rows of wrap COLUMNS on text: (columns, input, output)."""
    return [(["wrap", columns], text.encode(), out.encode(), b"", 0)
            for columns, text, out in cases]


class BreakRulesTest(unittest.TestCase):
    """Where wrap breaks the text people write: Thai glued to Latin and
    digits, numbers, dashes, ๆ and ฯ, words and addresses wider than the
    line, the indent."""

    def test_breaks(self):
        check_table(self, wrap_rows([
            # Where Thai meets Latin letters or digits; numbers kept whole.
            ("10", "ใช้Pythonเขียนโปรแกรมได้ง่ายมาก\n", "ใช้Python\nเขียน\nโปรแกรมได้\nง่ายมาก\n"),
            ("8", "ราคา1,200บาทต่อคน(รวมภาษี)\n", "ราคา\n1,200บาท\nต่อคน(รวม\nภาษี)\n"),
            ("8", "ปี2564ราคา35.5บาท\n", "ปี2564\nราคา35.5\nบาท\n"),
            ("9", "ช่วง 2020–2021\n", "ช่วง\n2020–2021\n"),
            # After a dash; not inside an abbreviation.
            ("10", "กรุงเทพฯ–น้ำตก จังหวัดกาญจนบุรี\n", "กรุงเทพฯ–\nน้ำตก จังหวัด\nกาญจนบุรี\n"),
            ("6", "well-known\n", "well-\nknown\n"),
            ("8", "ปี ค.ศ.2023\n", "ปี\nค.ศ.2023\n"),
            # ๆ and ฯ end the line before, after blanks too; closing
            # punctuation likewise.
            ("8", "ดื่มน้ำมาก ๆ โดยเฉพาะเด็กเล็ก\n", "ดื่มน้ำ\nมาก ๆ\nโดยเฉพาะ\nเด็กเล็ก\n"),
            ("4", "ดีมากๆ\n", "ดี\nมากๆ\n"),
            ("5", "ok ! yes\n", "ok !\nyes\n"),
            # A word wider than the line is cut where a Thai syllable may
            # end: never before a following vowel; one wider than the line
            # stands alone.
            ("4", "กาญจนบุรี\n", "กาญ\nจนบุรี\n"),
            ("2", "ดื่มน้ำ\n", "ดื่ม\nน้ำ\n"),
            ("1", "น้ำตก\n", "น้ำ\nต\nก\n"),
            ("2", "และ\n", "และ\n"),
            ("8", "วิทยาศาสตร์\n", "วิทยา\nศาสตร์\n"),
            # Addresses cut after / . ? & = @ when the line is half full.
            ("20", "sales@thaispeak.co.th\n", "sales@thaispeak.co.\nth\n"),
            ("20", "https://www.example.go.th/news/2567/03/fuel.html\n",
             "https://www.example.\ngo.th/news/2567/03/\nfuel.html\n"),
            ("12", "see /usr/share/doc\n", "see\n/usr/share/\ndoc\n"),
            # CJK between any two characters; after a zero-width space.
            ("4", "中文字符\n", "中文\n字符\n"),
            ("4", "abc\u200bdef\n", "abc\u200b\ndef\n"),
            # A hashtag's # stays with its word.
            ("7", "สนาม #ไทย\n", "สนาม\n#ไทย\n"),
            # The indent stays on the first line, alone when the first word
            # does not fit beside it.
            ("10", "\tเริ่มด้วยแท็บ\n", "        \nเริ่มด้วยแท็บ\n"),
            ("20", "\tเริ่มด้วยแท็บ แล้วตามด้วยข้อความ\n",
             "        เริ่มด้วยแท็บ\nแล้วตามด้วยข้อความ\n"),
            ("12", "  indented text here\n", "  indented\ntext here\n"),
            # An indent as wide as the line goes.
            ("4", "\tab cd\n", "ab\ncd\n"),
        ]))

    def test_faults_of_the_trial(self):
        # What fell short on the trial's prose, as a Thai reader expects it.
        boats = "เรือ รถบรรทุก ฯลฯ ไว้ตลอด\n"
        menu = "ป้ายร้านอาหารญี่ปุ่นมีเมนูราเมงราคา 189 บาท\n"
        bangkok = ("กรุงเทพมหานครอมรรัตนโกสินทร์มหินทรายุธยามหาดิลกภพนพรัตนราชธานีบูรีรมย์"
                   "อุดมราชนิเวศน์มหาสถานอมรพิมานอวตารสถิตสักกะทัตติยวิษณุกรรมประสิทธิ์\n")
        check_table(self, wrap_rows([
            # ฯลฯ is one unit; a word that fits (รถบรรทุก, 7 columns) is not
            # cut: the blank before ฯลฯ breaks when nothing else on the line
            # does.
            ("10", boats, "เรือ\nรถบรรทุก\nฯลฯ ไว้ตลอด\n"),
            ("5", boats, "เรือ\nรถบรร\nทุก\nฯลฯ\nไว้\nตลอด\n"),
            ("7", boats, "เรือ\nรถบรรทุก\nฯลฯ ไว้\nตลอด\n"),
            ("8", boats, "เรือ\nรถบรรทุก\nฯลฯ ไว้\nตลอด\n"),
            # No break before … (class IN), nor before CL, CP, EX, IS, NS.
            ("10", "อากาศร้อนจัด… มาก\n", "อากาศร้อน\nจัด… มาก\n"),
        ] + [("5", f"ร้อนจัด{c}\n", f"ร้อน\nจัด{c}\n") for c in "}])!,;%ๆ…"] + [
            ("6", "ร้อนจัด々\n", "ร้อน\nจัด々\n"),
            # A final consonant stays in its syllable, also where libthai's
            # dictionary does not know the word (ราเมง, มหินทรา).
            ("10", menu, "ป้ายร้าน\nอาหารญี่ปุ่นมี\nเมนูราเมง\nราคา 189\nบาท\n"),
            ("12", menu, "ป้ายร้านอาหาร\nญี่ปุ่นมีเมนูราเมง\nราคา 189 บาท\n"),
            ("30", bangkok, "กรุงเทพมหานครอมรรัตนโกสินทร์มหิน\nทรายุธยามหาดิลกภพนพรัตนราชธานีบูรี\n"
                            "รมย์อุดมราชนิเวศน์มหาสถานอมรพิมาน\nอวตารสถิตสักกะทัตติยวิษณุกรรมประสิทธิ์\n"),
            # A cluster wider than the line stands alone, without what comes
            # after a blank.
            ("1", "กด 😀 ก่อน\n", "ก\nด\n😀\nก่\nอ\nน\n"),
            ("1", "中 c\n", "中\nc\n"),
            ("1", "🇹🇭 b\n", "🇹🇭\nb\n"),
            # No line is wider than the line but a cluster: a line of
            # closing punctuation is cut before it.
            ("5", "))))))))))))\n", ")))))\n)))))\n))\n"),
            # ... nor after a straight quote.
            ("15", "โค้ชตอบสั้น ๆ ว่า 'ยังไม่พอ'\n", "โค้ชตอบสั้น ๆ ว่า\n'ยังไม่พอ'\n"),
        ]))

    def test_matters_of_taste(self):
        check_table(self, wrap_rows([
            # A hashtag stays whole, unless it is wider than the line.
            ("12", "เชียร์ #ทีมชาติไทย กันเยอะ\n", "เชียร์\n#ทีมชาติไทย กัน\nเยอะ\n"),
            ("8", "#ทีมชาติไทย\n", "#ทีมชาติ\nไทย\n"),
            # A number keeps its unit.
            ("12", "โอนเงิน 27,381.25 บ. แล้ว\n", "โอนเงิน\n27,381.25 บ.\nแล้ว\n"),
            ("8", "หนัก 15 กก. นะ\n", "หนัก\n15 กก.\nนะ\n"),
            # An address is cut after a hyphen only when no / . ? & = is in
            # reach; its hyphens are no breaks.
            ("30", "อ่านที่ https://www.example.go.th/news/fuel-price-update.html?lang=th&ref=home นะ\n",
             "อ่านที่\nhttps://www.example.go.th/\nnews/fuel-price-update.html?\nlang=th&ref=home นะ\n"),
            ("20", "https://example.com/a-very-long-path-name\n",
             "https://example.com/\na-very-long-path-\nname\n"),
            ("12", "www.long-domain-name.com\n", "www.long-\ndomain-name.\ncom\n"),
        ]))


MIXED_PROSE = FIXTURES / "mixed_prose.txt"


class MixedProseTest(unittest.TestCase):
    """The fixture of mixed prose (emoji, quotes, numbers, URLs, Thai glued
    to Latin, an indent) wrapped: what wrap promises at every width, and its
    indent on the first line."""

    def test_every_width(self):
        text = MIXED_PROSE.read_text()
        for columns in [20, 40, 60] + list(range(8, 80, 7)):
            with self.subTest(columns=columns):
                result = run_tool(["wrap", str(columns), MIXED_PROSE.name])
                self.assertEqual((result.stderr, result.returncode), (b"", 0))
                out = result.stdout.decode()
                wrapped_pieces_check(self, text, out, columns)
                if columns >= 20:
                    self.assertIn("\n        ย่อหน้า", out)


CORPUS = HERE.parent / "data" / "corpus"


class CorpusTest(unittest.TestCase):
    """The tool on the Thai corpus."""

    def test_fit_leaves_no_dangling_leading_vowel(self):
        out = run_tool(["fit", "20", str(CORPUS / "thai.txt")]).stdout.decode()
        dangling = [line for line in out.splitlines() if line.rstrip(" ")[-1:] in
                    tuple(LEADING_VOWELS)]
        self.assertEqual(dangling, [])

    def test_wrap_keeps_the_text_within_the_columns(self):
        text = (CORPUS / "thai.txt").read_text()
        result = run_tool(["wrap", "30", str(CORPUS / "thai.txt")])
        self.assertEqual((result.stderr, result.returncode), (b"", 0))
        wrapped_pieces_check(self, text, result.stdout.decode(), 30)


class StretchesTest(unittest.TestCase):
    """A Thai run longer than a stretch is given to the dictionary a stretch
    at a time ($THCHARMAP_THAI_STRETCH clusters), each from a word start of
    the last: wrap, fill and segment give what one stretch of the whole run
    gives, wherever the stretches meet."""

    def test_stretches_meet_anywhere(self):
        run = "".join(THAI_PROSE.split()) * 20 + "\n"
        for args in [["wrap", "7"], ["wrap", "30"], ["fill", "12"], ["segment"]]:
            whole = run_tool(args, run.encode(), clean_env(THCHARMAP_THAI_STRETCH="100000"))
            self.assertEqual((whole.stderr, whole.returncode), (b"", 0))
            for stretch in ["128", "129", "200", "1001", "4096"]:
                with self.subTest(args=args, stretch=stretch):
                    cut = run_tool(args, run.encode(), clean_env(THCHARMAP_THAI_STRETCH=stretch))
                    self.assertEqual(cut.stdout.decode(), whole.stdout.decode())

    def test_bad_stretch(self):
        result = run_tool(["segment"], b"", clean_env(THCHARMAP_THAI_STRETCH="127"))
        self.assertEqual((result.stderr, result.returncode),
                         (b"thcharmap: THCHARMAP_THAI_STRETCH must be a whole number from 128 "
                          b"to 1048576\n", 2))


LAYOUT_PROSE = FIXTURES / "layout_prose.txt"


def thai_breaks(text, out):
    """Where `out`, which wrap made of `text` dropping only blanks, breaks a
    line between two characters of the Thai block with nothing between
    them: the indexes in `text` of the characters after those breaks."""
    positions = [k for k, c in enumerate(text) if not c.isspace()]
    breaks, shown = set(), 0
    for line in out.split("\n")[:-1]:
        shown += sum(not c.isspace() for c in line)
        if 0 < shown < len(positions):
            before, after = positions[shown - 1], positions[shown]
            if after == before + 1 and all("\u0e00" <= text[k] <= "\u0e7f"
                                           for k in (before, after)):
                breaks.add(after)
    return breaks


# A mark that no fixture holds.
MARK = "<\x02mark\x03>"


class SegmentTest(unittest.TestCase):
    """segment: a mark between two Thai words, where wrap may break a line
    inside Thai text; nothing else changes."""

    def test_marks(self):
        check_table(self, rows(["segment"], [
            ("ใช้Pythonเขียนโปรแกรมได้ง่ายมาก\n", "ใช้Pythonเขียน|โปรแกรม|ได้|ง่าย|มาก\n"),
            # None next to anything but Thai: Latin words, numbers, blanks,
            # punctuation, a line's ends.
            ("hello world 123 ราคา1,200บาท (ถูก) #ไทย\n",
             "hello world 123 ราคา1,200บาท (ถูก) #ไทย\n"),
            # None inside a syllable: libthai's guesses at words it does not
            # know move to the syllable's end.
            ("ป้ายร้านอาหารญี่ปุ่นมีเมนูราเมงราคา 189 บาท\n",
             "ป้าย|ร้าน|อาหาร|ญี่ปุ่น|มี|เมนู|รา|เมง|ราคา 189 บาท\n"),
            # After ๆ and ฯ run on into Thai; never before them, nor inside
            # ฯลฯ.
            ("ดีมากๆกัน กรุงเทพฯน่าอยู่ เรือ รถบรรทุก ฯลฯ ไว้\n",
             "ดี|มากๆ|กัน กรุงเทพฯ|น่า|อยู่ เรือ รถบรรทุก ฯลฯ ไว้\n"),
            ("ภาษาไทย\r\nง่ายนิดเดียว", "ภาษา|ไทย\r\nง่าย|นิดเดียว"),
            ("", ""),
            # An invalid sequence stays as it is, and is reported.
            (b"\xe0\xb8\x81\xff\xe0\xb8\x82\n", b"\xe0\xb8\x81\xff\xe0\xb8\x82\n",
             b"<stdin>:1:2: invalid byte sequence FF, left as it is\n", 1),
        ]) + [(["segment", "--mark", mark], "ได้ง่าย\n".encode(), f"ได้{shown}ง่าย\n".encode(),
               b"", 0) for mark, shown in [("zwsp", "\u200b"), ("wbr", "<wbr>"), ("space", " "),
                                           ("/", "/"), ("<w>", "<w>")]] + [
            (["segment", "--mark="], b"", b"",
             b"thcharmap: --mark needs a string: zwsp, wbr, space or the string itself"
             + hint("segment"), 2),
        ])

    def test_nothing_else_changes(self):
        # The marks taken out, the output is the input, byte for byte, at
        # every block size that cuts characters and line ends.
        for path in [LAYOUT_PROSE, FIXTURES / "invalid.bin", FIXTURES / "boundary.bin",
                     FIXTURES / "crlf.txt", CORPUS / "thai.txt", CORPUS / "mixed.txt",
                     CORPUS / "ucs31.txt"]:
            data = path.read_bytes()
            whole = run_tool(["segment", "--mark", MARK, str(path)])
            self.assertEqual(whole.stdout.replace(MARK.encode(), b""), data)
            for size in [1, 2, 3, 5, 7, 4096] if path.stat().st_size < 20000 else [4096]:
                with self.subTest(path=path.name, block_size=size):
                    cut = run_tool(["segment", "--mark", MARK, str(path)],
                                   env=clean_env(THCHARMAP_BLOCK_SIZE=str(size)))
                    self.assertEqual((cut.stdout, cut.stderr, cut.returncode),
                                     (whole.stdout, whole.stderr, whole.returncode))

    def test_long_line_as_its_words(self):
        # The Thai runs of a line are asked about together, written at the
        # line's end, or sooner past 64 KiB or a stretch's clusters: a line
        # of 150 KB marks what the same text marks with a line end for each
        # space, whatever the stretch.
        words = LAYOUT_PROSE.read_text().split()
        line = " ".join(words * (150000 // len(" ".join(words).encode()) + 1))
        self.assertGreater(len(line.encode()), 150000)
        for stretch in ["128", "4096", "1048576"]:
            with self.subTest(stretch=stretch):
                env = clean_env(THCHARMAP_THAI_STRETCH=stretch)
                whole = run_tool(["segment"], (line + "\n").encode(), env)
                apart = run_tool(["segment"], (line.replace(" ", "\n") + "\n").encode(), env)
                self.assertEqual((whole.stderr, apart.stderr), (b"", b""))
                self.assertGreater(whole.stdout.count(b"|"), 5000)
                self.assertEqual(whole.stdout.decode(),
                                 apart.stdout.decode().replace("\n", " ")[:-1] + "\n")

    def test_marks_where_wrap_breaks(self):
        # Every break wrap makes between two Thai characters is at one of
        # segment's marks, where no word is wider than the line.
        text = LAYOUT_PROSE.read_text() + THAI_PROSE
        text = "".join(line for line in text.splitlines(True) if "มหินทรายุธยา" not in line)
        marked = run_tool(["segment", "--mark", "\x02"], text.encode()).stdout.decode()
        marks, at = set(), 0
        for c in marked:
            if c == "\x02":
                marks.add(at)
            else:
                at += 1
        self.assertGreater(len(marks), 500)
        for columns in [12, 15, 23, 40]:
            with self.subTest(columns=columns):
                out = run_tool(["wrap", str(columns)], text.encode()).stdout.decode()
                breaks = thai_breaks(text, out)
                self.assertGreater(len(breaks), 10)
                self.assertEqual(sorted(breaks - marks), [])


class FillTest(unittest.TestCase):
    """fill: paragraphs joined and laid out as wrap lays out a line, as fmt
    fills them."""

    def test_paragraphs(self):
        check_table(self, rows(["fill", "20"], [
            # Thai meets Thai across a joined line end with nothing between;
            # elsewhere one space. Blanks at the ends of lines go.
            ("ข่าวเศรษฐกิจวันนี้\nดัชนีราคาสูงขึ้น\nOK  \n  \nlast line\nhere\n",
             "ข่าวเศรษฐกิจวันนี้ดัชนีราคา\nสูงขึ้น OK\n\nlast line here\n"),
            ("ราคา 35\nบาท และ\n100%\n", "ราคา 35 บาท และ 100%\n"),
            # A paragraph ends where the indent changes; every line of one
            # starts with its indent, which counts its TABs to their stops.
            ("  ย่อหน้าที่หนึ่งยาวพอที่จะต้องขึ้นบรรทัดใหม่\n  ต่อ\nไม่เยื้อง\n",
             "  ย่อหน้าที่หนึ่งยาวพอที่จะ\n  ต้องขึ้นบรรทัดใหม่ต่อ\nไม่เยื้อง\n"),
            ("\tหนึ่ง สอง สาม สี่ ห้า\n        หก\n", "        หนึ่ง สอง สาม\n        สี่ ห้าหก\n"),
            # Each line ends as the paragraph's last does.
            ("ภาษาไทย\r\nง่ายนิดเดียวจริงๆ นะครับ\r\n", "ภาษาไทยง่ายนิดเดียวจริงๆ\r\nนะครับ\r\n"),
            ("no final\nnewline", "no final newline"),
            ("\n\n", "\n\n"),
            ("", ""),
        ]) + rows(["fill", "6"], [
            # An indent as wide as the line goes.
            ("        ab cd\n        ef\n", "ab cd\nef\n"),
        ]))

    def test_every_width_keeps_the_text(self):
        text = LAYOUT_PROSE.read_text()
        for columns in [4, 5, 8, 13, 20, 33, 50, 80]:
            with self.subTest(columns=columns):
                result = run_tool(["fill", str(columns), LAYOUT_PROSE.name])
                self.assertEqual((result.stderr, result.returncode), (b"", 0))
                wrapped_pieces_check(self, text, result.stdout.decode(), columns)


def needs_grapheme_rules(character):
    """Whether the block reader leaves `character` to the grapheme rules, out
    of its runs (emoji, their joiners and selectors, marks outside Thai)."""
    code = ord(character)
    return code >= 0x80 and not 0xE00 <= code <= 0xE7F and (
        unicodedata.category(character) in ("Mn", "Me", "Cf", "So") or code >= 0x1F000)


class RunsCutShortTest(unittest.TestCase):
    """The block reader hands out runs from wherever the cluster reader has
    left a stretch, each cut short where a cluster begins before a character
    no run may hold, or before the stretch's end inside a line: the layout
    is the same wherever blocks and stretches end, whatever the width
    table."""

    # Lines that reach the cuts: emoji and marks inside lines, a space with
    # a mark on it, an indent wider than the line, blanks at a line's end.
    TEXT = ("".join(line for line in LAYOUT_PROSE.read_text().splitlines(True)
                    if any(needs_grapheme_rules(c) for c in line))
            + "aaaa \u06e0bbbb\n\n" + " " * 25 + "abcd\n"
            + "备注    \nCPU เวลา แน่นอน 😀 ก่อน\n")

    def test_faults(self):
        # A space with a mark on it is no blank: a break keeps the mark.
        check_table(self, [(["wrap", "4", "--widths", table], "aaaa \u06e0bbbb\n".encode(),
                            "aaaa\n \u06e0bbb\nb\n".encode(), b"", 0)
                           for table in ["terminal", "codepoint", "locale"]])

    def test_every_block_size(self):
        self.assertGreater(TEXT_RUNS_CUT, 20)
        data = self.TEXT.encode()
        for table in ["terminal", "codepoint", "locale"]:
            for args in [["wrap", "1"], ["wrap", "4"], ["wrap", "13"], ["wrap", "30"],
                         ["wrap", "80"], ["fill", "13"], ["fill", "30"], ["fit", "20"],
                         ["width"]]:
                args = args + ["--widths", table]
                whole = run_tool(args, data)
                # The locale's table gives emoji no width: they are reported.
                if table == "terminal":
                    self.assertEqual((whole.stderr, whole.returncode), (b"", 0))
                    if args[0] == "wrap" and int(args[1]) >= 4:
                        wrapped_pieces_check(self, self.TEXT, whole.stdout.decode(),
                                             int(args[1]))
                for size in [1, 2, 3, 5, 7, 13, 100, 1000]:
                    with self.subTest(args=args, block_size=size):
                        cut = run_tool(args, data, clean_env(THCHARMAP_BLOCK_SIZE=str(size)))
                        self.assertEqual((cut.stdout.decode(), cut.stderr, cut.returncode),
                                         (whole.stdout.decode(), whole.stderr,
                                          whole.returncode))

    def test_line_longer_than_a_stretch(self):
        # One line of the cut lines, longer than a stretch (4096 bytes) and
        # than the blocks, at every width.
        line = " ".join(self.TEXT.splitlines()[:29]) + "\n"
        self.assertGreater(len(line.encode()), 4096)
        for columns in range(1, 101):
            with self.subTest(columns=columns):
                whole = run_tool(["wrap", str(columns)], line.encode())
                cut = run_tool(["wrap", str(columns)], line.encode(),
                               clean_env(THCHARMAP_BLOCK_SIZE="1000"))
                self.assertEqual(cut.stdout.decode(), whole.stdout.decode())
                if columns % 10 == 0:
                    wrapped_pieces_check(self, line, whole.stdout.decode(), columns)


# How many characters of RunsCutShortTest.TEXT the grapheme rules take.
TEXT_RUNS_CUT = sum(needs_grapheme_rules(c) for c in RunsCutShortTest.TEXT)


class LayoutProseTest(unittest.TestCase):
    """The fixture of fresh mixed prose at every width: what wrap promises,
    and its breaks judged by ICU's line-break opportunities
    (tools/measure_layout.py, with PyICU)."""

    def test_every_width(self):
        text = LAYOUT_PROSE.read_text()
        for columns in range(4, 81):
            with self.subTest(columns=columns):
                result = run_tool(["wrap", str(columns), LAYOUT_PROSE.name])
                self.assertEqual((result.stderr, result.returncode), (b"", 0))
                wrapped_pieces_check(self, text, result.stdout.decode(), columns)

    def test_against_icu(self):
        # On ICU's opportunities (or where Thai meets Latin letters or
        # digits) at 90% of breaks and more; nothing over the width, split
        # or lost.
        python = next((p for p in [sys.executable, "/usr/bin/python3"]
                       if subprocess.run([p, "-c", "import icu"], capture_output=True).returncode
                       == 0), None)
        self.assertIsNotNone(python, "PyICU is missing (python3-icu): run tools/setup.sh")
        report = subprocess.run([python, str(HERE.parents[1] / "tools" / "measure_layout.py"),
                                 "--tool", TOOL], capture_output=True, text=True, check=True,
                                timeout=600).stdout
        rows = [line.split("|")[1:-1] for line in report.splitlines()
                if line.startswith("| ") and "thcharmap wrap" in line]
        self.assertEqual(len(rows), 8)
        for columns, _, breaks, on_icu, over, split, lost, _ in rows:
            with self.subTest(columns=columns.strip()):
                self.assertGreater(int(breaks), 30)
                self.assertGreaterEqual(float(on_icu.strip().rstrip("%")), 90)
                self.assertEqual([over.strip(), split.strip(), lost.strip()], ["0", "0", "0"])


# A line of more than 100 MB, and the address space the tool may take for it.
LONG_LINE_PIECE = "คุณต้องการทำสิ่งใดกับแฟ้มนี้ ภาษาไทย hello 123 ".encode()
LONG_LINE_REPEATS = 100 * 1024 * 1024 // len(LONG_LINE_PIECE) + 1
MEMORY_LIMIT = 64 * 1024 * 1024


def limit_memory():
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))


class StreamingTest(unittest.TestCase):
    """Every command on a line of more than 100 MB, in an address space of
    64 MiB."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        cls.long_line = Path(cls.scratch.name) / "long_line.txt"
        with open(cls.long_line, "wb") as file:
            for _ in range(LONG_LINE_REPEATS):
                file.write(LONG_LINE_PIECE)
            file.write(b"\n")

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def run_limited(self, args, out_name, line=None):
        out = Path(self.scratch.name) / out_name
        with open(out, "wb") as file:
            result = subprocess.run([TOOL, *args, str(line or self.long_line)], stdout=file,
                                    stderr=subprocess.PIPE, preexec_fn=limit_memory,
                                    env=clean_env(TMPDIR=self.scratch.name), timeout=600)
        self.assertEqual((result.stderr, result.returncode), (b"", 0))
        return out

    def test_long_line(self):
        piece_width = int(run_tool(["width", "--max"], LONG_LINE_PIECE).stdout)
        short = LONG_LINE_PIECE * 40 + b"\n"
        with self.subTest("width --max"):
            out = self.run_limited(["width", "--max"], "max.out")
            self.assertEqual(out.read_bytes(), b"%d\n" % (piece_width * LONG_LINE_REPEATS))
        with self.subTest("width"):
            out = self.run_limited(["width"], "width.out")
            self.assertEqual(out.stat().st_size,
                             len(b"%d\t" % (piece_width * LONG_LINE_REPEATS))
                             + self.long_line.stat().st_size)
        with self.subTest("fit"):
            out = self.run_limited(["fit", "20", "--align", "right"], "fit.out")
            self.assertEqual(out.read_bytes(),
                             run_tool(["fit", "20", "--align", "right"], short).stdout)
        with self.subTest("wrap"):
            out = self.run_limited(["wrap", "30"], "wrap.out")
            with open(out, "rb") as file:
                head = [file.readline() for _ in range(50)]
            self.assertEqual(head, run_tool(["wrap", "30"], short).stdout.splitlines(True)[:50])
        with self.subTest("fill"):
            out = self.run_limited(["fill", "30"], "fill.out")
            with open(out, "rb") as file:
                head = [file.readline() for _ in range(50)]
            self.assertEqual(head, run_tool(["fill", "30"], short).stdout.splitlines(True)[:50])
        with self.subTest("segment"):
            out = self.run_limited(["segment", "--mark", "\x01"], "segment.out")
            with open(out, "rb") as file:
                head = file.read(len(short))
            marked = run_tool(["segment", "--mark", "\x01"], short).stdout
            self.assertEqual(head, marked[:len(head)])
            self.assertEqual(out.stat().st_size - out.read_bytes().count(b"\x01"),
                             self.long_line.stat().st_size)
        with self.subTest("check"):
            self.assertEqual(self.run_limited(["check"], "check.out").read_bytes(), b"")

    def test_long_lines_wrap_breaks_everywhere(self):
        # Thai with no blank, the dictionary asked at every line's end; and
        # marks alone, which never fill a line.
        for name, piece, repeats, columns in [("thai", "ภาษาไทยเขียนติดกัน", 150000, 30),
                                              ("marks", "\u0e48", 8000000, 30)]:
            with self.subTest(name):
                line = Path(self.scratch.name) / f"{name}.txt"
                line.write_text(piece * repeats + "\n")
                out = self.run_limited(["wrap", str(columns)], f"{name}.out", line)
                self.assertEqual("".join(out.read_text().split()), piece * repeats)


def hint(command=None):
    """What follows a bad command line: where the help of `command` is, or
    the whole help."""
    help = b"thcharmap help " + command.encode() if command else b"thcharmap --help"
    return b"\nTry '" + help + b"' for more information.\n"


class FilesTest(unittest.TestCase):
    """Every file of a run is read: one that cannot be opened or read is
    reported and the others go on; the status is the worst of all."""

    def test_every_file(self):
        missing = b"thcharmap: nosuch: cannot open: No such file or directory\n"
        fruit = (FIXTURES / "thai_fruit.txt").read_bytes()
        cases = [
            (["width", "--max", "empty.txt", "nosuch", "thai_fruit.txt"], b"11\n", missing, 2),
            (["wrap", "40", "thai_fruit.txt", "nosuch", "thai_fruit.txt"], fruit * 2, missing, 2),
            (["fit", "3", ".", "empty.txt"], b"", b"thcharmap: .: cannot read: Is a directory\n", 2),
            # Worse than an invalid sequence.
            (["check", "invalid.bin", "nosuch"], b"",
             (EXPECTED / "check_invalid.err").read_bytes() + missing, 2),
            (["decode", "nosuch", "empty.txt"], b"empty.txt:\n", missing, 2),
            (["check", "-q", "invalid.bin", "nosuch"], b"", b"", 1),
        ]
        for args, out, err, status in cases:
            with self.subTest(args=args):
                result = run_tool(args)
                self.assertEqual((result.stdout, result.stderr, result.returncode),
                                 (out, err, status))


THAI_PROSE = (FIXTURES / "thai_paragraph.txt").read_text()


class BadInputTest(unittest.TestCase):
    """Errors of one kind said at most 10 times in a file, then counted; a
    file in TIS-620 or Windows-874 told apart, with the command that
    converts it."""

    def test_tis620_file(self):
        with tempfile.TemporaryDirectory() as directory:
            old = Path(directory) / "old.txt"
            old.write_bytes((THAI_PROSE * 60).encode("tis_620"))
            self.assertGreater(old.stat().st_size, 11000)
            result = run_tool(["wrap", "40", str(old)])
            lines = result.stderr.decode().splitlines()
            self.assertEqual(lines[0], f"thcharmap: {old}: not UTF-8; it looks like TIS-620 text: "
                                       f"read it with --from TIS-620, or convert it with "
                                       f"iconv -f TIS-620 -t UTF-8 {old}")
            reports = [line for line in lines if re.match(rf"{old}:\d+:\d+: invalid byte", line)]
            self.assertEqual(len(reports), 10)
            self.assertRegex(result.stderr.decode(),
                             rf"\nthcharmap: {old}: \d{{4}} more invalid byte sequences not shown\n")
            self.assertLess(len(lines), 25)
            self.assertEqual(result.returncode, 1)
            # decode lists every byte on its output, and hints the same.
            decoded = run_tool(["decode", str(old)])
            self.assertEqual((decoded.stderr.decode(), decoded.returncode), (lines[0] + "\n", 1))
            # What the hint says to do makes the text back.
            converted = subprocess.run(lines[0].split("convert it with ")[1].split(),
                                       check=True, capture_output=True).stdout
            self.assertEqual(converted.decode(), THAI_PROSE * 60)
            read = run_tool(["wrap", "40", "--from", "TIS-620", str(old)])
            self.assertEqual((read.stdout, read.stderr, read.returncode),
                             (run_tool(["wrap", "40"], converted).stdout, b"", 0))

    def test_hints_and_limits(self):
        windows = ("“" + THAI_PROSE + "”").encode("cp874")
        controls = b"".join(b"x\x01" for _ in range(12)) + b"\n"
        check_table(self, [
            (["width", "--max"], windows, b"0\n",
             b"thcharmap: <stdin>: not UTF-8; it looks like WINDOWS-874 text: read it with "
             b"--from WINDOWS-874, or convert it with iconv -f WINDOWS-874 -t UTF-8\n"
             b"<stdin>:1:1: invalid byte sequence 93\n"
             b"<stdin>:2:1: invalid byte sequence 94\n", 1),
            # A few bad bytes in UTF-8: no hint.
            (["check"], b"ok\n\xe0\xb8A\n", b"", b"<stdin>:2:1: invalid byte sequence E0 B8\n", 1),
            (["fit", "30"], controls, (b"x" + FFFD) * 12 + b"      \n",
             b"".join(b"<stdin>:1:%d: U+0001 has no display width, shown as U+FFFD\n" % (2 * k)
                      for k in range(1, 11))
             + b"thcharmap: <stdin>: 2 more characters without a display width not shown\n", 1),
        ])

    def test_check_shows_ten_of_each_kind(self):
        # 12 invalid sequences and 11 forms interchange UTF-8 refuses, one
        # of each on a line.
        data = b"".join(b"a\xff b\xc0\x80\n" if k < 11 else b"\xfe\n" for k in range(12))
        invalid = [b"<stdin>:%d:2: invalid byte sequence FF\n" % (k + 1) for k in range(11)] + [
            b"<stdin>:12:1: invalid byte sequence FE\n"]
        refused = [b"<stdin>:%d:5: not interchange UTF-8: C0 80 (overlong form of U+0000)\n"
                   % (k + 1) for k in range(11)]
        every = b"".join(line for pair in zip(invalid, refused) for line in pair) + invalid[-1]
        check_table(self, [
            (["check", "--strict"], data, b"",
             b"".join(line for pair in zip(invalid[:10], refused[:10]) for line in pair)
             + b"thcharmap: <stdin>: 2 more invalid byte sequences not shown\n"
               b"thcharmap: <stdin>: 1 more form interchange UTF-8 refuses not shown\n", 1),
            (["check"], data, b"", b"".join(invalid[:10])
             + b"thcharmap: <stdin>: 2 more invalid byte sequences not shown\n", 1),
            (["check", "--strict", "--max-errors", "0"], data, b"", every, 1),
            (["check", "--strict", "--max-errors=13"], data, b"", every[:every.index(b"<stdin>:7:5")]
             + b"thcharmap: <stdin>: stopped after 13 invalid sequences\n", 1),
        ])
        # Counted in each file apart.
        with tempfile.TemporaryDirectory() as directory:
            path = Path(directory) / "bad.txt"
            path.write_bytes(b"\xff\n" * 11)
            result = run_tool(["check", str(path), "-", str(path)], b"\xff" * 3)
            lines = result.stderr.decode().splitlines()
            self.assertEqual(len(lines), 10 + 1 + 3 + 10 + 1)
            self.assertEqual(lines[10], f"thcharmap: {path}: 1 more invalid byte sequence not shown")
            self.assertEqual(lines[14:], lines[:11])

    def test_width_hints_an_older_encoding(self):
        # Plain width says in its output which line has no width, and gives
        # the hint on standard error as width --max does.
        old = "ข่าว\nok\n".encode("tis_620") * 3
        result = run_tool(["width"], old)
        self.assertEqual(result.stderr, b"thcharmap: <stdin>: not UTF-8; it looks like TIS-620 "
                                        b"text: read it with --from TIS-620, or convert it with "
                                        b"iconv -f TIS-620 -t UTF-8\n")
        self.assertEqual(result.stdout.splitlines()[:2],
                         [b"no width: invalid byte sequence A2 at column 1\t" + old[:4], b"2\tok"])
        self.assertEqual(result.returncode, 1)


class FromTest(unittest.TestCase):
    """--from ENCODING: the input read through iconv, the module's rules
    applied to the UTF-8 made of it; every command as on the same text in
    UTF-8, lines, columns and decode's offsets the input's own, and each
    byte iconv refuses reported in its own place, shown as U+FFFD."""

    def test_same_as_the_text_in_utf8(self):
        # Thai prose in TIS-620, and in Windows-874 with its quotes and
        # ellipsis; the corpus's mixed text (Thai, Latin, CJK, emoji) in
        # GB18030, characters of 1, 2 and 4 bytes cut by the ends of the
        # blocks read, from a file and from a pipe.
        texts = [("TIS-620", "tis_620", THAI_PROSE * 40),
                 ("windows-874", "cp874", "“" + THAI_PROSE + "…”\n"),
                 ("GB18030", "gb18030", (CORPUS / "mixed.txt").read_text())]
        commands = [["width"], ["fit", "20", "--align", "right"], ["wrap", "30"],
                    ["fill", "25"], ["segment"], ["check", "--strict"]]
        with tempfile.TemporaryDirectory() as directory:
            for name, codec, text in texts:
                path = Path(directory) / codec
                path.write_bytes(text.encode(codec))
                for args in commands:
                    with self.subTest(encoding=name, args=args):
                        expected = run_text(args, text.encode())
                        self.assertEqual(expected[1:], (b"", 0))
                        self.assertEqual(run_text(args + ["--from", name, str(path)], b""),
                                         expected)
                        self.assertEqual(run_text(args + ["--from=" + name], path.read_bytes()),
                                         expected)

    def test_decode_shows_the_inputs_own_offsets_and_bytes(self):
        # Longer than the input's own bytes kept behind those decoded.
        text = "ก่อน 9 โมง ☕中文😀\n" + (CORPUS / "mixed.txt").read_text()[:60000]
        self.assertGreater(len(text.encode("gb18030")), 100000)
        data = text.encode("gb18030")
        expected, offset = [], 0
        for character in text:
            own = character.encode("gb18030")
            expected.append([str(offset), *("%02X" % byte for byte in own),
                             "U+%04X" % ord(character)])
            offset += len(own)
        for source in ["file", "pipe"]:
            with self.subTest(source), tempfile.TemporaryDirectory() as directory:
                path = Path(directory) / "gb.txt"
                path.write_bytes(data)
                args, stdin = ((["decode", "--from", "GB18030", str(path)], b"")
                               if source == "file" else (["decode", "--from", "GB18030"], data))
                result = run_tool(args, stdin)
                self.assertEqual((result.stderr, result.returncode), (b"", 0))
                lines = result.stdout.decode().splitlines()
                self.assertEqual([line.split()[:len(want)] for line, want in zip(lines, expected)],
                                 expected)
                self.assertEqual(len(lines), len(expected))

    def test_refused_bytes(self):
        # TIS-620 leaves DB and FC..FF undefined; the last character of the
        # GB18030 text is cut after two of its four bytes, the second of
        # which iconv takes as a digit once the first is refused.
        old = "ก".encode("tis_620") + b"\xdb" + "ข\n".encode("tis_620") + b"\xff\xfc\n"
        reports = [b"<stdin>:1:2: invalid byte sequence DB", b"<stdin>:2:1: invalid byte sequence FF",
                   b"<stdin>:2:2: invalid byte sequence FC"]
        shown = b"".join(report + b", shown as U+FFFD\n" for report in reports)
        cut = "ค".encode("gb18030")[:2]
        check_table(self, [
            (["check", "--from", "TIS-620"], old, b"", b"\n".join(reports) + b"\n", 1),
            (["wrap", "-w", "10", "--from", "TIS-620"], old,
             "ก\ufffdข\n\ufffd\ufffd\n".encode(), shown, 1),
            (["fit", "2", "--from", "TIS-620"], old, "ก\ufffd\n\ufffd\ufffd\n".encode(), shown, 1),
            (["width", "--from", "TIS-620"], old,
             "no width: invalid byte sequence DB at column 2\tก\ufffdข\n"
             "no width: invalid byte sequence FF at column 1\t\ufffd\ufffd\n".encode(), b"", 1),
            (["decode", "--from", "TIS-620"], old[:3],
             "0       A1          U+0E01   1  ก\n1       DB          invalid byte sequence\n"
             "2       A2          U+0E02   1  ข\n".encode(), b"", 1),
            (["check", "--from", "GB18030"], b"ok\n" + cut, b"",
             b"<stdin>:2:1: invalid byte sequence " + b"%02X" % cut[0] + b"\n", 1),
            (["wrap", "--from", "nosuch"], b"", b"",
             b"thcharmap: --from: iconv knows no encoding 'nosuch' to convert to UTF-8 "
             b"(iconv -l lists those it knows)" + hint("wrap"), 2),
            (["encode", "--from", "TIS-620", "65"], b"", b"",
             b"thcharmap: option --from is for width, fit, wrap, fill, segment, decode and "
             b"check only" + hint("encode"), 2),
        ])
        # Nothing of the cut character is lost: its refused first byte shows
        # as U+FFFD, and the digit iconv makes of the second follows.
        self.assertTrue(cut[1:].isdigit())
        result = run_tool(["wrap", "--from", "GB18030"], b"ok\n" + cut)
        self.assertEqual((result.stdout, result.returncode), (b"ok\n" + FFFD + cut[1:], 1))


class ErrorTest(ToolTest):
    def test_bad_input_exits_2_with_a_message(self):
        self.check_cases([
            Case("missing_file", ["width", "thai_fruit.txt", "missing.txt"], status=2,
                 out=WIDTH_THAI, err=b"thcharmap: missing.txt: cannot open: No such file or directory\n"),
            Case("directory", ["check", "."], status=2, out=b"",
                 err=b"thcharmap: .: cannot read: Is a directory\n"),
            Case("module_missing", ["--module", "no_such_module.so", "width", "empty.txt"],
                 status=2, out=b"",
                 err=b"thcharmap: no_such_module.so: cannot open the module: "
                     b"No such file or directory\n"),
            Case("module_not_elf", ["width", "--module=thai_fruit.txt", "empty.txt"], status=2,
                 out=b"", err=b"thcharmap: thai_fruit.txt: not a shared object\n"),
            Case("module_variable", ["width", "empty.txt"], status=2, out=b"",
                 env={"THCHARMAP_MODULE": "from_variable.so"},
                 err=b"thcharmap: from_variable.so: cannot open the module: "
                     b"No such file or directory\n"),
            # Before the command is known the whole help is named, after it
            # the command's own.
            Case("no_command", [], status=2, out=b"", err=b"thcharmap: no command given" + hint()),
            Case("unknown_command", ["widths"], status=2, out=b"",
                 err=b"thcharmap: unknown command 'widths'" + hint()),
            Case("unknown_option", ["width", "--maximum"], status=2, out=b"",
                 err=b"thcharmap: unknown option --maximum" + hint("width")),
            Case("option_of_another_command", ["decode", "--max"], status=2, out=b"",
                 err=b"thcharmap: option --max is for width only" + hint("decode")),
            Case("option_without_value", ["fit", "3", "--align"], status=2, out=b"",
                 err=b"thcharmap: option --align needs a value" + hint("fit")),
            Case("bad_align", ["fit", "3", "--align", "middle"], status=2, out=b"",
                 err=b"thcharmap: --align takes left, right or center, not 'middle'"
                     + hint("fit")),
        ] + [
            # A first operand that reads as a number is COLUMNS, and must be
            # one that fits.
            Case("columns " + text, ["fit", "--", text, "thai_fruit.txt"], status=2, out=b"",
                 err=b"thcharmap: fit: COLUMNS must be a whole number from 1 to 10000, not '"
                     + text.encode() + b"'" + hint("fit"))
            for text in ["0", "10001", "-3", "+3", "3.5", "99999999999999999999"]
        ] + [
            # Anything else is a file.
            Case("columns_or_file " + text, ["fit", "--", text], status=2, out=b"",
                 err=b"thcharmap: " + text.encode() + b": cannot open: No such file or directory\n")
            for text in ["abc", "3a", "3.", ".5", "1e3", "+"]
        ])

    def test_closed_standard_input(self):
        result = subprocess.run([TOOL, "decode"], stdin=subprocess.DEVNULL, capture_output=True,
                                cwd=FIXTURES, env=clean_env(), timeout=60,
                                preexec_fn=lambda: os.close(0))
        self.assertEqual(result.stderr, b"thcharmap: <stdin>: cannot read: Bad file descriptor\n")
        self.assertEqual(result.returncode, 2)

    @unittest.skipIf(os.geteuid() == 0, "root reads every file")
    def test_unreadable_file(self):
        path = FIXTURES.parent / "unreadable.tmp"
        path.write_bytes(b"x\n")
        path.chmod(0)
        try:
            result = run_tool(["width", str(path)])
        finally:
            path.unlink()
        self.assertEqual(result.stderr.decode(),
                         f"thcharmap: {path}: cannot open: Permission denied\n")
        self.assertEqual(result.returncode, 2)


class OptionsTest(unittest.TestCase):
    """Options as GNU tools take them: anywhere among the operands, shortened
    to any unambiguous beginning, with =VALUE or the next word, up to --."""

    def test_options(self):
        check_table(self, [
            (["fit", "--al=right", "3"], b"ab\n", b" ab\n", b"", 0),
            (["fit", "3", "--ali", "center"], b"a\n", b" a \n", b"", 0),
            (["width", "--ma", "--t", "2"], b"\tab\n", b"4\n", b"", 0),
            (["width", "-", "--max"], b"abc\n", b"3\n", b"", 0),
            (["wrap", "--tabs=4", "--", "6", "-"], b"a\tb c\n", b"a   b\nc\n", b"", 0),
            (["width", "--m"], b"", b"",
             b"thcharmap: option --m is ambiguous: --module, --max" + hint("width"), 2),
            (["width", "--", "--max"], b"", b"",
             b"thcharmap: --max: cannot open: No such file or directory\n", 2),
            (["width", "--max=3"], b"", b"", b"thcharmap: option --max takes no value" + hint("width"), 2),
            (["wrap", "5", "--align=left"], b"", b"",
             b"thcharmap: option --align is for fit only" + hint("wrap"), 2),
            (["check", "-x"], b"", b"", b"thcharmap: unknown option -x" + hint("check"), 2),
            (["check", "--max-e"], b"", b"",
             b"thcharmap: option --max-errors needs a value" + hint("check"), 2),
            (["wrap", "--tabs", "0", "5"], b"", b"",
             b"thcharmap: --tabs must be a whole number from 1 to 10000, not '0'" + hint("wrap"), 2),
            (["wrap", "--", "-5"], b"", b"",
             b"thcharmap: wrap: COLUMNS must be a whole number from 1 to 10000, not '-5'"
             + hint("wrap"), 2),
            (["check", "--max-errors=-1"], b"", b"",
             b"thcharmap: --max-errors must be a whole number from 0 to 1000000000, not '-1'"
             + hint("check"), 2),
        ])

    def test_check_quiet_and_max_errors(self):
        bad = (FIXTURES / "invalid.bin").read_bytes()
        first_two = b"".join((EXPECTED / "check_invalid.err").read_bytes().splitlines(True)[:2])
        check_table(self, [
            (["check", "-q"], bad, b"", b"", 1),
            (["check", "--quiet", "-", "thai_fruit.txt"], b"ok\n", b"", b"", 0),
            (["check", "--quiet", "empty.txt", "-"], bad * 1000, b"", b"", 1),
            (["check", "--max-errors", "2", "invalid.bin"], b"", b"",
             first_two + b"thcharmap: invalid.bin: stopped after 2 invalid sequences\n", 1),
            (["check", "--max-errors=100", "invalid.bin"], b"", b"",
             (EXPECTED / "check_invalid.err").read_bytes(), 1),
        ])

    def test_encode_names_every_bad_value(self):
        not_value = (b"thcharmap: encode: '%s' is not a value: give U+XXXX, 0xXXXX or a "
                     b"decimal number, 0 to 0x7FFFFFFF\n")
        check_table(self, [
            (["encode", "x", "U+41", "0x80000000", "y"], b"", b"",
             not_value % b"x"
             + b"thcharmap: encode: 0x80000000 is out of range: the largest value is 0x7FFFFFFF\n"
             + not_value % b"y", 2),
        ])

SENTENCE = b"abc def ghi jkl mno\n"


def wrapped_at(columns):
    """SENTENCE as wrap lays it out at `columns`."""
    return {5: b"abc\ndef\nghi\njkl\nmno\n", 9: b"abc def\nghi jkl\nmno\n",
            80: SENTENCE}[columns]


class WidthOptionTest(unittest.TestCase):
    """The width of fit's and wrap's lines as fold and fmt users give it: -w
    N, --width N, the positional COLUMNS; without one, $COLUMNS, else the
    terminal's width (standard output's, then standard error's), else 80."""

    def test_given(self):
        check_table(self, [(["wrap", *args], SENTENCE, wrapped_at(5), b"", 0) for args in [
            ["-w", "5"], ["-w5"], ["--width", "5"], ["--width=5"], ["5"],
            ["--", "5"], ["-", "-w", "5"]]] + [
            (["fit", "-w", "5", "--align", "right"], b"ab\n", b"   ab\n", b"", 0),
            # After -w, a first operand that reads as a number is a file.
            (["wrap", "-w", "5", "9"], SENTENCE, b"",
             b"thcharmap: 9: cannot open: No such file or directory\n", 2),
            (["wrap", "-w", "0"], b"", b"",
             b"thcharmap: --width must be a whole number from 1 to 10000, not '0'"
             + hint("wrap"), 2),
            (["wrap", "-w"], b"", b"", b"thcharmap: option -w needs a value" + hint("wrap"), 2),
            # A beginning of both --width and --widths is neither; the whole
            # name of another command's option is never taken for a
            # beginning of this one's.
            (["wrap", "--wid=5"], b"", b"",
             b"thcharmap: option --wid is ambiguous: --width, --widths" + hint("wrap"), 2),
            (["width", "--width=30"], b"", b"",
             b"thcharmap: option --width is for fit, wrap and fill only" + hint("width"), 2),
            (["width", "--width", "30"], b"", b"",
             b"thcharmap: option --width is for fit, wrap and fill only" + hint("width"), 2),
            (["decode", "-w", "3"], b"", b"",
             b"thcharmap: option -w is for fit, wrap and fill only" + hint("decode"), 2),
        ])

    def test_default(self):
        # With no terminal on standard output or error, $COLUMNS, else 80.
        line = b"abc " * 30 + b"\n"
        at = {columns: run_tool(["wrap", "-w", str(columns)], line).stdout for columns in [9, 80]}
        self.assertEqual(at[80].count(b"\n"), 2)
        for env, columns, err in [({"COLUMNS": "9"}, 9, b""), ({}, 80, b""),
                                  ({"COLUMNS": ""}, 80, b""),
                                  ({"COLUMNS": "0"}, 80, b"thcharmap: ignoring $COLUMNS: '0' is "
                                                         b"not a whole number from 1 to 10000\n")]:
            with self.subTest(env=env):
                result = run_tool(["wrap"], line, clean_env(**env))
                self.assertEqual((result.stdout, result.stderr, result.returncode),
                                 (at[columns], err, 0))
        # -w and COLUMNS come before $COLUMNS.
        result = run_tool(["wrap", "5"], SENTENCE, clean_env(COLUMNS="9"))
        self.assertEqual(result.stdout, wrapped_at(5))

    def test_terminal(self):
        # A terminal 9 columns wide on standard output, or on standard error
        # while the output goes to a pipe; $COLUMNS before either.
        for where, env, columns in [("stdout", {}, 9), ("stderr", {}, 9),
                                    ("stdout", {"COLUMNS": "5"}, 5)]:
            with self.subTest(where=where, env=env):
                controller, terminal = pty.openpty()
                fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 9, 0, 0))
                streams = {"stdout": subprocess.PIPE, "stderr": subprocess.PIPE, where: terminal}
                result = subprocess.run([TOOL, "wrap"], input=SENTENCE, cwd=FIXTURES,
                                        env=clean_env(**env), timeout=60, **streams)
                os.close(terminal)
                shown = result.stdout if where == "stderr" else read_terminal(controller)
                os.close(controller)
                self.assertEqual(shown.replace(b"\r\n", b"\n"), wrapped_at(columns))
                self.assertEqual(result.returncode, 0)


def read_terminal(controller):
    """All that the terminal whose controlling side is `controller` was
    given, its other side closed."""
    shown = b""
    while True:
        try:
            piece = os.read(controller, 4096)
        except OSError:  # EIO: the other side is closed and all is read
            break
        if not piece:
            break
        shown += piece
    return shown


class OutputTest(ToolTest):
    def test_full_disk(self):
        for args in [["encode", "U+0E01"], ["width", "thai_fruit.txt"], ["--help"],
                     ["decode", "invalid.bin"], ["fit", "4", "thai_fruit.txt"],
                     ["wrap", "4", "thai_fruit.txt"]]:
            with self.subTest(args=args), open("/dev/full", "wb") as full:
                result = run_tool(args, stdout=full)
                self.assertEqual(result.stderr,
                                 b"thcharmap: cannot write the output: No space left on device\n")
                self.assertEqual(result.returncode, 2)

    def test_closed_pipe_ends_the_tool_at_once_and_quietly(self):
        # The reader is gone before the tool starts, and the tool's input
        # stays open: it must die of SIGPIPE as cat does, saying nothing and
        # reading no further, whatever its parent made of the signal.
        parents = {"default": None,
                   "ignored": lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN),
                   "blocked": lambda: signal.pthread_sigmask(signal.SIG_BLOCK,
                                                             [signal.SIGPIPE])}
        for args in [["decode"], ["width"], ["fit", "5"], ["wrap", "5"]]:
            for parent, preexec in parents.items():
                with self.subTest(args=args, parent=parent):
                    read_end, write_end = os.pipe()
                    os.close(read_end)
                    with subprocess.Popen([TOOL, *args], stdin=subprocess.PIPE,
                                          stdout=write_end, stderr=subprocess.PIPE,
                                          cwd=FIXTURES, env=clean_env(),
                                          preexec_fn=preexec) as tool:
                        os.close(write_end)
                        try:
                            tool.stdin.write(b"ab\n" * 30000)
                            tool.stdin.flush()
                        except BrokenPipeError:
                            pass
                        status = tool.wait(timeout=60)
                        err = tool.stderr.read()
                        tool.stdin.close()
                    self.assertEqual((err, status), (b"", -signal.SIGPIPE))

    def test_help_and_version(self):
        result = run_tool(["--help"])
        self.assertEqual(result.returncode, 0)
        self.assertIn(b"Examples:\n  thcharmap width", result.stdout)
        result = run_tool(["fit", "--version"])
        self.assertRegex(result.stdout.decode(), r"^thcharmap \d+\.\d+\.\d+\n$")
        self.assertEqual(result.returncode, 0)

    def test_help_examples_run(self):
        # Every example of the help runs cleanly, with a Thai menu as its files.
        help_text = run_tool(["--help"]).stdout.decode()
        examples = help_text.split("Examples:\n")[1].strip().splitlines()
        self.assertGreater(len(examples), 4)
        with tempfile.TemporaryDirectory() as directory:
            for name in ["menu.txt", "notes.txt"]:
                shutil.copy(FIXTURES / "thai_fruit.txt", Path(directory) / name)
            path = str(Path(TOOL).parent) + os.pathsep + os.environ["PATH"]
            for example in examples:
                with self.subTest(example=example.strip()):
                    result = subprocess.run(example, shell=True, capture_output=True, timeout=60,
                                            cwd=directory, env=clean_env(PATH=path))
                    self.assertEqual(result.stderr, b"")
                    self.assertEqual(result.returncode, 0)
                    self.assertNotEqual(result.stdout, b"")

def have_thai_locale():
    listed = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
    return any(name.lower().replace("-", "") == "th_th.utf8" for name in listed)


@unittest.skipUnless(have_thai_locale(), "th_TH.UTF-8 is not generated here")
class RunTest(unittest.TestCase):
    """run's options end at PROGRAM or at --, as with every getopt program;
    --widths terminal sets THCHARMAP_WIDTHS=terminal for the program, which
    the preload library reads, and --widths locale unsets it."""

    def test_options_and_widths(self):
        show = ["sh", "-c", 'echo "${THCHARMAP_WIDTHS-unset} $LC_ALL"']
        given = {"THCHARMAP_WIDTHS": "terminal"}
        for args, env, out, err, status in [
            (["run", *show], {}, b"unset th_TH.UTF-8\n", b"", 0),
            (["run", "--", *show], {}, b"unset th_TH.UTF-8\n", b"", 0),
            (["run", "--widths", "terminal", "--", *show], {}, b"terminal th_TH.UTF-8\n", b"", 0),
            (["run", "--widths=terminal", *show], {}, b"terminal th_TH.UTF-8\n", b"", 0),
            # The caller's setting stays without --widths, and goes with
            # --widths locale.
            (["run", *show], given, b"terminal th_TH.UTF-8\n", b"", 0),
            (["run", "--widths", "locale", "--", *show], given, b"unset th_TH.UTF-8\n", b"", 0),
            # After PROGRAM, and after --, every word is the program's.
            (["run", "printf", "%s\\n", "--widths", "x"], {}, b"--widths\nx\n", b"", 0),
            (["run", "--", "--widths"], {}, b"",
             b"thcharmap: run: cannot run --widths: No such file or directory\n", 127),
            (["run", "--widths", "codepoint", "--", "true"], {}, b"",
             b"thcharmap: run: --widths takes terminal or locale: a program's wcwidth counts "
             b"each code point by itself either way" + hint("run"), 2),
            (["run", "--max", "true"], {}, b"",
             b"thcharmap: option --max is for width only" + hint("run"), 2),
            (["run", "--"], {}, b"", b"thcharmap: run: PROGRAM is missing" + hint("run"), 2),
        ]:
            with self.subTest(args=args, env=env):
                result = run_tool(args, env=clean_env(**env))
                self.assertEqual((result.stdout, result.stderr, result.returncode),
                                 (out, err, status))

    def test_the_program_measures_by_the_widths_asked(self):
        # wc -L measures with wcwidth: Thai the same either way, an emoji two
        # columns by terminal widths and none by the module's table.
        line = "ดีมาก😀😀\n".encode()
        check_table(self, [(["run", *args, "wc", "-L"], line, out, b"", 0) for args, out in [
            ([], b"4\n"), (["--widths", "locale", "--"], b"4\n"),
            (["--widths", "terminal", "--"], b"8\n")]])


MANUAL = HERE.parents[1] / "src" / "tool" / "thcharmap.1"


def help_sections(text):
    """The help's sections by heading: {"Commands": [lines], ...}."""
    sections, heading = {}, None
    for line in text.splitlines():
        if line and not line.startswith(" ") and line.endswith(":"):
            heading = line[:-1]
            sections[heading] = []
        elif heading:
            sections[heading].append(line)
    return sections


def option_entries(lines):
    """The options of a help's Options section: {"--tabs": "its text"}."""
    entries, name = {}, None
    for line in lines:
        if line.startswith("  -"):
            name = line.split()[0].rstrip(",")
            entries[name] = " ".join(line.split()[1:])
        elif name and line.startswith("   "):
            entries[name] += " " + line.strip()
        else:
            name = None
    return entries


class HelpTest(unittest.TestCase):
    """Each command's own help, as thcharmap help CMD and CMD --help: its
    usage, the options the whole help gives it, its examples."""

    def test_each_command(self):
        whole = help_sections(run_tool(["--help"]).stdout.decode())
        synopses = [line.strip() for line in whole["Commands"]
                    if line.startswith("  ") and not line.startswith("   ")]
        options = option_entries(whole["Options"])
        for synopsis in synopses:
            name = synopsis.split()[0]
            with self.subTest(name):
                by_command, by_option = (run_tool(args) for args in [["help", name],
                                                                     [name, "--help"]])
                self.assertEqual((by_command.returncode, by_option.returncode), (0, 0))
                self.assertEqual(by_command.stdout, by_option.stdout)
                text = by_command.stdout.decode()
                self.assertTrue(text.startswith(f"Usage: thcharmap {synopsis}\n"), text)
                own = help_sections(text)
                users = {option: re.search(r"\(([a-z ,]+)\)", said) for option, said in options.items()}
                takers = {option for option, found in users.items()
                          if found and name in re.split(", | and ", found.group(1))}
                self.assertEqual(set(option_entries(own["Options"])), takers | {"--module", "-h"})
                self.assertEqual([line.strip() for line in own["Examples"] if line.startswith("  ")],
                                 [line.strip() for line in whole["Examples"]
                                  if re.match(rf"(.*\| )?thcharmap {name}\b", line.strip())])

    def test_errors(self):
        check_table(self, [
            (["help", "nosuch"], b"", b"", b"thcharmap: help: no command 'nosuch'" + hint(), 2),
            (["help", "wrap", "fit"], b"", b"",
             b"thcharmap: help: give one COMMAND at most" + hint(), 2),
            (["check", "--tabs", "4"], b"", b"",
             b"thcharmap: option --tabs is for width, fit, wrap and fill only" + hint("check"), 2),
        ])


class ManualTest(unittest.TestCase):
    """The manual page lints clean and says what --help says."""

    @classmethod
    def setUpClass(cls):
        rendered = subprocess.run(["mandoc", "-T", "utf8", str(MANUAL)], check=True,
                                  capture_output=True, env=clean_env(MANWIDTH="100")).stdout
        # Bold and underline are overstruck with backspaces.
        cls.manual = re.sub(r".\x08", "", rendered.decode())
        cls.help = help_sections(run_tool(["--help"]).stdout.decode())

    def manual_section(self, name):
        """The lines under the heading `name`, up to the next heading."""
        lines = self.manual.splitlines()
        start = lines.index(name) + 1
        end = next(k for k in range(start, len(lines)) if re.match(r"^[A-Z]", lines[k]))
        return "\n".join(lines[start:end])

    def test_lints_without_a_warning(self):
        result = subprocess.run(["mandoc", "-T", "lint", "-W", "warning", str(MANUAL)],
                                capture_output=True, text=True)
        self.assertEqual((result.stdout + result.stderr, result.returncode), ("", 0))

    def test_every_command_and_option_of_the_help(self):
        commands = [line.split()[0] for line in self.help["Commands"]
                    if line.startswith("  ") and not line.startswith("   ")]
        self.assertEqual(commands, ["width", "fit", "wrap", "fill", "segment", "decode", "encode",
                                    "check", "run",
                                    "help"])
        described = [line.split()[0] for line in self.manual_section("COMMANDS").splitlines()
                     if re.match(r"^ {7}\S", line)]
        self.assertEqual(described, commands)
        synopsis = self.manual_section("SYNOPSIS")
        for line in self.help["Commands"]:
            if line.startswith("  ") and not line.startswith("   "):
                with self.subTest(synopsis=line.strip()):
                    self.assertIn("thcharmap " + line.strip(), " ".join(synopsis.split()))
        help_options = set(re.findall(r"(?<![\w-])--?[a-z][a-z-]*", "\n".join(
            self.help["Commands"] + self.help["Options"])))
        manual_options = set(re.findall(r"(?<![\w-])--?[a-z][a-z-]*",
                                        self.manual_section("OPTIONS")))
        self.assertEqual(help_options - {"--"}, manual_options - {"--"})

    def test_same_examples_and_exit_statuses(self):
        examples = [line.strip() for line in self.manual_section("EXAMPLES").splitlines()
                    if line]
        self.assertEqual(examples, [line.strip() for line in self.help["Examples"] if line])
        statuses = re.findall(r"^ {7}(\d)\s", self.manual_section("EXIT STATUS"), re.M)
        self.assertEqual(statuses, [line.split()[0] for line in self.help["Exit status"]
                                    if re.match(r"^  \d ", line)])


class ReadmeTest(unittest.TestCase):
    def test_readme_examples_print_what_they_show(self):
        # Every console block of the README and of docs/: commands run from
        # the repository's root after the release build, each followed by
        # what it prints on its standard output and error.
        root = HERE.parents[1]
        blocks = [block for _, block in docs.blocks("console")]
        self.assertTrue(blocks)
        runs = []
        for block in blocks:
            for line in block.splitlines():
                if line.startswith("$ "):
                    runs.append([line[2:], ""])
                else:
                    runs[-1][1] += line + "\n"
        with tempfile.TemporaryDirectory() as directory:
            # A scratch root, so that examples that write files leave none.
            os.symlink(root / "tests", Path(directory) / "tests")
            for command, shown in runs:
                with self.subTest(command=command):
                    self.assertIn("build/release/src/tool/thcharmap ", command)
                    result = subprocess.run(
                        command.replace("build/release/src/tool/thcharmap", TOOL), shell=True,
                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, cwd=directory,
                        env=clean_env(), timeout=60)
                    self.assertEqual(result.stdout.decode(), shown)


class InstallTest(unittest.TestCase):
    """cmake --install into a fresh prefix, moved elsewhere afterwards: the
    installed tool finds the installed module with no option, by its own
    place."""

    def test_installed_tool_runs_without_module_option(self):
        build = os.environ["THCHARMAP_BUILD_DIR"]
        with tempfile.TemporaryDirectory() as scratch:
            first, moved = Path(scratch) / "first", Path(scratch) / "moved"
            subprocess.run([os.environ["CMAKE_COMMAND"], "--install", build, "--prefix", first],
                           check=True, capture_output=True, timeout=120)
            first.rename(moved)
            tool = moved / "bin" / "thcharmap"
            modules = list(moved.rglob("lp64_methods_th_TH.UTF-8.so.2"))
            self.assertEqual(len(modules), 1)
            # The module and the preload library in a directory of their
            # own in the library directory, which holds the host layer.
            module_dir, library_dir = modules[0].parent, modules[0].parent.parent
            self.assertEqual(os.readlink(module_dir / "methods_th_TH.UTF-8.so.2"),
                             "lp64_methods_th_TH.UTF-8.so.2")
            self.assertTrue((module_dir / "libthcharmap-preload.so").exists())
            self.assertTrue((library_dir / "libthcharmap-host.so").exists())
            self.assertEqual((moved / "share" / "man" / "man1" / "thcharmap.1").read_bytes(),
                             MANUAL.read_bytes())
            self.assertEqual((moved / "include" / "thcharmap" / "methods.h").read_bytes(),
                             (HERE.parents[1] / "src" / "locale" / "methods.h").read_bytes())
            dynamic = subprocess.run(["readelf", "-d", tool], check=True, capture_output=True,
                                     text=True).stdout
            self.assertIn("[$ORIGIN/" + os.path.relpath(library_dir, tool.parent) + "]", dynamic)

            result = run_tool(["fit", "8", "--align", "right", "thai_fruit.txt"], tool=tool)
            self.assertEqual(result.stdout, (EXPECTED / "fit_thai_8_right.out").read_bytes())
            self.assertEqual((result.stderr, result.returncode), (b"", 0))
            # Without its module the installed tool says where it looked.
            modules[0].unlink()
            result = run_tool(["width", "empty.txt"], tool=tool)
            self.assertIn(b"thcharmap: cannot find the module: neither " + bytes(module_dir), result.stderr)
            self.assertEqual(result.returncode, 2)


if __name__ == "__main__":
    if not TOOL:
        sys.exit("set THCHARMAP_TOOL to the tool to test")
    unittest.main()
