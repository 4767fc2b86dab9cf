#!/usr/bin/env python3
"""The x86-64 levels the module is built for, from src/locale/levels.txt, for
the scripts that act on each: as a module, levels() answers them in order,
the baseline first; run, it prints one level a line with the suffix of its
presets (test-v2 ...), or with --above-baseline only the levels that have
presets of their own:

    python3 tools/levels.py --above-baseline    # x86-64-v2 v2, x86-64-v3 v3"""

import argparse
import os
import sys
from typing import NamedTuple

LIST = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                    "src", "locale", "levels.txt")


class Level(NamedTuple):
    name: str     # CHARMAP_ISA's value: baseline, x86-64-v2, ...
    march: str    # the -march value of its code
    kernels: str  # the file of its kernels in src/locale

    @property
    def suffix(self):
        """The suffix of the level's presets: x86-64-v2's are test-v2 and so
        on; the baseline's are the plain ones."""
        return self.name.removeprefix("x86-64-")


def levels(path=LIST):
    """Every level of the list, the baseline first."""
    found = []
    with open(path, encoding="utf-8") as lines:
        for number, line in enumerate(lines, 1):
            fields = line.split("#", 1)[0].split()
            if not fields:
                continue
            if len(fields) != 3:
                sys.exit(f"{path}:{number}: a level, its -march value and its kernels file, not {line.strip()!r}")
            found.append(Level(*fields))
    if not found:
        sys.exit(f"{path}: no level")
    return found


def baseline():
    return levels()[0]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--above-baseline", action="store_true",
                        help="only the levels above the baseline, which have presets of their own")
    args = parser.parse_args()
    for level in levels()[1 if args.above_baseline else 0:]:
        print(level.name, level.suffix)


if __name__ == "__main__":
    main()
