#!/usr/bin/env python3
"""Lists the assigned code points of U+0000..U+FFFF, as ranges, in the
character database edition that the width run list names on its `gaps:`
line. width_test reads this to fill the gaps rows of the run list itself.

    list_assigned.py ROWS OUT
"""

import sys
import unicodedata


def main():
    rows, out = sys.argv[1:]
    edition = next(line.split(":", 1)[1].strip() for line in open(rows, encoding="ascii")
                   if line.startswith("gaps:"))
    version = edition.removeprefix("Unicode ")
    ucd = unicodedata.ucd_3_2_0
    if ucd.unidata_version != version:
        sys.exit(f"{rows}: no character database for {edition!r}")
    lines = [f"# {edition}"]
    first = None
    for c in range(0x10001):
        assigned = c <= 0xFFFF and ucd.category(chr(c)) != "Cn"
        if assigned and first is None:
            first = c
        elif not assigned and first is not None:
            lines.append(f"{first:04X} {c - 1:04X}")
            first = None
    with open(out, "w", encoding="ascii") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
