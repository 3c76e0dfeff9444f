#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# packaging/compare-builds.sh on small fixtures of three builds (package bytes and .buildinfo):
# each verdict, a pass, a named difference of build dependencies and each fault, with its exit
# status and its line; and clean-room.sh's refusals.
# Usage: compare-builds-cases.sh SOURCE_DIR
set -eu
compare=$1/packaging/compare-builds.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/compare-builds.XXXXXX")
trap 'rm -rf "$work"' EXIT

# A build's folder: its package bytes and the versions of its libc6-dev and libzip-dev, "-" for
# none.
build() { # FOLDER BYTES LIBC_VERSION ZIP_VERSION
  mkdir -p "$1"
  [ "$2" = - ] || printf '%s' "$2" >"$1/pairloom_1.0.0_amd64.deb"
  {
    printf 'Format: 1.0\nSource: pairloom\nInstalled-Build-Depends:\n cmake (= 3.25.1-1),\n'
    [ "$3" = - ] || printf ' libc6-dev (= %s),\n' "$3"
    [ "$4" = - ] || printf ' libzip-dev (= %s),\n' "$4"
    printf ' zlib1g (= 1:1.2.13.dfsg-1)\nEnvironment:\n DEB_BUILD_OPTIONS="parallel=4"\n'
  } >"$1/pairloom_1.0.0_amd64.buildinfo"
}

failures=0
# Each row: the three builds (bytes, libc6-dev, libzip-dev of each), the exit status, a line.
while IFS='|' read -r case host room again status line; do
  dir=$work/$case
  # shellcheck disable=SC2086  # three words each
  { build "$dir/host" $host; build "$dir/room" $room; build "$dir/again" $again; }
  got=0
  out=$(sh "$compare" "$dir/host" "$dir/room" "$dir/again" 2>&1) || got=$?
  line=$(echo "$line" | sed "s:DIR:$dir:g")
  if [ "$got" -ne "$status" ]; then
    echo "FAIL: $case: exit status $got, not $status: $out"
    failures=$((failures + 1))
  elif ! printf '%s\n' "$out" | grep -qxF -- "$line"; then
    echo "FAIL: $case: no line '$line' in: $out"
    failures=$((failures + 1))
  else
    echo "$case: $line"
  fi
done <<CASES
all the same|A 2.36-9 1.7.3-1|A 2.36-9 1.7.3-1|A 2.36-9 1.7.3-1|0|clean-room: pairloom_1.0.0_amd64.deb is the same as the one in DIR/host
point release behind|A 2.36-9+deb12u4 1.7.3-1|B 2.36-9+deb12u7 1.7.3-1|B 2.36-9+deb12u7 1.7.3-1|0|clean-room: pairloom_1.0.0_amd64.deb differs from the one in DIR/host, which was built with other build dependencies: libc6-dev 2.36-9+deb12u4 here, 2.36-9+deb12u7 in the chroot
dependency on one side|A 2.36-9 -|B 2.36-9 1.7.3-1|B 2.36-9 1.7.3-1|0|clean-room: pairloom_1.0.0_amd64.deb differs from the one in DIR/host, which was built with other build dependencies: libzip-dev none here, 1.7.3-1 in the chroot
same dependencies|A 2.36-9 1.7.3-1|B 2.36-9 1.7.3-1|B 2.36-9 1.7.3-1|1|FAIL: pairloom_1.0.0_amd64.deb built in the chroot differs from the one in DIR/host, with the same build dependencies
not reproducible in the chroot|A 2.36-9 1.7.3-1|A 2.36-9 1.7.3-1|B 2.36-9 1.7.3-1|1|FAIL: pairloom_1.0.0_amd64.deb differs between two builds in the same chroot
not built in the chroot|A 2.36-9 1.7.3-1|- 2.36-9 1.7.3-1|A 2.36-9 1.7.3-1|1|FAIL: the chroot's builds made no pairloom_1.0.0_amd64.deb
nothing built on the host|- 2.36-9 1.7.3-1|A 2.36-9 1.7.3-1|A 2.36-9 1.7.3-1|1|FAIL: no packages in DIR/host
CASES

# clean-room.sh's refusals before it makes a chroot: without root (as root, a child dropped to
# nobody), and without a source package to build.
clean_room=$1/packaging/clean-room.sh
mkdir "$work/empty"
chmod 755 "$work" "$work/empty"
if [ "$(id -u)" -eq 0 ]; then
  as_user="setpriv --reuid=nobody --regid=nogroup --clear-groups"
else
  as_user=""
fi
got=0
out=$($as_user sh "$clean_room" "$work/empty" 2>&1) || got=$?
if [ "$got" -ne 1 ] || [ "$out" != "clean-room: needs root, for debootstrap and chroot" ]; then
  echo "FAIL: clean-room.sh without root: exit status $got: $out"
  failures=$((failures + 1))
fi
if [ "$(id -u)" -eq 0 ]; then
  got=0
  out=$(sh "$clean_room" "$work/empty" 2>&1) || got=$?
  if [ "$got" -ne 1 ] ||
    [ "$out" != "clean-room: no source package in $work/empty; run make package first" ]; then
    echo "FAIL: clean-room.sh without a source package: exit status $got: $out"
    failures=$((failures + 1))
  fi
fi

[ "$failures" -eq 0 ] || exit 1
echo "compare-builds.sh: every verdict given; clean-room.sh refuses what it cannot build"
