# Start-up benchmark: the reference program's default run and its help
# against a C++ hello world built here. Run it with
#   build/bench/startup_bench build/bench/startup_hello build/bin/sim-variable-filter \
#     models/VariableFilter/VariableFilter_init.txt
add_executable(startup_hello ${CMAKE_CURRENT_LIST_DIR}/startup_hello.cpp)
add_executable(startup_bench ${CMAKE_CURRENT_LIST_DIR}/startup_bench.cpp)
