#!/usr/bin/env python3
"""Prints the module beside glibc for the jobs of the performance table.

By default runs the benchmark program with repetitions, interleaved at random,
and prints for each job the nanoseconds per character of glibc and of the
module (the minimum, or the median, over the repetitions) and the ratio
glibc/module, all from the one run. With --callgrind it counts instructions
per character under valgrind instead: two runs of each benchmark with fixed
iteration counts, whose difference leaves out loading and setup.

    tools/bench_table.py                      # the table, thai text and ASCII mbstowcs
    tools/bench_table.py --all                # every job on every input
    tools/bench_table.py --callgrind --all    # instructions per character
"""

import argparse
import concurrent.futures
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile

# (what the job is, benchmark job, input, goal for the module in ns/char)
TABLE = [
    ("decode one char at a time (`mbrtowc` loop)", "mbrtowc", "thai", 2.2),
    ("decode a string (`mbstowcs`)", "mbstowcs", "thai", 0.8),
    ("decode a string, restartable (`mbsrtowcs`)", "mbsrtowcs", "thai", 2.4),
    ("encode one char at a time (`wcrtomb` loop)", "wcrtomb", "thai", 2.0),
    ("encode a string (`wcstombs`)", "wcstombs", "thai", 1.0),
    ("encode a string, restartable (`wcsrtombs`)", "wcsrtombs", "thai", 2.6),
    ("width one char at a time (`wcwidth` loop)", "wcwidth", "thai", 1.2),
    ("width of a string (`wcswidth`)", "wcswidth", "thai", 1.2),
    ("decode ASCII text (`mbstowcs`)", "mbstowcs", "ascii", 0.1),
]

# What no module can go below: a call per character to a function that does
# nothing, and the string converters with a slot that takes each byte.
FLOORS = [
    ("a call per character to a function that does nothing", "call_floor/thai/bare"),
    ("`mbsrtowcs` with a slot that takes each byte (ASCII)", "mbsrtowcs_byte_slot/ascii/module"),
    ("`wcsrtombs` with a slot that takes each byte (ASCII)", "wcsrtombs_byte_slot/ascii/module"),
]

DEFAULT_BENCH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "bench",
                             "bench", "charmap_bench")


def run_bench(bench, args):
    """Runs the benchmark program; answers its JSON report. A benchmark that
    answered wrongly (exit status 1) is in the report as an error, shown n/a."""
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        run = subprocess.run([bench, f"--benchmark_out={out.name}", "--benchmark_out_format=json",
                              "--benchmark_format=console", *args],
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if run.returncode not in (0, 1):
            sys.exit(f"{bench} failed:\n{run.stderr}")
        return json.load(open(out.name))


def per_char(report):
    """{benchmark name: [ns per character of each repetition]}; errors left out."""
    times = {}
    for b in report["benchmarks"]:
        if b.get("run_type") != "iteration" or b.get("error_occurred"):
            continue
        times.setdefault(b["run_name"], []).append(1e9 / b["items_per_second"])
    return times


def timed(bench, filter_re, repetitions, min_time, stat):
    report = run_bench(bench, [f"--benchmark_filter={filter_re}",
                               f"--benchmark_repetitions={repetitions}",
                               f"--benchmark_min_time={min_time}",
                               "--benchmark_enable_random_interleaving=true"])
    pick = min if stat == "min" else statistics.median
    return {name: pick(values) for name, values in per_char(report).items()}


def listed(bench, filter_re):
    out = subprocess.run([bench, "--benchmark_list_tests=true", f"--benchmark_filter={filter_re}"],
                         check=True, capture_output=True, text=True).stdout
    return out.split()


def instructions(bench, name, iterations):
    """(instructions of the whole run, characters per iteration); (None, None)
    when the benchmark reports an error."""
    with tempfile.TemporaryDirectory() as tmp:
        out_file = os.path.join(tmp, "callgrind.out")
        env = dict(os.environ, CHARMAP_BENCH_ITERATIONS=str(iterations))
        report = subprocess.run(
            ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out_file}", bench,
             f"--benchmark_filter=^{re.escape(name)}(/iterations:[0-9]+)?$",
             "--benchmark_format=json"],
            capture_output=True, text=True, env=env).stdout  # exits 1 on a wrong result
        result = json.loads(report)["benchmarks"][0]
        if result.get("error_occurred"):
            return None, None
        chars = result["chars"]
        for line in open(out_file):
            if line.startswith(("summary:", "totals:")):
                return int(line.split()[1]), chars
    raise RuntimeError(f"{name}: no instruction total in the callgrind output")


def counted(bench, filter_re, few=1, many=6):
    """{benchmark name: instructions per character}."""
    names = listed(bench, filter_re)

    def one(name):
        low, chars = instructions(bench, name, few)
        high, _ = instructions(bench, name, many)
        return name, None if chars is None else (high - low) / ((many - few) * chars)

    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count()) as pool:
        return dict(pool.map(one, names))


def fmt(value, digits):
    return "n/a" if value is None else f"{value:.{digits}f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bench", default=DEFAULT_BENCH, help="the benchmark program")
    parser.add_argument("--all", action="store_true", help="every job on every input")
    parser.add_argument("--repetitions", type=int, default=10)
    parser.add_argument("--min-time", type=float, default=0.05,
                        help="seconds each repetition runs at least")
    parser.add_argument("--stat", choices=("min", "median"), default="min")
    parser.add_argument("--callgrind", action="store_true",
                        help="instructions per character under valgrind instead of times")
    args = parser.parse_args()

    if args.all:
        floors = {name for _, name in FLOORS}
        pairs = dict.fromkeys(tuple(n.split("/")[:2]) for n in listed(args.bench, ".")
                              if n not in floors)
        rows = [(f"`{job}` on {text}", job, text, None) for job, text in pairs]
    else:
        rows = TABLE
    names = [f"{job}/{text}/" for _, job, text, _ in rows] + [name for _, name in FLOORS]
    filter_re = "^(" + "|".join(re.escape(name) for name in names) + ")"

    if args.callgrind:
        values = counted(args.bench, filter_re)
        unit, digits = "instr/char", 1
    else:
        values = timed(args.bench, filter_re, args.repetitions, args.min_time, args.stat)
        unit, digits = f"ns/char ({args.stat} of {args.repetitions})", 2

    print(f"| job | glibc {unit} | module {unit} | glibc/module |"
          + ("" if args.callgrind or args.all else " goal ns/char | goal met |"))
    print("|---|--:|--:|--:|" + ("" if args.callgrind or args.all else "--:|:-:|"))
    for what, job, text, goal in rows:
        theirs = values.get(f"{job}/{text}/glibc")
        ours = values.get(f"{job}/{text}/module")
        ratio = theirs / ours if theirs and ours else None
        line = f"| {what} | {fmt(theirs, digits)} | {fmt(ours, digits)} | {fmt(ratio, 2)} |"
        if not (args.callgrind or args.all):
            met = "n/a" if ours is None else ("yes" if ours <= goal else "no")
            line += f" {goal} | {met} |"
        print(line)
    print()
    for what, name in FLOORS:
        print(f"- floor: {what}: {fmt(values.get(name), digits)} {unit}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
