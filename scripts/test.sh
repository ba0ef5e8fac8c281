#!/usr/bin/env bash
# Builds everything with the tests and runs the whole test suite.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# Only for tests: GNU Octave loads a MAT result file (and, with
# octave-netcdf, the netCDF file of a sweep), locales-all gives a
# locale with a decimal comma to show that numbers keep the C form;
# gnuplot, xsltproc and xmllint make and check the profiling report, and
# gnuplot and matplotlib run the README's plot commands; pytest runs the
# tests of the Python package kvcsim; scipy loads MAT files in the tests, as
# a reader other than kvcsim.
bash "$top/scripts/setup-debian.sh" octave locales-all gnuplot-nox xsltproc libxml2-utils python3-matplotlib \
  python3-pytest python3-scipy octave-netcdf
bash "$top/scripts/build.sh" -DKVC_BUILD_TESTS=ON
build=${KVC_BUILD_DIR:-$top/build}
cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 600
