#!/usr/bin/env bash
# Builds the programs for time measurement into a build directory of their
# own (build-profile/, or $KVC_PROFILE_BUILD_DIR), installs gnuplot and
# xsltproc when they are missing, and runs one program with VIDIDOZORIDO set
# to that build tree, in a working directory of its own
# (run/profile/<program>/) that gets the model's default init file.
# The program's profiling report (XML, gnuplot script, images and HTML page)
# is written there.
# Usage: scripts/profile-model.sh <program> [flags...]
#   e.g. scripts/profile-model.sh sim-shaft
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -lt 1 ]; then
  echo "usage: $0 <program> [flags...]   (e.g. $0 sim-shaft)" >&2
  exit 2
fi
program=$1
shift
case "$program" in
  */*|.*|"") echo "Not a program name: $program" >&2; exit 2 ;;
esac

bash "$top/scripts/setup-debian.sh" gnuplot-nox xsltproc
build=${KVC_PROFILE_BUILD_DIR:-$top/build-profile}
KVC_BUILD_DIR=$build bash "$top/scripts/build.sh" -DKVC_BUILD_TESTS=OFF -DKVC_MEASURE_TIME=ON
if [ ! -x "$build/bin/$program" ]; then
  echo "No program $program in $build/bin; the programs are:" >&2
  ls "$build/bin" | grep '^sim-' >&2 || true
  exit 2
fi

# The model folder of the program, from the one line a model in
# models/CMakeLists.txt: kvc_model(<Folder> <program>).
folder=$(sed -n "s/^kvc_model(\([A-Za-z0-9_]*\) $program)\$/\1/p" "$top/models/CMakeLists.txt")
work=$top/run/profile/$program
mkdir -p "$work"
if [ -n "$folder" ]; then
  cp "$top/models/$folder"/*_init.txt "$work/"
fi
cd "$work"
export VIDIDOZORIDO=$build
status=0
"$build/bin/$program" "$@" || status=$?
report=$(ls -t "$work"/*_prof.html 2>/dev/null | head -n 1 || true)
if [ -n "$report" ]; then
  echo "Profiling report: $report"
else
  echo "No profiling report was made in $work" >&2
fi
exit $status
