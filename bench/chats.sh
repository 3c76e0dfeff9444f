#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The chat exports beside their bare passes, whole processes in one hyperfine run each: a
# 1,000,000-message chat exported as text against reading it line by line (and against the least
# a merge that holds its transcript does: the file read whole and its lines held as one text),
# and a 400 MB JSON export against a SAX pass of the same parser that keeps nothing; with the
# peak resident set of each merge and the size of its transcript.
#
# Usage: sh bench/chats.sh BUILD_FOLDER   (run by bench/run.sh)
set -eu
build=$(cd "${1:-build}" && pwd)
bin=$build/bin
data=$build/bench-data/chats
results=$build/bench-results
mkdir -p "$data" "$results"
[ -f "$data/chat.txt" ] || "$bin/pairloom-bench-chats" text 1000000 "$data/chat.txt"
[ -f "$data/result.json" ] || "$bin/pairloom-bench-chats" json 400 "$data/result.json"

peak() {  # peak resident set in MiB of a command, by GNU time
  /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1 | awk '{ printf "%.1f", $1 / 1024 }'
}

# The merge to a file ends with the file flushed to the disk (a save is never half-written), so
# it is also timed to /dev/null, and the parse alone (--list) beside it; with --summary the run
# tells its figures from the same parts.
hyperfine -N -w 1 -r 5 --export-markdown "$results/chat-text.md" \
  "$bin/pairloom-bench-chats lines $data/chat.txt" \
  "$bin/pairloom-bench-chats hold $data/chat.txt" \
  "$bin/pairloom-merge --lead=Anna -o $data/chat-out.txt $data/chat.txt" \
  "$bin/pairloom-merge --lead=Anna -o /dev/null $data/chat.txt" \
  "$bin/pairloom-merge --lead=Anna -s -o /dev/null $data/chat.txt" \
  "$bin/pairloom-merge --list $data/chat.txt" >/dev/null
hyperfine -N -w 1 -r 3 --export-markdown "$results/chat-json.md" \
  "$bin/pairloom-bench-chats sax $data/result.json" \
  "$bin/pairloom-merge --follower=Boris -o $data/json-out.txt $data/result.json" >/dev/null

echo
echo "Chat exports (1,000,000-message text chat, $(du -m "$data/result.json" | cut -f1) MB JSON export):"
echo
cat "$results/chat-text.md"
echo
cat "$results/chat-json.md"
echo
echo "- text chat merge: peak $(peak "$bin/pairloom-merge" --lead=Anna -o "$data/chat-out.txt" "$data/chat.txt") MiB"
echo "- JSON merge: peak $(peak "$bin/pairloom-merge" --follower=Boris -o "$data/json-out.txt" "$data/result.json") MiB, transcript $(du -k "$data/json-out.txt" | awk '{ printf "%.1f", $1 / 1024 }') MiB"
