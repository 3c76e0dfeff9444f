#!/bin/sh
# Installs the Debian packages the build, the tests and the window need, when any is missing.
set -eu
packages="cmake make g++ pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev libgtest-dev \
libgmock-dev libbenchmark-dev clang libclang-rt-14-dev fonts-liberation xvfb xauth"
# The window's SVG icon plugins, the launcher and metadata validators, and what CPack's .deb needs.
packages="$packages libqt6svg6 desktop-file-utils appstream dpkg-dev file"
# The package test: lintian, and a start of the installed window driven by keys and pictured.
packages="$packages lintian xdotool imagemagick"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "Installing missing packages:$missing"
if [ "$(id -u)" -eq 0 ]; then sudo=""; elif command -v sudo >/dev/null; then sudo="sudo"; else
  echo "Please install as root:$missing" >&2; exit 1
fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing
