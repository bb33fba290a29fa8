#!/bin/bash
# Builds Qt for 64-bit Windows (MinGW-w64) from Debian's own qt6-base source
# package, with Debian's host Qt tools, and installs it into a cache shared
# by every clone and CI run on the machine. Only what the window and its
# tests need: Core, Gui, Widgets, Test, the windows platform plugin and the
# style plugin, shared, release. Qt's Chinese translations go with it.
#
# Usage: windows-qt.sh          build when the cache misses; print the prefix
#        windows-qt.sh --path   print the prefix when cached, else exit 1
#        windows-qt.sh --key    print the cache key
# The cache lives in $TILLEX_CACHE_DIR, else /var/cache/tillex-convert when
# that is writable, else ~/.cache/tillex-convert. Its key holds the source
# package's version, MinGW's and this script's own (with the toolchain's),
# so any of them changing builds a new Qt beside the old one.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
SCRIPT="$ROOT/scripts/windows-qt.sh"
TOOLCHAIN="$ROOT/cmake/mingw-w64-x86_64.cmake"

if [ -n "${TILLEX_CACHE_DIR:-}" ]; then
  CACHE="$TILLEX_CACHE_DIR"
elif mkdir -p /var/cache/tillex-convert 2>/dev/null && [ -w /var/cache/tillex-convert ]; then
  CACHE=/var/cache/tillex-convert
else
  CACHE="${XDG_CACHE_HOME:-$HOME/.cache}/tillex-convert"
fi

source_version() {
  apt-cache showsrc qt6-base 2>/dev/null | sed -n 's/^Version: //p' | sort -V | tail -1
}
SRC_VERSION=$(source_version)
if [ -z "$SRC_VERSION" ]; then
  echo "apt has no source entry for qt6-base: run scripts/install-deps.sh --windows" >&2
  exit 1
fi
MINGW_VERSION=$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix 2>/dev/null || echo none)
L10N_VERSION=$(dpkg-query -W -f='${Version}' qt6-translations-l10n 2>/dev/null || echo none)
SCRIPT_HASH=$(cat "$SCRIPT" "$TOOLCHAIN" | sha256sum | cut -c1-12)
KEY="qt6-base-${SRC_VERSION}_mingw-${MINGW_VERSION}_l10n-${L10N_VERSION}_${SCRIPT_HASH}"
KEY=$(printf '%s' "$KEY" | tr -c 'A-Za-z0-9._+-' '_')
PREFIX="$CACHE/$KEY"

case "${1:-}" in
  --key) echo "$KEY"; exit 0 ;;
  --path)
    [ -f "$PREFIX/.complete" ] || exit 1
    echo "$PREFIX"
    exit 0
    ;;
esac

mkdir -p "$CACHE"
# One build at a time: a second caller waits, then finds the cache warm.
exec 9>"$CACHE/.lock"
flock 9
if [ -f "$PREFIX/.complete" ]; then
  echo "$PREFIX"
  exit 0
fi

for p in qt6-base-dev-tools qt6-translations-l10n g++-mingw-w64-x86-64-posix cmake ninja-build; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    echo "$p is not installed: run scripts/install-deps.sh --windows" >&2
    exit 1
  fi
done

# The build tree outlives a build: a change of this script alone (its
# hash is in the key) then rebuilds only what the change touches.
TOOLCHAIN_HASH=$(sha256sum <"$TOOLCHAIN" | cut -c1-12)
WORK="$CACHE/build-$(printf '%s' "qt6-base-${SRC_VERSION}_mingw-${MINGW_VERSION}_$TOOLCHAIN_HASH" | tr -c 'A-Za-z0-9._+-' '_')"
START=$(date +%s)
echo "Building Qt for Windows into $PREFIX (25 to 50 minutes on two cores)" >&2
# Qt writes the toolchain file's absolute path into its installed CMake
# files, and every program built against it reads that path again: the
# cache keeps its own copy, which no clone can move or delete.
QT_TOOLCHAIN="$CACHE/toolchain-$TOOLCHAIN_HASH.cmake"
[ -f "$QT_TOOLCHAIN" ] || cp "$TOOLCHAIN" "$QT_TOOLCHAIN"

if [ ! -f "$WORK/tree/.extracted" ]; then
  rm -rf "$WORK"
  mkdir -p "$WORK/src"
  (cd "$WORK/src" && apt-get source -qq --download-only "qt6-base=$SRC_VERSION" >/dev/null 2>&1 &&
    dpkg-source -x ./*.dsc "$WORK/tree" >/dev/null)
  rm -rf "$WORK/src"
  touch "$WORK/tree/.extracted"
fi

# What is switched off, and why beyond "not needed":
# - tabletevent: Debian's source drops the tablet header (wintab.h) that the
#   windows platform plugin includes for it;
# - INPUT_opengl=no: FEATURE_opengl=OFF alone still builds the dynamic
#   OpenGL code;
# - directwrite3: in this Qt the plugin then links a DirectWrite class that
#   Qt Gui compiles only with direct2d.
# The bundled zlib, PNG, FreeType, HarfBuzz and PCRE2 are built in: none
# exists for MinGW in the archive.
nice -n 10 cmake -S "$WORK/tree" -B "$WORK/build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$QT_TOOLCHAIN" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DQT_QMAKE_TARGET_MKSPEC=win32-g++ \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
  -DCMAKE_INSTALL_PREFIX="$PREFIX" \
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
  -DFEATURE_opengl=OFF -DINPUT_opengl=no -DFEATURE_vulkan=OFF \
  -DFEATURE_dbus=OFF -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_xml=OFF \
  -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_testlib=ON \
  -DFEATURE_tabletevent=OFF -DFEATURE_directwrite3=OFF \
  -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
  -DFEATURE_jpeg=OFF -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF \
  -DFEATURE_system_pcre2=OFF -DFEATURE_system_doubleconversion=OFF \
  -DFEATURE_sql_odbc=OFF -DFEATURE_sql_sqlite=OFF >"$WORK/configure.log" 2>&1 || {
  tail -40 "$WORK/configure.log" >&2
  exit 1
}
nice -n 10 cmake --build "$WORK/build" -j "${QT_BUILD_JOBS:-2}" >"$WORK/build.log" 2>&1 || {
  grep -B2 -A20 'FAILED' "$WORK/build.log" | head -80 >&2
  exit 1
}
cmake --install "$WORK/build" >"$WORK/install.log" 2>&1
# The libraries and plugins are stripped once here: every program's folder
# copies them.
find "$PREFIX/bin" "$PREFIX/plugins" -name '*.dll' -exec x86_64-w64-mingw32-strip --strip-unneeded {} +
mkdir -p "$PREFIX/translations"
cp /usr/share/qt6/translations/qtbase_zh_CN.qm "$PREFIX/translations/"
echo "built in $(($(date +%s) - START)) s" >"$PREFIX/.complete"
echo "Qt for Windows built in $(($(date +%s) - START)) s" >&2
echo "$PREFIX"
