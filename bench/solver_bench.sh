#!/usr/bin/env bash
# Runs the solver loop benchmark of every model (<build>/bench/solver_bench_*,
# a Release build with -DKVC_BUILD_BENCH=ON) and prints one table: per model
# and method the solver loop's -noemit time per step over the hand loop's,
# medians of alternating rounds (see solver_bench.cpp).
#   bash bench/solver_bench.sh [build dir] [--rounds=N] [--instructions]
# --instructions counts instructions instead (valgrind's callgrind, one run
# of each part with 10000 steps; independent of the load of the machine):
# the loop's count less that of the initialisation, over the hand loop's.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KVC_BUILD_DIR:-$top/build}
rounds=31
instructions=0
for arg in "$@"; do
  case "$arg" in
    --rounds=*) rounds=${arg#--rounds=} ;;
    --instructions) instructions=1 ;;
    *) build=$arg ;;
  esac
done
shopt -s nullglob
benches=("$build"/bench/solver_bench_*)
if [ ${#benches[@]} = 0 ]; then
  echo "no solver_bench_* in $build/bench: configure with -DKVC_BUILD_BENCH=ON (Release) and build" >&2
  exit 1
fi

# Instructions of one run of one part (the largest count valgrind reports:
# a child process the program starts counts nothing).
count() {
  local out
  out=$(mktemp -d)
  valgrind --tool=callgrind --toggle-collect='*kvc_bench_measured_run*' --callgrind-out-file="$out/cg.%p" \
    "$1" --steps=10000 --run="$2" 2>&1 | awk '/Collected :/ {gsub(",", "", $NF); if ($NF + 0 > m) m = $NF + 0} END {print m + 0}'
  rm -rf "$out"
}

if [ "$instructions" = 1 ]; then
  command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }
  printf '%-22s %-10s %14s %14s %6s\n' model method "loop Ir/step" "hand Ir/step" ratio
  for b in "${benches[@]}"; do
    model=${b##*/solver_bench_}
    for method in euler rungekutta; do
      s=$(count "$b" "start-$method")
      l=$(count "$b" "loop-$method")
      h=$(count "$b" "hand-$method")
      awk -v m="$model" -v me="$method" -v s="$s" -v l="$l" -v h="$h" \
        'BEGIN {printf "%-22s %-10s %14.1f %14.1f %6.2f\n", m, me, (l - s) / 10000, h / 10000, (l - s) / h}'
    done
  done
  exit 0
fi

printf '%-22s %-10s %12s %12s %6s\n' model method "loop ns/step" "hand ns/step" ratio
for b in "${benches[@]}"; do
  "$b" --benchmark_filter='^$' --ratio-rounds="$rounds" 2>/dev/null |
    sed -n 's/^ratio \([^ ]*\) \([^ ]*\) -noemit \/ hand loop: \([0-9.]*\) (\([0-9.]*\) ns \/ \([0-9.]*\) ns per step.*/\1 \2 \4 \5 \3/p' |
    while read -r model method loop hand ratio; do
      printf '%-22s %-10s %12s %12s %6s\n' "$model" "$method" "$loop" "$hand" "$ratio"
    done
done
