#!/usr/bin/env python3
"""Checks the Debian package that `cmake --workflow --preset package` makes:
its Depends (a package for every library its files link, apart from those it
holds itself), that it holds every installed piece (the module under both names, the
tool, the host and preload libraries, every public header, the CMake and
pkg-config files, the licence, and the manual page once the tree has one),
then unpacks it with dpkg-deb -x into a temporary root and runs what it
unpacked: the tool on a Thai sample, the tool starting a program on the
preload library, and the README's consumer project against that root.

Usage: package_test.py DEB"""

import os
import pathlib
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[1]
FIXTURES = ROOT / "tests" / "tool" / "fixtures"
EXPECTED = ROOT / "tests" / "tool" / "expected"

REQUIRED = [
    "usr/bin/thcharmap",
    "usr/lib/lp64_methods_th_TH.UTF-8.so.2",
    "usr/lib/methods_th_TH.UTF-8.so.2 -> lp64_methods_th_TH.UTF-8.so.2",
    "usr/lib/libthcharmap-host.so.1",
    "usr/lib/libthcharmap-host.so",
    "usr/lib/libthcharmap-preload.so",
    "usr/lib/cmake/thcharmap/thcharmapConfig.cmake",
    "usr/lib/cmake/thcharmap/thcharmapConfigVersion.cmake",
    "usr/lib/cmake/thcharmap/thcharmapTargets.cmake",
    "usr/lib/pkgconfig/thcharmap.pc",
    "usr/share/doc/thcharmap/copyright",
    "usr/include/thcharmap/methods.h",
] + [f"usr/include/thcharmap/{h.name}" for h in sorted((ROOT / "src" / "host").glob("*.h"))]



def output(argv, **kwargs):
    return subprocess.run(argv, check=True, capture_output=True, text=True, timeout=120,
                          **kwargs).stdout


def has_manual():
    """Whether the source tree holds the manual page (build trees aside)."""
    for directory, subdirectories, files in os.walk(ROOT):
        subdirectories[:] = [d for d in subdirectories if d not in ("build", ".git")]
        if "thcharmap.1" in files:
            return True
    return False


def needed_libraries(root):
    """The sonames the package's ELF files need and the package does not hold."""
    files = [p for p in root.rglob("*") if p.is_file() and not p.is_symlink()]
    held = {p.name for p in root.rglob("*")}
    needed = set()
    for path in files:
        with open(path, "rb") as f:
            if f.read(4) != b"\x7fELF":
                continue
        for line in output(["readelf", "-d", path]).splitlines():
            if "(NEEDED)" in line:
                needed.add(line.split("[", 1)[1].rstrip("]"))
    return sorted(needed - held)


def depends_problems(root, info):
    """Each needed library must come from a package that Depends names."""
    depends = next((line.split(": ", 1)[1] for line in info.splitlines()
                    if line.startswith(" Depends: ")), "")
    named = {part.split()[0] for part in depends.replace("|", ",").split(",") if part.strip()}
    problems = []
    needed = needed_libraries(root)
    for soname in needed:
        owners = subprocess.run(["dpkg", "-S", f"*/{soname}"], capture_output=True, text=True)
        packages = {line.split(":")[0].split(",")[0] for line in owners.stdout.splitlines()}
        if not packages & named:
            problems.append(f"Depends ({depends!r}) names no package of {soname} "
                            f"({', '.join(sorted(packages)) or 'none found'})")
    if not needed:
        problems.append("no file of the package needs a library: nothing was checked")
    if not problems:
        print(f"ok: Depends ({depends}) names a package for each of {', '.join(needed)}")
    return problems


def listed_paths(deb):
    """The package's files as `path` or `path -> target`, without the ./ ."""
    paths = set()
    for line in output(["dpkg-deb", "-c", deb]).splitlines():
        name = line.split(None, 5)[5]
        paths.add(name[2:] if name.startswith("./") else name)
    return paths


def main():
    deb = pathlib.Path(sys.argv[1]).resolve()
    problems = []

    info = output(["dpkg-deb", "-I", deb])
    print(info)
    if "MIT licence" not in info:
        problems.append("the description names no licence")

    paths = listed_paths(deb)
    print("\n".join(sorted(paths)))
    names = {p.split(" -> ")[0] for p in paths}
    for path in REQUIRED:
        if path not in (paths if " -> " in path else names):
            problems.append(f"the package lacks {path}")
    manual = "usr/share/man/man1/thcharmap.1"
    if has_manual() and manual not in names and manual + ".gz" not in names:
        problems.append(f"the tree has a manual page, the package lacks {manual}")

    with tempfile.TemporaryDirectory() as scratch:
        root = pathlib.Path(scratch) / "root"
        subprocess.run(["dpkg-deb", "-x", deb, root], check=True, timeout=120)
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("THCHARMAP_") and k not in ("LD_PRELOAD", "LD_LIBRARY_PATH")}
        tool = root / "usr" / "bin" / "thcharmap"

        problems += depends_problems(root, info)

        if (root / "usr/share/doc/thcharmap/copyright").read_bytes() != \
                (ROOT / "LICENSE").read_bytes():
            problems.append("usr/share/doc/thcharmap/copyright is not LICENSE")

        fit = subprocess.run([tool, "fit", "8", "--align", "right", "thai_fruit.txt"],
                             cwd=FIXTURES, env=env, capture_output=True, timeout=60)
        want = (EXPECTED / "fit_thai_8_right.out").read_bytes()
        if (fit.returncode, fit.stdout, fit.stderr) != (0, want, b""):
            problems.append(f"unpacked tool: fit gave {fit.returncode}, {fit.stdout!r}, "
                            f"{fit.stderr!r}")
        else:
            print(f"ok: the unpacked tool on thai_fruit.txt:\n{fit.stdout.decode()}")

        # C0 80 is one character to the module, which the preload library
        # beside the unpacked module serves to wc: four characters, not three.
        counted = subprocess.run([tool, "run", "wc", "-m"], input=b"a\xc0\x80b\n", env=env,
                                 capture_output=True, timeout=60)
        if (counted.returncode, counted.stdout.strip(), counted.stderr) != (0, b"4", b""):
            problems.append(f"unpacked tool: run wc -m gave {counted!r}")
        else:
            print("ok: the unpacked tool runs wc -m on the unpacked preload library")

        consumer = subprocess.run([sys.executable, ROOT / "tests" / "consumer_test.py",
                                   "--prefix", root / "usr"], env=env, timeout=600)
        if consumer.returncode != 0:
            problems.append("the README's consumer project fails against the unpacked root")

    for problem in problems:
        print(f"FAILED: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
