#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks that an installed tree holds everything Pairloom ships and that the installed console
# merger works on the installed sample archives. Used on a staging folder by the tests, on the
# Debian build's tree and, as an installed package's test, on the system. The parts: the window
# with its desktop files, the manual pages, what only the Debian package adds (its changelog and
# machine-readable copyright), and Debian's hardening of the programs.
# Usage: check-installed.sh DIR [window] [manual] [debian] [hardened]   (DIR: the prefix, e.g. /usr)
set -eu
dir=$1
shift
window=no
manual=no
debian=no
hardened=no
for part in "$@"; do
  case $part in
    window) window=yes ;;
    manual) manual=yes ;;
    debian) debian=yes ;;
    hardened) hardened=yes ;;
    *) echo "check-installed.sh: unknown part '$part'" >&2; exit 2 ;;
  esac
done

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
need_file() { [ -f "$1" ] || fail "$1 is not installed"; }
need_program() { { [ -f "$1" ] && [ -x "$1" ]; } || fail "$1 is not an installed program"; }
# Compressed as Debian's policy asks, and readable by man without a complaint.
need_manual() {
  need_file "$1"
  [ -f "$1" ] || return 0
  gzip -t "$1" 2>/dev/null || fail "$1 is not a whole gzip file"
  if command -v man >/dev/null 2>&1; then
    # A failing man must not end the script under set -e before it says so.
    if complaints=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$1" 2>&1 >/dev/null); then
      [ -z "$complaints" ] || fail "man reports on $1: $complaints"
    else
      fail "man cannot show $1 (exit status $?)${complaints:+: $complaints}"
    fi
  fi
}

need_program "$dir/bin/pairloom-merge"
examples=$dir/share/pairloom/examples
out=$(mktemp)
trap 'rm -f "$out"' EXIT
# The sample archives' transcript: seven messages over three day groups.
if "$dir/bin/pairloom-merge" "$examples/Master" "$examples/Slave" >"$out"; then
  size=$(wc -c <"$out")
  [ "$size" -eq 233 ] || fail "the sample transcript is $size bytes, not 233"
  [ "$(head -n 1 "$out")" = "$(printf '04.03.2008\r')" ] || fail "the sample transcript does not start with its first day"
else
  fail "pairloom-merge failed on the installed sample archives"
fi

if [ "$manual" = yes ]; then
  need_manual "$dir/share/man/man1/pairloom-merge.1.gz"
fi

doc=$dir/share/doc/pairloom
need_file "$doc/README"

# The package's history and its licence in the machine-readable form.
if [ "$debian" = yes ]; then
  need_file "$doc/changelog.gz"
  gzip -t "$doc/changelog.gz" 2>/dev/null || fail "$doc/changelog.gz is not a whole gzip file"
  need_file "$doc/copyright"
  if [ -f "$doc/copyright" ]; then
    [ "$(head -n 1 "$doc/copyright")" = \
      "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
      fail "$doc/copyright does not start with the machine-readable format's line"
    grep -A 2 -x 'Files: \*' "$doc/copyright" | grep -qx 'License: GPL-3+' ||
      fail "$doc/copyright does not give every file the licence GPL-3+"
    ! grep -nE '^[A-Za-z-]+:[[:space:]]*$' "$doc/copyright" >&2 ||
      fail "$doc/copyright has a field without a value"
    grep -q '"/usr/share/common-licenses/GPL-3"' "$doc/copyright" ||
      fail "$doc/copyright does not point at the system's GPL-3 text"
  fi
else
  # Not for other prefixes: a Debian package's files come from its own build alone.
  for debian_only in "$doc/changelog.gz" "$doc/changelog.Debian.gz" "$doc/copyright" \
    "$dir/share/lintian"; do
    [ ! -e "$debian_only" ] || fail "$debian_only is installed outside a Debian package"
  done
fi

# Debian's hardening, as the binaries show it: position-independent, relocations read-only and
# bound at start, stack protector. Fortification is lintian's hardening check of the package.
if [ "$hardened" = yes ]; then
  for program in "$dir/bin/pairloom" "$dir/bin/pairloom-merge"; do
    [ -f "$program" ] || continue
    dynamic=$(readelf -d "$program" 2>&1) || { fail "readelf cannot read $program: $dynamic"; continue; }
    case $dynamic in *"Flags: NOW PIE"*) ;; *) fail "$program is not a PIE bound at start" ;; esac
    readelf -lW "$program" | grep -q GNU_RELRO || fail "$program has no read-only relocations"
    readelf --dyn-syms -W "$program" | grep -q ' __stack_chk_fail' ||
      fail "$program is built without the stack protector"
  done
fi

if [ "$window" = yes ]; then
  need_program "$dir/bin/pairloom"
  launcher=$dir/share/applications/org.pairloom.Pairloom.desktop
  metainfo=$dir/share/metainfo/org.pairloom.Pairloom.metainfo.xml
  need_file "$launcher"
  need_file "$metainfo"
  # Menus find the picture by the launcher's icon name, software centres by the metadata's.
  icon=$(sed -n 's/^Icon=//p' "$launcher" 2>/dev/null) || icon=""
  [ -n "$icon" ] || fail "the launcher names no icon"
  grep -q "<icon type=\"stock\">$icon</icon>" "$metainfo" 2>/dev/null ||
    fail "the metadata does not name the launcher's icon '$icon'"
  grep -q '<project_license>GPL-3.0-or-later</project_license>' "$metainfo" 2>/dev/null ||
    fail "the metadata does not give the licence GPL-3.0-or-later"
  need_manual "$dir/share/man/man1/pairloom.1.gz"
  need_file "$dir/share/icons/hicolor/scalable/apps/$icon.svg"
  for size in 16 22 24 32 48 64 128 256; do
    need_file "$dir/share/icons/hicolor/${size}x${size}/apps/$icon.png"
  done
fi

[ "$failures" -eq 0 ] || exit 1
echo "installed tree under $dir: complete"
