#!/bin/sh
# Smoke test of the real program on a real X server: starts korvane-recovery on a disk image under
# Xvfb, waits for its window, gives it the keyboard focus, presses Esc, and expects the program to
# end by itself with status 0. With --raw-name the image is given under a name that is not UTF-8
# (bytes 0xFF 0xFE in it), a link to the same file (or a copy) in a folder of its own: an image the
# program could not open would be told in a message box before the main window, which then never
# appears.
#   smoke_xvfb.sh PROGRAM IMAGE [--raw-name]
set -eu
program=$1
image=$2
rawName=${3:-}
[ -x "$program" ] || { echo "smoke: no program $program" >&2; exit 1; }
[ -f "$image" ] || { echo "smoke: no image $image" >&2; exit 1; }
command -v xvfb-run >/dev/null && command -v xdotool >/dev/null || { echo "smoke: xvfb-run and xdotool are needed" >&2; exit 1; }
if [ "$rawName" = "--raw-name" ]; then
  folder=$(mktemp -d)
  trap 'rm -rf "$folder"' EXIT
  named="$folder/card$(printf '\377\376').img"
  ln "$image" "$named" 2>/dev/null || cp "$image" "$named"
  image=$named
fi

xvfb-run -a -s "-screen 0 1280x1024x24" sh -eu -c '
  program=$1
  image=$2
  QT_QPA_PLATFORM=xcb "$program" "$image" &
  pid=$!
  window=
  tries=0
  while [ -z "$window" ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 150 ] || ! kill -0 "$pid" 2>/dev/null; then
      echo "smoke: no window of the program appeared" >&2
      kill "$pid" 2>/dev/null || true
      exit 1
    fi
    sleep 0.2
    window=$(xdotool search --onlyvisible --name "^Korvane Recovery - " 2>/dev/null | head -n 1 || true)
  done
  echo "smoke: window $window"
  # No window manager runs here: the focus is set directly, then Esc goes to the focused window.
  xdotool windowfocus --sync "$window"
  xdotool key Escape
  tries=0
  while kill -0 "$pid" 2>/dev/null; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ]; then
      echo "smoke: the program did not end after Esc" >&2
      kill "$pid"
      exit 1
    fi
    sleep 0.1
  done
  status=0
  wait "$pid" || status=$?
  echo "smoke: exit status $status"
  exit "$status"
' smoke "$program" "$image"
