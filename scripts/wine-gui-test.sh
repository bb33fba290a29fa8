#!/bin/bash
# Runs a Windows program under Wine on the X server of DISPLAY, in a Wine
# prefix of its own (Wine's X11 driver needs a desktop process started on
# that display), with the registry's font substitutes pointing the
# window's fonts at a Chinese font the machine has, and relays the
# program's xdotool commands to the real xdotool (a program under Wine
# cannot start a Linux one). Usage, under scripts/under-xvfb.sh:
#   wine-gui-test.sh PREFIX PROGRAM.exe [ARG...]
# (a Qt program is given -platform windows among its arguments).
set -euo pipefail
PREFIX="$1"
shift
export WINEPREFIX="$PREFIX" WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot --init >/dev/null 2>&1
  wineserver --wait
fi
bash "$(dirname "$0")/wine-fonts.sh"

RELAY="$(mktemp -d)"
export CONVERT_XDOTOOL_RELAY="$RELAY"
relay() {
  while :; do
    for cmd in "$RELAY"/*.cmd; do
      [ -e "$cmd" ] || continue
      status=0
      # shellcheck disable=SC2046
      xdotool $(cat "$cmd") >/dev/null 2>&1 || status=$?
      echo "$status" >"${cmd%.cmd}.tmpstatus"
      mv "${cmd%.cmd}.tmpstatus" "${cmd%.cmd}.status"
      rm -f "$cmd"
    done
    sleep 0.01
  done
}
relay &
RELAY_PID=$!
cleanup() {
  kill "$RELAY_PID" 2>/dev/null || true
  wineserver --kill >/dev/null 2>&1 || true
  rm -rf "$RELAY"
}
trap cleanup EXIT
status=0
wine "$@" || status=$?
exit "$status"
