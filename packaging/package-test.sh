#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks the Debian build in BUILD_DIR: lintian (pedantic) on the source and binary packages,
# a second build of the same tree in another folder, without the test run, that must give the
# same bytes, then, as root, installs the package the way a user would, runs its tests
# of an installed package (debian/tests: the merger on the samples, the installed tree and its
# hardening, the desktop files, the window on a display of its own) and removes it again.
# lintian and the rebuild run for anyone; the rest needs root and is skipped otherwise.
# Usage: package-test.sh BUILD_DIR [JOBS]
set -eu
build=$(cd "$1" && pwd)
jobs=${2:-$(nproc)}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
set -- "$build"/pairloom_*.deb
if [ "$#" -ne 1 ] || [ ! -f "$1" ]; then
  echo "package-test: expected exactly one package $build/pairloom_*.deb" >&2
  exit 1
fi
deb=$1
version=$(dpkg-deb -f "$deb" Version) || { echo "package-test: dpkg-deb cannot read $deb" >&2; exit 1; }
changes=$build/pairloom_${version}_$(dpkg-deb -f "$deb" Architecture).changes

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Every override is explained: a comment line stands right above it.
for file in "$source_dir/debian/pairloom.lintian-overrides" \
  "$source_dir/debian/source/lintian-overrides"; do
  awk '/^#/ { explained = 1; next }
       /^[[:space:]]*$/ { explained = 0; next }
       !explained { print "FAIL: lintian override without a reason above it: " FILENAME ": " $0; bad = 1 }
       END { exit bad }' "$file" >&2 || failures=$((failures + 1))
done

# Any tag but the experimental ones fails unless overridden, pedantic ones included; an override
# that no longer matches fails too (unused-override), so that none outlives its reason.
lintian_out=$(lintian --pedantic --display-info --show-overrides "$changes" 2>&1) || true
echo "$lintian_out" | sed 's/^/lintian: /'
unexplained=$(echo "$lintian_out" | grep -E '^[EWIP]: ' || true)
[ -z "$unexplained" ] || fail "lintian reports what debian/*lintian-overrides do not explain"
echo "$lintian_out" | grep -q '^O: ' || fail "lintian did not read the package's overrides"

cmp -s "$source_dir/COPYING" /usr/share/common-licenses/GPL-3 ||
  fail "COPYING is not the full text of the GPL version 3"

# The same tree built in another folder, at another time, gives the same packages byte for byte;
# built without its test run (nocheck), so that the run is seen to change nothing shipped.
again=$build/again
echo "package-test: building the package a second time, in $again, with nocheck"
DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:+$DEB_BUILD_OPTIONS }nocheck" \
  DEB_BUILD_PROFILES="${DEB_BUILD_PROFILES:+$DEB_BUILD_PROFILES }nocheck" \
  sh "$here/build-package.sh" "$again" "$jobs" >"$build/again.log" 2>&1 ||
  fail "the second build failed (see $build/again.log)"
for built in "$build"/*.deb "$build"/*.dsc "$build"/*.tar.*; do
  [ -f "$built" ] || continue
  name=$(basename "$built")
  if [ ! -f "$again/$name" ]; then
    fail "the second build made no $name"
  elif ! cmp -s "$built" "$again/$name"; then
    fail "$name differs between two builds of the same tree"
    case $name in
      *.deb) # which files differ, for a start
        unpacked=$build/unpacked
        rm -rf "$unpacked" && mkdir -p "$unpacked"
        if dpkg-deb -R "$built" "$unpacked/first" && dpkg-deb -R "$again/$name" "$unpacked/second"; then
          diff -rq "$unpacked/first" "$unpacked/second" | head -n 20 >&2
        fi ;;
    esac
  else
    echo "package-test: $name is the same in both builds"
  fi
done

if [ "$(id -u)" -ne 0 ]; then
  [ "$failures" -eq 0 ] || exit 1
  echo "package-test: lintian and the rebuild passed; the rest is skipped, installing a package needs root"
  exit 0
fi

work=$(mktemp -d)
apt() { DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 -y -qq "$@"; }
trap 'apt remove pairloom >/dev/null; rm -rf "$work"' EXIT
apt install "$deb" >/dev/null
echo "package-test: installed pairloom $version"

if ! shown=$(/usr/bin/pairloom-merge --version); then
  fail "pairloom-merge --version failed"
elif [ "${shown#*"$version"}" = "$shown" ]; then
  fail "pairloom-merge --version shows '$shown', not the version $version"
fi
if ! zcat /usr/share/doc/pairloom/changelog.gz >"$work/changelog"; then
  fail "the installed changelog cannot be read"
elif ! logged=$(dpkg-parsechangelog -l "$work/changelog" -S Version); then
  fail "dpkg-parsechangelog cannot read the installed changelog"
else
  [ "$logged" = "$version" ] || fail "the changelog's latest entry is $logged, the package $version"
fi

sh "$here/run-package-tests.sh" "$source_dir" || failures=$((failures + 1))

apt remove pairloom >/dev/null
trap 'rm -rf "$work"' EXIT
for left in /usr/bin/pairloom /usr/bin/pairloom-merge /usr/share/pairloom; do
  [ ! -e "$left" ] || fail "$left is left behind after apt-get remove pairloom"
done

[ "$failures" -eq 0 ] || exit 1
echo "package-test: passed"
