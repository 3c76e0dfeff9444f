#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# `make run` as a newcomer meets it: in a fresh minimal Debian 12 chroot (debootstrap's minbase)
# holding the checkout, as root, with only make installed first. The run must build the programs
# and print the samples' transcript, the window must start on the packages it installed, and it
# must install none of the packages that only the test and package targets ask for.
# Needs root, debootstrap and the Debian archive (this machine's apt sources); a few minutes,
# so it is not part of `make test` or CI.
# Usage: first-run-check.sh [JOBS]
set -eu
jobs=${1:-4}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
if [ "$(id -u)" -ne 0 ]; then
  echo "first-run-check: needs root, for debootstrap and chroot" >&2
  exit 1
fi
room=$(mktemp -d /var/tmp/pairloom-first-run.XXXXXX)
root=$room/chroot
cleanup() {
  ! mountpoint -q "$root/proc" || umount "$root/proc"
  mountpoint -q "$root/proc" || rm -rf --one-file-system "$room"
}
trap cleanup EXIT
in_root() {
  chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"
}
installed() { in_root dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | sed -n 's/^ii  *//p' | sort; }

started=$(date +%s)
echo "first-run-check: a minimal Debian 12 chroot in $root"
debootstrap --variant=minbase bookworm "$root" "${MIRROR:-http://deb.debian.org/debian}" \
  >"$room/debootstrap.log" 2>&1 || { tail -n 20 "$room/debootstrap.log" >&2; exit 1; }
rm -f "$root/etc/apt/sources.list"
for sources in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ ! -f "$sources" ] || cp "$sources" "$root/etc/apt/sources.list.d/host-$(basename "$sources")"
done
mount -t proc proc "$root/proc"
in_root apt-get update -qq
in_root apt-get install -y -qq --no-install-recommends make >/dev/null
installed >"$room/before"
# What every profile together would install, for comparison.
# shellcheck disable=SC2046  # package names are single words
whole=$(in_root apt-get install --simulate --no-install-recommends \
  $(sh "$source_dir/tools/ensure-deps.sh" --list package-clean-room) | grep -c '^Inst ')

mkdir "$root/root/pairloom"
cd "$source_dir"
git -c core.quotePath=false ls-files --cached --others --exclude-standard |
  while IFS= read -r f; do [ ! -e "$f" ] || printf '%s\n' "$f"; done |
  tar -c -f - -T - | tar -x -f - -C "$root/root/pairloom"

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
if in_root sh -c "cd /root/pairloom && make run JOBS=$jobs" >"$room/run.log" 2>&1; then
  grep -q '^04\.03\.2008' "$room/run.log" ||
    fail "make run printed no sample transcript (see the end of its output below)"
else
  fail "make run failed in the minimal chroot"
fi
installed >"$room/after"
comm -13 "$room/before" "$room/after" >"$room/added"

# The window on the packages make run installed: it must start and stay open.
if [ -x "$root/root/pairloom/build/bin/pairloom" ]; then
  status=0
  in_root timeout 5 /root/pairloom/build/bin/pairloom -platform offscreen \
    >"$room/window.log" 2>&1 || status=$?
  [ "$status" -eq 124 ] || fail "the window ended with status $status instead of staying open: $(head -c 400 "$room/window.log")"
else
  fail "make run built no window program"
fi

# What only later targets ask for, unless the run's own packages depend on it anyway (g++ brings
# binutils, say).
run_profile=$(sh "$source_dir/tools/ensure-deps.sh" --list run)
# shellcheck disable=SC2086  # package names are single words
in_root apt-cache depends --recurse --installed --no-recommends --no-suggests --no-conflicts \
  --no-breaks --no-replaces --no-enhances $run_profile | sed -n 's/^  *[A-Za-z]*Depends: //p; /^[^ <]/p' |
  sed 's/:any$//' | sort -u >"$room/run-closure"
for package in $(sh "$source_dir/tools/ensure-deps.sh" --list package-clean-room); do
  grep -qx "$package" "$room/run-closure" && continue
  ! grep -qx "$package" "$room/added" ||
    fail "make run installed $package, which only the test and package targets need"
done

count=$(wc -l <"$room/added")
# shellcheck disable=SC2046  # package names are single words
kilobytes=$(in_root dpkg-query -W -f='${Installed-Size}\n' $(cat "$room/added") | awk '{ s += $1 } END { print s + 0 }')
# shellcheck disable=SC2046
download=$(in_root apt-cache show --no-all-versions $(cat "$room/added") |
  awk '/^Size: / { s += $2 } END { printf "%d", s / 1048576 }')
echo "first-run-check: make run installed $count packages ($download MB to download, $((kilobytes / 1024)) MB installed), where all the targets' packages would be $whole; $(($(date +%s) - started)) s all told"
if [ "$failures" -ne 0 ]; then
  tail -n 30 "$room/run.log" >&2
  exit 1
fi
echo "first-run-check: passed"
