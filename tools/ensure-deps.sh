#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages the build, the tests and the package need, when any is missing.
# As root everything is installed. Otherwise a missing required package is installed with sudo
# (or the script stops and says what to install); a missing optional one gets a note and the
# build goes on without what needs it.
set -eu
# The compilers, Qt 6 with what its CMake files look for, GoogleTest, clang with libFuzzer for
# the fuzz replays of `make test`, and what the window's tests load at run time: the SVG icon
# plugins and the metric substitutes for the design's fonts; the display check's libxcb, and
# Qt's translations of its standard dialogs; the result view's editor component and the colour
# emoji font it falls back on. The core's readers of exports: libxml2 for the SMS backup,
# libphonenumber for its numbers, ICU for time zones, libzip for exports in ZIP archives,
# nlohmann-json for JSON exports, SQLite and libplist for an iPhone's messages and backups; expat for the
# benchmark's bare pass of the other parser.
required="cmake make g++ qt6-base-dev qt6-base-dev-tools libgl-dev libgtest-dev \
clang libclang-rt-14-dev libqt6svg6 fonts-liberation pkg-config libxcb1-dev qt6-translations-l10n \
libqscintilla2-qt6-dev fonts-noto-color-emoji \
libxml2-dev libphonenumber-dev libicu-dev libzip-dev nlohmann-json3-dev libsqlite3-dev libplist-dev libssl-dev \
libexpat1-dev"
# The launcher and metadata validators (their tests skip without them); for `make package`,
# dpkg-buildpackage with debhelper (the Build-Depends of debian/control are all required above);
# for `make package-test`, lintian and what the installed-package tests of debian/tests/control
# depend on: binutils and man for the installed tree, the validators, and for the window on a
# display of its own, driven by keys and pictured, Xvfb, xdotool and ImageMagick; for
# `make package-clean-room`, debootstrap and autopkgtest.
optional="desktop-file-utils appstream dpkg-dev debhelper file lintian binutils man-db xvfb \
xdotool imagemagick debootstrap autopkgtest"

missing() {
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || printf ' %s' "$p"
  done
}
# shellcheck disable=SC2086  # package names are single words
missing_required=$(missing $required)
# shellcheck disable=SC2086
missing_optional=$(missing $optional)
[ -z "$missing_required$missing_optional" ] && exit 0

install() {
  echo "Installing missing packages:$*"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "$@"
}

if [ "$(id -u)" -eq 0 ]; then
  sudo=""
  # shellcheck disable=SC2086  # package names are single words
  install $missing_required $missing_optional
  exit 0
fi

if [ -n "$missing_optional" ]; then
  echo "Note: optional packages missing:$missing_optional" >&2
  echo "  The validator tests skip and 'make package' may fail without them; to install them:" >&2
  echo "  sudo apt-get install$missing_optional" >&2
fi
[ -z "$missing_required" ] && exit 0
if command -v sudo >/dev/null; then
  sudo="sudo"
  # shellcheck disable=SC2086
  install $missing_required
else
  echo "Please install as root:$missing_required" >&2
  exit 1
fi
