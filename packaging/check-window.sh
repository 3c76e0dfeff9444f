#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Starts a window program on a display of its own (Xvfb), presses Enter in it the way a user's
# keyboard does, and checks what the result view shows. Enter presses the default button,
# Process, so the view fills with the transcript exactly when Process is enabled at the start.
# With "merges" it also checks that the running window loaded the SVG icon plugin and the
# Liberation fonts, which the package declares as dependencies for it.
# Usage: check-window.sh PROGRAM merges|stays-blank
set -eu
program=$1
expect=$2
case $expect in
  merges | stays-blank) ;;
  *) echo "check-window.sh: expected 'merges' or 'stays-blank', not '$expect'" >&2; exit 2 ;;
esac

work=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
  [ -z "$app_pid" ] || kill "$app_pid" 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $program: $*" >&2
  [ ! -s "$work/app.log" ] || sed 's/^/  pairloom: /' "$work/app.log" >&2
  exit 1
}

# The server picks a free display number and writes it once it accepts clients.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
tries=0
until [ -s "$work/display" ]; do
  tries=$((tries + 1))
  [ "$tries" -le 100 ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  sleep 0.1
done
DISPLAY=:$(cat "$work/display")
export DISPLAY

mkdir -m 700 "$work/runtime"
HOME=$work XDG_RUNTIME_DIR=$work/runtime QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8 \
  "$program" >"$work/app.log" 2>&1 &
app_pid=$!
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Pairloom$' | head -n 1) || true
[ -n "$window" ] || fail "no window named Pairloom appeared within 20 seconds"

# The inside of the result view at the design size, left of its scroll bar: one colour while
# the view is empty, the transcript's letters once Process has run.
view_spread() {
  import -silent -window "$window" -crop 600x120+16+112 +repage "$work/view.png" &&
    identify -format '%[fx:standard_deviation]' "$work/view.png"
}
blank() {
  spread=$(view_spread) || fail "cannot picture the window"
  [ "$spread" = 0 ]
}
# Waits up to ten seconds for the first paint of the empty view.
tries=0
until blank; do
  tries=$((tries + 1))
  [ "$tries" -le 50 ] || fail "the result view is not empty at the start"
  sleep 0.2
done

xdotool windowfocus --sync "$window"
xdotool key Return

if [ "$expect" = merges ]; then
  tries=0
  while blank; do
    tries=$((tries + 1))
    [ "$tries" -le 50 ] || fail "Enter did not fill the result view: Process is not enabled at the start"
    sleep 0.2
  done
  # An error box over the view would change its picture too.
  shown=$(xdotool search --onlyvisible --name '.' | wc -l)
  [ "$shown" -eq 1 ] || fail "$shown windows are shown, not the main window alone"
  maps=$(cat "/proc/$app_pid/maps" 2>/dev/null) || fail "the window ended after it merged"
  for loaded in /qt6/plugins/iconengines/libqsvgicon.so /qt6/plugins/imageformats/libqsvg.so \
    /fonts/truetype/liberation/LiberationSans-Regular.ttf \
    /fonts/truetype/liberation/LiberationSansNarrow-Regular.ttf; do
    case $maps in
      *"$loaded"*) ;;
      *) fail "the running window has not loaded $loaded" ;;
    esac
  done
  echo "$program: Enter merged the archives shown at the start"
else
  # A disabled Process leaves the view empty; two seconds is ample for the merge to show.
  sleep 2
  blank || fail "Enter filled the result view although Process should be disabled"
  echo "$program: Enter left the view empty, Process disabled"
fi
