# cmake -DKVC_WORK=<empty folder in the build tree> -P checks_find_faults.cmake
# The layer checks on made-up trees and link graphs: each fault is found and
# named, and sound ones pass.
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/KvcLayers.cmake)

set(failures "")
# expect_found(<what> <messages-variable> <expected text>...): exactly one
# message for each expected text, each holding its text.
function(expect_found WHAT FOUND)
  set(messages ${${FOUND}})
  set(expected ${ARGN})
  list(LENGTH expected n_expected)
  list(LENGTH messages n_found)
  set(missed ${failures})
  if(NOT n_found EQUAL n_expected)
    list(APPEND missed "${WHAT}: ${n_found} messages, expected ${n_expected}: ${messages}")
  else()
    foreach(text ${expected})
      string(FIND "${messages}" "${text}" at)
      if(at EQUAL -1)
        list(APPEND missed "${WHAT}: no message holds '${text}': ${messages}")
      endif()
    endforeach()
  endif()
  set(failures ${missed} PARENT_SCOPE)
endfunction()

# ---- Includes ------------------------------------------------------------------
set(root "${KVC_WORK}/tree")
file(REMOVE_RECURSE "${root}")
set(tree
  "simdata/record.h|"
  "numerics/solver.h|record.h"
  "numerics/tests/solver_test.cpp|gtest/gtest.h"
  "plotdata/stream.h|record.h"
  "plotdata/stream.cpp|driver.h"
  "runtime/driver.h|solver.h"
  "runtime/main.cpp|road.h"
  "runtime/step.cpp|../interactive/road.h"
  "interactive/road.h|driver.h")
foreach(entry ${tree})
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 path)
  list(LENGTH parts n)
  set(text "// ${path}\n")
  if(n GREATER 1)
    list(GET parts 1 included)
    if(NOT included STREQUAL "")
      set(text "${text}  #  include \"${included}\"  // a comment\n")
    endif()
  endif()
  file(WRITE "${root}/${path}" "${text}")
endforeach()
kvc_include_violations(found "${root}")
expect_found("upward includes" found
  "plotdata/stream.cpp (layer 1) includes driver.h"
  "runtime/step.cpp (layer 2) includes ../interactive/road.h")
file(REMOVE "${root}/plotdata/stream.cpp" "${root}/runtime/step.cpp")
kvc_include_violations(found "${root}")
expect_found("a sound tree" found)

# ---- Links ------------------------------------------------------------------------
kvc_link_violations(found kvc_numerics:kvc_simdata kvc_runtime:kvc_numerics
  kvc_runtime:Threads::Threads kvc_interactive:kvc_runtime model_X:kvc_interactive)
expect_found("a sound link graph" found)
kvc_link_violations(found kvc_interactive:kvc_runtime kvc_runtime:kvc_interactive)
expect_found("a cycle" found "kvc_runtime (layer 2) links kvc_interactive (layer 3)")
kvc_link_violations(found kvc_plotdata:kvc_numerics kvc_simdata:kvc_simdata
  kvc_numerics:kvc_new)
expect_found("links within a layer and to an unplaced library" found
  "kvc_plotdata (layer 1) links kvc_numerics (layer 1)"
  "kvc_simdata (layer 0) links kvc_simdata"
  "kvc_numerics links kvc_new, which has no layer")

file(REMOVE_RECURSE "${root}")
kvc_fail_on_violations("The layer checks missed" ${failures})
message(STATUS "The layer checks find every fault of the made-up trees.")
