#!/usr/bin/env bash
# Builds everything with the tests and runs the whole test suite.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# GNU Octave is only needed by the test that loads a MAT result file with it.
bash "$top/scripts/setup-debian.sh" octave
bash "$top/scripts/build.sh" -DKVC_BUILD_TESTS=ON
build=${KVC_BUILD_DIR:-$top/build}
cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 600
