#!/bin/sh
# Wine's ATL host hosts QXPROBIX.dll on an X display (run under xvfb-run): probix_atl_host
# checks in-place activation, the face on screen, IOleControl, notifications, saving and loading
# through the host, and OleCreate/OleSave/OleLoad with a compound file. The screenshot of the
# host window is kept as ARTIFACTS/atl_host.bmp. Usage: run_wine_atl_test.sh BUILD_DIR ARTIFACTS
set -u
build=$1
artifacts=$(realpath -m "$2")
work=$(mktemp -d "${TMPDIR:-/tmp}/probix-wine-atl.XXXXXX")
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64

cleanup() {
  wineserver -k >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

[ -n "${DISPLAY:-}" ] || { echo "FAIL no X display: run under xvfb-run"; exit 1; }
wine wineboot -i >/dev/null 2>&1 || { echo "FAIL wineboot"; exit 1; }
dir="$WINEPREFIX/drive_c/probix"
mkdir -p "$dir" "$artifacts"
cp "$build/QXPROBIX.dll" "$build/probix_atl_host.exe" "$dir/"
cd "$dir" || exit 1
wine regsvr32 /s 'C:\probix\QXPROBIX.dll' >/dev/null 2>&1 || { echo "FAIL regsvr32"; exit 1; }

wine probix_atl_host.exe 'C:\probix\QXPROBIX.dll' 'C:\probix\atl_host.bmp' \
  'C:\probix\control.stg' 2>/dev/null | tr -d '\r' >host.out
cat host.out
[ -f atl_host.bmp ] && cp atl_host.bmp "$artifacts/atl_host.bmp"
[ "$(tail -n 1 host.out)" = done ] || { echo "FAIL probix_atl_host stopped early"; exit 1; }
! grep -q '^FAIL' host.out
