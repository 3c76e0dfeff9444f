#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package as Debian builds its own programs: for /usr, with the compiler and
# linker flags of dpkg-buildflags and its hardening in full (fortify, stack protector, relro,
# bind now, PIE), and without the tests and benchmarks. Leaves BUILD_DIR/pairloom_*.deb.
# Usage: build-package.sh BUILD_DIR [JOBS]
set -eu
build=$1
jobs=${2:-$(nproc)}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
# dpkg-buildflags maps the current folder out of the debugging information.
cd "$source_dir"
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
# Build type None: the flags above are the whole of the optimisation and debugging options.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  -DPAIRLOOM_BUILD_TESTS=OFF -DPAIRLOOM_BUILD_BENCH=OFF -DPAIRLOOM_BUILD_FUZZ=OFF >/dev/null
cmake --build "$build" -j "$jobs"
rm -f "$build"/pairloom_*.deb
cd "$build"
cpack -G DEB
