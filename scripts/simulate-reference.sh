#!/usr/bin/env bash
# Builds the programs and simulates the reference model VariableFilter from
# its default init file, in a working directory of its own (run/VariableFilter).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/setup-debian.sh"
bash "$top/scripts/build.sh" -DKVC_BUILD_TESTS=OFF
build=${KVC_BUILD_DIR:-$top/build}
work=$top/run/VariableFilter
mkdir -p "$work"
cp "$top/models/VariableFilter/VariableFilter_init.txt" "$work/"
cd "$work"
status=0
"$build/bin/sim-variable-filter" "$@" || status=$?
result=$(ls -t "$work"/VariableFilter_res.* 2>/dev/null | head -n 1 || true)
if [ -n "$result" ]; then
  echo "Result file: $result"
fi
exit $status
