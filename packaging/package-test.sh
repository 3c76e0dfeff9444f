#!/bin/sh
# Installs the built .deb on this machine the way a user would, checks what it installed and
# that the console merger runs, then removes the package again. Needs root; skips otherwise.
# Usage: package-test.sh BUILD_DIR
set -eu
build=$1
here=$(cd "$(dirname "$0")" && pwd)
if [ "$(id -u)" -ne 0 ]; then
  echo "package-test: skipped, installing a package needs root"
  exit 0
fi
set -- "$build"/pairloom_*.deb
if [ "$#" -ne 1 ] || [ ! -f "$1" ]; then
  echo "package-test: expected exactly one package $build/pairloom_*.deb" >&2
  exit 1
fi
deb=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
version=$(dpkg-deb -f "$deb" Version)

# What the package must hold follows from what was built.
parts=""
[ -x "$build/bin/pairloom" ] && parts="$parts window"
[ -f "$here/../cli/pairloom-merge.1" ] && parts="$parts manual"

apt() { DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 -y -qq "$@"; }
trap 'apt remove pairloom >/dev/null' EXIT
apt install "$deb" >/dev/null
echo "package-test: installed pairloom $version"

failures=0
if ! shown=$(/usr/bin/pairloom-merge --version); then
  echo "FAIL: pairloom-merge --version failed" >&2
  failures=1
elif [ "${shown#*"$version"}" = "$shown" ]; then
  echo "FAIL: pairloom-merge --version shows '$shown', not the version $version" >&2
  failures=1
fi
# shellcheck disable=SC2086  # the parts are single words
sh "$here/check-installed.sh" /usr $parts || failures=1
if [ -f /usr/share/applications/org.pairloom.Pairloom.desktop ]; then
  desktop-file-validate /usr/share/applications/org.pairloom.Pairloom.desktop || failures=1
fi
[ "$failures" -eq 0 ] || exit 1
echo "package-test: passed"
