#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Software centres show the metadata's screenshot: it must be the README's picture, published
# under the project page, with the picture's own size.
# Usage: screenshot-link.sh SOURCE_DIR METAINFO HOMEPAGE_URL
set -eu
source_dir=$1
metainfo=$2
homepage=$3
url=$(sed -n 's:.*<image type="source"[^>]*>\(.*\)</image>.*:\1:p' "$metainfo")
[ -n "$url" ] || { echo "FAIL: $metainfo has no source screenshot"; exit 1; }
path=${url#"$homepage"/}
[ "$path" != "$url" ] || { echo "FAIL: the screenshot $url is not under $homepage"; exit 1; }
picture=$source_dir/$path
[ -f "$picture" ] || { echo "FAIL: the screenshot names $path, which is not in the tree"; exit 1; }
grep -qF "]($path)" "$source_dir/README.md" ||
  { echo "FAIL: the README does not show $path"; exit 1; }
# A PNG's width and height are the big-endian words at bytes 16 and 20.
# shellcheck disable=SC2046  # eight numbers, split on purpose
set -- $(od -An -tu1 -j16 -N8 "$picture")
width=$(( ($1 << 24) + ($2 << 16) + ($3 << 8) + $4 ))
height=$(( ($5 << 24) + ($6 << 16) + ($7 << 8) + $8 ))
grep -q "<image type=\"source\" width=\"$width\" height=\"$height\">" "$metainfo" ||
  { echo "FAIL: the metadata does not give the picture's size ${width}x$height"; exit 1; }
echo "screenshot $url: the README's picture, ${width}x$height"
