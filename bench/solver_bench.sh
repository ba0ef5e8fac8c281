#!/usr/bin/env bash
# Runs the solver loop benchmark of every model (build/bench/solver_bench_*)
# and prints the ratio lines: solver loop -noemit time per step over the
# hand loop's (fastest of 30 alternating rounds each; see solver_bench.cpp).
#   bash bench/solver_bench.sh [build dir]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${KVC_BUILD_DIR:-$top/build}}
found=0
for b in "$build"/bench/solver_bench_*; do
  [ -x "$b" ] || continue
  found=1
  "$b" --benchmark_filter='^$' --ratio-rounds=30 2>/dev/null |
    grep '^ratio' || true
done
if [ "$found" = 0 ]; then
  echo "no solver_bench_* in $build/bench: configure with -DKVC_BUILD_BENCH=ON (Release) and build" >&2
  exit 1
fi
