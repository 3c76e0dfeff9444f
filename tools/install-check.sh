#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# `make install` then `make uninstall` into a scratch DESTDIR: the install must put the programs
# under the prefix it was given, a later install without PREFIX must go to /usr/local again, and
# the uninstall must leave nothing of ours behind.
set -eu
build="$1"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/install-check.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "install-check: $*" >&2
  exit 1
}
make --no-print-directory install BUILD="$build" PREFIX=/usr DESTDIR="$scratch/a" >/dev/null
[ -x "$scratch/a/usr/bin/pairloom-merge" ] || fail "PREFIX=/usr did not install /usr/bin/pairloom-merge"
make --no-print-directory install BUILD="$build" DESTDIR="$scratch/b" >/dev/null
[ -x "$scratch/b/usr/local/bin/pairloom-merge" ] ||
  fail "an install without PREFIX after one with PREFIX=/usr did not go to /usr/local"
[ ! -e "$scratch/b/usr/bin" ] || fail "an install without PREFIX still put files under /usr"
installed=$(wc -l <"$build/install_manifest.txt")
make --no-print-directory uninstall BUILD="$build" DESTDIR="$scratch/b" >/dev/null
left=$(find "$scratch/b" -type f -o -type l)
[ -z "$left" ] || fail "uninstall left files behind: $left"
left=$(find "$scratch/b" -type d -name 'pairloom*')
[ -z "$left" ] || fail "uninstall left folders of ours behind: $left"
echo "install-check: $installed files installed under /usr/local and removed again"
