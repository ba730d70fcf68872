#!/usr/bin/env bash
# Builds and runs the benchmarks (not part of the test run: timings are not tests).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
(cd bench/eventsource && npm ci --no-audit --no-fund --loglevel=error)
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)" --target penvasto_bench penvasto_stream_bench
build/release/bench/penvasto_bench
build/release/bench/penvasto_stream_bench
cmake --build build/release -j "$(nproc)" --target penvasto bare_webkit
bash tests/desktop/session.sh /usr/bin/python3 bench/program_start_memory.py \
  build/release/src/penvasto build/release/bench/bare_webkit ui
bash tests/desktop/session.sh /usr/bin/python3 bench/idle_cpu.py \
  build/release/src/penvasto build/release/bench/bare_webkit ui
# PENVASTO_BENCH_REFERENCE: another build of the program (say, before a change) measured beside it
bash tests/desktop/session.sh /usr/bin/python3 bench/shortcut_panel.py \
  build/release/src/penvasto ${PENVASTO_BENCH_REFERENCE:-}
cmake --build build/release -j "$(nproc)" --target caret_pass_bench
bash bench/caret/run_caret_bench.sh build/release
(cd tests/ui && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error \
  && node lib/with-browser.js node ../../bench/panel_stream.js)
