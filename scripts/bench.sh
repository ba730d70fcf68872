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
cmake --build build/release -j "$(nproc)" --target penvasto bare_webkit shortcut_window
bash tests/desktop/session.sh /usr/bin/python3 bench/program_start_memory.py \
  build/release/src/penvasto build/release/bench/bare_webkit ui
bash tests/desktop/session.sh /usr/bin/python3 bench/idle_cpu.py \
  build/release/src/penvasto build/release/bench/bare_webkit ui
# a streamed piece from the local writing service to the panel page, through the whole program; the
# program must have been built against that service (scripts/test.sh's release build is)
site=$(sed -n 's|^PENVASTO_SITE_URL:STRING=\(https://127\.0\.0\.1:[0-9]*\)$|\1|p' build/release/CMakeCache.txt)
if [ -n "$site" ]; then
  cmake --build build/release -j "$(nproc)" --target stream_stamp
  PENVASTO_SITE_URL=$site PENVASTO_CA_FILE=$(sed -n 's|^PENVASTO_CA_FILE:FILEPATH=||p' build/release/CMakeCache.txt) \
    PENVASTO_SOURCE_DIR=$(pwd) bash tests/desktop/session.sh /usr/bin/python3 bench/stream_path.py \
    build/release/src/penvasto build/release/bench/libstream_stamp.so
  # a 20,000-character answer, a piece every 25 ms: both ends of it, in paragraphs and as one, then
  # once without the probe, whose own cost is the difference in CPU
  for shape in "PENVASTO_BENCH_PARAGRAPH_WORDS=60" "PENVASTO_BENCH_PARAGRAPH_WORDS=0" \
               "PENVASTO_BENCH_PARAGRAPH_WORDS=60 PENVASTO_BENCH_PROBE=0"; do
    env $shape PENVASTO_BENCH_CHARS=20000 PENVASTO_BENCH_PACE_MS=25 PENVASTO_BENCH_RUNS=2 \
      PENVASTO_SITE_URL=$site PENVASTO_CA_FILE=$(sed -n 's|^PENVASTO_CA_FILE:FILEPATH=||p' build/release/CMakeCache.txt) \
      PENVASTO_SOURCE_DIR=$(pwd) bash tests/desktop/session.sh /usr/bin/python3 bench/stream_path.py \
      build/release/src/penvasto build/release/bench/libstream_stamp.so
  done
else
  echo "stream path: skipped, build/release is not built against the local writing service (scripts/test.sh builds it so)"
fi
# PENVASTO_BENCH_REFERENCE: another build of the program (say, before a change) measured beside it
bash tests/desktop/session.sh /usr/bin/python3 bench/shortcut_panel.py \
  build/release/src/penvasto build/release/bench/shortcut_window ${PENVASTO_BENCH_REFERENCE:-}
cmake --build build/release -j "$(nproc)" --target caret_pass_bench
bash bench/caret/run_caret_bench.sh build/release
(cd tests/ui && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error \
  && node lib/with-browser.js node ../../bench/panel_stream.js)
