#!/usr/bin/env python3
"""Times reading 100 MB of Thai with fgetwc in th_TH.UTF-8: the platform's own
fgetwc, and the same program (bench/wide_read.c) under the preload library,
where the module's stream decoder reads. Both run in one hyperfine run,
several times after a warm-up, the best run counting; once as they are, and
once with a second thread started first, so that every call takes the
stream's lock. The input is the corpus's Thai text repeated, made in the
build tree on the first run. Prints a table with the ratios and what each
side read (the same characters, or the table says so).

    taskset -c CORE tools/bench_wide_stdio.py [--build build/bench] [--runs 10]
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..")
THAI = os.path.join(ROOT, "tests", "data", "corpus", "thai.txt")
SIZE = 100 * 1000 * 1000
LOCALE = "th_TH.UTF-8"


def make_input(path):
    """The corpus's Thai text repeated to SIZE bytes or a little more."""
    if os.path.exists(path) and os.path.getsize(path) >= SIZE:
        return
    with open(THAI, "rb") as f:
        text = f.read()
    with open(path + ".part", "wb") as out:
        for _ in range(SIZE // len(text) + 1):
            out.write(text)
    os.replace(path + ".part", path)


def hyperfine(commands, runs):
    """{name: (best seconds, mean seconds)} from one hyperfine run of all;
    `commands` maps a name to a shell command."""
    with tempfile.NamedTemporaryFile(suffix=".json") as report:
        argv = ["hyperfine", "--warmup", "1", "--runs", str(runs), "--style", "none",
                "--export-json", report.name]
        for name, command in commands.items():
            argv += ["--command-name", name, command]
        subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
        results = json.load(open(report.name))["results"]
    return {r["command"]: (r["min"], r["mean"]) for r in results}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "bench"),
                        help="the build tree of the bench preset")
    parser.add_argument("--runs", type=int, default=10)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    reader = os.path.join(build, "bench", "wide_read")
    preload = os.path.join(build, "src", "preload", "libthcharmap-preload.so")
    for needed in (reader, preload):
        if not os.path.exists(needed):
            sys.exit(f"{needed} is missing: cmake --workflow --preset bench")
    thai = os.path.join(build, "bench", "thai-100MB.txt")
    make_input(thai)

    sides = {"platform": f"LC_ALL={LOCALE} {reader}",
             "module": f"LC_ALL={LOCALE} LD_PRELOAD={preload} {reader}"}
    commands = {f"{side} {threads}": f"{command} {flag} {thai}"
                for threads, flag in (("one thread", ""), ("two threads", "--threads"))
                for side, command in sides.items()}
    times = hyperfine(commands, args.runs)
    said = {name: subprocess.run(command, shell=True, capture_output=True, text=True).stdout.strip()
            for name, command in commands.items()}

    print(f"{os.path.getsize(thai) / 1e6:.0f} MB of Thai text read with fgetwc in {LOCALE}, "
          f"best of {args.runs} runs (mean in brackets), one hyperfine run:\n")
    print("| threads | platform's fgetwc, s | the module's, preloaded, s | module / platform | read |")
    print("|---|--:|--:|--:|---|")
    for threads in ("one thread", "two threads"):
        (best, mean), (ours, our_mean) = times[f"platform {threads}"], times[f"module {threads}"]
        platform_said, module_said = said[f"platform {threads}"], said[f"module {threads}"]
        read = platform_said if platform_said == module_said else \
            f"differ: {platform_said} / {module_said}"
        print(f"| {threads} | {best:.3f} ({mean:.3f}) | {ours:.3f} ({our_mean:.3f}) | "
              f"{ours / best:.2f} | {read} |")


if __name__ == "__main__":
    main()
