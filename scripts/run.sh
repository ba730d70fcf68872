#!/usr/bin/env bash
# Installs what is missing, starts the local writing service (a development
# stand-in for the real one, on 127.0.0.1 over HTTPS), builds Penvasto against
# it and starts Penvasto: on the user's desktop when DISPLAY reaches one,
# otherwise on a virtual desktop (tests/desktop/session.sh, furnished by
# scripts/run-desktop.sh: an editor, a browser, a tray, VNC) that lives as long
# as Penvasto does. The build asks the service for updates, which has none.
# PENVASTO_SERVICE_PORT: the service's port (8443).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

service_log=$(mktemp)
bash tools/writing-service/start.sh --port "${PENVASTO_SERVICE_PORT:-8443}" > "$service_log" &
service=$!
trap 'kill "$service" 2>/dev/null || true; rm -f "$service_log"' EXIT INT TERM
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
  build/run/src/penvasto "$@"
  exit
fi
echo "No desktop at DISPLAY='${DISPLAY:-}': starting a virtual one (Ctrl+C ends it)."
# The session picks its display; the commands to look at it are printed from inside it.
bash tests/desktop/session.sh bash scripts/run-desktop.sh "$ca" "$(pwd)" build/run/src/penvasto "$@"
