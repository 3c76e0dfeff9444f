#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The clean room's verdict on its packages. Two builds in the same chroot must give the same
# bytes: a difference there is the package's fault. The host's build may differ from the
# chroot's for a reason outside the package, a build dependency of another version (the host's
# libc6-dev a point release behind the archive, say): then the versions that differ are named
# and the check goes on; a difference with the same build dependencies is a fault.
# Each folder holds the .deb files and the .buildinfo of one build.
# Usage: compare-builds.sh HOST_DIR CHROOT_DIR CHROOT_AGAIN_DIR
set -eu
host=$1
room=$2
again=$3

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# A build's Installed-Build-Depends as "package version" lines, sorted.
build_depends() {
  set -- "$1"/*.buildinfo
  [ -f "$1" ] || return 0
  awk '/^Installed-Build-Depends:/ { inside = 1; next }
       inside && /^[^ ]/ { inside = 0 }
       inside { sub(/^ +/, ""); sub(/,$/, ""); sub(/ \(= /, " "); sub(/\)$/, ""); print }' "$1" | sort
}

for deb in "$host"/*.deb; do
  [ -f "$deb" ] || { fail "no packages in $host"; break; }
  name=$(basename "$deb")
  if [ ! -f "$room/$name" ] || [ ! -f "$again/$name" ]; then
    fail "the chroot's builds made no $name"
  elif ! cmp -s "$room/$name" "$again/$name"; then
    fail "$name differs between two builds in the same chroot"
  elif cmp -s "$deb" "$room/$name"; then
    echo "clean-room: $name is the same as the one in $host"
  else
    build_depends "$host" >"$room/host-depends"
    build_depends "$room" >"$room/room-depends"
    # "package host-version chroot-version" for each that differs or is only on one side.
    differing=$(join -a 1 -a 2 -e none -o 0,1.2,2.2 "$room/host-depends" "$room/room-depends" |
      awk '$2 != $3 { printf "%s%s %s here, %s in the chroot", sep, $1, $2, $3; sep = "; " }')
    if [ -n "$differing" ]; then
      echo "clean-room: $name differs from the one in $host, which was built with other build dependencies: $differing"
    else
      fail "$name built in the chroot differs from the one in $host, with the same build dependencies"
    fi
  fi
done
[ "$failures" -eq 0 ]
