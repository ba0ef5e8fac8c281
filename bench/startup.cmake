# Start-up benchmark: the default run of each of the nine programs, the
# reference program's help and its run with a filter of 3,000 names, against
# a C++ hello world built here. Run it with
#   build-bench/bench/startup_bench build-bench/bench/startup_hello build-bench/bin [rounds]
add_executable(startup_hello ${CMAKE_CURRENT_LIST_DIR}/startup_hello.cpp)
# The same hello world linked the way the programs are (C++ runtime inside
# when KVC_STATIC_CXX_RUNTIME is on); the benchmark finds it beside the
# first and shows it as a second row, still compared with the plain one.
add_executable(startup_hello_linked_as_programs ${CMAKE_CURRENT_LIST_DIR}/startup_hello.cpp)
kvc_link_cxx_runtime(startup_hello_linked_as_programs)
add_executable(startup_bench ${CMAKE_CURRENT_LIST_DIR}/startup_bench.cpp)
