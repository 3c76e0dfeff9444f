#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks the built .deb with lintian, installs it on this machine the way a user would, checks
# what it installed, that its programs are hardened, that the console merger runs and that the
# window starts ready on the installed sample archives, then removes the package again.
# lintian runs for anyone; the rest needs root and is skipped otherwise.
# Usage: package-test.sh BUILD_DIR
set -eu
build=$1
here=$(cd "$(dirname "$0")" && pwd)
set -- "$build"/pairloom_*.deb
if [ "$#" -ne 1 ] || [ ! -f "$1" ]; then
  echo "package-test: expected exactly one package $build/pairloom_*.deb" >&2
  exit 1
fi
deb=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
version=$(dpkg-deb -f "$deb" Version)
upstream=${version%-*}

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Every override is explained: a comment line stands right above it.
awk '/^#/ { explained = 1; next }
     /^[[:space:]]*$/ { explained = 0; next }
     !explained { print "FAIL: lintian override without a reason above it: " $0; bad = 1 }
     END { exit bad }' "$here/lintian-overrides" >&2 || failures=$((failures + 1))

# Errors and warnings fail, and so does a hardening tag at any level, unless overridden; an
# override that no longer matches fails too, so that none outlives its reason.
lintian_out=$(lintian --display-info --show-overrides "$deb" 2>&1) || true
echo "$lintian_out" | sed 's/^/lintian: /'
unexplained=$(echo "$lintian_out" |
  grep -E '^(E|W): |^I: [^ ]+ (hardening-|unused-override)' || true)
[ -z "$unexplained" ] || fail "lintian reports what packaging/lintian-overrides does not explain"
echo "$lintian_out" | grep -q '^O: ' || fail "lintian did not read the package's overrides"

cmp -s "$here/../COPYING" /usr/share/common-licenses/GPL-3 ||
  fail "COPYING is not the full text of the GPL version 3"

if [ "$(id -u)" -ne 0 ]; then
  [ "$failures" -eq 0 ] || exit 1
  echo "package-test: lintian passed; the rest is skipped, installing a package needs root"
  exit 0
fi

# What the package must hold follows from what was built.
parts=""
[ -x "$build/bin/pairloom" ] && parts="$parts window"
[ -f "$here/../cli/pairloom-merge.1" ] && parts="$parts manual"

work=$(mktemp -d)
apt() { DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 -y -qq "$@"; }
trap 'apt remove pairloom >/dev/null; rm -rf "$work"' EXIT
apt install "$deb" >/dev/null
echo "package-test: installed pairloom $version"

if ! shown=$(/usr/bin/pairloom-merge --version); then
  fail "pairloom-merge --version failed"
elif [ "${shown#*"$upstream"}" = "$shown" ]; then
  fail "pairloom-merge --version shows '$shown', not the version $upstream"
fi
# shellcheck disable=SC2086  # the parts are single words
sh "$here/check-installed.sh" /usr $parts || failures=$((failures + 1))

doc=/usr/share/doc/pairloom
zcat "$doc/changelog.Debian.gz" >"$work/changelog"
logged=$(dpkg-parsechangelog -l "$work/changelog" -S Version)
[ "$logged" = "$version" ] || fail "the changelog's latest entry is $logged, the package $version"

# Debian's hardening, as the binaries show it: position-independent, relocations read-only and
# bound at start, stack protector. Fortification is lintian's hardening check above.
for program in /usr/bin/pairloom /usr/bin/pairloom-merge; do
  [ -f "$program" ] || continue
  dynamic=$(readelf -d "$program")
  case $dynamic in *"Flags: NOW PIE"*) ;; *) fail "$program is not a PIE bound at start" ;; esac
  readelf -lW "$program" | grep -q GNU_RELRO || fail "$program has no read-only relocations"
  readelf --dyn-syms -W "$program" | grep -q ' __stack_chk_fail' ||
    fail "$program is built without the stack protector"
done

if [ -f /usr/share/applications/org.pairloom.Pairloom.desktop ]; then
  desktop-file-validate /usr/share/applications/org.pairloom.Pairloom.desktop || failures=$((failures + 1))
  appstreamcli validate --no-net --strict /usr/share/metainfo/org.pairloom.Pairloom.metainfo.xml ||
    failures=$((failures + 1))
fi

if [ -x /usr/bin/pairloom ]; then
  # The first start of the installed window, beside no archives: Process enabled on the samples.
  sh "$here/check-window.sh" /usr/bin/pairloom merges || failures=$((failures + 1))
  # A copy beside empty Master/ and Slave/ keeps them, and the same keystroke then does nothing.
  mkdir -p "$work/beside/Master" "$work/beside/Slave"
  cp /usr/bin/pairloom "$work/beside/pairloom"
  sh "$here/check-window.sh" "$work/beside/pairloom" stays-blank || failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] || exit 1
echo "package-test: passed"
