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

Run one group with: tool_test.py WidthTest
"""

import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
from dataclasses import dataclass, field
from pathlib import Path

HERE = Path(__file__).resolve().parent
FIXTURES = HERE / "fixtures"
EXPECTED = HERE / "expected"
TOOL = os.environ.get("THCHARMAP_TOOL", "")
TOOL = str(Path(TOOL).resolve()) if TOOL else ""

WIDTH_THAI = EXPECTED / "width_thai.out"

# A small block size for every cut of every character of boundary.bin.
SMALL_BLOCK_SIZES = range(1, 17)


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith("THCHARMAP_")}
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
            # Lines without a width say so, and which character or bytes.
            Case("width_invalid", ["width", "invalid.bin"], status=1),
            Case("width_invalid_max", ["width", "--max", "invalid.bin"], status=1, err=None,
                 out=b"6\n"),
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
            Case("fit_invalid", ["fit", "6", "invalid.bin"], status=1, err=None),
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


USAGE_HINT = b"\nTry 'thcharmap --help' for more information.\n"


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
            Case("no_command", [], status=2, out=b"", err=b"thcharmap: no command given" + USAGE_HINT),
            Case("unknown_command", ["widths"], status=2, out=b"",
                 err=b"thcharmap: unknown command 'widths'" + USAGE_HINT),
            Case("unknown_option", ["width", "--maximum"], status=2, out=b"",
                 err=b"thcharmap: unknown option --maximum" + USAGE_HINT),
            Case("option_of_another_command", ["decode", "--max"], status=2, out=b"",
                 err=b"thcharmap: option --max is for width only" + USAGE_HINT),
            Case("option_without_value", ["fit", "3", "--align"], status=2, out=b"",
                 err=b"thcharmap: option --align needs a value" + USAGE_HINT),
            Case("bad_align", ["fit", "3", "--align", "middle"], status=2, out=b"",
                 err=b"thcharmap: --align takes left, right or center, not 'middle'" + USAGE_HINT),
            Case("columns_missing", ["fit"], status=2, out=b"",
                 err=b"thcharmap: fit: COLUMNS is missing" + USAGE_HINT),
        ] + [
            Case("columns " + text, ["fit", "--", text, "thai_fruit.txt"], status=2, out=b"",
                 err=b"thcharmap: fit: COLUMNS must be a whole number from 1 to 10000, not '"
                     + text.encode() + b"'" + USAGE_HINT)
            for text in ["abc", "0", "10001", "-3", "3.5", "", "99999999999999999999"]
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


class OutputTest(ToolTest):
    def test_full_disk(self):
        for args in [["encode", "U+0E01"], ["width", "thai_fruit.txt"], ["--help"],
                     ["decode", "invalid.bin"]]:
            with self.subTest(args=args), open("/dev/full", "wb") as full:
                result = run_tool(args, stdout=full)
                self.assertEqual(result.stderr,
                                 b"thcharmap: cannot write the output: No space left on device\n")
                self.assertEqual(result.returncode, 2)

    def test_closed_pipe(self):
        # The reader goes away at once; the tool must say so and stop, not die
        # of SIGPIPE nor read on to the end.
        read_end, write_end = os.pipe()
        os.close(read_end)
        with subprocess.Popen([TOOL, "decode"], stdin=subprocess.PIPE, stdout=write_end,
                              stderr=subprocess.PIPE, cwd=FIXTURES, env=clean_env()) as tool:
            os.close(write_end)
            _, err = tool.communicate(b"a" * 100000, timeout=60)
        self.assertEqual(err, b"thcharmap: cannot write the output: Broken pipe\n")
        self.assertEqual(tool.returncode, 2)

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

class ReadmeTest(unittest.TestCase):
    def test_readme_examples_print_what_they_show(self):
        # Every console block of the README: commands run from the
        # repository's root after the release build, each followed by what it
        # prints on its standard output and error.
        root = HERE.parents[1]
        readme = (root / "README.md").read_text()
        blocks = [part.split("```", 1)[0] for part in readme.split("```console\n")[1:]]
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
            library_dir = modules[0].parent
            self.assertEqual(os.readlink(library_dir / "methods_th_TH.UTF-8.so.2"),
                             "lp64_methods_th_TH.UTF-8.so.2")
            self.assertTrue((library_dir / "libthcharmap-host.so").exists())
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
            self.assertIn(b"thcharmap: cannot find the module: neither " + bytes(library_dir), result.stderr)
            self.assertEqual(result.returncode, 2)


if __name__ == "__main__":
    if not TOOL:
        sys.exit("set THCHARMAP_TOOL to the tool to test")
    unittest.main()
