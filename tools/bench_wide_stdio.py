#!/usr/bin/env python3
"""Times wide stdio in th_TH.UTF-8 on 100 MB of text: the platform's own
fgetwc, and the same program (bench/wide_read.c) under the preload library,
where the module decodes. Each text of the corpus (Thai, mixed, ASCII) is
repeated to 100 MB in the build tree on the first run. Every command runs in
one hyperfine run, pinned to one core, several times after a warm-up, the
best run counting; once as the program is and once with a second thread
running, so that every call takes the stream's lock. --functions adds fgetws
and fputws. Prints a table with the ratios and what each side read (the same
characters, or the table says so).

--before names another build of the preload library, which runs as a third
side in the same hyperfine run.

--callgrind counts instead the instructions each side runs for a character
(valgrind's callgrind, on a 1 MB and a 2 MB piece of each text, the
difference divided by the characters between them, which leaves out start-up
and set-up): the same on every machine, where times are not.

    tools/bench_wide_stdio.py [--cpu 1] [--build build/bench] [--runs 3]
                              [--functions fgetwc,fgetws,fputws] [--before OLD.so]
                              [--callgrind]
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..")
CORPUS = os.path.join(ROOT, "tests", "data", "corpus")
TEXTS = ("thai", "mixed", "ascii")
SIZE = 100 * 1000 * 1000
LOCALE = "th_TH.UTF-8"
THREADS = (("one thread", []), ("two threads", ["--threads"]))


def make_input(text, path, size):
    """The corpus's `text` repeated to `size` bytes or a little more."""
    if os.path.exists(path) and os.path.getsize(path) >= size:
        return
    with open(os.path.join(CORPUS, text + ".txt"), "rb") as f:
        content = f.read()
    with open(path + ".part", "wb") as out:
        for _ in range(size // len(content) + 1):
            out.write(content)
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


def callgrind_instructions(argv, env):
    """The instructions callgrind counts for running `argv`."""
    with tempfile.TemporaryDirectory() as scratch:
        done = subprocess.run(["valgrind", "--tool=callgrind",
                               f"--callgrind-out-file={scratch}/out", *argv],
                              env=env, capture_output=True, text=True, check=True)
    return int(re.search(r"refs:\s+([\d,]+)", done.stderr).group(1).replace(",", ""))


def characters_read(said):
    return int(said.split()[0])


def per_character(reader, sides, function, flag, pieces):
    """{side: instructions a character} from the two pieces."""
    counts = {}
    for side, preload in sides.items():
        env = dict(os.environ, LC_ALL=LOCALE)
        if preload:
            env["LD_PRELOAD"] = preload
        small, large = ([reader, *flag, function, piece] for piece in pieces)
        chars = [characters_read(subprocess.run(argv, env=env, capture_output=True, text=True,
                                                check=True).stdout) for argv in (small, large)]
        instructions = [callgrind_instructions(argv, env) for argv in (small, large)]
        counts[side] = (instructions[1] - instructions[0]) / (chars[1] - chars[0])
    return counts


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "bench"),
                        help="the build tree of the bench preset")
    parser.add_argument("--cpu", default="1",
                        help="the core every run is pinned to (taskset -c; default 1, which "
                             "a machine of two cores has)")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--functions", default="fgetwc",
                        help="comma-separated, of fgetwc, fgetws, fputws")
    parser.add_argument("--texts", default=",".join(TEXTS))
    parser.add_argument("--before", help="another build of the preload library, beside")
    parser.add_argument("--callgrind", action="store_true",
                        help="instructions a character instead of times")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    reader = os.path.join(build, "bench", "wide_read")
    preload = os.path.join(build, "src", "preload", "libthcharmap-preload.so")
    for needed in (reader, preload):
        if not os.path.exists(needed):
            sys.exit(f"{needed} is missing: cmake --workflow --preset bench")
    functions = args.functions.split(",")
    texts = args.texts.split(",")
    # Each side: the preload library it runs under, if any.
    sides = {"platform": None, "module": preload}
    if args.before:
        sides = {"platform": None, "before": os.path.abspath(args.before), "module": preload}
    before = "before" in sides

    if args.callgrind:
        print(f"Instructions a character in {LOCALE} (callgrind, 2 MB less 1 MB of each text):\n")
        print("| function | text | threads | platform |" + (" before |" if before else "") +
              " the module's, preloaded | module / platform |")
        print("|---|---|---|--:|--:|--:|" + ("--:|" if before else ""))
        for text in texts:
            pieces = []
            for megabytes in (1, 2):
                piece = os.path.join(build, "bench", f"{text}-{megabytes}MB.txt")
                make_input(text, piece, megabytes * 1000 * 1000)
                pieces.append(piece)
            for function in functions:
                for threads, flag in THREADS:
                    counts = per_character(reader, sides, function, flag, pieces)
                    print(f"| `{function}` | {text} | {threads} | " +
                          "".join(f"{counts[side]:.1f} | " for side in sides) +
                          f"{counts['module'] / counts['platform']:.2f} |")
        return

    commands = {}
    for text in texts:
        path = os.path.join(build, "bench", f"{text}-100MB.txt")
        make_input(text, path, SIZE)
        for function in functions:
            for threads, flag in THREADS:
                for side, side_preload in sides.items():
                    env = f"LC_ALL={LOCALE}" + (f" LD_PRELOAD={side_preload}" if side_preload else "")
                    commands[(text, function, threads, side)] = (
                        f"taskset -c {args.cpu} env {env} {reader} {' '.join(flag)} {function} "
                        f"{path}")
    named = {" ".join(key): command for key, command in commands.items()}
    times = hyperfine(named, args.runs)
    said = {key: subprocess.run(command, shell=True, capture_output=True, text=True).stdout.strip()
            for key, command in commands.items()}

    print(f"100 MB of each text in {LOCALE}, core {args.cpu}, best of {args.runs} runs "
          f"(mean in brackets), one hyperfine run:\n")
    print("| function | text | threads | platform, s |" + (" before, s |" if before else "") +
          " the module's, preloaded, s | module / platform | read |")
    print("|---|---|---|--:|--:|--:|---|" + ("--:|" if before else ""))
    for text in texts:
        for function in functions:
            for threads, _ in THREADS:
                timed = {side: times[" ".join((text, function, threads, side))] for side in sides}
                reads = {said[(text, function, threads, side)] for side in sides}
                read = reads.pop() if len(reads) == 1 else "differ: " + " / ".join(sorted(reads))
                print(f"| `{function}` | {text} | {threads} | " +
                      "".join(f"{best:.3f} ({mean:.3f}) | " for best, mean in timed.values()) +
                      f"{timed['module'][0] / timed['platform'][0]:.2f} | {read} |")


if __name__ == "__main__":
    main()
