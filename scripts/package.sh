#!/usr/bin/env bash
# package.sh: builds the Debian packages libqelt104-1, libqelt104-dev and qelt
# (and the native source package) from debian/ with dpkg-buildpackage, into
# build/packages/, and checks them with lintian, which must report no error.
# Installs what it needs from Debian's packages (scripts/setup.sh; root or sudo).
# The build runs in a copy of the tree under build/packages/, so that nothing
# is written beside the project or into the source tree.
# Environment: QELT_PACKAGE_DIR (where the packages go, default build/packages),
# QELT_PACKAGE_JOBS (parallel build jobs, default up to 6).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup.sh dpkg-dev debhelper fakeroot lintian build-essential

version=$(dpkg-parsechangelog -l debian/changelog -S Version)
out=${QELT_PACKAGE_DIR:-$root/build/packages}
work=$out/work
mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -rf "$work"
rm -f "$out"/*.deb "$out"/qelt104_* "$out"/build.log "$out"/lintian.log
mkdir -p "$work/qelt104-$version"
# The tree as it stands (committed or not), without build trees and git data.
tar -C "$root" --exclude=./.git --exclude='./build*' --exclude=./.cache \
    --exclude=./compile_commands.json -cf - . | tar -C "$work/qelt104-$version" -xf -

jobs=${QELT_PACKAGE_JOBS:-$(( $(nproc) < 6 ? $(nproc) : 6 ))}
echo "== dpkg-buildpackage (log: $out/build.log)"
if ! (cd "$work/qelt104-$version" &&
      DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage -us -uc) >"$out/build.log" 2>&1; then
    tail -n 40 "$out/build.log" >&2
    echo "package.sh: dpkg-buildpackage failed" >&2
    exit 1
fi
for f in "$work"/*; do
    [ -f "$f" ] && mv "$f" "$out/"
done
rm -rf "$work"
changes=$(ls "$out"/qelt104_"$version"_*.changes)

echo "== lintian"
lintian --fail-on error --info --display-info "$changes" | tee "$out/lintian.log"
ls -1 "$out"/*.deb
