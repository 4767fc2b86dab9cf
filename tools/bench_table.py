#!/usr/bin/env python3
"""Prints the module beside glibc and musl for the jobs of the performance table.

Runs the benchmark programs: charmap_bench (the module and glibc) of
build/bench, or of each build named by --bench, and musl_bench (musl, on the
inputs charmap_bench writes for it). By default each repetition runs every
program once, in random order, each with its benchmarks interleaved at
random, and a table for each build gives for each job and text the
nanoseconds per character of module / glibc / musl (the minimum, or the
median, over the repetitions), all from the one run, then the goals and the
floors. glibc's, musl's and the floors' times are the same programs' in every
build, and are pooled. With --callgrind it counts instructions per character
under valgrind instead: two runs of each benchmark with fixed iteration
counts, whose difference leaves out loading and setup.

    tools/bench_table.py                      # the table: four texts, the goals
    tools/bench_table.py --bench build/bench/bench/charmap_bench \
        --bench build/bench-v3/bench/charmap_bench   # baseline and v3 in one run
    tools/bench_table.py --all                # every job on every input
    tools/bench_table.py --callgrind [--all]  # instructions per character
"""

import argparse
import concurrent.futures
import json
import os
import random
import re
import statistics
import subprocess
import sys
import tempfile

SIDES = ("module", "glibc", "musl")
TEXTS = ("thai", "mixed", "ascii", "cjk")
JOBS = [
    ("`mbrtowc` loop", "mbrtowc"),
    ("`mbstowcs`", "mbstowcs"),
    ("`mbsrtowcs`", "mbsrtowcs"),
    ("`wcrtomb` loop", "wcrtomb"),
    ("`wcstombs`", "wcstombs"),
    ("`wcsrtombs`", "wcsrtombs"),
    ("`wcwidth` loop", "wcwidth"),
    ("`wcswidth`", "wcswidth"),
]
BASELINE = "baseline"
EVERY_BUILD = ("baseline", "x86-64-v2", "x86-64-v3")

# (job, text, at most ns/char, at most instructions/char, the builds it binds)
GOALS = [
    ("mbrtowc", "thai", 3.3, 36, EVERY_BUILD),
    ("wcrtomb", "thai", 3.0, 26, EVERY_BUILD),
    ("wcwidth", "thai", 2.2, 18, EVERY_BUILD),
    ("mbstowcs", "thai", 0.70, None, ("x86-64-v3",)),
    ("wcstombs", "thai", 0.95, None, ("x86-64-v3",)),
    ("mbstowcs", "ascii", 0.07, None, ("x86-64-v3",)),
    ("wcstombs", "ascii", 0.12, None, ("x86-64-v3",)),
]
# (job, the job it is measured against, at most this many times its time), every text.
RATIO_GOALS = [("mbsrtowcs", "mbstowcs", 1.15), ("wcsrtombs", "wcstombs", 1.15)]
# (job, its floor, at most this many times the floor's time, the texts, the
# builds it binds): the block jobs against the plain AVX2 loops of floors.cpp.
FLOOR_TEXTS = ("thai", "mixed")
FLOOR_GOALS = [
    ("mbstowcs", "mbstowcs_floor", 1.3, FLOOR_TEXTS, ("x86-64-v3",)),
    ("mbsrtowcs", "mbstowcs_floor", 1.3, FLOOR_TEXTS, ("x86-64-v3",)),
    ("wcstombs", "wcstombs_floor", 1.15, FLOOR_TEXTS, ("x86-64-v3",)),
    ("wcsrtombs", "wcstombs_floor", 1.15, FLOOR_TEXTS, ("x86-64-v3",)),
]

# What no module can go below: a call per character to a function that does
# nothing, and the string converters with a slot that takes each byte; and
# the plain AVX2 loops of the block jobs (where the processor has AVX2).
FLOORS = [
    ("a call per character to a function that does nothing", "call_floor/thai/bare"),
    ("`mbsrtowcs` with a slot that takes each byte (ASCII)", "mbsrtowcs_byte_slot/ascii/module"),
    ("`wcsrtombs` with a slot that takes each byte (ASCII)", "wcsrtombs_byte_slot/ascii/module"),
] + [(f"`{job}`, a plain AVX2 loop, on {text}", f"{job}/{text}/bare")
     for job in ("mbstowcs_floor", "wcstombs_floor") for text in TEXTS]

BUILD_BENCH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "bench",
                           "bench")


class Programs:
    """The benchmark programs and the arguments each needs: a charmap_bench
    for each build, then musl_bench."""

    def __init__(self, benches, musl, inputs):
        self.benches = [[bench] for bench in benches]
        self.programs = self.benches + [[musl, f"--inputs={inputs}"]]
        subprocess.run([benches[0], f"--write_inputs={inputs}"], check=True)

    def which(self, name):
        return self.programs[-1] if name.endswith("/musl") else self.benches[0]


def run_bench(command, args):
    """Runs a benchmark program; answers its JSON report. A benchmark that
    answered wrongly (exit status 1) is in the report as an error, shown n/a."""
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        run = subprocess.run([*command, f"--benchmark_out={out.name}",
                              "--benchmark_out_format=json", "--benchmark_format=console", *args],
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if run.returncode not in (0, 1):
            sys.exit(f"{command[0]} failed:\n{run.stderr}")
        return json.load(open(out.name))


def own(name):
    """Whether a benchmark measures the module, whose build a table is of."""
    return name.endswith("/module")


def per_char(report, times, shared):
    """Adds to times (the module's benchmarks) and to shared (the others)
    {benchmark name: [ns per character of each repetition]}; errors left
    out. Answers the report's context."""
    for b in report["benchmarks"]:
        if b.get("run_type") != "iteration" or b.get("error_occurred"):
            continue
        (times if own(b["run_name"]) else shared).setdefault(b["run_name"], []).append(
            1e9 / b["items_per_second"])
    return report.get("context", {})


def timed(programs, filter_re, repetitions, min_time, stat):
    """[(the module's build, {name: ns per character})] for each charmap_bench,
    each repetition one run of each program, in random order."""
    times = [{} for _ in programs.benches]
    shared, builds = {}, [BASELINE] * len(programs.benches)
    for _ in range(repetitions):
        for index in random.sample(range(len(programs.programs)), len(programs.programs)):
            into = times[index] if index < len(programs.benches) else {}
            context = per_char(run_bench(programs.programs[index],
                                         [f"--benchmark_filter={filter_re}", "--benchmark_repetitions=1",
                                          f"--benchmark_min_time={min_time}",
                                          "--benchmark_enable_random_interleaving=true"]),
                               into, shared)
            if index < len(programs.benches):
                builds[index] = context.get("module_isa", builds[index])
    pick = min if stat == "min" else statistics.median
    common = {name: pick(values) for name, values in shared.items()}
    return [(build, {**common, **{name: pick(values) for name, values in t.items()}})
            for build, t in zip(builds, times)]


def listed(command, filter_re):
    out = subprocess.run([*command, "--benchmark_list_tests=true", f"--benchmark_filter={filter_re}"],
                         check=True, capture_output=True, text=True).stdout
    return out.split()


def instructions(command, name, iterations):
    """(instructions of the whole run, characters per iteration, context);
    (None, None, context) when the benchmark reports an error."""
    with tempfile.TemporaryDirectory() as tmp:
        out_file = os.path.join(tmp, "callgrind.out")
        env = dict(os.environ, CHARMAP_BENCH_ITERATIONS=str(iterations))
        report = json.loads(subprocess.run(
            ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out_file}", *command,
             f"--benchmark_filter=^{re.escape(name)}(/iterations:[0-9]+)?$",
             "--benchmark_format=json"],
            capture_output=True, text=True, env=env).stdout)  # exits 1 on a wrong result
        result, context = report["benchmarks"][0], report.get("context", {})
        if result.get("error_occurred"):
            return None, None, context
        for line in open(out_file):
            if line.startswith(("summary:", "totals:")):
                return int(line.split()[1]), result["chars"], context
    raise RuntimeError(f"{name}: no instruction total in the callgrind output")


def counted(programs, filter_re, few=1, many=6):
    """[(the module's build, {name: instructions per character})] for each
    charmap_bench; the benchmarks that are not the module's counted once."""
    # (program, name): the module's of every build, the others' of the first.
    runs = [(i, n) for i, command in enumerate(programs.benches) for n in listed(command, filter_re)
            if own(n) or i == 0]
    runs += [(len(programs.benches), n) for n in listed(programs.programs[-1], filter_re)]

    def one(run):
        index, name = run
        command = programs.programs[index]
        low, chars, context = instructions(command, name, few)
        high, _, _ = instructions(command, name, many)
        value = None if chars is None else (high - low) / ((many - few) * chars)
        return index, name, value, context.get("module_isa")

    with concurrent.futures.ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 1)) as pool:
        results = list(pool.map(one, runs))
    common = {name: value for index, name, value, _ in results if not own(name)}
    tables = []
    for i in range(len(programs.benches)):
        isas = {isa for index, _, _, isa in results if index == i and isa}
        values = {name: value for index, name, value, _ in results if index == i and own(name)}
        tables.append((isas.pop() if isas else BASELINE, {**common, **values}))
    return tables


def fmt(value, digits):
    return "n/a" if value is None else f"{value:.{digits}f}"


def ahead(values, job, text):
    """Whether the module is ahead of both C libraries (None: not known)."""
    ours = values.get(f"{job}/{text}/module")
    theirs = [values.get(f"{job}/{text}/{side}") for side in SIDES[1:]]
    if ours is None or None in theirs:
        return None
    return ours < min(theirs)


def grid(values, digits):
    """The jobs by the four texts, each cell module / glibc / musl, in bold
    where the module is not ahead of both."""
    lines = ["| job | " + " | ".join(TEXTS) + " |", "|---|" + "--:|" * len(TEXTS)]
    for what, job in JOBS:
        cells = []
        for text in TEXTS:
            cell = " / ".join(fmt(values.get(f"{job}/{text}/{side}"), digits) for side in SIDES)
            cells.append(f"**{cell}**" if ahead(values, job, text) is False else cell)
        lines.append(f"| {what} | " + " | ".join(cells) + " |")
    return lines


def goals(values, build, callgrind):
    """The goals that bind this build, each with what was measured."""
    unit = "instructions" if callgrind else "ns"
    lines = ["| goal | measured | met |", "|---|--:|:-:|"]
    for job, text, ns, count, builds in GOALS:
        bound = count if callgrind else ns
        if bound is None or build not in builds:
            continue
        ours = values.get(f"{job}/{text}/module")
        met = "n/a" if ours is None else ("yes" if ours <= bound else "no")
        lines.append(f"| `{job}` on {text} at most {bound} {unit} a character | "
                     f"{fmt(ours, 1 if callgrind else 2)} | {met} |")
    for job, against, most in RATIO_GOALS:
        for text in TEXTS:
            ours, base = values.get(f"{job}/{text}/module"), values.get(f"{against}/{text}/module")
            ratio = ours / base if ours and base else None
            met = "n/a" if ratio is None else ("yes" if ratio <= most else "no")
            lines.append(f"| `{job}` on {text} within {most}x of `{against}` | "
                         f"{fmt(ratio, 2)}x | {met} |")
    for job, floor, most, texts, builds in FLOOR_GOALS if not callgrind else []:  # times only
        if build not in builds:
            continue
        for text in texts:
            ours, base = values.get(f"{job}/{text}/module"), values.get(f"{floor}/{text}/bare")
            ratio = ours / base if ours and base else None
            met = "n/a" if ratio is None else ("yes" if ratio <= most else "no")
            lines.append(f"| `{job}` on {text} within {most}x of `{floor}` | {fmt(ratio, 2)}x | {met} |")
    for what, job in JOBS if not callgrind else []:  # ahead in time, not in instructions
        if job in ("mbrtowc", "wcrtomb", "wcwidth"):
            missed = [text for text in TEXTS if ahead(values, job, text) is not True]
            lines.append(f"| {what} ahead of glibc and musl on all four texts | "
                         f"{'behind on ' + ', '.join(missed) if missed else 'all four'} | "
                         f"{'no' if missed else 'yes'} |")
    return lines


def every_pair(values, digits, pairs):
    lines = ["| job | module | glibc | musl | glibc/module | musl/module |",
             "|---|--:|--:|--:|--:|--:|"]
    for job, text in pairs:
        ours, *theirs = (values.get(f"{job}/{text}/{side}") for side in SIDES)
        ratios = [fmt(t / ours if t and ours else None, 2) for t in theirs]
        lines.append(f"| `{job}` on {text} | {fmt(ours, digits)} | {fmt(theirs[0], digits)} | "
                     f"{fmt(theirs[1], digits)} | {ratios[0]} | {ratios[1]} |")
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bench", action="append",
                        help="a benchmark program of the module and glibc, one for each build "
                             "(default: build/bench's); more than one are run side by side")
    parser.add_argument("--musl-bench", default=os.path.join(BUILD_BENCH, "musl_bench"),
                        help="the benchmark program of musl")
    parser.add_argument("--all", action="store_true", help="every job on every input")
    parser.add_argument("--repetitions", type=int, default=10)
    parser.add_argument("--min-time", type=float, default=0.05,
                        help="seconds each repetition runs at least")
    parser.add_argument("--stat", choices=("min", "median"), default="min")
    parser.add_argument("--callgrind", action="store_true",
                        help="instructions per character under valgrind instead of times")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as inputs:
        programs = Programs(args.bench or [os.path.join(BUILD_BENCH, "charmap_bench")],
                            args.musl_bench, inputs)
        floors = {name for _, name in FLOORS}
        if args.all:
            pairs = dict.fromkeys(tuple(n.split("/")[:2])
                                  for command in programs.programs for n in listed(command, ".")
                                  if n not in floors)
        else:
            pairs = [(job, text) for _, job in JOBS for text in TEXTS]
        names = [f"{job}/{text}/" for job, text in pairs] + [name for _, name in FLOORS]
        filter_re = "^(" + "|".join(re.escape(name) for name in names) + ")"
        if args.callgrind:
            tables = counted(programs, filter_re)
            unit, digits = "instructions per character", 1
        else:
            tables = timed(programs, filter_re, args.repetitions, args.min_time, args.stat)
            unit, digits = f"ns per character ({args.stat} of {args.repetitions})", 2

    for number, (build, values) in enumerate(tables):
        if number:
            print()
        print(f"module ({build} build) / glibc / musl, {unit}:\n")
        if args.all:
            print("\n".join(every_pair(values, digits, pairs)))
        else:
            print("\n".join(grid(values, digits)))
            print()
            print("\n".join(goals(values, build, args.callgrind)))
        print()
        for what, name in FLOORS:
            if name in values:
                print(f"- floor: {what}: {fmt(values.get(name), digits)} {unit}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
