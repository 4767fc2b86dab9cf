#!/usr/bin/env python3
"""Builds the consumer project of docs/host.md against an installed prefix
and runs it: the C++ program, its CMakeLists.txt and the shell commands are
taken from its section on building against the project, as a user copies them
(find_package, then pkg-config). Every installed header must compile alone,
methods.h as C too, and a C host must load the module with the host layer
linked for its imports. With --source, the same project is built once more
with this source tree added by add_subdirectory, with GoogleTest and Google
Benchmark made unfindable: a project that includes this one needs neither.

Usage:
  consumer_test.py --prefix PREFIX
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

# A host written in C: the module's imports come from the host layer, which
# it links and never calls; every operation but the two string converters
# ignores the handle.
C_HOST = r"""
#include <thcharmap/methods.h>

#include <dlfcn.h>
#include <stdio.h>

int main(int argc, char **argv) {
    void *module = dlopen(argv[argc - 1], RTLD_NOW | RTLD_LOCAL);
    if (module == NULL) { fprintf(stderr, "%s\n", dlerror()); return 2; }
    int (*to_wide)(charmap_handle *, wchar_t *, const char *, size_t) =
        (int (*)(charmap_handle *, wchar_t *, const char *, size_t))
            dlsym(module, "__mbtowc_dense_utf8");
    charmap_handle handle = {0};
    wchar_t wc = 0;
    const int used = to_wide(&handle, &wc, "\xe0\xb8\x81", 3);
    printf("C host: %d bytes: U+%04X\n", used, (unsigned)wc);
    return used == 3 && wc == 0x0E01 ? 0 : 1;
}
"""

WRAPPER = """cmake_minimum_required(VERSION 3.25)
project(wrapper LANGUAGES C CXX)
add_subdirectory({source} thcharmap)
add_subdirectory(convert)
"""


def consumer_blocks():
    """The section's first cpp, cmake and sh blocks."""
    section = docs.section(docs.ROOT / "docs" / "host.md", SECTION)
    blocks = {}
    for language, body in docs.fenced(section):
        blocks.setdefault(language, body)
    missing = {"cpp", "cmake", "sh"} - blocks.keys()
    if missing:
        sys.exit(f"consumer_test.py: docs/host.md's section lacks a block of {sorted(missing)}")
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


def pkgconfig_dir(prefix):
    """Where the prefix's thcharmap.pc lies: lib/pkgconfig, or the multiarch
    library directory's pkgconfig/ (the Debian packages, and any build
    configured for /usr on Debian)."""
    found = sorted(prefix.glob("lib/pkgconfig/thcharmap.pc")) + \
        sorted(prefix.glob("lib/*/pkgconfig/thcharmap.pc"))
    if not found:
        sys.exit(f"FAILED: {prefix} holds no lib/pkgconfig/thcharmap.pc nor lib/*/pkgconfig/thcharmap.pc")
    return found[0].parent


def build_consumer_project(blocks, prefix, scratch):
    project = scratch / "convert"
    project.mkdir()
    (project / "convert.cpp").write_text(blocks["cpp"])
    (project / "CMakeLists.txt").write_text(blocks["cmake"])
    env = dict(os.environ, PREFIX=str(prefix), PKG_CONFIG_PATH=str(pkgconfig_dir(prefix)))
    output = run(["bash", "-euo", "pipefail", "-c", blocks["sh"]], project, env,
                 shown="docs/host.md's commands")
    if "100% tests passed" not in output:
        print(output[-3000:])
        sys.exit("FAILED: ctest did not pass the CMake-built program")
    if PRINTED not in output:
        print(output[-3000:])
        sys.exit(f"FAILED: the pkg-config-built program did not print {PRINTED!r}")
    print("ok: the consumer project through find_package and through pkg-config")


def build_c_host(prefix, scratch):
    (scratch / "host.c").write_text(C_HOST)
    env = dict(os.environ, PKG_CONFIG_PATH=str(pkgconfig_dir(prefix)))
    flags = run(["pkg-config", "--cflags", "--libs", "thcharmap"], scratch, env).split()
    libdir = run(["pkg-config", "--variable=libdir", "thcharmap"], scratch, env).strip()
    module = run(["pkg-config", "--variable=module", "thcharmap"], scratch, env).strip()
    # The host calls nothing of the host layer: only --no-as-needed keeps it.
    run(["cc", "-std=c99", "-Wall", "-Werror", "host.c", "-o", "host", "-Wl,--no-as-needed",
         *flags, f"-Wl,-rpath,{libdir}", "-ldl"], scratch)
    output = run(["./host", module], scratch)
    if "C host: 3 bytes: U+0E01" not in output:
        sys.exit(f"FAILED: the C host printed {output!r}")
    print("ok: a C host with the host layer linked")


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
    parser.add_argument("--source", type=pathlib.Path, help="also build with add_subdirectory")
    args = parser.parse_args()
    blocks = consumer_blocks()
    with tempfile.TemporaryDirectory() as scratch_name:
        scratch = pathlib.Path(scratch_name)
        prefix = args.prefix.resolve() if args.prefix else scratch / "prefix"
        if args.build:
            run(["cmake", "--install", args.build.resolve(), "--prefix", prefix], scratch)
        check_headers(prefix, scratch)
        build_consumer_project(blocks, prefix, scratch)
        build_c_host(prefix, scratch)
        if args.source:
            build_as_subdirectory(blocks, args.source.resolve(), scratch)
    return 0


if __name__ == "__main__":
    sys.exit(main())
