#!/usr/bin/env python3
"""Checks the text corpus against the SHA-256 block of its README: every file
listed is there with its checksum, and every text file there is listed.

Usage: check_corpus.py CORPUS_DIR"""

import hashlib
import pathlib
import re
import sys


def listed_checksums(readme):
    block = re.search(r"^```sha256\n(.*?)^```", readme, re.S | re.M)
    if block is None:
        sys.exit("check_corpus.py: the README has no sha256 block")
    return {name: digest for digest, name in
            (line.split() for line in block.group(1).splitlines() if line.strip())}


def main():
    corpus = pathlib.Path(sys.argv[1])
    listed = listed_checksums((corpus / "README.md").read_text(encoding="utf-8"))
    problems = []
    for name, digest in listed.items():
        path = corpus / name
        if not path.is_file():
            problems.append(f"missing corpus file: {path}")
        elif hashlib.sha256(path.read_bytes()).hexdigest() != digest:
            problems.append(f"{path}: SHA-256 is not the README's {digest}")
    for path in sorted(corpus.glob("*.txt")):
        if path.name not in listed:
            problems.append(f"{path}: not listed in the README's checksums")
    for problem in problems:
        print(problem)
    print(f"{len(listed)} files listed, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
