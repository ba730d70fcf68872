#!/usr/bin/env bash
# Installs what is missing, starts the local writing service (a development
# stand-in for the real one, on 127.0.0.1 over HTTPS), builds Penvasto against
# it and starts Penvasto: on the user's desktop when DISPLAY reaches one,
# otherwise on a virtual desktop (tests/desktop/session.sh, furnished by
# scripts/run-desktop.sh: an editor, a browser, a tray, VNC) that lives as long
# as Penvasto does. The build asks the service for updates, which has none.
# Whatever it starts ends with it: Ctrl+C, SIGTERM or Penvasto's own end stop the rest, and
# should this script be killed outright, its children get its death as SIGTERM (setpriv
# --pdeathsig) and stop theirs.
# PENVASTO_SERVICE_PORT: the service's port (8443).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

orphan_ends=(setpriv --pdeathsig TERM)
service="" service_log="" child=""
stop_children() {
  if [ -n "$child" ]; then kill -TERM "$child" 2>/dev/null || true; wait "$child" 2>/dev/null || true; fi
  if [ -n "$service" ]; then kill -TERM "$service" 2>/dev/null || true; wait "$service" 2>/dev/null || true; fi
  rm -f "$service_log"
}
trap stop_children EXIT
trap 'exit 130' INT TERM
# Runs a command in the background and waits for it, so that a signal is handled at once.
run_child() {
  "${orphan_ends[@]}" "$@" &
  child=$!
  local status=0
  wait "$child" || status=$?
  child=""
  return $status
}

service_log=$(mktemp)
"${orphan_ends[@]}" bash tools/writing-service/start.sh --port "${PENVASTO_SERVICE_PORT:-8443}" > "$service_log" &
service=$!
for _ in $(seq 100); do
  grep -q '^ca=' "$service_log" && break
  # start.sh has said why on standard error (a busy port names PENVASTO_SERVICE_PORT)
  kill -0 "$service" 2>/dev/null || exit 1
  sleep 0.1
done
url=$(sed -n 's/^url=//p' "$service_log")
ca=$(sed -n 's/^ca=//p' "$service_log")
echo "Local writing service (development stand-in): $url"

cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPENVASTO_TESTS=OFF -DPENVASTO_BENCH=OFF -DPENVASTO_SITE_URL="$url" -DPENVASTO_CA_FILE="$ca" \
  -DPENVASTO_UPDATE_ENDPOINT="$url/latest.json" >/dev/null
cmake --build build/run -j "$(nproc)" --target penvasto
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  run_child build/run/src/penvasto "$@"
  exit
fi
echo "No desktop at DISPLAY='${DISPLAY:-}': starting a virtual one (Ctrl+C ends it)."
# The session picks its display; the commands to look at it are printed from inside it.
run_child bash tests/desktop/session.sh bash scripts/run-desktop.sh "$ca" "$(pwd)" build/run/src/penvasto "$@"
