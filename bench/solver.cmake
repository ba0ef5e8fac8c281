# Solver loop benchmark: Euler and Runge-Kutta steps of the reference model
# through solver_main (CSV file and empty writer) against a hand-written loop
# that evaluates the same equations only.
find_package(benchmark QUIET)
if(NOT benchmark_FOUND OR NOT TARGET model_VariableFilter)
  message(STATUS "solver_bench: Google Benchmark or the reference model missing, benchmark not built")
  return()
endif()
add_executable(solver_bench ${CMAKE_CURRENT_LIST_DIR}/solver_bench.cpp)
target_link_libraries(solver_bench PRIVATE model_VariableFilter kvc_runtime benchmark::benchmark)
