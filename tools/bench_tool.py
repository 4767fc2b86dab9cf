#!/usr/bin/env python3
"""Times thcharmap beside the platform's tools on 200 MB of Thai prose, with
hyperfine: check beside iconv -f UTF-8 -t UTF-8 FILE -o /dev/null, width --max
beside wc -L, and wrap 80 beside fold -w 80, in th_TH.UTF-8. The text is the
corpus's Thai prose repeated, made once in the build tree beside the tool
(BUILD/bench_tool/thai_200mb.txt); each command runs several times after a
warm-up and the best run counts. Prints a table with the ratios, what each
gave and the tool's peak memory (GNU time); --json FILE keeps the rows,
for tools/bench_chart.py to draw.

    taskset -c 8 tools/bench_tool.py [--tool build/bench/src/tool/thcharmap] [--runs 10]
        [--json build/bench/tool.json]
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
SIZE = 200 * 1000 * 1000


def make_file(path):
    """The corpus's Thai prose repeated to SIZE bytes and more, unless it is
    there already."""
    with open(THAI, "rb") as f:
        text = f.read()
    repeats = SIZE // len(text) + 1
    if os.path.exists(path) and os.path.getsize(path) == repeats * len(text):
        return
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path + ".part", "wb") as out:
        for _ in range(repeats):
            out.write(text)
    os.replace(path + ".part", path)


def hyperfine(commands, runs, env):
    """{command: (best seconds, mean seconds)} from one hyperfine run of all."""
    with tempfile.NamedTemporaryFile(suffix=".json") as report:
        subprocess.run(["hyperfine", "--warmup", "1", "--runs", str(runs), "--style", "none",
                        "--export-json", report.name, *commands],
                       check=True, env=env, stdout=subprocess.DEVNULL)
        results = json.load(open(report.name))["results"]
    return {r["command"]: (r["min"], r["mean"]) for r in results}


def answer(command, env, scratch):
    """What a command gave (its first word, or its count of lines when it
    writes many), its exit status, and its peak memory in KiB (GNU time's
    maximum resident set size)."""
    out_path = os.path.join(scratch, "out")
    with tempfile.NamedTemporaryFile(mode="r", suffix=".rss") as rss, open(out_path, "wb") as out:
        run = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rss.name, *command.split()],
                             stdout=out, stderr=subprocess.DEVNULL, env=env)
        peak = int(rss.read().split()[-1])
    lines, first = 0, b""
    with open(out_path, "rb") as out:
        for line in out:
            lines += 1
            first = first or line
    os.unlink(out_path)
    words = first.split()
    said = f"{lines} lines" if lines > 1 else (words[0].decode() if words else "nothing")
    return said, run.returncode, peak


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tool", default=os.path.join(ROOT, "build", "bench", "src", "tool",
                                                       "thcharmap"))
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--json", metavar="FILE",
                        help="also write the rows to FILE, for bench_chart.py")
    args = parser.parse_args()
    tool = os.path.abspath(args.tool)
    build = os.path.dirname(os.path.dirname(os.path.dirname(tool)))
    env = dict(os.environ, LC_ALL="th_TH.UTF-8")

    thai = os.path.join(build, "bench_tool", "thai_200mb.txt")
    make_file(thai)
    pairs = [(f"{tool} check {thai}", f"iconv -f UTF-8 -t UTF-8 {thai} -o /dev/null"),
             (f"{tool} width --max {thai}", f"wc -L {thai}"),
             (f"{tool} wrap 80 {thai}", f"fold -w 80 {thai}")]
    times = hyperfine([c for pair in pairs for c in pair], args.runs, env)
    print(f"{os.path.getsize(thai) / 1e6:.0f} MB of Thai prose, best of {args.runs} runs "
          f"(mean in brackets), in th_TH.UTF-8:\n")
    print("| thcharmap | s | platform | s | thcharmap/platform | gave | thcharmap's peak memory |")
    print("|---|--:|---|--:|--:|---|--:|")
    rows = []
    with tempfile.TemporaryDirectory(dir=os.path.dirname(thai)) as scratch:
        for ours, theirs in pairs:
            (best, mean), (their_best, their_mean) = times[ours], times[theirs]
            mine, theirs_said = answer(ours, env, scratch), answer(theirs, env, scratch)
            said = f"{mine[0]} (status {mine[1]}) / {theirs_said[0]} (status {theirs_said[1]})"
            peak = f"{mine[2] / 1024:.1f} MiB"
            name = lambda c: " ".join(w for w in c.split() if w != thai).replace(tool, "thcharmap")
            print(f"| `{name(ours)}` | {best:.3f} ({mean:.3f}) | `{name(theirs)}` | "
                  f"{their_best:.3f} ({their_mean:.3f}) | {best / their_best:.2f} | {said} | {peak} |")
            rows.append([{"command": name(c), "best": times[c][0], "mean": times[c][1]}
                         for c in (ours, theirs)])
    if args.json:
        # Each row: the commands timed side by side, thcharmap's first.
        with open(args.json, "w") as out:
            json.dump({"benchmark": "tool", "input": f"{os.path.getsize(thai) / 1e6:.0f} MB of "
                       "Thai prose", "runs": args.runs, "rows": rows}, out, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
