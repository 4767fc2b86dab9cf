#!/usr/bin/env python3
"""Times thcharmap check and width --max beside the platform's tools on a
100 MB Thai file, with hyperfine: check beside iconv -f UTF-8 -t UTF-8 FILE
-o /dev/null, width --max beside wc -L in th_TH.UTF-8. The file is the
corpus's Thai text repeated; each command runs several times after a warm-up
and the best run counts. Prints a table with the ratios, the answers each
gave and the tool's peak memory (GNU time).

    tools/bench_tool.py [--tool build/bench/src/tool/thcharmap] [--runs 10]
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


def make_file(path):
    with open(THAI, "rb") as f:
        text = f.read()
    with open(path, "wb") as out:
        for _ in range(SIZE // len(text) + 1):
            out.write(text)


def hyperfine(commands, runs, env):
    """{command: (best seconds, mean seconds)} from one hyperfine run of all."""
    with tempfile.NamedTemporaryFile(suffix=".json") as report:
        subprocess.run(["hyperfine", "--warmup", "1", "--runs", str(runs), "--style", "none",
                        "--export-json", report.name, *commands],
                       check=True, env=env, stdout=subprocess.DEVNULL)
        results = json.load(open(report.name))["results"]
    return {r["command"]: (r["min"], r["mean"]) for r in results}


def answer(command, env):
    """What a command prints first, its exit status, and its peak memory in
    KiB (GNU time's maximum resident set size)."""
    with tempfile.NamedTemporaryFile(mode="r", suffix=".rss") as rss:
        run = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rss.name, *command.split()],
                             capture_output=True, text=True, env=env)
        peak = int(rss.read().split()[-1])
    words = run.stdout.split()
    return (words[0] if words else "nothing"), run.returncode, peak


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tool", default=os.path.join(ROOT, "build", "bench", "src", "tool",
                                                       "thcharmap"))
    parser.add_argument("--runs", type=int, default=10)
    args = parser.parse_args()
    tool = os.path.abspath(args.tool)
    env = dict(os.environ, LC_ALL="th_TH.UTF-8")

    with tempfile.TemporaryDirectory() as scratch:
        thai = os.path.join(scratch, "thai100.txt")
        make_file(thai)
        pairs = [(f"{tool} check {thai}", f"iconv -f UTF-8 -t UTF-8 {thai} -o /dev/null"),
                 (f"{tool} width --max {thai}", f"wc -L {thai}")]
        times = hyperfine([c for pair in pairs for c in pair], args.runs, env)
        print(f"{os.path.getsize(thai) / 1e6:.0f} MB of Thai text, best of {args.runs} runs "
              f"(mean in brackets), in th_TH.UTF-8:\n")
        print("| thcharmap | s | platform | s | platform/thcharmap | answers | thcharmap's peak memory |")
        print("|---|--:|---|--:|--:|---|--:|")
        for ours, theirs in pairs:
            (best, mean), (their_best, their_mean) = times[ours], times[theirs]
            mine, theirs_said = answer(ours, env), answer(theirs, env)
            said = f"{mine[0]} (status {mine[1]}) / {theirs_said[0]} (status {theirs_said[1]})"
            peak = f"{mine[2] / 1024:.1f} MiB"
            name = lambda c: " ".join(w for w in c.split() if w != thai).replace(tool, "thcharmap")
            print(f"| `{name(ours)}` | {best:.3f} ({mean:.3f}) | `{name(theirs)}` | "
                  f"{their_best:.3f} ({their_mean:.3f}) | {their_best / best:.2f} | {said} | {peak} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
