#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The iPhone's Messages database at 1,000,000 messages: the merge of the followed conversation
# beside SQLite's bare pass over the same rows (bench/iphone.cpp), whole processes in one
# hyperfine run, standard error a file and a terminal, with and without --summary; and an
# encrypted backup of the same database (ten million rounds, as real backups ask) listed beside
# the plain database, the key's derivation by `openssl kdf` and the file's decryption by
# `openssl enc`. Targets: the merge at most 1.5 x the bare pass, peak memory at most 2 x the
# transcript + 50 MiB; the backup's decryption (its listing less the plain one's) at most
# 1.2 x the derivation plus `openssl enc`.
#
# Usage: sh bench/iphone.sh BUILD_FOLDER   (run.sh calls it, after building)
set -eu
build=$(cd "${1:-build}" && pwd)
bin=$build/bin
data=$build/bench-data
results=$build/bench-results
mkdir -p "$data" "$results"
for program in pairloom-bench-gen-iphone pairloom-bench-iphone pairloom-merge; do
  [ -x "$bin/$program" ] || { echo "bench: $bin/$program is missing; not measured" >&2; exit 0; }
done
dir=$data/iphone1m
if [ ! -f "$dir/.complete" ]; then
  rm -rf "$dir"
  echo "Generating a 1,000,000-message Messages database and its encrypted backup" >&2
  "$bin/pairloom-bench-gen-iphone" --backup benchpw 10000000 1000000 "$dir" >&2
  touch "$dir/.complete"
fi
db=$dir/sms.db backup=$dir/backup
echo benchpw >"$dir/password"
out=$results/iphone-transcript.txt
merge="$bin/pairloom-merge --follower=+79123456789 --region=RU --timezone=Europe/Berlin"
# On a terminal: the same command under script(1), the floor under it too.
tty() { echo "script -qefc '$1' /dev/null"; }

"$bin/pairloom-bench-iphone" "$db" >/dev/null
$merge -o "$out" "$db" 2>/dev/null
transcript=$(wc -c <"$out")
echo "== iPhone Messages database, 1,000,000 messages" >&2
hyperfine -N --warmup 1 --runs 7 --style basic --export-csv "$results/iphone.csv" \
  -n "bare SQLite pass" "$bin/pairloom-bench-iphone $db" \
  -n "merge" "$merge -o $out $db" \
  -n "merge --summary" "$merge --summary -o $out $db" \
  -n "bare SQLite pass on a terminal" "$(tty "$bin/pairloom-bench-iphone $db")" \
  -n "merge on a terminal" "$(tty "$merge -o $out $db")" \
  -n "merge --summary on a terminal" "$(tty "$merge --summary -o $out $db")" \
  -n "bare SQLite pass again" "$bin/pairloom-bench-iphone $db" >&2

peak_kib() {
  /usr/bin/time -f %M -o "$results/time.out" "$@" >/dev/null 2>&1
  cat "$results/time.out"
}
md=$results/iphone.md
{
  echo "Database: $(wc -c <"$db") bytes; transcript of the conversation: $transcript bytes"
  echo
  echo "| program | mean time | ± sd | median | × bare pass (mean) | peak RSS | RSS budget |"
  echo "|---|---:|---:|---:|---:|---:|---:|"
} >"$md"
floor=$(awk -F, '$1 == "bare SQLite pass" || $1 == "bare SQLite pass again" { s += $2; k++ } END { print s / k }' "$results/iphone.csv")
floor_tty=$(awk -F, '$1 == "bare SQLite pass on a terminal" { print $2 }' "$results/iphone.csv")
tail -n +2 "$results/iphone.csv" | while IFS=, read -r name mean sd median _; do
  case $name in
    bare*) peak=$(peak_kib "$bin/pairloom-bench-iphone" "$db") ;;
    "merge --summary"*) peak=$(peak_kib $merge --summary -o "$out" "$db") ;;
    merge*) peak=$(peak_kib $merge -o "$out" "$db") ;;
  esac
  case $name in *terminal) base=$floor_tty ;; *) base=$floor ;; esac
  budget="-"
  case $name in
    merge*) budget=$(awk -v t="$transcript" -v p="$peak" 'BEGIN {
              b = 2 * t / 1024 + 50 * 1024
              printf "%.1f MiB %s", b / 1024, (p <= b ? "ok" : "OVER") }') ;;
  esac
  awk -v name="$name" -v mean="$mean" -v sd="$sd" -v median="$median" -v base="$base" \
    -v peak="$peak" -v budget="$budget" 'BEGIN {
      r = mean / base
      printf "| %s | %.1f ms | %.1f ms | %.1f ms | %.2f %s | %.1f MiB | %s |\n", name, mean * 1000,
             sd * 1000, median * 1000, r, (name ~ /^merge/ ? (r <= 1.5 ? "ok" : "OVER") : ""),
             peak / 1024, budget }'
done >>"$md"

# The encrypted backup: the file the messages are in, and its key as the generator made it.
stored=$backup/3d/3d0d7e5fb2ce288813306e4d4636395e047a3d28
key=$(printf '33%.0s' $(seq 16))$(printf '64%.0s' $(seq 16))
echo "== iPhone encrypted backup, 1,000,000 messages, ten million rounds" >&2
hyperfine -N --warmup 1 --runs 5 --style basic --export-csv "$results/iphone-crypto.csv" \
  -n "list the database" "$bin/pairloom-merge --region=RU --list $db" \
  -n "list the encrypted backup" "$bin/pairloom-merge --region=RU --password-file=$dir/password --list $backup" \
  -n "openssl kdf" "openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt pass:benchpw -kdfopt hexsalt:4444444444444444444444444444444444444444 -kdfopt iter:10000000 PBKDF2" \
  -n "openssl enc" "openssl enc -d -aes-256-cbc -K $key -iv 00000000000000000000000000000000 -in $stored -out /dev/null" >&2
awk -F, 'NR > 1 { t[$1] = $2 } END {
  decryption = t["list the encrypted backup"] - t["list the database"]
  floor = t["openssl kdf"] + t["openssl enc"]
  printf "\nEncrypted backup: listed in %.2f s, the plain database in %.2f s: decryption %.2f s;\n", t["list the encrypted backup"], t["list the database"], decryption
  printf "openssl kdf %.2f s + openssl enc %.3f s = %.2f s; ratio %.2f %s\n", t["openssl kdf"], t["openssl enc"], floor, decryption / floor, (decryption / floor <= 1.2 ? "ok" : "OVER")
}' "$results/iphone-crypto.csv" >>"$md"
peak=$(peak_kib "$bin/pairloom-merge" --region=RU --password-file="$dir/password" --follower=+79123456789 -o "$out" "$backup")
echo "Merge from the encrypted backup: peak RSS $(awk -v p="$peak" 'BEGIN { printf "%.1f MiB", p / 1024 }') (the decrypted database $(wc -c <"$db") bytes beside the run)" >>"$md"
echo
echo "iPhone Messages database (one hyperfine run; the bare pass first and last):"
echo
cat "$md"
