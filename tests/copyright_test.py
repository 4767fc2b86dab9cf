#!/usr/bin/env python3
"""debian/copyright against the tree: every fuzz seed that holds text cut
from a file of the corpus falls under a stanza that names a licence of that
file, not under the project's own alone. A seed holds a file's text when one
of its 24-byte runs, taken every 8 bytes, is in the file. The stanza of a
path is the last whose Files patterns match it ('*' matching '/' too), as
the copyright format says.

Usage: copyright_test.py SOURCE_DIR"""

import fnmatch
import pathlib
import sys

RUN, STEP = 24, 8


def stanzas(copyright_text):
    """(patterns, licences) of each Files stanza, in order."""
    found = []
    for paragraph in copyright_text.split("\n\n"):
        fields, name = {}, None
        for line in paragraph.splitlines():
            if line[:1] in (" ", "\t") and name:
                fields[name] += " " + line.strip()
            elif ":" in line:
                name, value = line.split(":", 1)
                fields[name] = value.strip()
        if "Files" in fields:
            licences = set(fields["License"].split("\n")[0].split(" and "))
            found.append((fields["Files"].split(), licences))
    return found


def licences_of(path, found):
    matching = [licences for patterns, licences in found
                if any(fnmatch.fnmatchcase(path, pattern) for pattern in patterns)]
    return matching[-1] if matching else set()


def holds_text_of(data, text):
    return any(text.find(data[i:i + RUN]) >= 0 for i in range(0, len(data) - RUN + 1, STEP))


def main():
    root = pathlib.Path(sys.argv[1])
    found = stanzas((root / "debian" / "copyright").read_text())
    corpus = root / "tests" / "data" / "corpus"
    texts = {f"tests/data/corpus/{path.name}": path.read_bytes() for path in corpus.glob("*.txt")}
    own = licences_of("LICENSE", found)
    problems, cut = [], 0
    for seed in sorted((root / "fuzz" / "corpus").rglob("seed-*")):
        name, data = str(seed.relative_to(root)), seed.read_bytes()
        licences = licences_of(name, found)
        for text_name, text in texts.items():
            text_licences = licences_of(text_name, found)
            if text_licences == own or not holds_text_of(data, text):
                continue
            cut += 1
            if not licences & text_licences:
                problems.append(f"{name} holds text of {text_name} ({' and '.join(sorted(text_licences))}) "
                                f"but falls under {' and '.join(sorted(licences))}")
            break
    for problem in problems:
        print(f"FAILED: {problem}")
    print(f"{cut} seeds hold corpus text; {len(problems)} under a stanza without its licence")
    return 1 if problems or cut == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
