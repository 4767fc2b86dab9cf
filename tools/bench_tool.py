#!/usr/bin/env python3
"""Times thcharmap beside the platform's tools, with hyperfine, on one core,
in th_TH.UTF-8, the best run of several after a warm-up:

  - on 200 MB of Thai prose (the corpus's, repeated): check beside
    iconv -f UTF-8 -t UTF-8 FILE -o /dev/null, width --max beside wc -L, and
    wrap 80 beside fold -w 80;
  - on 50 MB of mixed prose (the fixture of the layout's tests,
    tests/tool/fixtures/layout_prose.txt, repeated): wrap at 80, 30 and 10
    columns and fill 80 beside fold -s -w 80 and segment, and segment beside
    swath -u u,u (Debian's Thai word segmenter), each against its goal.

The texts are made once in the build tree beside the tool (BUILD/bench_tool/).
Prints tables with the ratios, what each command gave and thcharmap's peak
memory (GNU time); --json FILE keeps the rows of the first, for
tools/bench_chart.py to draw.

    tools/bench_tool.py [--tool build/bench/src/tool/thcharmap] [--runs 3] [--cpu 1]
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
MIXED = os.path.join(ROOT, "tests", "tool", "fixtures", "layout_prose.txt")

# The layout's goals: each command's time against another's.
GOALS = [
    ("wrap 80", "fold -s -w 80", 2.0),
    ("wrap 30", "segment", 1.25),
    ("wrap 10", "segment", 1.25),
    ("fill 80", "wrap 80", 2.0),
    ("segment", "swath -u u,u", 1.0),
]


def make_file(source, path, size):
    """The text of `source` repeated to `size` bytes and more, unless it is
    there already."""
    with open(source, "rb") as f:
        text = f.read()
    repeats = size // len(text) + 1
    if os.path.exists(path) and os.path.getsize(path) == repeats * len(text):
        return
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path + ".part", "wb") as out:
        for _ in range(repeats):
            out.write(text)
    os.replace(path + ".part", path)


def hyperfine(commands, runs, env, cpu):
    """{command: (best seconds, mean seconds)} from one hyperfine run of all,
    pinned to `cpu`."""
    with tempfile.NamedTemporaryFile(suffix=".json") as report:
        subprocess.run(["taskset", "-c", str(cpu), "hyperfine", "--warmup", "1", "--runs",
                        str(runs), "--style", "none", "--export-json", report.name, *commands],
                       check=True, env=env, stdout=subprocess.DEVNULL)
        results = json.load(open(report.name))["results"]
    return {r["command"]: (r["min"], r["mean"]) for r in results}


def answer(command, env, scratch, cpu):
    """What a command gave (its first word, or its count of lines when it
    writes many), its exit status, and its peak memory in KiB (GNU time's
    maximum resident set size)."""
    out_path = os.path.join(scratch, "out")
    with tempfile.NamedTemporaryFile(mode="r", suffix=".rss") as rss, open(out_path, "wb") as out:
        run = subprocess.run(f"taskset -c {cpu} /usr/bin/time -f %M -o {rss.name} {command}",
                             shell=True, stdout=out, stderr=subprocess.DEVNULL, env=env)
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
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--cpu", type=int, default=1,
                        help="the core every command runs on (default 1, which a machine of "
                             "two cores has)")
    parser.add_argument("--json", metavar="FILE",
                        help="also write the rows of the first table to FILE, for bench_chart.py")
    args = parser.parse_args()
    tool = os.path.abspath(args.tool)
    build = os.path.dirname(os.path.dirname(os.path.dirname(tool)))
    env = dict(os.environ, LC_ALL="th_TH.UTF-8")

    thai = os.path.join(build, "bench_tool", "thai_200mb.txt")
    mixed = os.path.join(build, "bench_tool", "mixed_prose_50mb.txt")
    make_file(THAI, thai, 200 * 1000 * 1000)
    make_file(MIXED, mixed, 50 * 1000 * 1000)
    pairs = [(f"{tool} check {thai}", f"iconv -f UTF-8 -t UTF-8 {thai} -o /dev/null"),
             (f"{tool} width --max {thai}", f"wc -L {thai}"),
             (f"{tool} wrap 80 {thai}", f"fold -w 80 {thai}")]
    layout = {"fold -s -w 80": f"fold -s -w 80 {mixed}", "swath -u u,u": f"swath -u u,u < {mixed}",
              **{c: f"{tool} {c} {mixed}" for c in ["wrap 80", "wrap 30", "wrap 10", "fill 80",
                                                     "segment"]}}
    times = hyperfine([c for pair in pairs for c in pair] + list(layout.values()), args.runs, env,
                      args.cpu)
    name = lambda c: " ".join(w for w in c.split() if w not in (thai, mixed, "<")).replace(
        tool, "thcharmap")

    print(f"{os.path.getsize(thai) / 1e6:.0f} MB of Thai prose, best of {args.runs} runs "
          f"(mean in brackets), on core {args.cpu}, in th_TH.UTF-8:\n")
    print("| thcharmap | s | platform | s | thcharmap/platform | gave | thcharmap's peak memory |")
    print("|---|--:|---|--:|--:|---|--:|")
    rows = []
    with tempfile.TemporaryDirectory(dir=os.path.dirname(thai)) as scratch:
        for ours, theirs in pairs:
            (best, mean), (their_best, their_mean) = times[ours], times[theirs]
            mine, theirs_said = answer(ours, env, scratch, args.cpu), answer(theirs, env, scratch,
                                                                             args.cpu)
            said = f"{mine[0]} (status {mine[1]}) / {theirs_said[0]} (status {theirs_said[1]})"
            print(f"| `{name(ours)}` | {best:.3f} ({mean:.3f}) | `{name(theirs)}` | "
                  f"{their_best:.3f} ({their_mean:.3f}) | {best / their_best:.2f} | {said} | "
                  f"{mine[2] / 1024:.1f} MiB |")
            rows.append([{"command": name(c), "best": times[c][0], "mean": times[c][1]}
                         for c in (ours, theirs)])

        print(f"\n{os.path.getsize(mixed) / 1e6:.0f} MB of mixed prose (layout_prose.txt "
              f"repeated), best of {args.runs} runs (mean in brackets), on core {args.cpu}:\n")
        print("| command | s | gave | peak memory |")
        print("|---|--:|---|--:|")
        for short, command in layout.items():
            best, mean = times[command]
            said, status, peak = answer(command, env, scratch, args.cpu)
            print(f"| `{name(command)}` | {best:.3f} ({mean:.3f}) | {said} (status {status}) | "
                  f"{peak / 1024:.1f} MiB |")
        print("\n| goal | ratio | met |")
        print("|---|--:|---|")
        for ours, theirs, most in GOALS:
            ratio = times[layout[ours]][0] / times[layout[theirs]][0]
            print(f"| `{name(layout[ours])}` within {most:g}x `{name(layout[theirs])}` | "
                  f"{ratio:.2f} | {'yes' if ratio <= most else 'no'} |")
    if args.json:
        # Each row: the commands timed side by side, thcharmap's first.
        with open(args.json, "w") as out:
            json.dump({"benchmark": "tool", "input": f"{os.path.getsize(thai) / 1e6:.0f} MB of "
                       "Thai prose", "runs": args.runs, "rows": rows}, out, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
