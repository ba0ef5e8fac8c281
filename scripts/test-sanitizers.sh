#!/usr/bin/env bash
# Builds the project with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer in its own folder (build-asan, or
# $KVC_ASAN_BUILD_DIR), runs the whole test suite there, then runs the
# libFuzzer targets (the init-file reader, the variable filter) side by side,
# each for a bounded time on its committed corpus. Any sanitizer report or fuzzer crash fails.
# Environment: KVC_FUZZ_SECONDS (default 60) per target.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KVC_ASAN_BUILD_DIR:-$top/build-asan}
fuzz_seconds=${KVC_FUZZ_SECONDS:-60}

bash "$top/scripts/setup-debian.sh" clang

# The programs link the shared C++ library here (KVC_STATIC_CXX_RUNTIME=OFF),
# so that the sanitizers' interceptors see the one copy every library uses.
# Every object carries the fuzzer's coverage hooks too, so that the tests and
# the fuzz targets share one build; only the fuzz programs link the fuzzer.
flags="-O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=all"
flags="$flags -fsanitize=fuzzer-no-link"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DKVC_BUILD_TESTS=ON -DKVC_BUILD_FUZZ=ON -DKVC_STATIC_CXX_RUNTIME=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

# Leaks are not checked: the plot viewer's process objects and the model's
# texts are kept on purpose until the process ends.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:detect_stack_use_after_return=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd "$build" && ctest --output-on-failure -j "$(nproc)" --timeout 900)

# The fuzzers write new inputs into a scratch copy of the corpus, so that the
# committed corpus stays as it is; crashes land in the build folder. The
# targets' own output is closed (-close_fd_mask=3: the filter's refusal
# messages would flood the log); the fuzzer's and the sanitizers' reports
# still appear. The targets run at the same time, each for its bounded
# time, and each one's report follows when both have ended.
# The variable filter takes inputs up to the filter length cap (65536
# bytes, runtime/variable_filter.h) and one more, from the start
# (-len_control=0), so that long filters and the refusal of a longer one
# are reached within the minute, not only the 20 bytes the slowly growing
# limit would allow.
fuzz() {
  local target=$1
  shift
  local work="$build/fuzz/work-$target"
  rm -rf "$work"
  mkdir -p "$work/corpus"
  cp "$top/fuzz/corpus/$target/"* "$work/corpus/"
  (cd "$work" && "$build/fuzz/fuzz_$target" -max_total_time="$fuzz_seconds" "$@" \
     -timeout=10 -rss_limit_mb=2048 -close_fd_mask=3 -print_final_stats=1 corpus \
     -artifact_prefix="$work/") >"$build/fuzz/log-$target" 2>&1
}
echo "Fuzzing init_file and variable_filter for $fuzz_seconds s"
fuzz init_file -max_len=65536 &
init_file=$!
fuzz variable_filter -max_len=65537 -len_control=0 &
variable_filter=$!
failed=""
wait "$init_file" || failed="$failed init_file"
wait "$variable_filter" || failed="$failed variable_filter"
for target in init_file variable_filter; do
  echo "== fuzz_$target"
  tail -n 15 "$build/fuzz/log-$target"
done
if [ -n "$failed" ]; then
  echo "fuzzing failed:$failed" >&2
  exit 1
fi
