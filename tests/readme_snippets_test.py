#!/usr/bin/env python3
"""Compiles every C++ block of the README and of the documents it links
(docs/) as a user copies it, against a build tree's headers
(include/thcharmap/, as an install lays them out) and its host layer: a
block with main() is linked into a program, and one whose main() takes no
arguments is run from a directory where its module path leads to the
build's module, its output compared with the ```text block after it; any
other block is compiled alone. (The consumer project of docs/host.md's
installing section is built against an install by consumer_test.py.)

Usage: readme_snippets_test.py --build BUILD_DIR --host-library LIB --module MODULE [--flags FLAGS]"""

import argparse
import pathlib
import re
import shlex
import subprocess
import sys
import tempfile

import docs

# Where the examples load the module from: the release build's.
EXAMPLE_MODULE_DIR = pathlib.Path("build/release/src/locale")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", type=pathlib.Path, required=True)
    parser.add_argument("--host-library", type=pathlib.Path, required=True)
    parser.add_argument("--module", type=pathlib.Path, required=True)
    parser.add_argument("--flags", default="", help="more compiler flags (the sanitizers)")
    args = parser.parse_args()
    blocks = docs.blocks_with_output("cpp")
    if not blocks:
        sys.exit("FAILED: the README and docs/ hold no C++ block")
    failed = 0
    with tempfile.TemporaryDirectory() as scratch_name:
        scratch = pathlib.Path(scratch_name)
        (scratch / EXAMPLE_MODULE_DIR).mkdir(parents=True)
        (scratch / EXAMPLE_MODULE_DIR / args.module.name).symlink_to(args.module.resolve())
        for number, (document, block, printed) in enumerate(blocks, 1):
            where = document.relative_to(docs.ROOT)
            source = scratch / f"block{number}.cpp"
            source.write_text(block)
            program = re.search(r"^int main\((.*)\)", block, re.M)
            command = ["c++", "-std=c++20", "-Wall", "-Wextra", "-Werror",
                       f"-I{args.build.resolve() / 'include'}", *shlex.split(args.flags), source]
            if program:
                command += ["-o", scratch / f"block{number}", args.host_library.resolve(),
                            f"-Wl,-rpath,{args.host_library.resolve().parent}"]
            else:
                command += ["-c", "-o", scratch / f"block{number}.o"]
            first_line = block.splitlines()[0]
            built = subprocess.run(command, capture_output=True, text=True, timeout=120)
            if built.returncode != 0:
                print(built.stdout + built.stderr)
                print(f"FAILED: {where}: C++ block {number} ({first_line}) does not compile")
                failed += 1
                continue
            # A program without arguments runs as the document runs it.
            if program and not program.group(1):
                ran = subprocess.run([scratch / f"block{number}"], cwd=scratch,
                                     capture_output=True, text=True, timeout=60)
                if ran.returncode != 0 or ran.stdout != printed:
                    print(ran.stdout + ran.stderr)
                    print(f"FAILED: {where}: C++ block {number} ({first_line}) exits with "
                          f"{ran.returncode}, printing the above, not the text block after it:\n"
                          f"{printed}")
                    failed += 1
                    continue
            print(f"ok: {where}: block {number} ({first_line}) "
                  + ("built and run" if program and not program.group(1)
                     else "linked" if program else "compiled"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
