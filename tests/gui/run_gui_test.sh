#!/usr/bin/env bash
# Runs a GUI test program of the cross build under Wine on the display that xvfb-run gives, waits for
# every Wine process of the prefix (so none outlives the display), then turns the BMP screenshots that
# the program wrote into PNG files.
# Usage: run_gui_test.sh <prefix-dir> <screenshot-dir> <program.exe> [args...]
set -euo pipefail

if [ $# -lt 3 ]; then
  echo "usage: $0 <prefix-dir> <screenshot-dir> <program.exe> [args...]" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
prefix=$1
shots=$2
shift 2
mkdir -p "$shots"

# Without a window manager on the display, Wine waits up to two seconds for one at each window that goes
# away; unmanaged windows (Wine draws their frames itself) have no such wait.
if [ ! -f "$prefix/.fl-unmanaged" ]; then
  FL_WINE_GUI=1 "$here/../../scripts/wine-run" "$prefix" reg add 'HKCU\Software\Wine\X11 Driver' \
    /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
  WINEPREFIX=$prefix wineserver -w 2>/dev/null || true
  touch "$prefix/.fl-unmanaged"
fi

status=0
FL_WINE_GUI=1 "$here/../../scripts/wine-run" "$prefix" "$@" || status=$?
WINEPREFIX=$prefix wineserver -w 2>/dev/null || true

for bmp in "$shots"/*.bmp; do
  [ -e "$bmp" ] || continue
  if command -v convert >/dev/null 2>&1; then
    convert "$bmp" "${bmp%.bmp}.png" && rm -f "$bmp"
  fi
done
exit $status
