# Acceptance runs of the nine programs from scratch directories with their
# default init files (black-box: the programs are run, nothing is linked).
kvc_add_test(test_accept_programs SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_accept_programs.cpp)
foreach(program sim-variable-filter sim-shaft sim-weak-axis sim-sine-torque-two-inertias
        sim-japanese-bouncing-ball sim-sine-accelerate sim-sine-speed sim-sine-torque
        sim-step-torque)
  if(TARGET ${program})
    add_dependencies(test_accept_programs ${program})
  endif()
endforeach()
