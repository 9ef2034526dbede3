#!/bin/sh
# QXPROBIX.dll in containers on an X display (run under xvfb-run), in one Wine prefix:
# probix_atl_host (Wine's ATL host, a windowless site) checks in-place activation, the face on
# screen, IOleControl, notifications, saving and loading through the host, and
# OleCreate/OleSave/OleLoad with compound files and the storage protocol between them;
# probix_windowed_host (a site of our own that is not windowless) checks the control's own child
# window. The screenshot of the ATL host window is kept as ARTIFACTS/atl_host.bmp.
# Usage: run_wine_atl_test.sh BUILD_DIR ARTIFACTS
set -u
build=$1
artifacts=$(realpath -m "$2")
. "$(dirname "$0")/../../tests/support/wine_prefix.sh"
wine_prefix probix-wine-atl

[ -n "${DISPLAY:-}" ] || { echo "FAIL no X display: run under xvfb-run"; exit 1; }
wine_boot
dir="$WINEPREFIX/drive_c/probix"
mkdir -p "$dir" "$artifacts"
cp "$build/QXPROBIX.dll" "$build/probix_atl_host.exe" "$build/probix_windowed_host.exe" "$dir/"
cd "$dir" || exit 1
wine regsvr32 /s 'C:\probix\QXPROBIX.dll' >/dev/null 2>&1 || { echo "FAIL regsvr32"; exit 1; }

failures=0
run_checks host.out probix_atl_host.exe probix_atl_host.exe 'C:\probix\QXPROBIX.dll' \
  'C:\probix\atl_host.bmp' 'C:\probix\control.stg'
[ -f atl_host.bmp ] && cp atl_host.bmp "$artifacts/atl_host.bmp"
run_checks windowed.out probix_windowed_host.exe probix_windowed_host.exe 'C:\probix\QXPROBIX.dll'
echo "$failures failures"
[ "$failures" -eq 0 ]
