#!/usr/bin/env bash
# Installs what is missing, builds every configuration and runs every test tier.
# Usage: scripts/test.sh            (all tiers)
#        PENVASTO_TIERS="unit fuzz" scripts/test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)
tiers=${PENVASTO_TIERS:-"release desktop sanitize thread fuzz ui windows"}
werror=-DPENVASTO_WERROR=ON
summary=$(mktemp)
trap 'rm -f "$summary"' EXIT

bash scripts/install-deps.sh

configure() {  # dir, cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$werror" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

# The release build is the one the desktop tests run, and they run the assistant and a whole update
# end to end against the local writing service on loopback: its authority and the update key pair
# are made before configure, in a folder of the build, and its port is chosen free once and then
# kept with the build.
configure_release() {
  local state=$root/build/release-service
  bash tools/writing-service/make-certs.sh "$state"
  local pubkey
  pubkey=$(bash tools/writing-service/make-update-key.sh "$state")
  local url
  url=$(sed -n 's|^PENVASTO_SITE_URL:STRING=\(https://127\.0\.0\.1:[0-9]*\)$|\1|p' build/release/CMakeCache.txt 2>/dev/null || true)
  [ -n "$url" ] || url=https://127.0.0.1:$(free_port)
  configure build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPENVASTO_SITE_URL="$url" -DPENVASTO_CA_FILE="$state/ca.pem" \
    -DPENVASTO_UPDATE_ENDPOINT="$url/latest.json" -DPENVASTO_UPDATE_PUBKEY="$pubkey"
}

# A loopback port below the ephemeral range that nothing listens on now.
free_port() {
  node -e '
    const net = require("node:net");
    const tryPort = (left) => {
      const port = 20000 + Math.floor(Math.random() * 10000);
      const s = net.createServer().once("error", () => left > 0 ? tryPort(left - 1) : process.exit(1));
      s.listen(port, "127.0.0.1", () => s.close(() => console.log(port)));
    };
    tryPort(50);'
}

# ctest's own closing line gives the counts.
run_ctest() {  # dir, ctest args...
  local dir=$1; shift
  local log; log=$(mktemp)
  local rc=0
  (cd "$dir" && ctest --output-on-failure -j "$jobs" "$@") 2>&1 | tee "$log" || rc=$?
  local total failed
  total=$(sed -n 's/.* tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -1)
  failed=$(sed -n 's/.*, \([0-9]*\) tests failed out of.*/\1/p' "$log" | tail -1)
  [ -n "$total" ] && echo "$((total - failed)) $failed" >> "$summary"
  rm -f "$log"
  return $rc
}

tier_release() {
  echo "== release build: program, unit tests, benchmarks"
  configure_release
  run_ctest build/release -LE desktop
}

tier_desktop() {
  echo "== desktop tests: the program and its Linux layer in private Xvfb sessions"
  [ -f build/release/build.ninja ] || configure_release
  cmake --build build/release -j "$jobs"
  # each test starts its own X server, bus and window manager: half the cores keep them responsive
  # a test that fails is run once more: the editors and browsers the caret tests drive answer late
  # on a badly overloaded machine, past even the tests' generous waits; a real fault fails twice
  run_ctest build/release -L desktop -j "$(( (jobs + 1) / 2 ))" --repeat until-pass:2
}

tier_sanitize() {
  echo "== core tests under AddressSanitizer and UndefinedBehaviorSanitizer"
  configure build/asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DPENVASTO_SANITIZE=address,undefined -DPENVASTO_DESKTOP=OFF -DPENVASTO_BENCH=OFF
  # The leak check leaves thread-local storage out: scanning the dynamic TLS of GIO's TLS module
  # (loaded at the first handshake) crashes it on this glibc.
  LSAN_OPTIONS="use_tls=0 suppressions=$PWD/tests/sanitizers/lsan.supp" run_ctest build/asan -L unit
}

tier_thread() {
  echo "== concurrent core paths under ThreadSanitizer"
  configure build/tsan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DPENVASTO_SANITIZE=thread -DPENVASTO_DESKTOP=OFF -DPENVASTO_BENCH=OFF
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/sanitizers/tsan.supp" run_ctest build/tsan -L unit
}

tier_fuzz() {
  echo "== fuzz targets, a short fixed run each"
  configure build/fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPENVASTO_DESKTOP=OFF -DPENVASTO_TESTS=OFF -DPENVASTO_BENCH=OFF -DPENVASTO_FUZZ=ON
  local passed=0 failed=0
  for target in build/fuzz/fuzz/fuzz_*; do
    local name=${target##*/fuzz_}
    local work; work=$(mktemp -d)
    cp -r "fuzz/corpus/$name/." "$work/" 2>/dev/null || true
    if "$target" -runs="${PENVASTO_FUZZ_RUNS:-50000}" -seed=1 -max_len=4096 "$work" > "$work.log" 2>&1; then
      passed=$((passed + 1)); echo "fuzz $name: $(grep -o 'Done [0-9]* runs.*' "$work.log")"
    else
      failed=$((failed + 1)); tail -40 "$work.log"
    fi
    rm -rf "$work" "$work.log"
  done
  # The readers of outside text once more, on inputs of up to 1 MB and nested
  # far past the readers' depth limit: a separate short run.
  local deep; deep=$(printf '%*s' 100000 '' | tr ' ' '[')
  for name in settings_reader chat_stream; do
    local target=build/fuzz/fuzz/fuzz_$name
    local work; work=$(mktemp -d)
    cp -r "fuzz/corpus/$name/." "$work/" 2>/dev/null || true
    if [ "$name" = settings_reader ]; then
      printf '{"onboarded":true,"x":%s}' "$deep" > "$work/deep"
      local lists; lists="$(printf '%*s' 100 '' | tr ' ' '[')$(printf '%*s' 100 '' | tr ' ' ']')"
      { printf '{"onboarded":true,"x":['; for _ in $(seq 5000); do printf '%s,' "$lists"; done; printf '0]}'; } > "$work/wide"
    else
      printf '\x07data: %s\n' "$deep" > "$work/deep"
      local line='data: {"choices":[{"delta":{"content":"a few words of the answer, one line of many"}}]}'
      { printf '\x05'; for _ in $(seq 12000); do printf '%s\n\n' "$line"; done; } > "$work/wide"
    fi
    if "$target" -runs="${PENVASTO_FUZZ_LARGE_RUNS:-200}" -max_total_time=20 -seed=1 -max_len=1048576 -len_control=0 \
        "$work" > "$work.log" 2>&1; then
      passed=$((passed + 1)); echo "fuzz $name, large and deep: $(grep -o 'Done [0-9]* runs.*' "$work.log")"
    else
      failed=$((failed + 1)); tail -40 "$work.log"
    fi
    rm -rf "$work" "$work.log"
  done
  echo "$passed $failed" >> "$summary"
  [ "$failed" -eq 0 ]
}

tier_ui() {
  [ -x tests/ui/run.sh ] || return 0
  echo "== page tests in Chromium"
  local log; log=$(mktemp)
  local rc=0
  bash tests/ui/run.sh 2>&1 | tee "$log" || rc=$?
  # the streaming benchmark once, briefly, so that it keeps running (its figures are not checked)
  (cd tests/ui && PENVASTO_BENCH_RUNS=1 node lib/with-browser.js node ../../bench/panel_stream.js) || rc=1
  local p f
  # node's test runner closes with "# pass N" (TAP) or "ℹ pass N" (spec)
  p=$(sed -n 's/^\(#\|ℹ\) pass \([0-9]*\)$/\2/p' "$log" | tail -1)
  f=$(sed -n 's/^\(#\|ℹ\) fail \([0-9]*\)$/\2/p' "$log" | tail -1)
  [ -n "$p" ] && echo "$p ${f:-0}" >> "$summary"
  rm -f "$log"
  return $rc
}

tier_windows() {
  echo "== Windows layer: cross-built with mingw-w64, its tests under Wine in a private X session"
  PENVASTO_WITH_WINDOWS=1 bash scripts/install-deps.sh
  configure build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release
  local log; log=$(mktemp)
  local rc=0
  bash tests/desktop/session.sh bash tests/windows/run.sh build/windows 2>&1 | tee "$log" || rc=$?
  # the test program closes with "N passed, N failed"
  sed -n 's/^\([0-9]*\) passed, \([0-9]*\) failed$/\1 \2/p' "$log" | tail -1 >> "$summary"
  rm -f "$log"
  return $rc
}

status=0
for t in $tiers; do
  start=$SECONDS
  "tier_$t" || status=1
  echo "tier $t: $((SECONDS - start)) s" >> "$summary.times"
done
cat "$summary.times"; rm -f "$summary.times"

awk '{p += $1; f += $2} END {printf "all tiers: %d passed, %d failed\n", p, f}' "$summary"
exit $status
