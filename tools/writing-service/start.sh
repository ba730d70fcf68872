#!/usr/bin/env bash
# Starts the local writing service: a development stand-in for the real
# writing service, on 127.0.0.1 over HTTPS with a certificate authority of its
# own. Prints the base address and the authority's certificate, then serves
# until it is stopped (Ctrl+C or SIGTERM).
#
# Usage: start.sh [--port 8443] [--state FOLDER] [--pace-ms 25] [--accounts on|off]
# A port that is busy or wrong ends it with one line on standard error.
# Output (stdout), once it listens:
#   url=https://127.0.0.1:8443
#   ca=FOLDER/ca.pem
# Build Penvasto against it with -DPENVASTO_SITE_URL=<url> -DPENVASTO_CA_FILE=<ca>.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
port=8443
state="$here/../../build/writing-service"
pace=25
accounts=on
while [ $# -gt 0 ]; do
  case "$1" in
    --port) port=$2; shift 2 ;;
    --state) state=$2; shift 2 ;;
    --pace-ms) pace=$2; shift 2 ;;
    --accounts) accounts=$2; shift 2 ;;
    *) echo "start.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
command -v node >/dev/null || { echo "start.sh: node is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
mkdir -p "$state"
state=$(cd "$state" && pwd)
bash "$here/make-certs.sh" "$state"

# node gets this script's death as SIGTERM, should it be killed outright
exec 3< <(exec setpriv --pdeathsig TERM node "$here/server.js" --cert "$state/server.pem" --key "$state/server.key" \
  --port "$port" --pace-ms "$pace" --accounts "$accounts")
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT INT TERM
if ! IFS= read -r ready <&3; then
  status=0
  wait "$server" || status=$?
  # 3: the service has said why in one line (a busy or a wrong port)
  [ "$status" = 3 ] || echo "start.sh: the writing service did not start" >&2
  exit 1
fi
url=$(printf '%s' "$ready" | sed -n 's/.*"url":"\([^"]*\)".*/\1/p')
echo "# Local writing service (development stand-in, not the real service)"
echo "url=$url"
echo "ca=$state/ca.pem"
wait "$server"
