#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# packaging/check-installed.sh on a staged install with one fault planted at a time: every fault
# must fail the check with exit status 1 and the message that names it, after the whole check
# has run (its last checks too), and the sound tree must pass. The tree is the staged install
# with what only the Debian package adds (its changelog and copyright) and, for the hardening
# checks, small programs built with and without Debian's hardening.
# Usage: check-installed-faults.sh SOURCE_DIR STAGE_PREFIX CXX
set -eu
# The manual page checks need man; exit status 77 makes CTest report the test as skipped.
if ! command -v man >/dev/null 2>&1; then
  echo "skipped: man is not installed"
  exit 77
fi
source_dir=$1
stage=$2
cxx=$3
check=$source_dir/packaging/check-installed.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/check-installed-faults.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The sound tree: a copy of the stage with the package's own files and hardened programs.
sound=$work/sound
cp -a "$stage" "$sound"
gzip -n -9 <"$source_dir/debian/changelog" >"$sound/share/doc/pairloom/changelog.gz"
cp "$source_dir/debian/copyright" "$sound/share/doc/pairloom/copyright"
# The programs the hardening check reads: the merger is run by the check, so its stand-in hands
# over to the staged one; the window is not.
printf '#include <unistd.h>\nint main(int, char** argv) { execv(MERGER, argv); return 127; }\n' \
  >"$work/stand-in.cpp"
"$cxx" -O0 -DMERGER="\"$stage/bin/pairloom-merge\"" -fPIE -pie -fstack-protector-all \
  -Wl,-z,relro,-z,now -o "$work/hardened" "$work/stand-in.cpp"
"$cxx" -O0 -DMERGER="\"$stage/bin/pairloom-merge\"" -fno-PIE -no-pie -fno-stack-protector \
  -Wl,-z,norelro,-z,lazy -o "$work/plain" "$work/stand-in.cpp"
for program in pairloom pairloom-merge; do
  rm "$sound/bin/$program"
  cp "$work/hardened" "$sound/bin/$program"
done
all="window manual debian hardened"

failures=0
# shellcheck disable=SC2086  # the parts are single words
if ! out=$(sh "$check" "$sound" $all 2>&1); then
  echo "FAIL: the sound tree does not pass: $out"
  failures=$((failures + 1))
fi

manual=share/man/man1/pairloom-merge.1.gz
doc=share/doc/pairloom
launcher=share/applications/org.pairloom.Pairloom.desktop
metainfo=share/metainfo/org.pairloom.Pairloom.metainfo.xml
# Replaces FILE (relative to the tree) by the output of a command run on the sound one.
rewrite() { # FILE COMMAND...
  file=$1
  shift
  "$@" <"$sound/$file" >"$tree/$file.new"
  rm -f "$tree/$file"
  mv "$tree/$file.new" "$tree/$file"
}
plant() { # CASE: the fault of that name in $tree
  case $1 in
    no-readme) rm "$tree/$doc/README" ;;
    merger-not-executable) cp "$sound/bin/pairloom-merge" "$work/m" && rm "$tree/bin/pairloom-merge" &&
      chmod -x "$work/m" && mv "$work/m" "$tree/bin/pairloom-merge" ;;
    cut-manual) rewrite "$manual" head -c 200 ;;
    manual-with-unknown-macro) rm "$tree/$manual" &&
      { zcat "$sound/$manual"; printf '.XYZZY\n'; } | gzip -n >"$tree/$manual" ;;
    manual-that-stops-man) rm "$tree/$manual" &&
      { zcat "$sound/$manual"; printf '.ab stopped here\n'; } | gzip -n >"$tree/$manual" ;;
    sample-left-out) rm -r "$tree/share/pairloom/examples/Master" &&
      cp -r "$sound/share/pairloom/examples/Master" "$tree/share/pairloom/examples/Master" &&
      rm "$tree/share/pairloom/examples/Master/200803070130.txt" ;;
    samples-a-day-later) # the same transcript's length, its days one later
      for side in Master Slave; do
        folder=$tree/share/pairloom/examples/$side
        rm -r "$folder" && mkdir "$folder"
        for file in "$sound/share/pairloom/examples/$side"/*; do
          name=$(basename "$file")
          day=${name#200803}
          day=${day%"${day#??}"}
          cp "$file" "$folder/200803$(printf '%02d' $((${day#0} + 1)))${name#200803??}"
        done
      done ;;
    no-samples) rm -r "$tree/share/pairloom/examples" ;;
    cut-changelog) rewrite "$doc/changelog.gz" head -c 30 ;;
    copyright-other-format) rewrite "$doc/copyright" sed '1s/1\.0/0.9/' ;;
    copyright-other-licence) rewrite "$doc/copyright" sed '0,/^License: GPL-3+$/s//License: GPL-2+/' ;;
    copyright-empty-field) rewrite "$doc/copyright" sed 's/^Source: .*/Source:/' ;;
    copyright-no-licence-pointer) rewrite "$doc/copyright" sed '/common-licenses\/GPL-3/d' ;;
    plain-window) rm "$tree/bin/pairloom" && cp "$work/plain" "$tree/bin/pairloom" ;;
    window-not-a-program) rm "$tree/bin/pairloom" && printf '#!/bin/sh\n' >"$tree/bin/pairloom" &&
      chmod +x "$tree/bin/pairloom" ;;
    no-launcher) rm "$tree/$launcher" ;;
    launcher-without-icon) rewrite "$launcher" sed '/^Icon=/d' ;;
    metainfo-other-icon) rewrite "$metainfo" sed 's:<icon type="stock">pairloom<:<icon type="stock">other<:' ;;
    metainfo-other-licence) rewrite "$metainfo" sed 's:GPL-3.0-or-later:GPL-2.0-only:' ;;
    no-icon-size) rm "$tree/share/icons/hicolor/48x48/apps/pairloom.png" ;;
    *) echo "FAIL: no fault named $1"; exit 1 ;;
  esac
}

# Each row: the fault, the parts checked, and a message the check must give for it.
while IFS='|' read -r fault parts message; do
  tree=$work/$fault
  # Hard links where a fault replaces a file (rm, then a new one), copies where it changes one.
  cp -al "$sound" "$tree"
  plant "$fault"
  status=0
  # shellcheck disable=SC2086
  out=$(sh "$check" "$tree" $parts 2>&1) || status=$?
  expected="FAIL: $(echo "$message" | sed "s:TREE:$tree:g")"
  if [ "$status" -ne 1 ]; then
    echo "FAIL: $fault: exit status $status, not 1: $out"
    failures=$((failures + 1))
  elif ! printf '%s\n' "$out" | grep -qF -- "$expected"; then
    echo "FAIL: $fault: no line '$expected' in: $out"
    failures=$((failures + 1))
  else
    echo "$fault: $expected"
  fi
  rm -rf "$tree"
done <<CASES
no-readme|$all|TREE/$doc/README is not installed
merger-not-executable|$all|TREE/bin/pairloom-merge is not an installed program
merger-not-executable|$all|pairloom-merge failed on the installed sample archives
cut-manual|manual|TREE/$manual is not a whole gzip file
manual-that-stops-man|manual|man cannot show TREE/$manual (exit status 3): stopped here
manual-with-unknown-macro|manual|man reports on TREE/$manual:
sample-left-out||the sample transcript is
samples-a-day-later||the sample transcript does not start with its first day
no-samples||pairloom-merge failed on the installed sample archives
cut-changelog|debian|TREE/$doc/changelog.gz is not a whole gzip file
copyright-other-format|debian|TREE/$doc/copyright does not start with the machine-readable format's line
copyright-other-licence|debian|TREE/$doc/copyright does not give every file the licence GPL-3+
copyright-empty-field|debian|TREE/$doc/copyright has a field without a value
copyright-no-licence-pointer|debian|TREE/$doc/copyright does not point at the system's GPL-3 text
cut-changelog||TREE/$doc/changelog.gz is installed outside a Debian package
plain-window|hardened|TREE/bin/pairloom is not a PIE bound at start
plain-window|hardened|TREE/bin/pairloom has no read-only relocations
plain-window|hardened|TREE/bin/pairloom is built without the stack protector
window-not-a-program|hardened|readelf cannot read TREE/bin/pairloom
no-launcher|window|TREE/$launcher is not installed
no-launcher|window|the launcher names no icon
launcher-without-icon|window|the launcher names no icon
metainfo-other-icon|window|the metadata does not name the launcher's icon 'pairloom'
metainfo-other-licence|window|the metadata does not give the licence GPL-3.0-or-later
no-icon-size|window|TREE/share/icons/hicolor/48x48/apps/pairloom.png is not installed
CASES

# A part it does not know is a usage error, not a pass.
status=0
out=$(sh "$check" "$sound" windows 2>&1) || status=$?
if [ "$status" -ne 2 ] || [ "$out" != "check-installed.sh: unknown part 'windows'" ]; then
  echo "FAIL: an unknown part gave exit status $status and: $out"
  failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] || exit 1
echo "check-installed.sh: every planted fault named"
