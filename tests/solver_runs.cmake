# Every method on the same inputs (output grid, sample instants before the
# start, delay at the start, the legacy driver's grid rows) and the status
# of runs that cannot go on, by running the programs as a user does.
kvc_solver_test(test_solver_methods DelayLine kvc-test-delay-line test_solver_methods.cpp)
kvc_solver_test(test_solver_status ExpGrowth kvc-test-exp-growth test_solver_status.cpp)
add_dependencies(test_solver_methods kvc-test-exp-growth)
foreach(program sim-weak-axis sim-japanese-bouncing-ball)
  if(TARGET ${program})
    add_dependencies(test_solver_methods ${program})
    add_dependencies(test_solver_status ${program})
  endif()
endforeach()
