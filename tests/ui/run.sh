#!/usr/bin/env bash
# Runs every page test: pure-function tests in Node, page tests in Debian's
# Chromium. Installs the npm dependencies from the lock file when needed.
set -euo pipefail
cd "$(dirname "$0")"

if [ ! -x /usr/bin/chromium ] && [ -z "${PENVASTO_CHROMIUM:-}" ]; then
  echo "chromium is missing: run scripts/install-deps.sh" >&2
  exit 1
fi

# Reinstall when node_modules is missing or holds another version than the lock file.
want=$(node -p 'require("./package-lock.json").packages["node_modules/playwright-core"].version')
have=$(node -p 'try { require("./node_modules/playwright-core/package.json").version } catch (_) { "" }')
if [ "$want" != "$have" ]; then
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error
fi

rm -rf artifacts
exec node lib/with-browser.js node --test --test-reporter=spec "$@" ./*.test.js
