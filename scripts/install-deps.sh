#!/bin/sh
# Installs the Debian packages that building, testing, running and
# benchmarking the tool need. Idempotent: safe to run again and again.
#
#   install-deps.sh            everything (what scripts/test.sh needs)
#   install-deps.sh --demo     only what scripts/demo.sh needs: build the
#                              programs and the window, run the demo
#   install-deps.sh --package  the demo's, and what scripts/package.sh needs
#   install-deps.sh --windows  the demo's, and the Windows cross build's
#                              (MinGW-w64, Wine, NSIS, source entries)
# The groups can be combined.
set -eu
# Building and running the programs and the window.
DEMO_PACKAGES="build-essential cmake ninja-build pkg-config git \
  libsqlite3-dev sqlite3 libicu-dev libboost-dev \
  nlohmann-json3-dev libcli11-dev libinih-dev \
  qt6-base-dev qt6-base-dev-tools libgl-dev qt6-translations-l10n \
  unixodbc unixodbc-dev fonts-wqy-microhei fonts-liberation"
# The Debian package and its checks.
PACKAGE_PACKAGES="help2man dpkg-dev file apt-file"
# The tests on Linux: an X server and input for the window, ODBC drivers,
# the test and benchmark libraries, the statement texts' parser, and a
# real browser that prints the run report (chromium) with the PDF tools that
# read it back (poppler-utils).
TEST_PACKAGES="$PACKAGE_PACKAGES xvfb xauth xdotool openbox x11-utils \
  tdsodbc libsqliteodbc \
  libgtest-dev libgmock-dev googletest libbenchmark-dev \
  time python3 python3-sqlglot chromium poppler-utils"
# The Windows programs cross-built and tried under Wine, their installer
# and its HTML manual; Qt and SQLite from Debian's source packages.
WINDOWS_PACKAGES="dpkg-dev g++-mingw-w64-x86-64-posix wine wine64 nsis tcl python3-markdown \
  xvfb xauth xdotool openbox x11-utils locales"

PACKAGES=""
WINDOWS=""
for arg in "$@"; do
  case "$arg" in
    --demo) PACKAGES="$PACKAGES $DEMO_PACKAGES" ;;
    --package) PACKAGES="$PACKAGES $DEMO_PACKAGES $PACKAGE_PACKAGES" ;;
    --windows) PACKAGES="$PACKAGES $DEMO_PACKAGES $WINDOWS_PACKAGES"; WINDOWS=yes ;;
    *) echo "install-deps.sh: unknown option $arg" >&2; exit 2 ;;
  esac
done
if [ -z "$PACKAGES" ]; then
  PACKAGES="$DEMO_PACKAGES $TEST_PACKAGES $WINDOWS_PACKAGES"
  WINDOWS=yes
fi
missing=""
for p in $(printf '%s\n' $PACKAGES | sort -u); do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
SUDO=""
if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi
# The Windows build compiles SQLite and Qt from Debian's own source
# packages, which apt fetches only with a source entry: one mirroring each
# binary entry.
if [ -n "$WINDOWS" ] && ! apt-get source --print-uris sqlite3 >/dev/null 2>&1; then
  for list in /etc/apt/sources.list.d/*.sources; do
    [ -f "$list" ] || continue
    if grep -q '^Types:.*deb' "$list" && ! grep -q '^Types:.*deb-src' "$list"; then
      sed 's/^Types:.*/Types: deb-src/' "$list" |
        $SUDO tee "/etc/apt/sources.list.d/convert-src-$(basename "$list")" >/dev/null
    fi
  done
  if [ -f /etc/apt/sources.list ] && grep -q '^deb ' /etc/apt/sources.list; then
    grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
      $SUDO tee /etc/apt/sources.list.d/convert-src.list >/dev/null
  fi
  refresh=yes
fi
if [ -n "$missing" ] || [ -n "${refresh:-}" ]; then
  $SUDO apt-get update
fi
if [ -n "$missing" ]; then
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $missing
fi
# Wine takes its code page from the Unix locale, and names files in it:
# the tests of a Chinese Windows (code page 936) run in zh_CN.UTF-8, which
# must exist for Chinese file names to survive.
if [ -n "$WINDOWS" ] && ! locale -a 2>/dev/null | grep -qix 'zh_CN.utf8'; then
  $SUDO sed -i 's/^# *zh_CN.UTF-8 UTF-8/zh_CN.UTF-8 UTF-8/' /etc/locale.gen
  $SUDO locale-gen >/dev/null
fi
