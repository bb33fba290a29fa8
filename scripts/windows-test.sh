#!/bin/bash
# Cross-builds the Windows programs and tests with MinGW-w64 and runs the
# Windows core and batch tests under Wine, in a Wine prefix of the build
# folder's own. Exits non-zero when a build step or any test fails.
# scripts/test.sh calls it; it can also run alone.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${WINDOWS_BUILD_DIR:-build-windows}"
ROOT="$PWD"
START=$(date +%s)

# The core tests also run through ODBC under Wine: Wine's odbc32 hands
# every call to the host's unixODBC and SQLite3 ODBC driver, which loads
# the T-SQL extension built for the host. The Linux test build's copy
# carries the sanitizers, which no Wine process can load: a plain one is
# built here.
HOST_EXT_DIR="$BUILD_DIR/host-ext"
cmake -S . -B "$HOST_EXT_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCONVERT_GUI=OFF \
  -DCONVERT_TESTS=OFF -DCONVERT_BENCH=OFF >/dev/null
cmake --build "$HOST_EXT_DIR" --target tsql_ext -j "$(nproc)"

bash scripts/windows-sqlite.sh "$BUILD_DIR/deps"

# Qt for the window, built from Debian's source into a cache outside the
# clone. A cold build takes 25 to 50 minutes on two cores. Under CI's
# limit (TEST_DEADLINE, seconds since the epoch, which scripts/test.sh
# sets) the build gets the time that the rest of this stage leaves and is
# stopped when that runs out: the window's build and tests are then
# skipped, and say so, and the next run resumes the build where it
# stopped (its build tree is kept), as does scripts/windows-qt.sh alone.
QT_PREFIX=""
if QT_PREFIX="$(bash scripts/windows-qt.sh --path)"; then
  echo "Qt for Windows: cached in $QT_PREFIX"
else
  QT_PREFIX=""
  skipped() {
    echo "SKIPPED: the window for Windows (tillex-convert.exe), its tests under Wine and its" \
      "place in the installer: Qt for Windows is not cached ($(bash scripts/windows-qt.sh --key))" \
      "and $1. Build it with scripts/windows-qt.sh." >&2
  }
  if [ -n "${TEST_DEADLINE:-}" ]; then
    # What the rest of this stage takes with the window, and the least
    # time worth starting (or resuming) the build with.
    rest=${WINDOWS_STAGE_ESTIMATE:-1500}
    left=$((TEST_DEADLINE - $(date +%s) - rest))
    if [ "$left" -lt "${QT_BUILD_MINIMUM:-600}" ]; then
      skipped "its build does not fit in the $((left > 0 ? left / 60 : 0)) min this stage leaves"
    else
      status=0
      QT_PREFIX="$(QT_BUILD_JOBS="${QT_BUILD_JOBS:-$(nproc)}" timeout --kill-after=30 "$left" \
        bash scripts/windows-qt.sh)" || status=$?
      if [ "$status" = 124 ] || [ "$status" = 137 ]; then
        QT_PREFIX=""
        skipped "its build did not finish in the $((left / 60)) min this stage left (it resumes next time)"
      elif [ "$status" != 0 ]; then
        exit "$status"
      fi
    fi
  else
    QT_PREFIX="$(bash scripts/windows-qt.sh)"
  fi
fi

if [ -n "$QT_PREFIX" ]; then
  # Qt's toolchain file: the build machine's tools and the MinGW toolchain
  # that Qt was built with, which it loads in turn.
  TOOLCHAIN="$QT_PREFIX/lib/cmake/Qt6/qt.toolchain.cmake"
  GUI=ON
else
  TOOLCHAIN="$ROOT/cmake/mingw-w64-x86_64.cmake"
  GUI=OFF
fi
# A build folder configured with the other toolchain starts afresh.
if [ -f "$BUILD_DIR/CMakeCache.txt" ] &&
  ! grep -qxF "CMAKE_TOOLCHAIN_FILE:FILEPATH=$TOOLCHAIN" "$BUILD_DIR/CMakeCache.txt" &&
  ! grep -qxF "CMAKE_TOOLCHAIN_FILE:UNINITIALIZED=$TOOLCHAIN" "$BUILD_DIR/CMakeCache.txt"; then
  rm -rf "$BUILD_DIR/CMakeCache.txt" "$BUILD_DIR/CMakeFiles"
fi
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
  -DCMAKE_BUILD_TYPE=Release -DCONVERT_GUI=$GUI -DCONVERT_BENCH=OFF \
  -DCONVERT_SQLITE_SOURCE_DIR="$ROOT/$BUILD_DIR/deps/amalgamation" \
  -DCONVERT_HOST_TSQL_EXT="$ROOT/$HOST_EXT_DIR/libtsqlext.so"
cmake --build "$BUILD_DIR" -j "$(nproc)"

# A private prefix, no windows, no downloads of Wine's .NET or browser.
export WINEPREFIX="$ROOT/$BUILD_DIR/wineprefix"
export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot --init >/dev/null 2>&1
  wineserver --wait
fi
# One wine server for every test process of the stage: each would
# otherwise start its own and wait for it. A server an earlier stage left
# in this prefix goes first.
wineserver --kill >/dev/null 2>&1 || true
wineserver --persistent
trap 'wineserver --kill >/dev/null 2>&1 || true' EXIT
# Wine's own services start with the first program; started here, they do
# not hold on to the output pipes of the tests' first one.
wine cmd /c exit >/dev/null 2>&1
# The window's fonts (SimSun, Microsoft YaHei) mapped to the machine's
# Chinese font, which a Wine prefix lacks.
bash scripts/wine-fonts.sh

# A test that fails is run again, up to twice: under a loaded machine a
# Wine process now and then dies before the program starts (a failure in a
# few hundredths of a second with no output at all). A real fault fails
# all three times.
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)" --repeat until-pass:3

# The installer, in a fresh Wine prefix: installed silently, its files,
# entries and PATH checked, the demo converted by the installed batch
# command and, when the installer has it, by the installed window started
# from its Start-menu entry on an X server with real mouse and key events,
# then uninstalled silently, leaving nothing behind but the settings and
# the run logs.
cmake --build "$BUILD_DIR" --target installer
SETUP=$(ls "$BUILD_DIR"/convert-setup-*.exe)
wineserver --kill >/dev/null 2>&1 || true
trap - EXIT
ls -l "$SETUP"
if [ "$GUI" = ON ]; then
  scripts/under-xvfb.sh scripts/windows-installer-test.sh "$SETUP" "$BUILD_DIR/wineprefix-setup"
else
  scripts/windows-installer-test.sh "$SETUP" "$BUILD_DIR/wineprefix-setup"
fi
echo "Windows stage: $(($(date +%s) - START)) s"
