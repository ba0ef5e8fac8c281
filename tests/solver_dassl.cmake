# The DASSL methods, the iteration matrices and the linearisation: a stiff
# test model with an analytic Jacobian, and black-box runs of the reference
# program and the solver-loop test programs. (Included after solver.cmake,
# whose helper functions it uses.)
kvc_solver_test_model(StiffDecay kvc-test-stiff-decay)
kvc_solver_test(test_solver_dassl StiffDecay kvc-test-stiff-decay test_solver_dassl.cpp)
add_dependencies(test_solver_dassl kvc-test-falling-body)
foreach(program sim-variable-filter sim-japanese-bouncing-ball sim-step-torque)
  if(TARGET ${program})
    add_dependencies(test_solver_dassl ${program})
  endif()
endforeach()
