#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# packaging/package-test.sh up to where it would install the package, on a small fixture: a
# real .deb of one file, stand-ins for lintian and for the second build, and a copy of the
# script in a tree of its own whose overrides and COPYING a case may spoil. Each fault must fail
# with its line; the sound fixture passes. Run as an unprivileged user (as root, a child dropped
# to nobody), so that it never installs anything.
# Usage: package-test-cases.sh SOURCE_DIR
set -eu
source_dir=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/package-test-cases.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
if [ "$(id -u)" -eq 0 ]; then
  as_user="setpriv --reuid=nobody --regid=nogroup --clear-groups"
else
  as_user=""
fi

# The packages of one build: a real .deb (dpkg-deb reads its fields), a source package's files.
mkdir -p "$work/deb/DEBIAN" "$work/deb/usr/share/doc/pairloom"
printf 'Package: pairloom\nVersion: 1.0.0\nArchitecture: amd64\nMaintainer: Pairloom team <team@pairloom.org>\nDescription: fixture\n' \
  >"$work/deb/DEBIAN/control"
echo fixture >"$work/deb/usr/share/doc/pairloom/README"
mkdir "$work/packages"
dpkg-deb --root-owner-group -Zgzip --build "$work/deb" "$work/packages/pairloom_1.0.0_amd64.deb" >/dev/null
echo source >"$work/packages/pairloom_1.0.0.dsc"
echo source >"$work/packages/pairloom_1.0.0.tar.xz"

# lintian prints what $work/case/lintian holds.
mkdir "$work/bin"
cat >"$work/bin/lintian" <<EOF
#!/bin/sh
cat "\$CASE_DIR/lintian"
EOF
chmod 755 "$work/bin/lintian"

# A case's tree: the script, its second build's stand-in, the overrides and COPYING.
make_case() { # NAME
  dir=$work/$1
  mkdir -p "$dir/tree/packaging" "$dir/tree/debian/source" "$dir/build"
  cp "$source_dir/packaging/package-test.sh" "$dir/tree/packaging/"
  cp "$source_dir/debian/pairloom.lintian-overrides" "$dir/tree/debian/"
  cp "$source_dir/debian/source/lintian-overrides" "$dir/tree/debian/source/"
  cp "$source_dir/COPYING" "$dir/tree/"
  cp "$work/packages"/* "$dir/build/"
  touch "$dir/build/pairloom_1.0.0_amd64.changes"
  mkdir "$dir/second"
  cp "$work/packages"/* "$dir/second/"
  printf 'O: pairloom: package-contains-documentation-outside-usr-share-doc [usr/share/pairloom/examples/x]\n' \
    >"$dir/lintian"
  # The second build copies what $dir/second holds, or fails when that is gone.
  cat >"$dir/tree/packaging/build-package.sh" <<EOF
#!/bin/sh
[ -d "$dir/second" ] || { echo "cannot build" >&2; exit 1; }
mkdir -p "\$1" && cp "$dir/second"/* "\$1/"
EOF
  chmod -R a+rwX "$dir"
}

plant() { # NAME: the fault of that name in $dir
  case $1 in
    sound) ;;
    override-without-reason) printf '\npairloom: spelling-error-in-binary\n' >>"$dir/tree/debian/pairloom.lintian-overrides" ;;
    unexplained-tag) printf 'W: pairloom: spelling-error-in-binary x\n' >>"$dir/lintian" ;;
    overrides-not-read) : >"$dir/lintian" ;;
    cut-licence) head -n 100 "$source_dir/COPYING" >"$dir/tree/COPYING" ;;
    second-build-fails) rm -r "$dir/second" ;;
    second-build-without-source) rm "$dir/second/pairloom_1.0.0.dsc" ;;
    second-build-other-bytes) echo other >"$dir/second/pairloom_1.0.0.tar.xz" ;;
    two-packages) cp "$dir/build/pairloom_1.0.0_amd64.deb" "$dir/build/pairloom_1.0.1_amd64.deb" ;;
    *) echo "FAIL: no fault named $1"; exit 1 ;;
  esac
}

failures=0
# Each row: the fault, the exit status, a line the check must give (DIR: the case's folder).
while IFS='|' read -r fault status line; do
  make_case "$fault"
  plant "$fault"
  got=0
  out=$(CASE_DIR=$dir PATH=$work/bin:$PATH $as_user sh "$dir/tree/packaging/package-test.sh" "$dir/build" 1 2>&1) ||
    got=$?
  line=$(echo "$line" | sed "s:DIR:$dir:g")
  if [ "$got" -ne "$status" ]; then
    echo "FAIL: $fault: exit status $got, not $status: $out"
    failures=$((failures + 1))
  elif ! printf '%s\n' "$out" | grep -qxF -- "$line"; then
    echo "FAIL: $fault: no line '$line' in: $out"
    failures=$((failures + 1))
  else
    echo "$fault: $line"
  fi
done <<CASES
sound|0|package-test: lintian and the rebuild passed; the rest is skipped, installing a package needs root
override-without-reason|1|FAIL: lintian override without a reason above it: DIR/tree/debian/pairloom.lintian-overrides: pairloom: spelling-error-in-binary
unexplained-tag|1|FAIL: lintian reports what debian/*lintian-overrides do not explain
overrides-not-read|1|FAIL: lintian did not read the package's overrides
cut-licence|1|FAIL: COPYING is not the full text of the GPL version 3
second-build-fails|1|FAIL: the second build failed (see DIR/build/again.log)
second-build-without-source|1|FAIL: the second build made no pairloom_1.0.0.dsc
second-build-other-bytes|1|FAIL: pairloom_1.0.0.tar.xz differs between two builds of the same tree
two-packages|1|package-test: expected exactly one package DIR/build/pairloom_*.deb
CASES

[ "$failures" -eq 0 ] || exit 1
echo "package-test.sh: every fault before the install named"
