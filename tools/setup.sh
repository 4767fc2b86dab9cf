#!/usr/bin/env bash
# Everything a fresh Debian-like machine needs before the presets build and
# test the project: the Debian packages listed below and the locale
# th_TH.UTF-8 (tools/ensure_locale.sh). Installing needs root: run as root,
# or as a user with sudo that asks no password; any other user is told the
# apt-get line to run as root. Safe to run again: it installs nothing that is
# already there.
set -euo pipefail
cd "$(dirname "$0")/.."

# What each preset uses (CMakePresets.json; docs/testing.md), by Debian package name.
packages=(
    # release and test: the build, libthai's word breaker (wrap, fill,
    # segment) and ICU's Unicode data (the tool's terminal widths, grapheme
    # clusters and line-breaking classes) found through pkg-config,
    # GoogleTest, Python for the tests, mandoc to lint the manual page,
    # column (bsdextrautils) for the real-program tests, valgrind for the
    # memcheck tests, tmux for the readline test (bash edits a line in a tmux
    # pane with terminal widths), the locale sources the tests compile
    # th_TH.UTF-8 from (locales), PyICU (python3-icu) for the measure of
    # wrap's breaks against ICU's (tools/measure_layout.py)
    cmake ninja-build g++ pkg-config libthai-dev libicu-dev libgtest-dev python3 mandoc
    bsdextrautils valgrind tmux locales python3-icu
    # test-clang and the fuzz presets: clang, and its runtimes (libFuzzer and
    # the sanitizers); asan and tsan take g++'s, which come with it
    clang libclang-rt-dev
    # bench and test-clang: Google Benchmark, musl's C library for the musl
    # comparison, hyperfine, and matplotlib for tools/bench_chart.py's charts;
    # swath, the Thai word segmenter that tools/bench_tool.py times segment
    # beside
    libbenchmark-dev musl-dev hyperfine python3-matplotlib swath
    # the Debian packages (dpkg-buildpackage) and their check
    build-essential dpkg-dev debhelper lintian
    # the Debian packages as a buildd builds them (tools/debian_build.sh):
    # the chroot, the build in it, autopkgtest, the comparison of two builds,
    # and newuidmap for unshare mode
    mmdebstrap sbuild autopkgtest diffoscope-minimal uidmap
)

missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
    [ "$status" = installed ] || missing+=("$package")
done

if [ ${#missing[@]} -gt 0 ]; then
    as_root=()
    if [ "$(id -u)" -ne 0 ]; then
        if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
            as_root=(sudo -n)
        else
            printf 'setup: these Debian packages are missing: %s\n' "${missing[*]}" >&2
            printf 'setup: installing them needs root; as root, run\n' >&2
            printf '    apt-get update && apt-get install --no-install-recommends %s\n' \
                "${missing[*]}" >&2
            printf 'setup: then run tools/setup.sh again\n' >&2
            exit 1
        fi
    fi
    printf 'setup: installing %s\n' "${missing[*]}" >&2
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
        --no-install-recommends "${missing[@]}"
fi

tools/ensure_locale.sh
