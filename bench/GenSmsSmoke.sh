#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Smoke test of the backup generator: reproducible from its seed, holding what it promises, and
# read whole by the backup reader; with --emoji=whole it is valid XML for a bare parser.
set -eu
gen=$1 reader=$2 sax=$3 out=$4
rm -rf "$out"
mkdir -p "$out"
"$gen" 3000 "$out/a"
"$gen" 3000 "$out/b"
"$gen" --seed 7 3000 "$out/c"
"$gen" --emoji=whole 3000 "$out/w"
fail() { echo "FAIL: $*" >&2; exit 1; }
cmp -s "$out/a/lead.xml" "$out/b/lead.xml" && cmp -s "$out/a/follower.xml" "$out/b/follower.xml" ||
  fail "same seed gave different backups"
cmp -s "$out/a/lead.xml" "$out/c/lead.xml" && fail "another seed gave the same backup"
lead=$out/a/lead.xml follower=$out/a/follower.xml
for want in '&#55357;&#56832;' 'type="1"' 'type="2"' 'type="3"' 'type="5"' 'msg_box="1"' \
  'msg_box="2"' 'ct="image/jpeg"' 'ct="text/plain"' 'address="+79123456789~' 'address="MTS"' \
  'address="8 (912) 345-67-89"' 'address="89123456789"' '&amp;' '&#10;' 'date_sent="1'; do
  grep -qF -- "$want" "$lead" || fail "the lead's backup holds no $want"
done
grep -qF 'address="8 903 123-45-67"' "$follower" || fail "the follower's backup lacks a spelling"
grep -qF '&#128512;' "$out/w/lead.xml" || fail "--emoji=whole wrote no whole emoji"
grep -qF '&#55357;' "$out/w/lead.xml" && fail "--emoji=whole wrote a surrogate"
# Both phones' sides of the conversation are read, and about as many on each.
l=$("$reader" "$lead" Anna | sed 's/.*conversations, \([0-9]*\) messages kept.*/\1/')
f=$("$reader" "$follower" Boris | sed 's/.*conversations, \([0-9]*\) messages kept.*/\1/')
[ "$l" -gt 1000 ] || fail "the lead's conversation has only $l messages"
[ $((l - f)) -lt 100 ] && [ $((f - l)) -lt 100 ] || fail "the two sides differ: $l and $f"
"$sax" expat "$out/w/lead.xml" >/dev/null || fail "--emoji=whole is not valid XML"
"$sax" expat "$lead" >/dev/null 2>&1 && fail "surrogate references passed a bare parser"
rm -rf "$out"
echo "SMS backup generator smoke test passed"
