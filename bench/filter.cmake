# Variable-filter benchmark: the processor time of whole sim-shaft and
# sim-variable-filter runs with the costliest filters each accepts and with
# refused ones (each checked to be accepted or refused as its case says),
# against the run of the same program with the filter ".*". Run it with
#   build-bench/bench/filter_bench build-bench/bin [rounds]
add_executable(filter_bench ${CMAKE_CURRENT_LIST_DIR}/filter_bench.cpp)
