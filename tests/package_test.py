#!/usr/bin/env python3
"""Checks the Debian packages that `dpkg-buildpackage -us -uc -b` makes, as
their .changes file names them: that each holds what it should and nothing
else, that their binaries are stripped with the debugging symbols in the
-dbgsym package of the same build ID, that the host layer's shlibs file pins
no exact version, that Depends names a package for each library their files
need and the packages of this build they load or name, and that each holds
debian/copyright, and that the host layer exports its own API alone, with a
symbols file. Then it runs what they hold, unpacked with dpkg-deb -x into a
temporary root or, with --installed, as they are installed: the README's
first example on the tool, the tool starting a program on the preload
library in th_TH.UTF-8 (compiled here with localedef, read through LOCPATH,
so the machine needs no generated locale), the manual page, and the README's
C quick start and docs/host.md's consumer project against that root. With
--installed and no CHANGES (as autopkgtest runs it, debian/tests/control),
only what is installed is run.

Usage: package_test.py [--installed] CHANGES
       package_test.py --installed"""

import argparse
import gzip
import os
import pathlib
import re
import subprocess
import sys
import tempfile

import docs

ROOT = pathlib.Path(__file__).resolve().parents[1]
MODULE = "lp64_methods_th_TH.UTF-8.so.2"
HOST_NAME = "methods_th_TH.UTF-8.so.2"
PACKAGES = ("thcharmap", "thcharmap-module", "libthcharmap-host1", "libthcharmap-dev")
# What the host layer may export besides its namespace: the module's three
# host imports that this platform's C library lacks.
HOST_IMPORTS = {"___errno", "_getc_unlocked", "_ungetc_unlocked"}


def output(argv, **kwargs):
    return subprocess.run(argv, check=True, capture_output=True, text=True, timeout=120,
                          **kwargs).stdout


def expected_files(multiarch, upstream):
    """Each package's files (`path` or `path -> target`), apart from its
    documentation directory and lintian overrides."""
    lib = f"usr/lib/{multiarch}"
    # The host layer's headers, those the build writes from a template
    # (module_file.h.in) among them, and the module's.
    host = ROOT / "src" / "host"
    headers = sorted({h.name for h in host.glob("*.h")} | {h.stem for h in host.glob("*.h.in")} |
                     {"methods.h"})
    return {
        "thcharmap": {"usr/bin/thcharmap", f"{lib}/thcharmap/libthcharmap-preload.so",
                      "usr/share/man/man1/thcharmap.1.gz"},
        "thcharmap-module": {f"{lib}/thcharmap/{MODULE}",
                             f"{lib}/thcharmap/{HOST_NAME} -> {MODULE}"},
        "libthcharmap-host1": {f"{lib}/libthcharmap-host.so.{upstream}",
                               f"{lib}/libthcharmap-host.so.1 -> libthcharmap-host.so.{upstream}"},
        "libthcharmap-dev": {f"usr/include/thcharmap/{h}" for h in headers} | {
            f"{lib}/libthcharmap-host.so -> libthcharmap-host.so.1",
            f"{lib}/pkgconfig/thcharmap.pc"} | {
            f"{lib}/cmake/thcharmap/thcharmap{part}.cmake"
            # debian/rules builds with the build type None, which adds no
            # flags after Debian's.
            for part in ("Config", "ConfigVersion", "Targets", "Targets-none")},
    }


# The packages of this build that a package needs beyond what its files
# link: the module, which the tool and the preload library load and the
# CMake package and .pc name, and the host layer the .so link points to.
EXACT_DEPENDS = {
    "thcharmap": {"thcharmap-module"},
    "libthcharmap-dev": {"libthcharmap-host1", "thcharmap-module"},
}


def changes_debs(changes):
    """The .deb files of the .changes, by package name, and the version."""
    text = changes.read_text()
    version = re.search(r"^Version: (\S+)$", text, re.M).group(1)
    files = re.search(r"^Files:\n((?: .*\n?)+)", text, re.M).group(1)
    debs = {}
    for line in files.splitlines():
        name = line.split()[-1]
        if name.endswith(".deb"):
            debs[name.split("_")[0]] = changes.parent / name
    return debs, version


def listed(unpacked):
    """The files of an unpacked package as `path` or `path -> target`."""
    paths = set()
    for path in unpacked.rglob("*"):
        if path.is_symlink():
            paths.add(f"{path.relative_to(unpacked)} -> {os.readlink(path)}")
        elif path.is_file():
            paths.add(str(path.relative_to(unpacked)))
    return paths


def elf_files(unpacked):
    files = []
    for path in sorted(unpacked.rglob("*")):
        if path.is_file() and not path.is_symlink():
            with open(path, "rb") as f:
                if f.read(4) == b"\x7fELF":
                    files.append(path)
    return files


def depends_of(deb):
    """The package names that Depends lists, and the exact (=) ones."""
    depends = output(["dpkg-deb", "-f", deb, "Depends"]).strip()
    named, exact = set(), set()
    for part in re.split(r"[,|]", depends):
        if part.strip():
            name = part.split()[0].split(":")[0]
            named.add(name)
            if "(=" in part:
                exact.add(name)
    return named, exact


def owners_of(soname, held_by):
    """The packages that hold the library: one of this build's, else the
    installed packages dpkg -S names."""
    if soname in held_by:
        return {held_by[soname]}
    found = subprocess.run(["dpkg", "-S", f"*/{soname}"], capture_output=True, text=True)
    return {line.split(":")[0].split(",")[0] for line in found.stdout.splitlines()}


def check_packages(debs, version, scratch):
    """The static checks; returns the problems found."""
    problems = []
    upstream = version.split("-")[0]
    multiarch = output(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"]).strip()
    expected = expected_files(multiarch, upstream)
    wanted = set(expected) | {f"{p}-dbgsym" for p in ("thcharmap", "thcharmap-module",
                                                      "libthcharmap-host1")}
    if set(debs) != wanted:
        problems.append(f"the .changes names {sorted(debs)}, not {sorted(wanted)}")

    unpacked = {}
    for package, deb in debs.items():
        unpacked[package] = scratch / package
        subprocess.run(["dpkg-deb", "-x", deb, unpacked[package]], check=True, timeout=120)
    held_by = {pathlib.Path(line.split(" -> ")[0]).name: package
               for package in expected if package in unpacked
               for line in listed(unpacked[package])}
    copyright_text = (ROOT / "debian" / "copyright").read_bytes()

    for package, files in expected.items():
        if package not in unpacked:
            continue
        root = unpacked[package]
        # A native package's changelog is changelog.gz.
        extra = {f"usr/share/doc/{package}/copyright", f"usr/share/doc/{package}/changelog.gz",
                 f"usr/share/lintian/overrides/{package}"}
        have = listed(root)
        for path in sorted(files - have):
            problems.append(f"{package} lacks {path}")
        for path in sorted(have - files - extra):
            problems.append(f"{package} holds {path}, which belongs to no package")
        if (root / "usr/share/doc" / package / "copyright").read_bytes() != copyright_text:
            problems.append(f"{package}'s copyright is not debian/copyright")

        # Stripped, the symbols in the -dbgsym package under the build ID.
        for path in elf_files(root):
            sections = output(["readelf", "-S", "-W", path])
            if ".symtab" in sections or ".debug_" in sections:
                problems.append(f"{package}: {path.relative_to(root)} is not stripped")
            build_id = re.search(r"Build ID: ([0-9a-f]+)", output(["readelf", "-n", path]))
            debug = f"usr/lib/debug/.build-id/{build_id.group(1)[:2]}/{build_id.group(1)[2:]}.debug" \
                if build_id else None
            dbgsym = unpacked.get(f"{package}-dbgsym")
            if debug is None or dbgsym is None or not (dbgsym / debug).is_file():
                problems.append(f"{package}: no debugging symbols for {path.relative_to(root)} "
                                f"in {package}-dbgsym")

        # A package for each library needed, the exact version of this
        # build's packages it loads or names.
        named, exact = depends_of(debs[package])
        needed = set()
        for path in elf_files(root):
            for line in output(["readelf", "-d", path]).splitlines():
                if "(NEEDED)" in line:
                    needed.add(line.split("[", 1)[1].rstrip("]"))
        for soname in sorted(needed):
            owners = owners_of(soname, held_by)
            if not owners & named:
                problems.append(f"{package}: Depends names no package of {soname} "
                                f"({', '.join(sorted(owners)) or 'none found'})")
        for dependency in sorted(EXACT_DEPENDS.get(package, set()) - exact):
            problems.append(f"{package}: Depends lacks {dependency} (= {version})")
        print(f"ok: {package}: {len(have)} files; needs {', '.join(sorted(needed)) or 'no library'}")

    # Programs built against the host layer ask for its upstream version or
    # newer, never for this very build; the symbols file lists what it
    # exports, which is its own API alone.
    if "libthcharmap-host1" in debs:
        shlibs = output(["dpkg-deb", "--info", debs["libthcharmap-host1"], "shlibs"]).strip()
        symbols = subprocess.run(["dpkg-deb", "--info", debs["libthcharmap-host1"], "symbols"],
                                 capture_output=True, text=True).stdout
        library = unpacked["libthcharmap-host1"] / f"usr/lib/{multiarch}/libthcharmap-host.so.1"
        exported = set(output(["nm", "-D", "--defined-only", "--format=just-symbols",
                               library]).split())
        foreign = sorted(name for name in exported - HOST_IMPORTS
                         if not output(["c++filt", name]).startswith("charmap::"))
        listed_symbols = {line.split()[0].split("@")[0] for line in symbols.splitlines()
                          if line.startswith(" ")}
        if shlibs != f"libthcharmap-host 1 libthcharmap-host1 (>= {upstream})":
            problems.append(f"the shlibs file says {shlibs!r}")
        elif "(= " in symbols:
            problems.append("the symbols file pins an exact version")
        elif foreign:
            problems.append(f"the host layer exports what is not its own: {', '.join(foreign)}")
        elif listed_symbols != exported:
            problems.append(f"the symbols file lists {sorted(listed_symbols ^ exported)} "
                            "apart from the exports, or not")
        else:
            print(f"ok: shlibs: {shlibs}; {len(exported)} exports, each in the symbols file")
    return problems


def thai_locale(scratch):
    """th_TH.UTF-8 compiled from the locales package's sources into scratch:
    the directory for LOCPATH."""
    locales = scratch / "locales"
    locales.mkdir()
    subprocess.run(["localedef", "--inputfile=th_TH", "--charmap=UTF-8",
                    locales / "th_TH.utf8"], check=True, timeout=120)
    return locales


def readme_example():
    """The README's first console example: its command and what it prints."""
    block = docs.blocks("console", [docs.README])[0][1]
    command, shown = block.split("\n", 1)
    return command.removeprefix("$ "), shown


def check_running(root, version, installed, locales):
    """The tool, the preload library, the manual page and the consumer
    project in the root; th_TH.UTF-8 read from `locales`."""
    problems = []
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("THCHARMAP_") and k not in ("LD_PRELOAD", "LD_LIBRARY_PATH")}
    if installed:
        for package in PACKAGES:
            have = subprocess.run(["dpkg-query", "-W", "-f=${Version} ${db:Status-Status}", package],
                                  capture_output=True, text=True).stdout
            if have != f"{version} installed":
                problems.append(f"{package} is not installed at {version}: {have!r}")
    tool = root / "usr" / "bin" / "thcharmap"

    command, shown = readme_example()
    command = command.replace("build/release/src/tool/thcharmap", str(tool))
    example = subprocess.run(command, shell=True, cwd=ROOT, env=env, capture_output=True,
                             timeout=60)
    if (example.returncode, example.stdout.decode(), example.stderr) != (0, shown, b""):
        problems.append(f"the README's example {command}: gave {example.returncode}, "
                        f"{example.stdout!r}, {example.stderr!r}")
    else:
        print(f"ok: the README's example, {command}:\n{shown}")

    # C0 80 is one character to the module, which the preload library
    # beside it serves to wc: four characters, not three.
    counted = subprocess.run([tool, "run", "wc", "-m"], input=b"a\xc0\x80b\n",
                             env={**env, "LOCPATH": str(locales)}, capture_output=True, timeout=60)
    if (counted.returncode, counted.stdout.strip(), counted.stderr) != (0, b"4", b""):
        problems.append(f"thcharmap run wc -m gave {counted!r}")
    else:
        print("ok: thcharmap run wc -m counts 4 on the preload library")

    # The manual page is the tree's, and lints clean.
    manual = root / "usr" / "share" / "man" / "man1" / "thcharmap.1.gz"
    lint = subprocess.run(["mandoc", "-T", "lint", "-W", "warning", manual],
                          capture_output=True, text=True, timeout=60)
    if gzip.decompress(manual.read_bytes()) != (ROOT / "src" / "tool" / "thcharmap.1").read_bytes():
        problems.append(f"{manual} is not src/tool/thcharmap.1")
    elif (lint.returncode, lint.stdout + lint.stderr) != (0, ""):
        problems.append(f"mandoc -T lint on {manual}: {lint.stdout + lint.stderr}")
    else:
        print(f"ok: the manual page {manual}")

    consumer = subprocess.run([sys.executable, ROOT / "tests" / "consumer_test.py",
                               "--prefix", root / "usr", *([] if installed else ["--root", root])],
                              env=env, timeout=600)
    if consumer.returncode != 0:
        problems.append(f"the C quick start or the consumer project fails against {root / 'usr'}")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--installed", action="store_true",
                        help="run what dpkg -i installed, not an unpacked copy")
    parser.add_argument("changes", type=pathlib.Path, nargs="?",
                        help="the .changes of the build (optional with --installed)")
    args = parser.parse_args()
    if args.changes is None and not args.installed:
        parser.error("a .changes file is needed unless --installed is given")
    with tempfile.TemporaryDirectory() as scratch_name:
        scratch = pathlib.Path(scratch_name)
        problems = []
        if args.changes is not None:
            debs, version = changes_debs(args.changes.resolve())
            problems += check_packages(debs, version, scratch)
        else:
            debs = {}
            version = output(["dpkg-query", "-W", "-f=${Version}", PACKAGES[0]])
        if args.installed:
            root = pathlib.Path("/")
        else:
            root = scratch / "root"
            for package, deb in debs.items():
                if not package.endswith("-dbgsym"):
                    subprocess.run(["dpkg-deb", "-x", deb, root], check=True, timeout=120)
        problems += check_running(root, version, args.installed, thai_locale(scratch))
    for problem in problems:
        print(f"FAILED: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
