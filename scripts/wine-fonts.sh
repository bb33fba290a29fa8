#!/bin/bash
# Points the Chinese fonts that every Windows has (宋体/SimSun, NSimSun,
# Microsoft YaHei) at a Chinese font installed on this machine, in the
# Wine prefix of WINEPREFIX: a Wine prefix has none of them, and without
# a substitute Wine draws boxes for Chinese text in its own dialogs.
set -euo pipefail
FONT="$(fc-list :lang=zh family 2>/dev/null | grep -m1 -o 'WenQuanYi Micro Hei' || true)"
if [ -z "$FONT" ]; then
  FONT="$(fc-list :lang=zh family 2>/dev/null | head -n1 | cut -d, -f1)"
fi
if [ -z "$FONT" ]; then
  echo "wine-fonts.sh: no Chinese font is installed (fonts-wqy-microhei)" >&2
  exit 1
fi
# A .reg file in UTF-16, as regedit writes it: Chinese value names survive
# whatever the locale Wine was started in.
REG="$(mktemp --suffix=.reg)"
trap 'rm -f "$REG"' EXIT
{
  printf 'Windows Registry Editor Version 5.00\r\n\r\n'
  printf '[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes]\r\n'
  for family in 宋体 SimSun NSimSun "Microsoft YaHei" 微软雅黑; do
    printf '"%s"="%s"\r\n' "$family" "$FONT"
  done
} | iconv -f UTF-8 -t UTF-16LE | { printf '\xff\xfe'; cat; } >"$REG"
wine regedit /S "$(winepath -w "$REG" 2>/dev/null)" >/dev/null 2>&1
