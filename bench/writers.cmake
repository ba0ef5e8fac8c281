# Result writer benchmark: throughput of the CSV, plt and MAT writers on the
# reference model (time and 200 variables), against an fwrite of a prepared
# buffer of the same bytes and against formatting the same numbers.
find_package(benchmark QUIET)
if(NOT benchmark_FOUND OR NOT TARGET model_VariableFilter)
  message(STATUS "writers_bench: Google Benchmark or the reference model missing, benchmark not built")
  return()
endif()
add_executable(writers_bench ${CMAKE_CURRENT_LIST_DIR}/writers_bench.cpp)
target_link_libraries(writers_bench PRIVATE model_VariableFilter kvc_runtime benchmark::benchmark)
