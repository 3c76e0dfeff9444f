#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the benchmarks on generated archives of 1,000, 10,000 and 100,000 messages (and
# 1,000,000 for the console merger when the disk has room) and prints one table: whole-process
# times from hyperfine with the floor measured in the same hyperfine run, ratios to that floor,
# peak resident memory from GNU time, and the sizes the memory budget is made of.
#
# Usage: sh bench/run.sh BUILD_FOLDER   (what `make bench` calls, after building)
set -eu
build=$(cd "${1:-build}" && pwd)
bin=$build/bin
data=$build/bench-data
results=$build/bench-results
mkdir -p "$data" "$results"

# The two measuring tools are needed by the benchmarks only, so they are installed here.
missing=""
for p in hyperfine time; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "Installing missing packages:$missing"
  if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing
fi

for program in pairloom-bench-gen pairloom-bench-floor pairloom-bench-scan pairloom-merge; do
  [ -x "$bin/$program" ] || { echo "bench: $bin/$program is missing; build first" >&2; exit 1; }
done
window=""
[ -x "$bin/pairloom-bench-process" ] && window=$bin/pairloom-bench-process

# An archive is generated once and kept; a half-written one (no .complete) is built again.
archive() {
  n=$1
  dir=$data/n$n
  if [ ! -f "$dir/.complete" ]; then
    rm -rf "$dir"
    echo "Generating $n messages in $dir" >&2
    "$bin/pairloom-bench-gen" "$n" "$dir" >&2
    touch "$dir/.complete"
  fi
  echo "$dir"
}

# The million-message archive needs about 4 KiB of disk and one inode per message, twice over
# with its transcript and the build; ask for 10 GiB and 2.5 million inodes to be safe.
sizes="1000 10000 100000"
free_kib=$(df -Pk "$data" | awk 'NR == 2 { print $4 }')
free_inodes=$(df -Pi "$data" | awk 'NR == 2 { print $4 }')
big_note=""
if [ -f "$data/n1000000/.complete" ] ||
   { [ "$free_kib" -ge 10485760 ] && [ "$free_inodes" -ge 2500000 ]; }; then
  sizes="$sizes 1000000"
else
  big_note="1,000,000 messages skipped: $((free_kib / 1048576)) GiB and $free_inodes inodes free on the disk of $data, 10 GiB and 2,500,000 needed."
fi

# Does the console merger take -o FILE?  Only then is that case measured.
small=$(archive 1000)
with_o=""
if "$bin/pairloom-merge" -o "$results/o-check.txt" "$small/Master" "$small/Slave" >/dev/null 2>&1 &&
   "$bin/pairloom-merge" "$small/Master" "$small/Slave" | cmp -s - "$results/o-check.txt"; then
  with_o=yes
fi
rm -f "$results/o-check.txt"

peak_kib() {
  /usr/bin/time -f %M -o "$results/time.out" "$@" >/dev/null
  cat "$results/time.out"
}

table=$results/table.md
{
  echo "| N | program | mean time | ± sd | median | × floor (mean) | × floor (median) | peak RSS | transcript | names | RSS budget |"
  echo "|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
} >"$table"
mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }

for n in $sizes; do
  dir=$(archive "$n")
  lead=$dir/Master follower=$dir/Slave
  out=$results/transcript-$n.txt
  # Warm the file cache: every name and every message once.
  "$bin/pairloom-bench-floor" "$lead" "$follower" >/dev/null
  "$bin/pairloom-merge" "$lead" "$follower" >"$out"
  transcript=$(wc -c <"$out")
  names=$(( $(ls -f "$lead" | grep -c '\.txt$') * 16 + $(ls -f "$follower" | grep -c '\.txt$') * 16 ))
  case $n in
    1000) runs="--warmup 5 --min-runs 20" ;;
    10000) runs="--warmup 3 --min-runs 10" ;;
    100000) runs="--warmup 2 --runs 15" ;;
    *) runs="--warmup 1 --runs 3" ;;
  esac
  set -- -n floor "$bin/pairloom-bench-floor $lead $follower" \
    -n merge "$bin/pairloom-merge $lead $follower"
  [ -n "$with_o" ] && set -- "$@" -n "merge -o" "$bin/pairloom-merge -o $results/o-$n.txt $lead $follower"
  [ -n "$window" ] && [ "$n" != 1000000 ] && set -- "$@" -n window "$window $lead $follower"
  # The floor once more at the end: hyperfine runs one command after the other, so load that
  # drifts during the run would otherwise favour whichever came first.
  set -- "$@" -n "floor again" "$bin/pairloom-bench-floor $lead $follower"
  echo "== $n messages" >&2
  # shellcheck disable=SC2086
  hyperfine -N $runs --style basic --export-csv "$results/times-$n.csv" "$@" >&2
  # The ratios are to the mean of both floor measurements.
  floor_mean=$(awk -F, '$1 ~ /^floor/ { s += $2; k++ } END { print s / k }' "$results/times-$n.csv")
  floor_median=$(awk -F, '$1 ~ /^floor/ { s += $4; k++ } END { print s / k }' "$results/times-$n.csv")
  tail -n +2 "$results/times-$n.csv" | while IFS=, read -r name mean sd median _; do
    case $name in
      floor*) peak=$(peak_kib "$bin/pairloom-bench-floor" "$lead" "$follower") ;;
      merge) peak=$(peak_kib "$bin/pairloom-merge" "$lead" "$follower") ;;
      "merge -o") peak=$(peak_kib "$bin/pairloom-merge" -o "$results/o-$n.txt" "$lead" "$follower") ;;
      window) peak=$(peak_kib "$window" "$lead" "$follower") ;;
    esac
    budget="-"
    case $name in
      merge*) budget=$(awk -v t="$transcript" -v m="$names" -v p="$peak" 'BEGIN {
                b = (t + 2 * m) / 1024 + 30 * 1024
                printf "%.1f MiB %s", b / 1024, (p <= b ? "ok" : "OVER") }') ;;
    esac
    awk -v n="$n" -v name="$name" -v mean="$mean" -v sd="$sd" -v median="$median" \
      -v floor="$floor_mean" -v floor_median="$floor_median" -v peak="$peak" -v t="$transcript" \
      -v m="$names" -v budget="$budget" 'BEGIN {
        printf "| %d | %s | %.1f ms | %.1f ms | %.1f ms | %.2f | %.2f | %.1f MiB | %.2f MiB | %.2f MiB | %s |\n",
               n, name, mean * 1000, sd * 1000, median * 1000, mean / floor, median / floor_median,
               peak / 1024, t / 1048576, m / 1048576, budget }'
  done >>"$table"
  rm -f "$results/o-$n.txt"
  # The window's own figure for the same run: from the click on Process to its end.
  if [ -n "$window" ] && [ "$n" != 1000000 ]; then
    for i in 1 2 3 4 5; do "$window" "$lead" "$follower"; done 2>/dev/null |
      awk '{ print $2 }' | sort -n | sed -n 3p >"$results/click-$n.txt"
  fi
done

# Linearity: the time at 100,000 over the time at 10,000, per program.
linear=$results/linear.md
{
  echo "| program | mean at 100,000 / mean at 10,000 | median at 100,000 / median at 10,000 |"
  echo "|---|---:|---:|"
  tail -n +2 "$results/times-10000.csv" | while IFS=, read -r name mean _ median _; do
    awk -F, -v name="$name" -v small="$mean" -v small_median="$median" '$1 == name {
      printf "| %s | %.2f %s | %.2f %s |\n", name, $2 / small, ($2 / small <= 11 ? "ok" : "OVER"),
             $4 / small_median, ($4 / small_median <= 11 ? "ok" : "OVER") }' \
      "$results/times-100000.csv"
  done
} >"$linear"

# ---- The window at scale ---------------------------------------------------------------------
# The window's Process at 100,000 and (when the disk has room) 1,000,000 messages, side by side
# with the floor, the bare view (one QPlainTextEdit holding the same transcript through one
# setPlainText: the yardstick) and the result view filled alone as a run fills it (no reads), in
# one hyperfine run per size. Targets: window at 1,000,000 over window at 100,000 at most 11;
# at 1,000,000 the window's time at most 0.5 x and its peak memory at most 0.55 x the bare view's.
bare=""
[ -x "$bin/pairloom-bench-bare" ] && bare=$bin/pairloom-bench-bare
scale=$results/window-scale.md
rm -f "$scale"
if [ -n "$window" ] && [ -n "$bare" ]; then
  scale_sizes=100000
  case " $sizes " in *" 1000000 "*) scale_sizes="100000 1000000" ;; esac
  {
    echo "| N | program | mean time | median | × floor (mean) | × bare view (median) | peak RSS | × bare view (peak) | resident after |"
    echo "|---:|---|---:|---:|---:|---:|---:|---:|---:|"
  } >"$scale"
  for n in $scale_sizes; do
    dir=$(archive "$n")
    lead=$dir/Master follower=$dir/Slave
    text=$results/transcript-$n.txt
    [ -s "$text" ] || "$bin/pairloom-merge" "$lead" "$follower" >"$text"
    "$bin/pairloom-bench-floor" "$lead" "$follower" >/dev/null
    case $n in
      100000) scale_runs="--warmup 1 --runs 7" ;;
      *) scale_runs="--warmup 1 --runs 3" ;;
    esac
    echo "== window at scale, $n messages" >&2
    # shellcheck disable=SC2086
    hyperfine -N $scale_runs --style basic --export-csv "$results/scale-$n.csv" \
      -n floor "$bin/pairloom-bench-floor $lead $follower" \
      -n window "$window $lead $follower" \
      -n "bare view" "$bare $text" \
      -n "result view alone" "$bare --memo $text" \
      -n "floor again" "$bin/pairloom-bench-floor $lead $follower" >&2
    floor_mean=$(awk -F, '$1 ~ /^floor/ { s += $2; k++ } END { print s / k }' "$results/scale-$n.csv")
    bare_median=$(awk -F, '$1 == "bare view" { print $4 }' "$results/scale-$n.csv")
    window_peak=$(peak_kib "$window" "$lead" "$follower")
    window_after=$("$window" "$lead" "$follower" 2>/dev/null | awk '{ print $(NF - 2) }')
    bare_peak=$(peak_kib "$bare" "$text")
    bare_after=$("$bare" "$text" 2>/dev/null | awk '{ print $(NF - 2) }')
    alone_peak=$(peak_kib "$bare" --memo "$text")
    alone_after=$("$bare" --memo "$text" 2>/dev/null | awk '{ print $(NF - 2) }')
    tail -n +2 "$results/scale-$n.csv" | while IFS=, read -r name mean _ median _; do
      case $name in
        window) peak=$window_peak after=$window_after ;;
        "bare view") peak=$bare_peak after=$bare_after ;;
        "result view alone") peak=$alone_peak after=$alone_after ;;
        *) continue ;;
      esac
      awk -v n="$n" -v name="$name" -v mean="$mean" -v median="$median" -v floor="$floor_mean" \
        -v peak="$peak" -v bare="$bare_peak" -v bare_median="$bare_median" -v after="$after" 'BEGIN {
          t = median / bare_median; r = peak / bare
          judge = (name == "window" && n == 1000000)
          printf "| %d | %s | %.1f ms | %.1f ms | %.2f | %.2f %s | %.1f MiB | %.2f %s | %.1f MiB |\n",
                 n, name, mean * 1000, median * 1000, mean / floor, t,
                 (judge ? (t <= 0.5 ? "ok" : "OVER") : ""), peak / 1024, r,
                 (judge ? (r <= 0.55 ? "ok" : "OVER") : ""), after / 1024 }'
    done >>"$scale"
  done
  if [ -f "$results/scale-1000000.csv" ]; then
    awk -F, '$1 == "window" { if (FILENAME ~ /scale-100000[.]csv$/) { m1 = $2; d1 = $4 } else { m2 = $2; d2 = $4 } }
      END { printf "\nWindow at 1,000,000 over window at 100,000 (target: at most 11): mean %.2f %s, median %.2f %s\n",
                   m2 / m1, (m2 / m1 <= 11 ? "ok" : "OVER"), d2 / d1, (d2 / d1 <= 11 ? "ok" : "OVER") }' \
      "$results/scale-100000.csv" "$results/scale-1000000.csv" >>"$scale"
  else
    echo >>"$scale"
    echo "The window at 1,000,000 messages was not measured: the archive needs the room noted above." >>"$scale"
  fi
  # Repeated runs in one window: the resident memory after each must level off.
  n=$(echo "$scale_sizes" | awk '{ print $NF }')
  dir=$(archive "$n")
  {
    echo
    printf "Resident memory after each of 5 runs in one window at %d messages:" "$n"
    "$window" --runs 5 "$dir/Master" "$dir/Slave" 2>/dev/null | awk '{ printf " %.1f", $(NF - 2) / 1024 } END { print " MiB" }'
  } >>"$scale"
fi
# ---- end of the window at scale ---------------------------------------------------------------

echo "== HasTextFiles" >&2
"$bin/pairloom-bench-scan" "$data/scan" >"$results/scan.md"

# ---- Read-ahead: a parallel floor, cold caches and two cores ---------------------------------
# The same reads with many in flight (pairloom-bench-floor --parallel) beside the sequential
# floor; every program once more with the page cache dropped before each run (root only); and
# the merger held to two processors. Ratios are to the floors of the same hyperfine run.
readahead=$results/readahead.md
rm -f "$results/readahead-memory.md"
readahead_note=""
parallel=32
cat >"$results/drop-caches.sh" <<'DROP'
sync
echo 3 >/proc/sys/vm/drop_caches
DROP
cold=""
if [ "$(id -u)" -eq 0 ] && sh "$results/drop-caches.sh" 2>/dev/null; then
  cold=yes
else
  readahead_note="Cold-cache runs skipped: dropping the page cache needs root."
fi
# name, hyperfine CSV: one row per program with the median and the ratios to the floors.
readahead_rows() {
  awk -F, -v label="$1" 'NR > 1 { name[NR] = $1; median[NR] = $4; rows = NR
      if ($1 == "floor") floor = $4; if ($1 == "parallel floor") pfloor = $4
      if ($1 ~ /^private floor/) qfloor = $4 }
    END { for (i = 2; i <= rows; i++)
      printf "| %s | %s | %.1f ms | %.2f | %s | %s |\n", label, name[i], median[i] * 1000,
             median[i] / floor, (pfloor ? sprintf("%.2f", median[i] / pfloor) : "-"),
             (qfloor ? sprintf("%.2f", median[i] / qfloor) : "-") }' "$2"
}
# The private-table floor at its best thread count for this machine and archive: a few counts
# tried on the warm archive, the fastest median kept.
best_private() {
  cpus=$(nproc)
  hyperfine -N --warmup 1 --runs 5 --style basic --export-csv "$results/private-$2.csv" \
    -L threads "4,8,$cpus,$((2 * cpus))" \
    -n "private {threads}" "$bin/pairloom-bench-floor --private {threads} $1/Master $1/Slave" >&2
  awk -F, 'NR > 1 && (best == "" || $4 < best) { best = $4; n = $1 } END { sub(/^private /, "", n); print n }' \
    "$results/private-$2.csv"
}
{
  echo "| case | program | median | × sequential floor | × parallel floor | × private-table floor |"
  echo "|---|---|---:|---:|---:|---:|"
} >"$readahead"
readahead_sizes="10000 100000"
case " $sizes " in *" 1000000 "*) readahead_sizes="$readahead_sizes 1000000" ;; esac
for n in $readahead_sizes; do
  dir=$(archive "$n")
  lead=$dir/Master follower=$dir/Slave
  "$bin/pairloom-bench-floor" "$lead" "$follower" >/dev/null
  private=$(best_private "$dir" "$n")
  set -- -n floor "$bin/pairloom-bench-floor $lead $follower" \
    -n "parallel floor" "$bin/pairloom-bench-floor --parallel $parallel $lead $follower" \
    -n "private floor ($private threads)" "$bin/pairloom-bench-floor --private $private $lead $follower" \
    -n merge "$bin/pairloom-merge $lead $follower"
  [ -n "$window" ] && [ "$n" != 1000000 ] && set -- "$@" -n window "$window $lead $follower"
  echo "== read-ahead, $n messages, warm" >&2
  hyperfine -N --warmup 2 --runs 10 --style basic --export-csv "$results/ra-warm-$n.csv" "$@" >&2
  readahead_rows "$n warm" "$results/ra-warm-$n.csv" >>"$readahead"
  # A million cold runs would take minutes each: the cold and two-core cases stop at 100,000.
  [ "$n" = 1000000 ] && continue
  if [ -n "$cold" ]; then
    echo "== read-ahead, $n messages, cold" >&2
    hyperfine -N --runs 5 --prepare "sh $results/drop-caches.sh" --style basic \
      --export-csv "$results/ra-cold-$n.csv" "$@" >&2
    readahead_rows "$n cold" "$results/ra-cold-$n.csv" >>"$readahead"
  fi
  echo "== read-ahead, $n messages, warm, 2 cores" >&2
  hyperfine -N --warmup 2 --runs 10 --style basic --export-csv "$results/ra-2cores-$n.csv" \
    -n floor "taskset -c 0,1 $bin/pairloom-bench-floor $lead $follower" \
    -n merge "taskset -c 0,1 $bin/pairloom-merge $lead $follower" >&2
  readahead_rows "$n warm, 2 cores" "$results/ra-2cores-$n.csv" >>"$readahead"
  # Peak memory of the merger cold and on two cores, against the same budget as above.
  for how in warm cold 2cores; do
    [ "$how" = cold ] && { [ -n "$cold" ] || continue; sh "$results/drop-caches.sh"; }
    pin=""
    [ "$how" = 2cores ] && pin="taskset -c 0,1"
    # shellcheck disable=SC2086
    peak=$(peak_kib $pin "$bin/pairloom-merge" "$lead" "$follower")
    [ "$how" = cold ] && sh "$results/drop-caches.sh"
    # shellcheck disable=SC2086
    $pin "$bin/pairloom-merge" "$lead" "$follower" >"$results/transcript-$n-$how.txt"
    transcript=$(wc -c <"$results/transcript-$n-$how.txt")
    names=$(( $(ls -f "$lead" | grep -c '\.txt$') * 16 + $(ls -f "$follower" | grep -c '\.txt$') * 16 ))
    awk -v n="$n" -v how="$how" -v t="$transcript" -v m="$names" -v p="$peak" 'BEGIN {
      b = (t + 2 * m) / 1024 + 30 * 1024
      printf "- %d messages, %s: merger peak %.1f MiB of a %.1f MiB budget, %s\n", n, how,
             p / 1024, b / 1024, (p <= b ? "ok" : "OVER") }' >>"$results/readahead-memory.md"
  done
  # Cold and on two cores the readers take other paths; the transcript must not change.
  for how in cold 2cores; do
    [ -f "$results/transcript-$n-$how.txt" ] || continue
    if cmp -s "$results/transcript-$n-warm.txt" "$results/transcript-$n-$how.txt"; then same=same; else same=DIFFERENT; fi
    echo "- $n messages, $how: transcript $same as warm" >>"$results/readahead-memory.md"
  done
done
# ---- end of the read-ahead block ---------------------------------------------------------------

# ---- SMS backups ---------------------------------------------------------------------------------
# The backup reader on a generated 600,000-message backup, as a merge uses it (list, choose the
# follower's conversation, keep its messages: one pass), beside a bare SAX pass of libxml2 (the
# parser it uses) and of expat over the same file, in one hyperfine run. The timed file writes
# each emoji as one reference, so that the bare parsers can read it; the reader is timed on the
# file with surrogate pairs too. Targets: reader at most 1.5 x the bare libxml2 pass; peak
# memory at most 2 x the conversation's transcript + 50 MiB.
sms=$results/sms.md
rm -f "$sms"
if [ -x "$bin/pairloom-bench-gen-sms" ] && [ -x "$bin/pairloom-bench-sms" ] && [ -x "$bin/pairloom-bench-sax" ]; then
  for variant in pairs whole; do
    if [ ! -f "$data/sms600k-$variant/.complete" ]; then
      rm -rf "$data/sms600k-$variant"
      echo "Generating a 600,000-message backup ($variant emoji)" >&2
      "$bin/pairloom-bench-gen-sms" --emoji=$variant 600000 "$data/sms600k-$variant" >&2
      touch "$data/sms600k-$variant/.complete"
    fi
  done
  whole=$data/sms600k-whole/lead.xml pairs=$data/sms600k-pairs/lead.xml
  "$bin/pairloom-bench-sax" libxml2 "$whole" >/dev/null
  echo "== SMS backup, 600,000 messages" >&2
  hyperfine -N --warmup 1 --runs 10 --style basic --export-csv "$results/sms.csv" \
    -n "bare libxml2 SAX" "$bin/pairloom-bench-sax libxml2 $whole" \
    -n "bare expat" "$bin/pairloom-bench-sax expat $whole" \
    -n "reader" "$bin/pairloom-bench-sms $whole Anna" \
    -n "reader with surrogate pairs" "$bin/pairloom-bench-sms $pairs Anna" \
    -n "merge by number" "$bin/pairloom-merge --follower=+79123456789 --region=RU --timezone=Europe/Berlin $whole" \
    -n "merge by name" "$bin/pairloom-merge --follower=Anna --region=RU --timezone=Europe/Berlin $whole" \
    -n "bare libxml2 SAX again" "$bin/pairloom-bench-sax libxml2 $whole" >&2
  floor_mean=$(awk -F, '$1 ~ /^bare libxml2/ { s += $2; k++ } END { print s / k }' "$results/sms.csv")
  floor_median=$(awk -F, '$1 ~ /^bare libxml2/ { s += $4; k++ } END { print s / k }' "$results/sms.csv")
  transcript=$("$bin/pairloom-bench-sms" "$whole" Anna | sed 's/.* messages kept, [0-9]* text bytes, \([0-9]*\) transcript bytes.*/\1/')
  # The merger's own transcript, when it reads backups, is the budget's measure instead.
  if "$bin/pairloom-merge" --follower=Anna --region=RU --timezone=Europe/Berlin "$whole" \
       >"$results/sms-transcript.txt" 2>/dev/null; then
    transcript=$(wc -c <"$results/sms-transcript.txt")
  fi
  kept=$("$bin/pairloom-bench-sms" "$whole" Anna)
  {
    echo "File: $(wc -c <"$whole") bytes; $kept"
    echo
    echo "| program | mean time | ± sd | median | × bare libxml2 (mean) | × bare libxml2 (median) | peak RSS | RSS budget |"
    echo "|---|---:|---:|---:|---:|---:|---:|---:|"
  } >"$sms"
  tail -n +2 "$results/sms.csv" | while IFS=, read -r name mean sd median _; do
    case $name in
      "bare libxml2 SAX"*) peak=$(peak_kib "$bin/pairloom-bench-sax" libxml2 "$whole") ;;
      "bare expat") peak=$(peak_kib "$bin/pairloom-bench-sax" expat "$whole") ;;
      reader) peak=$(peak_kib "$bin/pairloom-bench-sms" "$whole" Anna) ;;
      "reader with surrogate pairs") peak=$(peak_kib "$bin/pairloom-bench-sms" "$pairs" Anna) ;;
      "merge by number") peak=$(peak_kib "$bin/pairloom-merge" --follower=+79123456789 --region=RU \
                                  --timezone=Europe/Berlin "$whole" 2>/dev/null) ;;
      "merge by name") peak=$(peak_kib "$bin/pairloom-merge" --follower=Anna --region=RU \
                                --timezone=Europe/Berlin "$whole" 2>/dev/null) ;;
    esac
    budget="-"
    case $name in
      reader* | merge*) budget=$(awk -v t="$transcript" -v p="$peak" 'BEGIN {
                 b = 2 * t / 1024 + 50 * 1024
                 printf "%.1f MiB %s", b / 1024, (p <= b ? "ok" : "OVER") }') ;;
    esac
    awk -v name="$name" -v mean="$mean" -v sd="$sd" -v median="$median" -v floor="$floor_mean" \
      -v floor_median="$floor_median" -v peak="$peak" -v budget="$budget" 'BEGIN {
        r = mean / floor
        printf "| %s | %.1f ms | %.1f ms | %.1f ms | %.2f %s | %.2f | %.1f MiB | %s |\n", name,
               mean * 1000, sd * 1000, median * 1000, r,
               (name ~ /^(reader|merge)/ ? (r <= 1.5 ? "ok" : "OVER") : ""), median / floor_median,
               peak / 1024, budget }'
  done >>"$sms"
  # Both phones' backups of the conversation paired, as a merge pairs them.
  if [ -x "$bin/pairloom-bench-pair" ]; then
    {
      echo
      echo "Both phones paired (lead: the lead's sent messages against the follower's copies):"
      echo
      "$bin/pairloom-bench-pair" "$pairs" Anna "$data/sms600k-pairs/follower.xml" Boris | sed 's/^/- /'
    } >>"$sms"
  fi
fi
# ---- end of the SMS backups ----------------------------------------------------------------------

echo
echo "Machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'),"\
  "$(awk '/MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo) memory,"\
  "data on $(df -PT "$data" | awk 'NR == 2 { print $2 " (" $1 ")" }')"
echo
cat "$table"
[ -n "$big_note" ] && echo && echo "$big_note"
[ -z "$with_o" ] && echo && echo "pairloom-merge does not take -o FILE yet: that case was not measured."
[ -z "$window" ] && echo && echo "The window's benchmark (pairloom-bench-process) is not built: not measured."
if [ -n "$window" ]; then
  echo
  echo "Window, click on Process to the end of the run (median of 5 runs, in-process):"
  for n in 1000 10000 100000; do echo "- $n messages: $(cat "$results/click-$n.txt") ms"; done
fi
echo
cat "$linear"
echo
cat "$results/scan.md"
echo
echo "Read-ahead (medians; the parallel floor reads with $parallel threads):"
echo
cat "$readahead"
echo
cat "$results/readahead-memory.md"
if [ -n "$readahead_note" ]; then echo; echo "$readahead_note"; fi
if [ -f "$scale" ]; then
  echo
  echo "The window at scale (one hyperfine run per size, floor and bare view beside it):"
  echo
  cat "$scale"
fi
if [ -f "$sms" ]; then
  echo
  echo "SMS backup reader (one hyperfine run; the bare libxml2 pass first and last):"
  echo
  cat "$sms"
fi
sh "$(dirname "$0")/chats.sh" "$build"
sh "$(dirname "$0")/iphone.sh" "$build"
