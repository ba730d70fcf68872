#!/usr/bin/env bash
# Installs what is missing, starts the local writing service (a development
# stand-in for the real one, on 127.0.0.1 over HTTPS), builds Penvasto against
# it and starts Penvasto: on the user's desktop when DISPLAY reaches one,
# otherwise on a virtual desktop (tests/desktop/session.sh) that lives as long
# as Penvasto does, with one printed command that takes a screenshot of it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

service_log=$(mktemp)
bash tools/writing-service/start.sh --port "${PENVASTO_SERVICE_PORT:-8443}" > "$service_log" &
service=$!
trap 'kill "$service" 2>/dev/null || true; rm -f "$service_log"' EXIT INT TERM
for _ in $(seq 100); do
  grep -q '^ca=' "$service_log" && break
  kill -0 "$service" 2>/dev/null || { cat "$service_log"; echo "the writing service did not start" >&2; exit 1; }
  sleep 0.1
done
url=$(sed -n 's/^url=//p' "$service_log")
ca=$(sed -n 's/^ca=//p' "$service_log")
echo "Local writing service (development stand-in): $url"

cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPENVASTO_TESTS=OFF -DPENVASTO_BENCH=OFF -DPENVASTO_SITE_URL="$url" -DPENVASTO_CA_FILE="$ca" >/dev/null
cmake --build build/run -j "$(nproc)" --target penvasto
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  build/run/src/penvasto "$@"
  exit
fi
echo "No desktop at DISPLAY='${DISPLAY:-}': starting a virtual one (Ctrl+C ends it)."
# The session picks its display; the screenshot command is printed from inside it.
bash tests/desktop/session.sh bash -c '
  echo "Screenshot of it: DISPLAY=$DISPLAY /usr/bin/python3 $1/scripts/screenshot.py penvasto-screen.png"
  shift
  exec "$@"' run "$(pwd)" build/run/src/penvasto "$@"
