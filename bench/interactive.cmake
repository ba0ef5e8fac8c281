# Interactive road benchmark: reply latency of pause/start round trips
# against a bare loopback round trip, and calculation steps per second
# without pacing against the batch run of the same steps.
if(NOT TARGET sim-sine-torque)
  message(STATUS "interactive_bench: sim-sine-torque missing, benchmark not built")
  return()
endif()
add_executable(interactive_bench ${CMAKE_CURRENT_LIST_DIR}/interactive_bench.cpp)
target_include_directories(interactive_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/support
  ${PROJECT_SOURCE_DIR}/interactive/tests)
target_compile_definitions(interactive_bench PRIVATE KVC_BINARY_DIR="${CMAKE_BINARY_DIR}")
target_link_libraries(interactive_bench PRIVATE Threads::Threads)
add_dependencies(interactive_bench sim-sine-torque)
