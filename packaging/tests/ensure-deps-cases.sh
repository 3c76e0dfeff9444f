#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# tools/ensure-deps.sh against stand-ins for dpkg-query, apt-get, id and sudo, on a PATH that
# holds nothing else: what each profile installs as root (only what is missing, after its one
# line), what a user without root is told, with and without sudo, and that `make run`'s profile
# asks for none of the test and package tools.
# Usage: ensure-deps-cases.sh SOURCE_DIR
set -eu
script=$1/tools/ensure-deps.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/ensure-deps.XXXXXX")
trap 'rm -rf "$work"' EXIT

bin=$work/bin
mkdir "$bin"
shell=$(command -v sh)
for tool in grep cat; do ln -s "$(command -v "$tool")" "$bin/$tool"; done
# Installed: the packages listed in $work/installed.
cat >"$bin/dpkg-query" <<EOF
#!/bin/sh
for last; do :; done
grep -qx "\$last" "$work/installed" && printf 'install ok installed'
exit 0
EOF
cat >"$bin/apt-get" <<EOF
#!/bin/sh
echo "\${SUDO_USED:-} apt-get \$*" >>"$work/apt.log"
EOF
cat >"$bin/id" <<EOF
#!/bin/sh
echo "\$FAKE_UID"
EOF
cat >"$work/sudo" <<EOF
#!/bin/sh
SUDO_USED=sudo exec "\$@"
EOF
chmod +x "$bin/dpkg-query" "$bin/apt-get" "$bin/id" "$work/sudo"

run_list=$(PATH=$bin "$shell" "$script" --list run)
test_list=$(PATH=$bin "$shell" "$script" --list test)
every_list=$(PATH=$bin "$shell" "$script" --list package-clean-room)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Runs the script: UID, with sudo or not, the installed packages, the profile.
attempt() { # UID SUDO INSTALLED PROFILE
  # shellcheck disable=SC2086  # package names are single words
  printf '%s\n' $3 >"$work/installed"
  : >"$work/apt.log"
  rm -f "$bin/sudo"
  [ "$2" = no ] || cp "$work/sudo" "$bin/sudo"
  status=0
  FAKE_UID=$1 PATH=$bin "$shell" "$script" "$4" >"$work/out" 2>"$work/err" || status=$?
  installed_now=$(sed -n 's/.* install -y -qq --no-install-recommends //p' "$work/apt.log")
}
expect() { # CASE WHAT EXPECTED ACTUAL
  [ "$3" = "$4" ] || fail "$1: $2 is '$4', not '$3'"
}
without() { # LIST WORDS...: LIST without those words
  list=$1
  shift
  for word in $list; do
    case " $* " in *" $word "*) ;; *) printf '%s ' "$word" ;; esac
  done | sed 's/ $//'
}

attempt 0 no "" run
expect "root, nothing installed, run" "status" 0 "$status"
expect "root, nothing installed, run" "what apt-get installs" "$run_list" "$installed_now"
# shellcheck disable=SC2086  # package names are single words
expect "root, nothing installed, run" "the line" \
  "Installing $(echo $run_list | wc -w) packages to build and run the two programs: $run_list" \
  "$(cat "$work/out")"
for package in libgtest-dev clang lintian debhelper xvfb debootstrap autopkgtest appstream; do
  case " $run_list " in *" $package "*) fail "make run's profile asks for $package" ;; esac
done

# shellcheck disable=SC2086
attempt 0 no "$(without "$run_list" g++)" run
expect "root, all but g++, run" "what apt-get installs" "g++" "$installed_now"
expect "root, all but g++, run" "the line" \
  "Installing 1 package to build and run the two programs: g++" "$(cat "$work/out")"

attempt 0 no "$run_list" test
# shellcheck disable=SC2086
expect "root, run installed, test" "what apt-get installs" "$(without "$test_list" $run_list)" \
  "$installed_now"

attempt 0 no "$every_list" package-clean-room
expect "root, everything installed" "apt-get's calls" "" "$(cat "$work/apt.log")"
expect "root, everything installed" "the output" "" "$(cat "$work/out" "$work/err")"

attempt 1000 no "$(without "$run_list" cmake)" run
expect "user without sudo" "status" 1 "$status"
expect "user without sudo" "the message" "Please install as root: cmake" "$(cat "$work/err")"
expect "user without sudo" "apt-get's calls" "" "$(cat "$work/apt.log")"

attempt 1000 yes "$(without "$run_list" cmake)" run
expect "user with sudo" "status" 0 "$status"
expect "user with sudo" "apt-get's calls" \
  "sudo apt-get update -qq
sudo apt-get install -y -qq --no-install-recommends cmake" "$(cat "$work/apt.log")"

attempt 1000 no "$(without "$test_list" appstream)" test
expect "user missing a tool" "status" 0 "$status"
expect "user missing a tool" "apt-get's calls" "" "$(cat "$work/apt.log")"
grep -q '^Note: tools missing to build and run the whole test suite: appstream$' "$work/err" ||
  fail "user missing a tool: no note naming appstream in: $(cat "$work/err")"

attempt 0 no "" nosuch
expect "unknown profile" "status" 2 "$status"

[ "$failures" -eq 0 ] || exit 1
echo "ensure-deps.sh: every profile installs what it should"
