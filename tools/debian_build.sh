#!/usr/bin/env bash
# The Debian packages built as Debian's buildds build them, then checked:
#   1. a minimal bookworm chroot, made by mmdebstrap --variant=buildd from the
#      Debian archive this machine's apt reaches, as a tarball in WORKDIR;
#   2. the source package: dpkg-source --build of this tree (a native one,
#      debian/README.source says why);
#   3. sbuild --chroot-mode=unshare of that .dsc in the chroot, the tests
#      included (dh_auto_test);
#   4. lintian --pedantic -I -E on the .dsc, the .changes and each .deb: any
#      tag it prints, of whatever level, fails (an override says why it is
#      there, beside it in debian/);
#   5. autopkgtest on the built packages (debian/tests/control) in a testbed
#      unpacked from the same chroot;
#   6. tests/package_test.py on the .changes: what each package holds, run
#      unpacked;
#   7. a second sbuild at another build path, without the tests (DEB_BUILD_
#      OPTIONS=nocheck and the nocheck profile): every .deb, the -dbgsym ones
#      too, must be the same bytes; diffoscope shows what differs;
#   8. a third with DEB_BUILD_OPTIONS="noopt nocheck": Debian's -O0 is the
#      last optimisation flag of every compile line, nothing of the tests is
#      built, and the module built so still passes tools/check_abi.py.
# Every build runs make and ctest with the -j of DEB_BUILD_OPTIONS=parallel=N.
# Nothing is kept between runs: the chroot is made anew each time.
#
# Usage: tools/debian_build.sh WORKDIR
#   The packages land in WORKDIR/first, the other builds' in WORKDIR/second
#   and WORKDIR/noopt.
# Needs the packages tools/setup.sh installs (mmdebstrap, sbuild, autopkgtest,
# diffoscope-minimal, lintian, dpkg-dev) and subordinate IDs for this user,
# which tools/ensure_subids.sh gives (as root) where a fresh machine has none.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 WORKDIR" >&2; exit 2; }
tree=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
work=$(cd "$1" && pwd)
started=$SECONDS
say() { printf 'debian_build: [%ds] %s\n' $((SECONDS - started)) "$*"; }

"$tree/tools/ensure_subids.sh"

version=$(dpkg-parsechangelog -l "$tree/debian/changelog" -S Version)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
jobs=$(nproc)
parallel="parallel=$jobs"

say "a minimal bookworm chroot (mmdebstrap --variant=buildd)"
rm -rf "$work/first" "$work/second" "$work/noopt" "$work/source"
mkdir -p "$work/first" "$work/second" "$work/noopt" "$work/source"
chroot_tarball=$work/bookworm-$arch.tar
mmdebstrap --quiet --variant=buildd --mode=unshare --arch="$arch" bookworm "$chroot_tarball"

say "the source package: dpkg-source --build"
(cd "$work/source" && dpkg-source --build "$tree")
dsc=$work/source/thcharmap_$version.dsc

# build_in DIR BUILD_PATH [SBUILD_OPTION...]: sbuild of the .dsc into DIR,
# built at BUILD_PATH in the chroot; its log is printed when it fails. make
# and ctest must have run with the -j of DEB_BUILD_OPTIONS, and no test may
# have been skipped.
build_in() {
    local out=$1 build_path=$2 log
    shift 2
    log=$out/thcharmap_${version}_$arch.build
    if ! (cd "$out" && sbuild --chroot-mode=unshare --chroot="$chroot_tarball" \
            --dist=bookworm --arch="$arch" --build-path="$build_path" \
            --no-run-lintian --no-run-piuparts --no-run-autopkgtest --quiet "$@" "$dsc" \
            >/dev/null 2>&1); then
        tail -n 80 "$log"
        say "sbuild failed; its log is $log"
        exit 1
    fi
    grep -E '^(Status|Build-Time|Build-Space):|tests passed' "$log"
    grep -q "make -j$jobs " "$log" || { say "$log: make did not run with -j$jobs"; exit 1; }
    if grep -E '\*\*\*Skipped|Not Run' "$log"; then
        say "$log: the tests above did not run"
        exit 1
    fi
}

say "sbuild in the chroot, the tests included"
DEB_BUILD_OPTIONS=$parallel build_in "$work/first" "/build/thcharmap-$version"
changes=$work/first/thcharmap_${version}_$arch.changes

say "lintian --pedantic -I -E on the .dsc, the .changes and each .deb"
mapfile -t debs < <(ls "$work"/first/*.deb)
# (Its one line on standard error says that it runs as root.)
report=$(lintian --pedantic -I -E --fail-on none "$dsc" "$changes" "${debs[@]}" 2>/dev/null) ||
    { say "lintian could not check the packages"; exit 1; }
tags=$(grep -E '^[A-Z]: ' <<<"$report" || true)
if [ -n "$tags" ]; then
    printf '%s\n' "$tags"
    say "lintian: the tags above are neither mended nor overridden"
    exit 1
fi
say "lintian: no tag"

say "autopkgtest on the built packages, in a testbed from the chroot"
mapfile -t installable < <(printf '%s\n' "${debs[@]}" | grep -v -- '-dbgsym_')
# The testbed's package lists are fetched first: the chroot has none.
status=0
autopkgtest --setup-commands='apt-get update -q' "${installable[@]}" "$dsc" -- \
    unshare --release bookworm --arch "$arch" --tarball "$chroot_tarball" \
    >"$work/autopkgtest.log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
    tail -n 60 "$work/autopkgtest.log"
    say "autopkgtest exited $status (0 is every test passed); its log is $work/autopkgtest.log"
    exit 1
fi
sed -n '/@@@@ summary/,$p' "$work/autopkgtest.log"

say "the packages' contents, unpacked: tests/package_test.py"
python3 "$tree/tests/package_test.py" "$changes"

say "a second sbuild at another build path, without the tests"
DEB_BUILD_OPTIONS="nocheck $parallel" build_in "$work/second" \
    "/build/another/longer/path/thcharmap-$version" --profiles=nocheck
differ=()
for deb in "${debs[@]}"; do
    name=${deb##*/}
    if cmp -s "$deb" "$work/second/$name"; then
        echo "same bytes: $name $(sha256sum < "$deb" | cut -c1-16)"
    else
        differ+=("$name")
        diffoscope --text - "$deb" "$work/second/$name" | head -n 200 || true
    fi
done
[ "${#differ[@]}" -eq 0 ] || { say "not reproducible: ${differ[*]}"; exit 1; }
[ "$(ls "$work"/second/*.deb | wc -l)" -eq "${#debs[@]}" ] ||
    { say "the second build made other packages than the first"; exit 1; }
say "the two builds' ${#debs[@]} packages are the same bytes"

say "a third sbuild with DEB_BUILD_OPTIONS=\"noopt nocheck\""
DEB_BUILD_OPTIONS="noopt nocheck $parallel" build_in "$work/noopt" "/build/thcharmap-$version" \
    --profiles=nocheck
log=$work/noopt/thcharmap_${version}_$arch.build
# The last -O of each compile line, counted by value.
last_levels=$(grep -E '^cd .* && /usr/bin/(c\+\+|cc) .* -c ' "$log" |
              sed -E 's/.* (-O[0-9s]?)( .*|$)/\1/' | sort | uniq -c)
echo "the last optimisation flag of the compile lines: $last_levels"
[ "$(awk '{print $2}' <<<"$last_levels")" = "-O0" ] ||
    { say "noopt: a compile line ends on another level than -O0"; exit 1; }
if grep -qE 'tests/CMakeFiles|ctest' "$log"; then
    say "nocheck: the tests were built or run"
    exit 1
fi
dpkg-deb -x "$work/noopt/thcharmap-module_${version}_$arch.deb" "$work/noopt/module"
python3 "$tree/tools/check_abi.py" "$work/noopt/module/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/thcharmap/lp64_methods_th_TH.UTF-8.so.2"
say "done"
