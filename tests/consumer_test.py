#!/usr/bin/env python3
"""Builds the examples of building against an installed prefix, as a user
copies them, and runs them: the README's C quick start (cc with pkg-config's
flags as written), and the consumer project of docs/host.md (its C++
program, its CMakeLists.txt and its shell commands: find_package, then
pkg-config), each checked against what the text says it prints. The
installed thcharmap.pc must name its directories in plain paths, and every
installed header must compile alone, methods.h as C too. With --source, the
project is built once more with this source tree added by add_subdirectory,
with GoogleTest and Google Benchmark made unfindable: a project that
includes this one needs neither.

With --root, the prefix is Debian packages unpacked under ROOT (PREFIX is
ROOT/usr): their files name /usr, and pkg-config is pointed at ROOT through
PKG_CONFIG_SYSROOT_DIR, as for any unpacked system root.

Usage:
  consumer_test.py --prefix PREFIX [--root ROOT]
  consumer_test.py --build BUILD_DIR [--source SOURCE_DIR]   (installs BUILD_DIR first)
"""

import argparse
import os
import pathlib
import subprocess
import sys
import tempfile

import docs

SECTION = "## Installing, and building against it from C and C++"
PRINTED = "3 bytes: U+0E01, width 1, 3 bytes again"
C_QUICK_START = "## Quick start from C"

C_QUICK_START_CMAKE = """cmake_minimum_required(VERSION 3.25)
project(quick LANGUAGES C)
find_package(thcharmap 1 REQUIRED)
add_executable(quick quick.c)
target_link_libraries(quick PRIVATE thcharmap::host)
"""

WRAPPER = """cmake_minimum_required(VERSION 3.25)
project(wrapper LANGUAGES C CXX)
add_subdirectory({source} thcharmap)
add_subdirectory(convert)
"""


def section_blocks(document, heading, languages):
    """The first block of each language in a document's section."""
    blocks = {}
    for language, body in docs.fenced(docs.section(document, heading)):
        blocks.setdefault(language, body)
    missing = set(languages) - blocks.keys()
    if missing:
        sys.exit(f"consumer_test.py: {document.name}'s {heading!r} lacks a block of "
                 f"{sorted(missing)}")
    return blocks


def run(argv, cwd, env=None, shown=None):
    done = subprocess.run(argv, cwd=cwd, env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, timeout=600)
    if done.returncode != 0:
        print(done.stdout[-6000:])
        sys.exit(f"FAILED: {shown or ' '.join(map(str, argv))}: exit status {done.returncode}")
    return done.stdout


def check_headers(prefix, scratch):
    include = prefix / "include"
    headers = sorted((include / "thcharmap").glob("*.h"))
    names = [h.name for h in headers]
    if "loader.h" not in names or "methods.h" not in names:
        sys.exit(f"FAILED: {include}/thcharmap holds {names}, not loader.h and methods.h")
    for name in names:
        languages = [("c++", "-std=c++20", "c++")] + ([("cc", "-std=c99", "c")]
                                                        if name == "methods.h" else [])
        for compiler, standard, language in languages:
            done = subprocess.run(
                [compiler, standard, "-x", language, "-Wall", "-Wextra", "-Wpedantic", "-Werror",
                 "-fsyntax-only", f"-I{include}", "-"], cwd=scratch,
                input=f"#include <thcharmap/{name}>\n", stdout=subprocess.PIPE,
                stderr=subprocess.STDOUT, text=True, timeout=120)
            if done.returncode != 0:
                print(done.stdout)
                sys.exit(f"FAILED: <thcharmap/{name}> alone does not compile as {language}")
    print(f"ok: the installed headers compile alone: {' '.join(names)}")


def pkgconfig_env(prefix, root):
    """The environment in which pkg-config finds the prefix's thcharmap.pc:
    in lib/pkgconfig, or in the multiarch library directory's pkgconfig/
    (the Debian packages, and any build configured for /usr on Debian)."""
    found = sorted(prefix.glob("lib/pkgconfig/thcharmap.pc")) + \
        sorted(prefix.glob("lib/*/pkgconfig/thcharmap.pc"))
    if not found:
        sys.exit(f"FAILED: {prefix} holds no lib/pkgconfig/thcharmap.pc nor lib/*/pkgconfig/thcharmap.pc")
    env = dict(os.environ, PKG_CONFIG_PATH=str(found[0].parent))
    if root != pathlib.Path("/"):
        env["PKG_CONFIG_SYSROOT_DIR"] = str(root)
    return env


def check_pkgconfig_paths(prefix, root, env):
    """The installed .pc names the prefix it was installed to, plainly (for
    unpacked packages, the prefix they install to)."""
    installed = "/" / prefix.relative_to(root)
    pc = pathlib.Path(env["PKG_CONFIG_PATH"]) / "thcharmap.pc"
    lines = pc.read_text().splitlines()
    if f"prefix={installed}" not in lines or "pcfiledir" in pc.read_text():
        sys.exit(f"FAILED: {pc} does not name its prefix {installed} plainly:\n" + "\n".join(lines))
    print(f"ok: thcharmap.pc names its prefix plainly: prefix={installed}")


def build_c_quick_start(prefix, env, scratch):
    """The README's C quick start, built and run with its commands as
    written; a prefix outside the linker's search path is given to the
    program in LD_LIBRARY_PATH, as the README says."""
    blocks = section_blocks(docs.README, C_QUICK_START, ("c", "sh", "text"))
    project = scratch / "quick"
    project.mkdir()
    (project / "quick.c").write_text(blocks["c"])
    env = dict(env)
    if prefix != pathlib.Path("/usr"):
        libdir = run(["pkg-config", "--variable=libdir", "thcharmap"], project, env).strip()
        env["LD_LIBRARY_PATH"] = libdir
    output = run(["bash", "-euo", "pipefail", "-c", blocks["sh"]], project, env,
                 shown="the README's C quick start")
    if output != blocks["text"]:
        sys.exit(f"FAILED: the README's C quick start printed\n{output}not\n{blocks['text']}")
    # The same source is clean under the warnings a careful C host builds with.
    flags = run(["pkg-config", "--cflags", "thcharmap"], project, env).split()
    run(["cc", "-std=c11", "-Wall", "-Wextra", "-Werror", "-fsyntax-only", *flags, "quick.c"],
        project, env)
    print(f"ok: the README's C quick start prints what it says:\n{output}", end="")
    # Built by CMake through thcharmap::host, which calls for nothing of the
    # host layer either: the linker must keep it all the same.
    (project / "CMakeLists.txt").write_text(C_QUICK_START_CMAKE)
    build = project / "build"
    run(["cmake", "-S", project, "-B", build, f"-DCMAKE_PREFIX_PATH={prefix}"], project, env)
    run(["cmake", "--build", build], project, env)
    module = run(["pkg-config", "--variable=module", "thcharmap"], project, env).strip()
    output = run([build / "quick", module], project, env, shown="the C quick start built by CMake")
    if output != blocks["text"]:
        sys.exit(f"FAILED: the C quick start built by CMake printed\n{output}not\n{blocks['text']}")
    print("ok: the C quick start built by CMake through thcharmap::host prints the same")


def build_consumer_project(blocks, prefix, env, scratch):
    project = scratch / "convert"
    project.mkdir()
    (project / "convert.cpp").write_text(blocks["cpp"])
    (project / "CMakeLists.txt").write_text(blocks["cmake"])
    env = dict(env, PREFIX=str(prefix))
    output = run(["bash", "-euo", "pipefail", "-c", blocks["sh"]], project, env,
                 shown="docs/host.md's commands")
    if "100% tests passed" not in output:
        print(output[-3000:])
        sys.exit("FAILED: ctest did not pass the CMake-built program")
    if PRINTED not in output:
        print(output[-3000:])
        sys.exit(f"FAILED: the pkg-config-built program did not print {PRINTED!r}")
    print("ok: the consumer project through find_package and through pkg-config")


def build_as_subdirectory(blocks, source, scratch):
    wrapper = scratch / "wrapper"
    (wrapper / "convert").mkdir(parents=True)
    (wrapper / "convert" / "convert.cpp").write_text(blocks["cpp"])
    (wrapper / "convert" / "CMakeLists.txt").write_text(blocks["cmake"])
    (wrapper / "CMakeLists.txt").write_text(WRAPPER.format(source=source.as_posix()))
    build = wrapper / "build"
    run(["cmake", "-S", wrapper, "-B", build, "-G", "Ninja",
         "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON",
         "-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON"], wrapper)
    if (build / "thcharmap" / "tests").exists() or (build / "thcharmap" / "bench").exists():
        sys.exit("FAILED: the tests or benchmarks are configured in a project that includes this one")
    run(["cmake", "--build", build, "--target", "convert"], wrapper)
    run(["ctest", "--test-dir", build / "convert", "--output-on-failure"], wrapper)
    print("ok: the consumer project with this one added by add_subdirectory")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--prefix", type=pathlib.Path, help="an installed prefix")
    where.add_argument("--build", type=pathlib.Path, help="a build tree to install first")
    parser.add_argument("--root", type=pathlib.Path, default=pathlib.Path("/"),
                        help="the root Debian packages are unpacked in (PREFIX is ROOT/usr)")
    parser.add_argument("--source", type=pathlib.Path, help="also build with add_subdirectory")
    args = parser.parse_args()
    blocks = section_blocks(docs.ROOT / "docs" / "host.md", SECTION, ("cpp", "cmake", "sh"))
    with tempfile.TemporaryDirectory() as scratch_name:
        scratch = pathlib.Path(scratch_name)
        prefix = args.prefix.resolve() if args.prefix else scratch / "prefix"
        if args.build:
            run(["cmake", "--install", args.build.resolve(), "--prefix", prefix], scratch)
        root = args.root.resolve()
        env = pkgconfig_env(prefix, root)
        check_pkgconfig_paths(prefix, root, env)
        check_headers(prefix, scratch)
        build_c_quick_start(prefix, env, scratch)
        build_consumer_project(blocks, prefix, env, scratch)
        if args.source:
            build_as_subdirectory(blocks, args.source.resolve(), scratch)
    return 0


if __name__ == "__main__":
    sys.exit(main())
