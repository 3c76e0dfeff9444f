#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Smoke test of the benchmark generator: a small archive is reproducible from its seed, has the
# promised shape, and both the floor and the console merger take it whole.
set -eu
gen=$1 floor=$2 merge=$3 out=$4
rm -rf "$out"
mkdir -p "$out"
"$gen" 300 "$out/a" >/dev/null
"$gen" 300 "$out/b" >/dev/null
"$gen" --seed 7 300 "$out/c" >/dev/null
fail() { echo "FAIL: $*" >&2; exit 1; }
diff -r "$out/a" "$out/b" >/dev/null || fail "same seed gave different archives"
diff -r "$out/a" "$out/c" >/dev/null && fail "another seed gave the same archive"
[ "$(find "$out/a" -type f | wc -l)" -eq 300 ] || fail "not 300 files"
[ -z "$(find "$out/a" -type f ! -name '[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9].txt')" ] ||
  fail "a file that is no message file"
[ -n "$(find "$out/a" -type f -empty)" ] || fail "no empty file"
[ -z "$(find "$out/a" -type f -size +300c)" ] || fail "a text above 300 bytes"
[ -n "$(ls "$out/a/Master" "$out/a/Slave" | sort | uniq -d | grep txt)" ] || fail "no same-minute pair"
grep -lq "$(printf '\r')" "$out"/a/Master/* "$out"/a/Slave/* || fail "no CR"
LC_ALL=C grep -lq "$(printf '\340')" "$out"/a/Master/* "$out"/a/Slave/* || fail "no Cyrillic letter"
[ "$("$floor" "$out/a/Master" "$out/a/Slave")" = "300 files, $(cat "$out"/a/*/* | wc -c) bytes" ] ||
  fail "the floor did not read every file"
[ "$("$merge" "$out/a/Master" "$out/a/Slave" | LC_ALL=C grep -c "$(printf '\t')")" -eq 300 ] ||
  fail "the merger did not write 300 message lines"
rm -rf "$out"
echo "generator smoke test passed"
