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
build, and are pooled. With --callgrind it counts instructions and mispredicted
branches per character under valgrind instead: two runs of each benchmark with
fixed iteration counts, whose difference leaves out loading and setup.
--before FILE times (or counts) another module file in the same run, in the
first build's charmap_bench with THCHARMAP_MODULE naming it, beside every
build's module. --json FILE keeps what the tables show, every benchmark's
value for each build, for tools/bench_chart.py to draw.

    tools/bench_table.py                      # the table: four texts, the goals
    tools/bench_table.py --bench build/bench/bench/charmap_bench \
        --bench build/bench-v3/bench/charmap_bench   # baseline and v3 in one run
    tools/bench_table.py --calls --before OLD.so  # the loops of a call a character
    tools/bench_table.py --all                # every job on every input
    tools/bench_table.py --callgrind [--all]  # instructions and mispredictions per character
    tools/bench_table.py --json build/bench/module.json   # and the values kept, for the chart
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

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import levels  # noqa: E402

SIDES = ("module", "glibc", "musl")
BEFORE = "before"  # the side of the module file --before names
TEXTS = ("thai", "mixed", "ascii", "cjk")
JOBS = [
    ("`mbrtowc` loop", "mbrtowc"),
    ("`mbtowc` loop", "mbtowc"),
    ("`mbstowcs`", "mbstowcs"),
    ("`mbsrtowcs`", "mbsrtowcs"),
    ("`wcrtomb` loop", "wcrtomb"),
    ("`wctomb` loop", "wctomb"),
    ("`wcstombs`", "wcstombs"),
    ("`wcsrtombs`", "wcsrtombs"),
    ("`wcwidth` loop", "wcwidth"),
    ("`wcswidth`", "wcswidth"),
]
# The builds, one for each level of src/locale/levels.txt, the baseline first.
EVERY_BUILD = tuple(level.name for level in levels.levels())
BASELINE = EVERY_BUILD[0]
# The loops of a call a character, each to be ahead of glibc and musl on every text.
CALLS = ("mbrtowc", "mbtowc", "wcrtomb", "wctomb", "wcwidth")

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
    # wcswidth against a copy of the values it measures (memcpy, 4 bytes a character).
    ("wcswidth", "wide_copy", 4, TEXTS, ("x86-64-v3",)),
    ("wcswidth", "wide_copy", 8, TEXTS, (BASELINE,)),
]
# A goal of a level the list no longer has would bind nothing, silently.
assert {build for goal in GOALS + FLOOR_GOALS for build in goal[-1]} <= set(EVERY_BUILD)

# What no module can go below: a call per character to a function that does
# nothing, and the string converters with a slot that takes each byte; and
# the plain AVX2 loops of the block jobs (where the processor has AVX2).
FLOORS = [
    ("a call per character to a function that does nothing", "call_floor/thai/bare"),
    ("`mbsrtowcs` with a slot that takes each byte (ASCII)", "mbsrtowcs_byte_slot/ascii/module"),
    ("`wcsrtombs` with a slot that takes each byte (ASCII)", "wcsrtombs_byte_slot/ascii/module"),
] + [(f"`{job}`, a plain AVX2 loop, on {text}", f"{job}/{text}/bare")
     for job in ("mbstowcs_floor", "wcstombs_floor") for text in TEXTS] + [
    (f"a copy of the values `wcswidth` measures, on {text}", f"wide_copy/{text}/bare") for text in TEXTS]

BUILD_BENCH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "bench",
                           "bench")


class Program:
    """A benchmark program: its command, the environment it runs in, and the
    side its module benchmarks stand for: "module" in a build's charmap_bench,
    whose table they fill, "before" in charmap_bench on the module file
    --before names. musl_bench has none."""

    def __init__(self, command, side="module", module_file=None):
        self.command = command
        self.env = dict(os.environ, **({"THCHARMAP_MODULE": module_file} if module_file else {}))
        self.side = side

    def name(self, benchmark):
        """The benchmark's name in the tables: its module side renamed."""
        return re.sub(r"/module$", f"/{self.side}", benchmark)

    def owns(self, benchmark):
        """Whether the benchmark measures the build this program is of; the
        rest (glibc, musl, before, the floors) are pooled over the builds."""
        return self.side == "module" and benchmark.endswith("/module")

    def filter(self, filter_re):
        """The filter for this program, of a filter "^(job/text/|...)": the
        program for --before runs only the module's benchmarks."""
        return filter_re + "module$" if self.side == BEFORE else filter_re


class Programs:
    """The benchmark programs: a charmap_bench for each build, musl_bench,
    and the first build's charmap_bench on the module file --before names."""

    def __init__(self, benches, musl, inputs, before=None):
        self.builds = [Program([bench]) for bench in benches]
        self.programs = self.builds + [Program([musl, f"--inputs={inputs}"], "musl")]
        if before:
            self.programs.append(Program([benches[0]], BEFORE, before))
        subprocess.run([benches[0], f"--write_inputs={inputs}"], check=True)

    def tables(self, results, builds, pick):
        """[(the module's build, {name: value})] for each build, of results
        {program: {benchmark: [value of each run]}} and builds {program: its
        module_isa}: pick of the build's own runs, and of the runs of the rest
        pooled from every program."""
        pooled = {}
        for program, runs in results.items():
            for n, values in runs.items():
                if not program.owns(n):
                    pooled.setdefault(program.name(n), []).extend(values)
        common = {name: pick(values) for name, values in pooled.items()}
        return [(builds.get(program, BASELINE),
                 {**common, **{n: pick(values) for n, values in results.get(program, {}).items()
                               if program.owns(n)}})
                for program in self.builds]


def run_bench(program, args):
    """Runs a benchmark program; answers its JSON report. A benchmark that
    answered wrongly (exit status 1) is in the report as an error, shown n/a."""
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        run = subprocess.run([*program.command, f"--benchmark_out={out.name}",
                              "--benchmark_out_format=json", "--benchmark_format=console", *args],
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                             env=program.env)
        if run.returncode not in (0, 1):
            sys.exit(f"{program.command[0]} failed:\n{run.stderr}")
        return json.load(open(out.name))


def timed(programs, filter_re, repetitions, min_time, stat):
    """[(the module's build, {name: ns per character})] for each build, each
    repetition one run of each program, in random order; errors left out."""
    times = {program: {} for program in programs.programs}
    builds = {}
    for _ in range(repetitions):
        for program in random.sample(programs.programs, len(programs.programs)):
            report = run_bench(program, [f"--benchmark_filter={program.filter(filter_re)}",
                                         "--benchmark_repetitions=1",
                                         f"--benchmark_min_time={min_time}",
                                         "--benchmark_enable_random_interleaving=true"])
            for b in report["benchmarks"]:
                if b.get("run_type") == "iteration" and not b.get("error_occurred"):
                    times[program].setdefault(b["run_name"], []).append(
                        1e9 / b["items_per_second"])
            builds[program] = report.get("context", {}).get("module_isa", BASELINE)
    return programs.tables(times, builds, min if stat == "min" else statistics.median)


def listed(program, filter_re):
    out = subprocess.run([*program.command, "--benchmark_list_tests=true",
                          f"--benchmark_filter={filter_re}"],
                         check=True, capture_output=True, text=True, env=program.env).stdout
    return out.split()


def events(program, name, iterations):
    """({callgrind event: count over the whole run}, characters per
    iteration, context); (None, None, context) when the benchmark reports an
    error. Ir counts instructions; Bcm and Bim the conditional and indirect
    branches the simulated predictor missed."""
    with tempfile.TemporaryDirectory() as tmp:
        out_file = os.path.join(tmp, "callgrind.out")
        env = dict(program.env, CHARMAP_BENCH_ITERATIONS=str(iterations))
        report = json.loads(subprocess.run(
            ["valgrind", "--tool=callgrind", "--branch-sim=yes", f"--callgrind-out-file={out_file}",
             *program.command, f"--benchmark_filter=^{re.escape(name)}(/iterations:[0-9]+)?$",
             "--benchmark_format=json"],
            capture_output=True, text=True, env=env).stdout)  # exits 1 on a wrong result
        result, context = report["benchmarks"][0], report.get("context", {})
        if result.get("error_occurred"):
            return None, None, context
        kinds = []
        for line in open(out_file):
            if line.startswith("events:"):
                kinds = line.split()[1:]
            if line.startswith(("summary:", "totals:")):
                return dict(zip(kinds, map(int, line.split()[1:]))), result["chars"], context
    raise RuntimeError(f"{name}: no totals in the callgrind output")


def counted(programs, filter_re, few=1, many=6):
    """[(the module's build, {name: instructions per character}, {name:
    mispredicted branches per character})] for each build; what is pooled
    over the builds counted once, in the first build's program."""
    runs = [(program, name) for program in programs.programs
            for name in listed(program, program.filter(filter_re))
            if program.owns(name) or program not in programs.builds[1:]]

    def one(run):
        program, name = run
        low, chars, context = events(program, name, few)
        high, _, _ = events(program, name, many)
        if chars is None:
            return None, None, context
        per = lambda *kinds: sum(high[k] - low[k] for k in kinds) / ((many - few) * chars)
        return per("Ir"), per("Bcm", "Bim"), context

    with concurrent.futures.ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 1)) as pool:
        results = list(pool.map(one, runs))
    ir, missed, builds = {}, {}, {}
    for (program, name), (count, misses, context) in zip(runs, results):
        ir.setdefault(program, {})[name] = [count]
        missed.setdefault(program, {})[name] = [misses]
        builds[program] = context.get("module_isa", builds.get(program, BASELINE))
    once = lambda values: values[0]  # each counted in one program only
    return [(build, counts, misses) for (build, counts), (_, misses)
            in zip(programs.tables(ir, builds, once), programs.tables(missed, builds, once))]


def fmt(value, digits):
    if value is None:
        return "n/a"
    return f"{0.0 if abs(value) < 0.5 * 10**-digits else value:.{digits}f}"  # no -0.000


def ahead(values, job, text):
    """Whether the module is ahead of both C libraries (None: not known)."""
    ours = values.get(f"{job}/{text}/module")
    theirs = [values.get(f"{job}/{text}/{side}") for side in SIDES[1:]]
    if ours is None or None in theirs:
        return None
    return ours < min(theirs)


def grid(values, digits, jobs, sides, bold=True):
    """The jobs by the four texts, each cell the sides' values (module /
    glibc / musl, `before` first with --before), in bold where the module is
    not ahead of both C libraries."""
    lines = ["| job | " + " | ".join(TEXTS) + " |", "|---|" + "--:|" * len(TEXTS)]
    for what, job in jobs:
        cells = []
        for text in TEXTS:
            cell = " / ".join(fmt(values.get(f"{job}/{text}/{side}"), digits) for side in sides)
            cells.append(f"**{cell}**" if bold and ahead(values, job, text) is False else cell)
        lines.append(f"| {what} | " + " | ".join(cells) + " |")
    return lines


def goals(values, build, callgrind, jobs):
    """The goals that bind this build and these jobs, each with what was measured."""
    unit = "instructions" if callgrind else "ns"
    lines = ["| goal | measured | met |", "|---|--:|:-:|"]
    names = {job for _, job in jobs}
    for job, text, ns, count, builds in GOALS:
        if job not in names:
            continue
        bound = count if callgrind else ns
        if bound is None or build not in builds:
            continue
        ours = values.get(f"{job}/{text}/module")
        met = "n/a" if ours is None else ("yes" if ours <= bound else "no")
        lines.append(f"| `{job}` on {text} at most {bound} {unit} a character | "
                     f"{fmt(ours, 1 if callgrind else 2)} | {met} |")
    for job, against, most in RATIO_GOALS if job in names else []:
        for text in TEXTS:
            ours, base = values.get(f"{job}/{text}/module"), values.get(f"{against}/{text}/module")
            ratio = ours / base if ours and base else None
            met = "n/a" if ratio is None else ("yes" if ratio <= most else "no")
            lines.append(f"| `{job}` on {text} within {most}x of `{against}` | "
                         f"{fmt(ratio, 2)}x | {met} |")
    for job, floor, most, texts, builds in FLOOR_GOALS if not callgrind else []:  # times only
        if job not in names or build not in builds:
            continue
        for text in texts:
            ours, base = values.get(f"{job}/{text}/module"), values.get(f"{floor}/{text}/bare")
            ratio = ours / base if ours and base else None
            met = "n/a" if ratio is None else ("yes" if ratio <= most else "no")
            lines.append(f"| `{job}` on {text} within {most}x of `{floor}` | {fmt(ratio, 2)}x | {met} |")
    for what, job in jobs if not callgrind else []:  # ahead in time, not in instructions
        if job in CALLS:
            missed = [text for text in TEXTS if ahead(values, job, text) is not True]
            lines.append(f"| {what} ahead of glibc and musl on all four texts | "
                         f"{'behind on ' + ', '.join(missed) if missed else 'all four'} | "
                         f"{'no' if missed else 'yes'} |")
    return lines


def every_pair(values, digits, pairs, sides):
    """A row for each job and input: the sides' values (`before` first with
    --before), then glibc's and musl's times over the module's."""
    lines = ["| job | " + " | ".join(sides) + " | glibc/module | musl/module |",
             "|---|" + "--:|" * (len(sides) + 2)]
    for job, text in pairs:
        cells = {side: values.get(f"{job}/{text}/{side}") for side in sides}
        ours = cells["module"]
        ratios = [fmt(cells[side] / ours if cells[side] and ours else None, 2)
                  for side in SIDES[1:]]
        lines.append(f"| `{job}` on {text} | " +
                     " | ".join(fmt(cells[side], digits) for side in sides) +
                     f" | {ratios[0]} | {ratios[1]} |")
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
                        help="instructions and mispredicted branches per character under "
                             "valgrind instead of times")
    parser.add_argument("--calls", action="store_true",
                        help="only the loops of a call a character, and their floor")
    parser.add_argument("--before", metavar="FILE",
                        help="another module file, timed (or counted) in the same run")
    parser.add_argument("--json", metavar="FILE",
                        help="also write every value of the tables to FILE, for bench_chart.py")
    args = parser.parse_args()
    jobs = [(what, job) for what, job in JOBS if job in CALLS] if args.calls else JOBS
    floors = FLOORS[:1] if args.calls else FLOORS
    sides = ((BEFORE,) if args.before else ()) + SIDES

    with tempfile.TemporaryDirectory() as inputs:
        programs = Programs(args.bench or [os.path.join(BUILD_BENCH, "charmap_bench")],
                            args.musl_bench, inputs,
                            os.path.abspath(args.before) if args.before else None)
        floor_names = {name for _, name in floors}
        if args.all:
            pairs = dict.fromkeys(tuple(n.split("/")[:2])
                                  for program in programs.programs
                                  for n in listed(program, ".") if n not in floor_names)
        else:
            pairs = [(job, text) for _, job in jobs for text in TEXTS]
        names = [f"{job}/{text}/" for job, text in pairs] + [name for _, name in floors]
        filter_re = "^(" + "|".join(re.escape(name) for name in names) + ")"
        if args.callgrind:
            tables = counted(programs, filter_re)
            unit, digits = "instructions per character", 1
        else:
            tables = [(build, values, None) for build, values in
                      timed(programs, filter_re, args.repetitions, args.min_time, args.stat)]
            unit, digits = f"ns per character ({args.stat} of {args.repetitions})", 2

    if args.json:
        # The jobs and texts in the tables' order; the values by benchmark
        # name (job/text/side), the floors' among them.
        with open(args.json, "w") as out:
            json.dump({"benchmark": "module", "unit": unit, "sides": list(sides),
                       "jobs": list(dict.fromkeys(job for job, _ in pairs)),
                       "texts": list(dict.fromkeys(text for _, text in pairs)),
                       "tables": [{"build": build, "values": values}
                                  for build, values, _ in tables]}, out, indent=1)
    for number, (build, values, missed) in enumerate(tables):
        if number:
            print()
        print(f"{' / '.join(sides)} (the module's {build} build), {unit}:\n")
        if args.all:
            print("\n".join(every_pair(values, digits, pairs, sides)))
        else:
            print("\n".join(grid(values, digits, jobs, sides)))
            if missed is not None:
                print(f"\n{' / '.join(sides)}, mispredicted branches per character:\n")
                print("\n".join(grid(missed, 3, jobs, sides, bold=False)))
            print()
            print("\n".join(goals(values, build, args.callgrind, jobs)))
        print()
        for what, name in floors:
            if name in values:
                print(f"- floor: {what}: {fmt(values.get(name), digits)} {unit}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
