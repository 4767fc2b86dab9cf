#!/usr/bin/env python3
"""Writes the presets of each x86-64 level above the baseline into
CMakePresets.json, from the list of levels (src/locale/levels.txt): for a
level such as x86-64-v2, a hidden preset of that name setting CHARMAP_ISA,
and release-v2, test-v2, fuzz-v2 and bench-v2, each the plain preset of that
name on the module built for the level, with build, test and workflow
presets as the plain one has them. Every other preset is written by hand and
kept as it is. With --check it writes nothing and fails where the file's
presets are not what the list makes (a CTest runs it):

    python3 tools/gen_presets.py            # after editing the list or a plain preset
    python3 tools/gen_presets.py --check"""

import argparse
import copy
import json
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import levels  # noqa: E402

PRESETS = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                       "CMakePresets.json")
# The plain presets that have a copy for each level.
VARIANTS = ("release", "test", "fuzz", "bench")
KINDS = ("configurePresets", "buildPresets", "testPresets", "workflowPresets")
# Line width of the file: an object or array that fits is written on one line.
WIDTH = 110
# What the file says of its level presets, in the field CMake leaves to
# other tools.
NOTE = ("The presets of each x86-64 level above the baseline (x86-64-v2, release-v2, test-v2, "
        "fuzz-v2, bench-v2, ...) are written by tools/gen_presets.py from src/locale/levels.txt: "
        "edit the list, or the plain presets, and run it. A test checks that they agree.")


def is_level_preset(name):
    """Whether a preset is one this script writes for a level above the
    baseline (x86-64-v2, test-v2, ...), whether or not the list still has
    the level."""
    return re.fullmatch(r"x86-64-v\d+|(%s)-v\d+" % "|".join(VARIANTS), name) is not None


def level_presets(document, level):
    """{kind: [presets]} of one level, from the plain presets of document."""
    plain = {kind: {p["name"]: p for p in document.get(kind, [])} for kind in KINDS}
    made = {kind: [] for kind in KINDS}
    made["configurePresets"].append(
        {"name": level.name, "hidden": True, "cacheVariables": {"CHARMAP_ISA": level.name}})
    for variant in VARIANTS:
        name = f"{variant}-{level.suffix}"
        made["configurePresets"].append({
            "name": name, "inherits": [level.name, variant],
            "displayName": f"{plain['configurePresets'][variant]['displayName']}: "
                           f"the module built for {level.name}"})
        build = {"name": name, "configurePreset": name}
        if "targets" in plain["buildPresets"][variant]:
            build["targets"] = plain["buildPresets"][variant]["targets"]
        made["buildPresets"].append(build)
        if variant in plain["testPresets"]:
            made["testPresets"].append({"name": name, "inherits": variant, "configurePreset": name})
        workflow = copy.deepcopy(plain["workflowPresets"][variant])
        workflow["name"] = name
        for step in workflow["steps"]:
            step["name"] = name
        made["workflowPresets"].append(workflow)
    return made


def generate(document):
    """The document with its level presets made afresh from the list, after
    the plain ones, level by level."""
    document = copy.deepcopy(document)
    document["vendor"] = {"thcharmap": {"levels": NOTE}}
    made = [level_presets(document, level) for level in levels.levels()[1:]]
    for kind in KINDS:
        document[kind] = [p for p in document.get(kind, []) if not is_level_preset(p["name"])]
        for presets in made:
            document[kind].extend(presets[kind])
    return document


def dump(value, indent=0, start=0, inline=True, members_inline=True):
    """JSON text of value on a line indented by `indent`, where it starts at
    column `start`: on that line when it fits and `inline` allows, else one
    member a line, indented two more (each on one line where it fits and
    `members_inline` allows). Each configure and workflow preset takes lines
    of its own, and so does a workflow's list of steps."""
    flat = json.dumps(value, ensure_ascii=False)
    if not isinstance(value, (dict, list)) or (inline and start + len(flat) <= WIDTH):
        return flat
    pad = " " * (indent + 2)
    if isinstance(value, dict):
        members = []
        for key, member in value.items():
            head = f"{pad}{json.dumps(key)}: "
            members.append(head + dump(member, indent + 2, len(head), key != "steps",
                                       key not in ("configurePresets", "workflowPresets")))
        opening, closing = "{", "}"
    else:
        members = [pad + dump(member, indent + 2, len(pad), members_inline) for member in value]
        opening, closing = "[", "]"
    return opening + "\n" + ",\n".join(members) + "\n" + " " * indent + closing


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--check", action="store_true",
                        help="fail, writing nothing, where the file's level presets are not the list's")
    parser.add_argument("--presets", default=PRESETS, help="the presets file")
    args = parser.parse_args()
    with open(args.presets, encoding="utf-8") as f:
        document = json.load(f)
    wanted = generate(document)
    if args.check:
        if wanted != document:
            def names(d):
                return {p["name"] for kind in KINDS for p in d.get(kind, [])}
            print(f"{args.presets}: its level presets are not those of {levels.LIST}"
                  f" (missing: {sorted(names(wanted) - names(document))},"
                  f" extra: {sorted(names(document) - names(wanted))}, or changed);"
                  " run tools/gen_presets.py", file=sys.stderr)
            return 1
        return 0
    with open(args.presets, "w", encoding="utf-8") as f:
        f.write(dump(wanted) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
