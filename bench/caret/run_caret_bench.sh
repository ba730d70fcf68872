#!/usr/bin/env bash
# Runs the caret benchmarks in a private desktop with the test editor holding the focus:
#   caret_pass_bench   one tracker pass at an unchanged caret (CPU, D-Bus calls per pass)
#   program_cpu.py     the whole program's CPU over 10 s with a steady caret, beside the same
#                      program with its tracker off (needs the program built from a tree where
#                      the window shell, the tray and the caret tracker are wired)
# Usage: bench/caret/run_caret_bench.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
exec bash "$here/../../tests/desktop/session.sh" /usr/bin/python3 "$here/caret_bench.py" "$build"
