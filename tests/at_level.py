#!/usr/bin/env python3
"""at_level.py LEVEL MODULE PROGRAM [ARGS...]: runs PROGRAM with the module
file MODULE in THCHARMAP_MODULE, where the processor has the x86-64 LEVEL the
module is built for (one of src/locale/levels.txt), as the C library's
loader reports it; exits 77, a skip, where it has not."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tools"))
import levels  # noqa: E402


def supported(level):
    if level == levels.baseline().name:
        return True
    loader = subprocess.run(["/lib64/ld-linux-x86-64.so.2", "--help"], capture_output=True, text=True)
    return f"{level} (supported" in loader.stdout


def main():
    level, module, program = sys.argv[1:4]
    if not supported(level):
        print(f"at_level.py: this processor lacks {level}")
        return 77
    env = dict(os.environ, THCHARMAP_MODULE=module)
    return subprocess.run([program] + sys.argv[4:], env=env).returncode


if __name__ == "__main__":
    sys.exit(main())
