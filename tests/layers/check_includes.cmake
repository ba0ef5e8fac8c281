# cmake -DKVC_ROOT=<source tree> -P check_includes.cmake
# Fails when a file of a lower folder (simdata, numerics, plotdata, runtime)
# includes a header that lives only in a folder above it.
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/KvcLayers.cmake)
kvc_include_violations(found "${KVC_ROOT}")
kvc_fail_on_violations("Upward includes" ${found})
message(STATUS "No file includes a header of a higher layer.")
