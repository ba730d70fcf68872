#!/usr/bin/env bash
# Installs what is missing, builds, and starts Penvasto.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)" --target penvasto
exec build/release/src/penvasto "$@"
