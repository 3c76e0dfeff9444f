#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Removes what the last `make install` of a build put, from its install_manifest.txt (paths
# without DESTDIR, which is added as at the install), then the folders of our own that this
# leaves empty; the shared ones (bin, man1, icons) stay, as other programs use them.
set -eu
manifest="$1/install_manifest.txt"
if [ ! -f "$manifest" ]; then
  echo "uninstall: $manifest not found: nothing was installed from $1" >&2
  exit 1
fi
dest="${DESTDIR:-}"
# The manifest's last line has no line break.
while IFS= read -r file || [ -n "$file" ]; do
  [ -n "$file" ] || continue
  if [ -e "$dest$file" ] || [ -L "$dest$file" ]; then
    rm -f -- "$dest$file"
    echo "removed $dest$file"
  fi
done <"$manifest"
# Deepest first, and only our own folders: those named pairloom and the ones inside them.
awk '{
  path = $0
  while (sub(/\/[^\/]*$/, "", path) && path ~ /\/pairloom(\/|$)/) print path
}' "$manifest" | sort -ru | while IFS= read -r folder; do
  rmdir -- "$dest$folder" 2>/dev/null || true
done
