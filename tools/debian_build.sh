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
#      too, must be the same bytes; diffoscope shows what differs.
# Nothing is kept between runs: the chroot is made anew each time.
#
# Usage: tools/debian_build.sh WORKDIR
#   The packages land in WORKDIR/first, the second build's in WORKDIR/second.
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
parallel="parallel=$(nproc)"

say "a minimal bookworm chroot (mmdebstrap --variant=buildd)"
rm -rf "$work/first" "$work/second" "$work/source"
mkdir -p "$work/first" "$work/second" "$work/source"
chroot_tarball=$work/bookworm-$arch.tar
mmdebstrap --quiet --variant=buildd --mode=unshare --arch="$arch" bookworm "$chroot_tarball"

say "the source package: dpkg-source --build"
(cd "$work/source" && dpkg-source --build "$tree")
dsc=$work/source/thcharmap_$version.dsc

# build_in DIR BUILD_PATH [SBUILD_OPTION...]: sbuild of the .dsc into DIR,
# built at BUILD_PATH in the chroot; its log is printed when it fails.
build_in() {
    local out=$1 build_path=$2
    shift 2
    if ! (cd "$out" && sbuild --chroot-mode=unshare --chroot="$chroot_tarball" \
            --dist=bookworm --arch="$arch" --build-path="$build_path" \
            --no-run-lintian --no-run-piuparts --no-run-autopkgtest --quiet "$@" "$dsc" \
            >/dev/null 2>&1); then
        tail -n 80 "$out/thcharmap_${version}_$arch.build"
        say "sbuild failed; its log is $out/thcharmap_${version}_$arch.build"
        exit 1
    fi
    grep -E '^(Status|Build-Time|Build-Space):|tests passed' "$out/thcharmap_${version}_$arch.build"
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
status=0
autopkgtest --quiet --setup-commands='apt-get update -q' "${installable[@]}" "$dsc" -- \
    unshare --release bookworm --arch "$arch" --tarball "$chroot_tarball" || status=$?
[ "$status" -eq 0 ] || { say "autopkgtest exited $status (0 is every test passed)"; exit 1; }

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
