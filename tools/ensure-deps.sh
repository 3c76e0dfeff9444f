#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages a make target needs, when any is missing; each profile holds the
# one before it: run (build and run the two programs), test (every test of `make test`, the fuzz
# replays and the benchmarks, none skipped), package (the Debian package, its test run
# included), package-test (its checks and installed-package tests), package-clean-room (its
# build in a fresh chroot), as the targets of those names and the ones built on them ask. As root the
# profile's missing packages are installed, after one line saying what and why.
# Otherwise a missing package the build cannot do without is installed with sudo (or the
# script stops and says what to install); a missing tool gets a note and the target goes on
# without what needs it.
# Usage: ensure-deps.sh [--list] [PROFILE]   (default: test; --list prints the profile's
# packages, one line, and installs nothing)
set -eu
list=no
if [ "${1:-}" = --list ]; then
  list=yes
  shift
fi
profile=${1:-test}

case $profile in
  run) rank=1 why="to build and run the two programs" ;;
  test) rank=2 why="to build and run the whole test suite" ;;
  package) rank=3 why="to build the Debian package and run its tests" ;;
  package-test) rank=4 why="to check the package and test it installed" ;;
  package-clean-room) rank=5 why="to build and test the package in a fresh chroot" ;;
  *) echo "ensure-deps.sh: unknown profile '$profile' (run, test, package, package-test, package-clean-room)" >&2; exit 2 ;;
esac
# run: the compilers, Qt 6 Widgets (its development package brings its tools and the OpenGL
# headers its CMake files look for), libxcb for the display check, QScintilla for the result
# view's editor component; the core's readers of exports: libxml2 for the SMS backup,
# libphonenumber for its numbers, ICU for time zones, libzip for ZIPs, nlohmann-json for JSON,
# SQLite and libplist for an iPhone's messages and backups. What the window loads at run time:
# the SVG icon plugins, the metric substitutes for the design's fonts, the colour emoji font the
# view falls back on, Qt's translations of its dialogs.
needed="cmake make g++ pkgconf qt6-base-dev libxcb1-dev libqscintilla2-qt6-dev \
libxml2-dev libphonenumber-dev libicu-dev libzip-dev nlohmann-json3-dev libsqlite3-dev \
libplist-dev libqt6svg6 fonts-liberation fonts-noto-color-emoji qt6-translations-l10n"
tools=""
# test: GoogleTest; clang with libFuzzer for the fuzz replays; expat for the benchmark's bare
# pass of the other parser; the validators of the launcher and metadata, and man for the
# manual pages, whose checks would skip without them.
if [ "$rank" -ge 2 ]; then
  needed="$needed libgtest-dev clang libclang-rt-14-dev libexpat1-dev"
  tools="$tools desktop-file-utils appstream man-db"
fi
# package: dpkg-buildpackage with debhelper; its test run puts the window's tests on a display
# of their own (xvfb-run, which needs xauth).
[ "$rank" -lt 3 ] || needed="$needed dpkg-dev debhelper xvfb xauth"
# package-test: lintian, and what debian/tests/control's tests depend on: binutils for the
# installed tree, and for the window driven by keys and pictured, xdotool and ImageMagick.
[ "$rank" -lt 4 ] || tools="$tools lintian binutils xdotool imagemagick"
# package-clean-room: a fresh chroot, and autopkgtest to run debian/tests there.
[ "$rank" -lt 5 ] || tools="$tools debootstrap autopkgtest"

if [ "$list" = yes ]; then
  # shellcheck disable=SC2086  # package names are single words
  echo $needed $tools
  exit 0
fi

missing() {
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || printf ' %s' "$p"
  done
}
# shellcheck disable=SC2086  # package names are single words
missing_needed=$(missing $needed)
# shellcheck disable=SC2086
missing_tools=$(missing $tools)
[ -z "$missing_needed$missing_tools" ] && exit 0

install() {
  # shellcheck disable=SC2048,SC2086  # package names are single words
  set -- $*
  if [ "$#" -eq 1 ]; then noun=package; else noun=packages; fi
  echo "Installing $# $noun $why:" "$@"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}

if [ "$(id -u)" -eq 0 ]; then
  sudo=""
  install "$missing_needed $missing_tools"
  exit 0
fi

if [ -n "$missing_tools" ]; then
  echo "Note: tools missing $why:$missing_tools" >&2
  echo "  What needs them skips or fails; to install them: sudo apt-get install$missing_tools" >&2
fi
[ -z "$missing_needed" ] && exit 0
if command -v sudo >/dev/null; then
  sudo="sudo"
  install "$missing_needed"
else
  echo "Please install as root:$missing_needed" >&2
  exit 1
fi
