#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package the way a packager does, dpkg-buildpackage on debian/, from a copy of
# the source tree in BUILD_DIR/pairloom: dpkg-buildpackage leaves its packages beside the tree it
# builds, and the checkout stays clean. The copy holds what git would commit now (edits and new
# files included), or the whole tree but its builds outside a checkout.
# Leaves in BUILD_DIR the source package (pairloom_VERSION.dsc and .tar.xz), the binary package
# pairloom_VERSION_ARCH.deb with its -dbgsym package, and their .changes and .buildinfo.
# Usage: build-package.sh BUILD_DIR [JOBS]
set -eu
build=$1
jobs=${2:-$(nproc)}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$build"
build=$(cd "$build" && pwd)
tree=$build/pairloom
rm -rf "$tree" "$build"/pairloom_* "$build"/pairloom-dbgsym_*
mkdir "$tree"

cd "$source_dir"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git -c core.quotePath=false ls-files --cached --others --exclude-standard |
    while IFS= read -r f; do [ ! -e "$f" ] || printf '%s\n' "$f"; done
else
  find . -type f ! -path './build*' ! -path './.git/*' ! -path './obj-*' \
    ! -path './debian/pairloom/*' ! -path './debian/.debhelper/*'
fi | tar -c -f - -T - | tar -x -m -f - -C "$tree"

cd "$tree"
dpkg-buildpackage -us -uc -j"$jobs"
