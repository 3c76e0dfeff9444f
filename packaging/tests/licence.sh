#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The licence travels with the code: COPYING holds the GPL version 3, and every source, build and
# script file names its licence on one of its first three lines. Usage: licence.sh SOURCE_DIR
set -eu
cd "$1"
tag='SPDX-License-Identifier: GPL-3.0-or-later'
grep -q 'GNU GENERAL PUBLIC LICENSE' COPYING && grep -q 'Version 3, 29 June 2007' COPYING || {
  echo "COPYING does not hold the GPL version 3"; exit 1; }
# Tracked files where the folder is a checkout's top; all files of the tree otherwise (an
# unpacked tarball, also one inside another checkout, as the package's copy is), but those of
# the builds made in it: the project's, and the package's of dpkg-buildpackage.
if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$(pwd -P)" ]; then
  files=$(git ls-files)
else
  files=$(find . -type f ! -path './build*' ! -path './.git/*' ! -path './obj-*' \
    ! -path './debian/pairloom/*' ! -path './debian/pairloom-dbgsym/*' ! -path './debian/.debhelper/*' |
    sed 's|^\./||')
fi
missing=0
for f in $files; do
  case "$f" in
    fuzz/corpus/* | examples/*) continue ;;
    *.cpp | *.h | *.cmake | *.sh | *.1 | *.1.in | CMakeLists.txt | */CMakeLists.txt | Makefile | \
      .ci/run | tools/* | debian/rules | debian/tests/*) ;;
    *) continue ;;
  esac
  [ -f "$f" ] || continue
  if ! head -n 3 "$f" | grep -q "$tag"; then
    echo "no licence line: $f"
    missing=1
  fi
done
exit $missing
