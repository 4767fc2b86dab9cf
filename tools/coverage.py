#!/usr/bin/env python3
"""Lists the lines of the module's sources (every .cpp and .h of src/locale:
the character-at-a-time operations, the widths, the string operations, the
steps they share and the fast paths of each x86-64 level) that the tests and
the replay of the fuzz seeds never ran, from the counters of the coverage
preset's module copies, one for each level (the copy of the build's level
runs every test; the others the bounds and the fuzz seeds):

    cmake --workflow --preset coverage && tools/coverage.py

Prints, for each file, how many of its lines ran out of how many could, and
each line that did not. A line counts as run when any copy ran it: a kernel
file or a level's branch of blocks.h is compiled into its level's copy alone.
Exits non-zero when a line did not run, unless it is listed in NEVER_RUN with
the reason it cannot, and when a source has no counters in any copy, unless
it is listed in NO_CODE."""

import argparse
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import levels  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LOCALE = os.path.join(ROOT, "build", "coverage", "src", "locale", "CMakeFiles")
# The object directories of the covered copies: the build's level, then the
# others (one for each level of src/locale/levels.txt but the build's).
COPIES = ["charmap_module_covered.dir"] + [f"charmap_module_covered_{level.name}.dir"
                                           for level in levels.levels()]
# The translation units whose counters are read, and the files reported: a
# header's line counts as run when any unit of any copy that includes it ran it.
SOURCES = os.path.join(ROOT, "src", "locale")
UNITS = sorted(f for f in os.listdir(SOURCES) if f.endswith(".cpp"))
FILES = UNITS + sorted(f for f in os.listdir(SOURCES) if f.endswith(".h"))

# Headers that hold no line to run, with what they hold instead.
NO_CODE = {
    "methods.h": "the host contract's records, constants and declarations",
    "export.h": "the export macro",
    "kernels.h": "the choice of the level's kernels file",
}

# Lines that no call can run, by their text, with the reason.
NEVER_RUN = {}


def gcov_report(objects, unit, name):
    """{line number: (count or None when not executable, text)} of one file as
    one unit's counters see it; empty when the unit does not include it."""
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run(["gcov", "--preserve-paths", "--object-directory", objects,
                        os.path.join(objects, unit + ".gcda")],
                       cwd=tmp, check=True, capture_output=True, text=True)
        report = [f for f in os.listdir(tmp) if f.endswith("#" + name + ".gcov")]
        lines = {}
        for line in open(os.path.join(tmp, report[0]), encoding="utf-8") if report else []:
            # "count:line:text"; a template's instances follow its lines,
            # each a section of the same lines again, whose counts the
            # template's own line sums: the first of each number is kept.
            match = re.match(r"^\s*([0-9#=-]+)\*?:\s*(\d+):(.*)$", line)
            if match is None:
                continue
            count, number, text = match.group(1), int(match.group(2)), match.group(3)
            if number == 0 or number in lines:
                continue
            if count == "-":
                lines[number] = (None, text)
            elif count in ("#####", "====="):
                lines[number] = (0, text)
            else:
                lines[number] = (int(count), text)
        return lines


def gcov_lines(copies, name):
    """{line number: (count or None, text)} of one file, summed over the units
    of every copy; a line not executable in one copy may be in another."""
    merged = {}
    for objects in copies:
        for unit in UNITS:
            if not os.path.exists(os.path.join(objects, unit + ".gcda")):
                continue
            for number, (count, text) in gcov_report(objects, unit, name).items():
                previous = merged.get(number, (None, text))[0]
                if count is None:
                    merged.setdefault(number, (None, text))
                else:
                    merged[number] = ((previous or 0) + count, text)
    return merged


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--objects", default=LOCALE,
                        help="the directory of the covered copies' object directories")
    args = parser.parse_args()
    copies = [os.path.join(args.objects, c) for c in COPIES if os.path.isdir(os.path.join(args.objects, c))]
    if not copies:
        sys.exit(f"coverage.py: no covered copy under {args.objects}; run the coverage preset")
    missed = 0
    for name in FILES:
        lines = gcov_lines(copies, name)
        if not lines:
            if name in NO_CODE:
                print(f"{name}: no line to run ({NO_CODE[name]})")
                continue
            print(f"{name}: no counters in any copy; run the coverage preset, or list it in NO_CODE")
            missed += 1
            continue
        executable = {n: c for n, (c, _) in lines.items() if c is not None}
        ran = sum(1 for c in executable.values() if c > 0)
        print(f"{name}: {ran} of {len(executable)} lines run")
        for number, (count, text) in sorted(lines.items()):
            if count != 0:
                continue
            reason = NEVER_RUN.get(text.strip())
            print(f"  {name}:{number}: {text.strip()}" + (f"  ({reason})" if reason else ""))
            if reason is None:
                missed += 1
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
