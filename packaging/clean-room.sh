#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the source package of BUILD_DIR (from `make package`) as Debian's build machines do: in
# a fresh Debian 12 chroot holding only the build-essential set and debian/control's
# Build-Depends, unpacked by dpkg-source and built by an unprivileged user in another folder.
# It is built twice there, in two folders, and both must give the same bytes; the host's
# packages in BUILD_DIR must too, unless a build dependency of another version explains the
# difference (packaging/compare-builds.sh says which). Then autopkgtest runs debian/tests in the
# same chroot, where apt installs only what the package and each test depend on.
# Needs root, debootstrap, autopkgtest and the Debian archive (this machine's apt sources).
# Usage: clean-room.sh BUILD_DIR [JOBS]
set -eu
build=$(cd "$1" && pwd)
jobs=${2:-$(nproc)}
here=$(cd "$(dirname "$0")" && pwd)
if [ "$(id -u)" -ne 0 ]; then
  echo "clean-room: needs root, for debootstrap and chroot" >&2
  exit 1
fi
set -- "$build"/pairloom_*.dsc
[ -f "$1" ] || { echo "clean-room: no source package in $build; run make package first" >&2; exit 1; }
dsc=$1
version=$(sed -n 's/^Version: //p' "$dsc")

room=$(mktemp -d /var/tmp/pairloom-clean-room.XXXXXX)
root=$room/chroot
# Nothing is removed while the chroot's /proc is mounted.
cleanup() {
  ! mountpoint -q "$root/proc" || umount "$root/proc"
  mountpoint -q "$root/proc" || rm -rf --one-file-system "$room"
}
trap cleanup EXIT
in_root() {
  chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"
}

echo "clean-room: a fresh Debian 12 chroot in $root"
debootstrap --variant=buildd bookworm "$root" "${MIRROR:-http://deb.debian.org/debian}" \
  >"$room/debootstrap.log" 2>&1 || { tail -n 20 "$room/debootstrap.log" >&2; exit 1; }
# The same archive sections as this machine, its updates included.
rm -f "$root/etc/apt/sources.list"
for sources in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ ! -f "$sources" ] || cp "$sources" "$root/etc/apt/sources.list.d/host-$(basename "$sources")"
done
mount -t proc proc "$root/proc"
in_root apt-get update -qq

in_root useradd --create-home builder
for folder in src again; do
  mkdir -p "$root/home/builder/$folder"
  cp "$dsc" "$build/pairloom_$version.tar."* "$root/home/builder/$folder/"
done
in_root chown -R builder /home/builder/src /home/builder/again
in_root su builder -c "cd /home/builder/src && dpkg-source -x pairloom_$version.dsc unpacked" >/dev/null
in_root apt-get build-dep -y -qq --no-install-recommends \
  /home/builder/src/unpacked >"$room/build-dep.log" 2>&1 ||
  { tail -n 20 "$room/build-dep.log" >&2; exit 1; }
for folder in src again; do
  echo "clean-room: building as an unprivileged user with the Build-Depends alone, in $folder/"
  in_root su builder -c "cd /home/builder/$folder && { [ -d unpacked ] || dpkg-source -x pairloom_$version.dsc unpacked >/dev/null; } &&
    cd unpacked && dpkg-buildpackage -us -uc -b -j$jobs" >"$room/build-$folder.log" 2>&1 ||
    { tail -n 40 "$room/build-$folder.log" >&2; exit 1; }
done

failures=0
sh "$here/compare-builds.sh" "$build" "$root/home/builder/src" "$root/home/builder/again" ||
  failures=$((failures + 1))

set -- "$build"/pairloom_*.deb
autopkgtest "$1" "$root/home/builder/src/unpacked" -- chroot "$root" >"$room/autopkgtest.log" 2>&1 ||
  failures=$((failures + 1))
sed -n '/@@@@ summary/,$p' "$room/autopkgtest.log" | grep -E '^[^ ]+ +(PASS|FAIL|SKIP|FLAKY)' |
  sed 's/^/clean-room: autopkgtest: /'
[ "$failures" -eq 0 ] || tail -n 40 "$room/autopkgtest.log" >&2

[ "$failures" -eq 0 ] || exit 1
echo "clean-room: passed"
