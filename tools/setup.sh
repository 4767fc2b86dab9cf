#!/usr/bin/env bash
# Everything a fresh Debian-like machine needs before the presets build and
# test the project: the Debian packages listed below (installed when missing,
# as root or through sudo) and the locale th_TH.UTF-8 (tools/ensure_locale.sh).
# Safe to run again: it installs nothing that is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

# What the build, the tests and the benchmarks use, by Debian package name:
# libthai's word breaker (wrap) and ICU's Unicode data (the tool's terminal
# widths, grapheme clusters and line-breaking classes) found through
# pkg-config, mandoc to lint the manual page, dpkg-dev (dpkg-shlibdeps) for
# the Debian package, and for the benchmarks musl's C library, valgrind and
# hyperfine.
packages=(cmake ninja-build g++ python3 pkg-config libthai-dev libicu-dev libgtest-dev
          libbenchmark-dev mandoc dpkg-dev musl-dev valgrind hyperfine)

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
            printf 'setup: missing packages: %s; install them as root with apt-get\n' \
                "${missing[*]}" >&2
            exit 1
        fi
    fi
    printf 'setup: installing %s\n' "${missing[*]}" >&2
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
        --no-install-recommends "${missing[@]}"
fi

tools/ensure_locale.sh
