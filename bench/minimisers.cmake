# Function evaluations and time of the two minimisers to reach 1e-8 on
# Rosenbrock, Powell's quartic and Chebyquad.
find_package(benchmark QUIET)
if(NOT benchmark_FOUND)
  message(STATUS "minimisers_bench: Google Benchmark missing, benchmark not built")
  return()
endif()
add_executable(minimisers_bench ${CMAKE_CURRENT_LIST_DIR}/minimisers_bench.cpp)
target_link_libraries(minimisers_bench PRIVATE kvc_numerics benchmark::benchmark)
