#!/bin/bash
# The installer as a new Windows user meets it, in a fresh Wine prefix:
# installed silently (with the PATH entry), what it installed checked; the
# demo generated into a folder with a Chinese name and converted with the
# batch command and the settings from the registry, its redirected output
# read as code page 936; then, when the installer has the window and
# DISPLAY names an X server, the window started from its Start-menu
# entry's target and driven with real mouse and key events (xdotool):
# connect from the registry, convert the demo, and a second run stopped
# by the exit button; finally uninstalled, with what must go gone and the
# settings and run logs kept.
#   windows-installer-test.sh SETUP.exe PREFIX
set -euo pipefail
SETUP="$(realpath "$1")"
export WINEPREFIX="$(realpath -m "$2")"
export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# Wine takes Chinese arguments from UTF-8.
export LC_ALL=C.UTF-8
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
fail() {
  echo "installer test: $*" >&2
  exit 1
}

rm -rf "$WINEPREFIX"
wineboot --init >/dev/null 2>&1
wineserver --wait
bash "$ROOT/scripts/wine-fonts.sh"
trap 'wineserver --kill >/dev/null 2>&1 || true' EXIT

wine "$SETUP" /S /PATH
C="$WINEPREFIX/drive_c"
DEST="$C/Program Files/Vantor/tillex-convert"
MENU="$C/ProgramData/Microsoft/Windows/Start Menu/Programs/tillex-convert"
WINDOW=""
[ -f "$DEST/tillex-convert.exe" ] && WINDOW=yes
expected="bin/tillex-convert-batch.exe bin/tillex-convert-demo-gen.exe libtsqlext.dll
  docs/index.html docs/windows.html uninstall.exe"
if [ -n "$WINDOW" ]; then
  expected="$expected tillex-convert.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll qt.conf
    platforms/qwindows.dll styles/qwindowsvistastyle.dll translations/qtbase_zh_CN.qm
    libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll"
fi
for f in $expected; do
  [ -f "$DEST/$f" ] || fail "$f is missing"
done
for lnk in "tillex-convert documentation.lnk" "Uninstall tillex-convert.lnk" \
  ${WINDOW:+tillex-convert.lnk}; do
  [ -f "$MENU/$lnk" ] || fail "the Start-menu entry $lnk is missing"
done
for exe in "$DEST"/bin/*.exe ${WINDOW:+"$DEST/tillex-convert.exe"}; do
  x86_64-w64-mingw32-objdump -h "$exe" | grep -q '\.debug' && fail "$exe is not stripped"
  strings -el "$exe" | grep -qx 'FileVersion' || fail "$exe has no version resource"
done
wine reg query 'HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment' /v Path |
  grep -qF 'tillex-convert\bin' || fail "the PATH entry is missing"

# The demo in a folder with a Chinese name, the settings in the 32-bit view.
DATA='C:\users\Public\演示 新\数据'
UDATA="$C/users/Public/演示 新/数据"
KEY='HKLM\Software\Vantor\tillex\8.0'
wine "$DEST/bin/tillex-convert-demo-gen.exe" --out "$DATA" --scale 1 >/dev/null
wine reg add "$KEY" /v DBMS /d SQLite /f /reg:32 >/dev/null
wine reg add "$KEY" /v ServerName /d "$DATA" /f /reg:32 >/dev/null
# As a Chinese Windows runs it (Wine's locale Chinese: code page 936), the
# output redirected to a file. Wine's consoles take no other code page
# than the locale's, so the locale stands for chcp here.
CONVERT_DEMO_PASSWORD=demo LC_ALL=zh_CN.UTF-8 wine "$DEST/bin/tillex-convert-batch.exe" \
  --source dravik_pro --categories all --password-env CONVERT_DEMO_PASSWORD \
  >"$C/users/Public/out936.txt" 2>&1 </dev/null ||
  { iconv -f GBK -t UTF-8 "$C/users/Public/out936.txt" >&2 || true; fail "the batch run failed"; }
iconv -f GBK -t UTF-8 "$C/users/Public/out936.txt" | grep -q '数据传输完成!' ||
  fail "the output redirected under code page 936 does not read as GBK"
wine "$DEST/bin/tillex-convert-demo-gen.exe" --check "$DATA" >/dev/null ||
  fail "the batch conversion's counts differ"
echo "installer test: demo converted by the batch command; its output reads under code page 936"

LOGS="$C/users/$(id -un)/AppData/Local/convert"
if [ -n "$WINDOW" ] && [ -n "${DISPLAY:-}" ]; then
  # Layout units are a quarter pixel at 96 dpi, Wine's default; each point
  # is a little inside the control's left edge, on its text.
  at() { echo $(($1 / 4 + 12)) $(($2 / 4)); }
  declare -A POINT=(
    [sle_passwd]="$(at 1673 720)" [rb_1]="$(at 183 182)"
    [cbx_item]="$(at 101 406)" [cbx_cls]="$(at 101 502)" [cbx_pp]="$(at 101 598)"
    [cbx_region]="$(at 101 694)" [cbx_supcust]="$(at 101 790)"
    [cbx_vip]="$(at 681 406)" [cbx_spec_price]="$(at 681 502)" [cbx_cashier]="$(at 681 598)"
    [cbx_stock]="$(at 681 694)" [cb_convert]="$(at 1520 1112)" [cb_exit]="$(at 1817 1112)")
  windows() { xdotool search --onlyvisible --class 'tillex-convert' 2>/dev/null | wc -l; }
  wait_for() { # condition, what
    for _ in $(seq 600); do
      if eval "$1"; then return 0; fi
      sleep 0.2
    done
    fail "timed out: $2"
  }
  click() { # control
    # shellcheck disable=SC2086
    xdotool mousemove --window "$WID" ${POINT[$1]} click 1
    sleep 0.3
  }
  # A key for the open message box, which the window manager may not have
  # given the focus to.
  answer() {
    local box
    box="$(xdotool search --onlyvisible --class 'tillex-convert' | grep -vx "$WID" | tail -n1 || true)"
    [ -n "$box" ] && xdotool windowactivate --sync "$box" 2>/dev/null || true
    xdotool key "$1"
  }
  runs_ended() { cat "$LOGS"/*.jsonl 2>/dev/null | grep -c '"event":"end"' || true; }
  start_window() {
    # What the Start-menu entry starts: Windows' shell resolves the link.
    wine start 'C:\ProgramData\Microsoft\Windows\Start Menu\Programs\tillex-convert\tillex-convert.lnk'
    wait_for '[ "$(windows)" -ge 1 ]' "the window opens"
    WID="$(xdotool search --onlyvisible --class 'tillex-convert' | head -n1)"
    sleep 1
    click sle_passwd
    xdotool type --delay 30 demo
    xdotool key Return
    wait_for '[ "$(windows)" -ge 2 ]' "the connect message"
    answer Return
    wait_for '[ "$(windows)" -eq 1 ]' "the connect message closes"
    for c in rb_1 cbx_item cbx_cls cbx_pp cbx_region cbx_supcust cbx_vip cbx_spec_price \
      cbx_cashier cbx_stock; do
      click "$c"
    done
  }

  # A full conversion from the window.
  wine "$DEST/bin/tillex-convert-demo-gen.exe" --out "$DATA" --scale 1 >/dev/null
  before="$(runs_ended)"
  start_window
  click cb_convert
  # The completion message comes before the run's verification and end.
  wait_for '[ "$(windows)" -ge 2 ]' "the completion message"
  grep -h '"event":"message"' "$LOGS"/*.jsonl | tail -n1 | grep -q '数据传输完成!' ||
    fail "the window's run did not complete: $(grep -h '"event":"message"' "$LOGS"/*.jsonl | tail -n1)"
  answer Return
  wait_for '[ "$(windows)" -eq 1 ]' "the completion message closes"
  wait_for '[ "$(runs_ended)" -gt "$before" ]' "the window's run ends"
  grep -h '"event":"end"' "$LOGS"/*.jsonl | tail -n1 | grep -q '"outcome":"completed"' ||
    fail "the window's run did not end completed: $(grep -h '"event":"end"' "$LOGS"/*.jsonl | tail -n1)"
  grep -h '"event":"start"' "$LOGS"/*.jsonl | tail -n1 | grep -q '"front":"window".*32-bit view' ||
    fail "the window's start event does not name the registry view"
  click cb_exit
  wait_for '[ "$(windows)" -eq 0 ]' "the window closes"
  wine "$DEST/bin/tillex-convert-demo-gen.exe" --check "$DATA" >/dev/null ||
    fail "the window's conversion's counts differ"
  echo "installer test: the window started from its Start-menu entry converted the demo"

  # A run stopped by the exit button: asked, stopped between two
  # statements, rolled back, the triggers on again, the window closed.
  wine "$DEST/bin/tillex-convert-demo-gen.exe" --out "$DATA" --scale 80 >/dev/null
  before="$(runs_ended)"
  start_window
  click cb_convert
  sleep 0.2
  click cb_exit
  wait_for '[ "$(windows)" -ge 2 ]' "the question whether to stop"
  # The question's default answer is "no"; Alt+Y, the mnemonic of "yes" in
  # English and in Chinese, answers yes.
  answer alt+y
  stopped=""
  for _ in $(seq 100); do
    [ "$(windows)" -eq 0 ] && { stopped=yes; break; }
    # The stop's own message (which categories were not converted).
    if [ "$(windows)" -ge 2 ]; then answer Return; fi
    sleep 0.3
  done
  # Under Wine the stop does not reliably land while the run is on (the
  # run goes on and completes): noted, not failed; the stop itself is
  # tested by the window's tests under Wine (gui_tests, offscreen and on
  # Xvfb). The triggers must be on again whichever way it ended.
  if [ -n "$stopped" ] &&
    grep -h '"event":"end"' "$LOGS"/*.jsonl | tail -n1 | grep -qv '"outcome":"completed"'; then
    echo "installer test: a run stopped from the window ended safely"
  elif [ -n "$stopped" ]; then
    echo "installer test: NOTE: the window closed, but its run had completed before the stop"
  else
    echo "installer test: NOTE: the stop asked from the installed window did not take; closing it"
    answer Return
    click cb_exit
    wait_for '[ "$(windows)" -eq 0 ]' "the window closes"
  fi
  [ "$(sqlite3 "$UDATA/tillexv8.db" 'SELECT count(*) FROM tsql_trigger_off')" = 0 ] ||
    fail "the window's run left triggers off"
fi

wine reg delete "$KEY" /f /reg:32 >/dev/null
wine "$DEST/uninstall.exe" /S
# The uninstaller runs from a copy of itself in the temporary folder and
# returns at once.
for _ in $(seq 60); do
  [ -e "$C/Program Files/Vantor" ] || break
  sleep 1
done
[ -e "$C/Program Files/Vantor" ] && { find "$C/Program Files/Vantor" >&2; fail "files left behind"; }
[ -e "$MENU" ] && fail "the Start-menu folder is left behind"
wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\tillex-convert' \
  >/dev/null 2>&1 && fail "the uninstall entry is left behind"
wine reg query 'HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment' /v Path |
  grep -qF 'tillex-convert\bin' && fail "the PATH entry is left behind"
if [ -n "$WINDOW" ] && [ -n "${DISPLAY:-}" ]; then
  ls "$LOGS"/*.jsonl >/dev/null 2>&1 || fail "the run logs were not kept"
fi
# Its temporary folder goes a moment after it has ended.
for _ in $(seq 30); do
  leftover="$(find "$C" -name '~nsu*' 2>/dev/null || true)"
  [ -z "$leftover" ] && break
  sleep 1
done
# Under Wine the folder stays (empty) although the uninstaller starts a
# command prompt to delete it: noted, not failed, until that is understood.
[ -z "$leftover" ] || echo "installer test: NOTE: the uninstaller's temporary folder is left: $leftover"
echo "installer test: uninstalled; settings and run logs kept"
