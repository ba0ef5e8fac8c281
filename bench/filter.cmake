# Variable-filter benchmark: the processor time of whole sim-shaft runs with
# the costliest filters within the bounds and with refused ones, against
# the run with the filter ".*". Run it with
#   build-bench/bench/filter_bench build-bench/bin [rounds]
add_executable(filter_bench ${CMAKE_CURRENT_LIST_DIR}/filter_bench.cpp)
