# Start-up benchmark: the default run of each of the nine programs, the
# reference program's help and its run with a filter of 3,000 names, against
# a C++ hello world built here. Run it with
#   build-bench/bench/startup_bench build-bench/bench/startup_hello build-bench/bin [rounds]
add_executable(startup_hello ${CMAKE_CURRENT_LIST_DIR}/startup_hello.cpp)
add_executable(startup_bench ${CMAKE_CURRENT_LIST_DIR}/startup_bench.cpp)
