#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the installed package's tests of debian/tests/control the way autopkgtest does, on this
# machine: from the source tree, each with a fresh AUTOPKGTEST_TMP, failing on a non-zero exit
# and on output to standard error unless the test allows it. A test's dependencies must already
# be installed (tools/ensure-deps.sh installs them); a missing one, or a restriction this runner
# does not know, fails the test rather than skipping it.
# Usage: run-package-tests.sh SOURCE_DIR
set -eu
cd "$1"
control=debian/tests/control

# One line per stanza: tests, restrictions and dependencies, fields split by '|'.
stanzas=$(awk '
  function flush() { if (tests != "" || command != "") print tests "|" restrictions "|" depends "|" command;
                     tests = restrictions = depends = command = ""; field = "" }
  /^#/ { next }
  /^[[:space:]]*$/ { flush(); next }
  /^[[:space:]]/ { value = $0 }
  /^[^[:space:]]/ { field = tolower($0); sub(/:.*/, "", field); value = $0; sub(/^[^:]*:/, "", value) }
  { gsub(/,/, " ", value)
    if (field == "tests") tests = tests " " value
    else if (field == "restrictions") restrictions = restrictions " " value
    else if (field == "depends") depends = depends " " value
    else if (field == "test-command") command = command " " value }
  END { flush() }' "$control")
[ -n "$stanzas" ] || { echo "run-package-tests: no tests in $control" >&2; exit 1; }

failures=0
passed=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run_one() { # NAME RESTRICTIONS DEPENDS COMMAND...
  name=$1 restrictions=$2 depends=$3
  shift 3
  for dependency in $depends; do
    case $dependency in
      @ | pairloom) ;;
      *) dpkg-query -W -f='${Status}' "$dependency" 2>/dev/null | grep -q "install ok installed" ||
           { fail "$name: its dependency $dependency is not installed"; return; } ;;
    esac
  done
  allow_stderr=no
  for restriction in $restrictions; do
    case $restriction in
      allow-stderr) allow_stderr=yes ;;
      needs-root | superficial | breaks-testbed | isolation-container | isolation-machine) ;;
      *) fail "$name: restriction $restriction is not known to this runner"; return ;;
    esac
  done
  tmp=$work/$name
  mkdir -p "$tmp/tmp" "$tmp/artifacts"
  if AUTOPKGTEST_TMP=$tmp/tmp AUTOPKGTEST_ARTIFACTS=$tmp/artifacts "$@" 2>"$tmp/stderr"; then
    if [ "$allow_stderr" = no ] && [ -s "$tmp/stderr" ]; then
      sed "s/^/  $name: /" "$tmp/stderr" >&2
      fail "$name: wrote to standard error"
    else
      echo "package test $name: PASS"
      passed=$((passed + 1))
    fi
  else
    status=$?
    sed "s/^/  $name: /" "$tmp/stderr" >&2
    fail "$name: exit status $status"
  fi
}

# Stanza fields never hold '|'; test names are single words.
while IFS='|' read -r tests restrictions depends command; do
  if [ -n "$command" ]; then
    run_one "command$((passed + failures + 1))" "$restrictions" "$depends" sh -c "$command"
  fi
  for test in $tests; do
    if [ -x "debian/tests/$test" ]; then
      run_one "$test" "$restrictions" "$depends" "debian/tests/$test"
    else
      fail "$test: debian/tests/$test is not an executable file"
    fi
  done
done <<STANZAS
$stanzas
STANZAS

[ "$failures" -eq 0 ] || { echo "run-package-tests: $failures of $((passed + failures)) failed" >&2; exit 1; }
echo "run-package-tests: all $passed of debian/tests passed"
