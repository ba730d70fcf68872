#!/usr/bin/env bash
# Runs the cross-built Windows tests under Wine in a fresh prefix. Meant to run
# inside a private X session: bash tests/desktop/session.sh bash tests/windows/run.sh BUILD_DIR
set -uo pipefail
build=$(cd "$1" && pwd)
prefix=$(mktemp -d /tmp/penvasto-wine.XXXXXX)
export WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$prefix"
}
trap cleanup EXIT
wine wineboot -i >/dev/null 2>&1
# Unmanaged windows: without a window manager's say, destroying one takes milliseconds, not seconds.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
wineserver -w
cd "$build/tests/windows"
log=$prefix.log
wine ./penvasto_windows_tests.exe "${@:2}" > "$log" 2>&1
rc=$?
tr -d '\r' < "$log"
rm -f "$log"
exit $rc
