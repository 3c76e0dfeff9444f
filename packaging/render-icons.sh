#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Renders the committed hicolor PNGs from pairloom.svg; run it after changing the picture.
# Needs rsvg-convert (Debian package librsvg2-bin). The build itself uses the committed PNGs.
set -eu
cd "$(dirname "$0")"
for size in 16 22 24 32 48 64 128 256; do
  mkdir -p "icons/hicolor/${size}x${size}/apps"
  rsvg-convert -w "$size" -h "$size" pairloom.svg -o "icons/hicolor/${size}x${size}/apps/pairloom.png"
done
