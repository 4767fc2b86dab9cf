#!/usr/bin/python3
"""Draws a benchmark's results as a PNG chart, from the values that
tools/bench_table.py --json or tools/bench_tool.py --json kept.

bench_table.py's: a panel for each job, the texts along it, a bar for each
side in each (the module of each build, glibc, musl, and the --before module
if it ran), in the unit of the run (ns or instructions per character), with
the call floor across the panels of the loops of a call a character.
bench_tool.py's: a group of bars for each row, thcharmap's command first and
the commands it was timed beside after it, in seconds. Either way the chart
holds whatever jobs, texts, sides and rows the file holds.

    tools/bench_chart.py build/bench/module.json bench/module.png
    tools/bench_chart.py build/bench/tool.json bench/tool.png

Debian's matplotlib (python3-matplotlib) serves Debian's own interpreter,
hence /usr/bin/python3.
"""

import argparse
import json
import math
import sys

import matplotlib

matplotlib.use("Agg")  # files only, no display
import matplotlib.pyplot as plt  # noqa: E402

from bench_table import CALLS, JOBS  # noqa: E402  (the loops of a call a character, the jobs' names)

# The module's builds in blues, darkest first; the C libraries and the
# tools beside thcharmap in colours of their own.
MODULE_COLOURS = ("#1f5fa8", "#5b9bd5", "#9dc3e6")
OTHER_COLOURS = {"glibc": "#8c8c8c", "musl": "#e08a2c", "before": "#b7b7b7"}
OTHER_TOOL = "#8c8c8c"
CALL_FLOOR = "call_floor/thai/bare"
COLUMNS = 2


def label_bars(axes, bars, digits):
    for bar in bars:
        height = bar.get_height()
        if not math.isnan(height):
            axes.annotate(f"{height:.{digits}f}", (bar.get_x() + bar.get_width() / 2, height),
                          xytext=(0, 1.5), textcoords="offset points", ha="center", va="bottom",
                          fontsize=6.5)


def module_chart(results, out):
    """A panel per job: for each text, a bar per side."""
    tables = results["tables"]
    # The module of each build, then the sides pooled over the builds.
    sides = [(f"module, {table['build']} build", table, "module",
              MODULE_COLOURS[number % len(MODULE_COLOURS)])
             for number, table in enumerate(tables)]
    sides += [(side, tables[0], side, OTHER_COLOURS.get(side, "#444444"))
              for side in results["sides"] if side != "module"]
    jobs, texts = results["jobs"], results["texts"]
    names = {job: what.replace("`", "") for what, job in JOBS}
    digits = 1 if results["unit"].startswith("instructions") else 2
    rows = math.ceil(len(jobs) / COLUMNS)
    figure, panels = plt.subplots(rows, COLUMNS, figsize=(11, 2.6 * rows), squeeze=False)
    width = 0.8 / len(sides)
    for number, (panel, job) in enumerate(zip(panels.flat, jobs)):
        for place, (name, table, side, colour) in enumerate(sides):
            values = [table["values"].get(f"{job}/{text}/{side}", math.nan) for text in texts]
            bars = panel.bar([t + (place - (len(sides) - 1) / 2) * width for t in range(len(texts))],
                             values, width, label=name, color=colour)
            label_bars(panel, bars, digits)
        floor = tables[0]["values"].get(CALL_FLOOR)
        if floor is not None and job in CALLS:
            panel.axhline(floor, color="#c00000", linestyle="--", linewidth=0.8,
                          label="call floor: a call a character that does nothing")
        panel.set_title(names.get(job, job), fontsize=10, loc="left")
        if number % COLUMNS == 0:
            panel.set_ylabel(results["unit"].split(" (")[0], fontsize=8)
        panel.set_xticks(range(len(texts)), texts, fontsize=8)
        panel.tick_params(axis="y", labelsize=7)
        panel.margins(y=0.25)
        panel.spines[["top", "right"]].set_visible(False)
    for panel in list(panels.flat)[len(jobs):]:
        panel.set_visible(False)
    handles = {}  # the sides' bars first, then the call floor
    for panel in panels.flat:
        for handle, label in zip(*panel.get_legend_handles_labels()):
            handles.setdefault(label, handle)
    handles = dict(sorted(handles.items(), key=lambda item: item[0].startswith("call floor")))
    top = 1 - 0.55 / (2.6 * rows)  # room for the title and the legend, in inches
    figure.suptitle(f"The module beside glibc and musl, job by job and text by text: "
                    f"{results['unit']}, lower is faster", fontsize=11, y=0.995)
    figure.legend(handles.values(), handles.keys(), loc="upper center", ncol=len(handles),
                  frameon=False, fontsize=9, bbox_to_anchor=(0.5, 1 - 0.3 / (2.6 * rows)))
    figure.tight_layout(rect=(0, 0, 1, top))
    figure.savefig(out, dpi=110)


def program(command):
    """A command's program: its first word, with the command for thcharmap's."""
    words = command.split()
    return " ".join(words[:2]) if words[0] == "thcharmap" else words[0]


def tool_chart(results, out):
    """A group of horizontal bars per row, thcharmap's first."""
    rows = results["rows"]
    labels, values, notes, colours, positions = [], [], [], [], []
    position = 0.0
    for row in rows:
        # The first command's time against each of the others', as
        # bench_tool.py's ratio column gives it.
        first = row[0]["best"]
        against = ", ".join(f"{first / c['best']:.2f}x {program(c['command'])}'s time"
                            for c in row[1:])
        for number, command in enumerate(row):
            labels.append(command["command"])
            values.append(command["best"])
            notes.append(f"{command['best']:.3f} s" + (f": {against}" if number == 0 and against
                                                       else ""))
            colours.append(MODULE_COLOURS[0] if command["command"].startswith("thcharmap")
                           else OTHER_TOOL)
            positions.append(position)
            position += 1
        position += 0.6  # a gap between rows
    figure, axes = plt.subplots(figsize=(10, 0.45 * position + 1.2))
    bars = axes.barh(positions, values, color=colours, height=0.8)
    for bar, value, note in zip(bars, values, notes):
        axes.annotate(note, (value, bar.get_y() + bar.get_height() / 2),
                      xytext=(3, 0), textcoords="offset points", va="center", fontsize=8)
    axes.set_yticks(positions, labels, fontsize=8, family="monospace")
    axes.invert_yaxis()
    axes.set_xlabel("seconds, best run; shorter is faster", fontsize=9)
    axes.margins(x=0.3)
    axes.spines[["top", "right"]].set_visible(False)
    axes.set_title(f"thcharmap beside the platform's tools: {results['input']}, "
                   f"best of {results['runs']} runs", fontsize=11, loc="left")
    figure.tight_layout()
    figure.savefig(out, dpi=110)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("results", help="the file bench_table.py or bench_tool.py wrote with --json")
    parser.add_argument("out", help="the PNG file to write")
    args = parser.parse_args()
    with open(args.results) as f:
        results = json.load(f)
    draw = {"module": module_chart, "tool": tool_chart}.get(results.get("benchmark"))
    if draw is None:
        sys.exit(f"{args.results}: not the --json output of bench_table.py or bench_tool.py")
    draw(results, args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
