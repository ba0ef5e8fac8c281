# Tests of the rotational model modules SineTorque, StepTorque, Shaft and
# SineTorque2intertias: each links its model module for the table and
# equation tests and runs its program for the trajectory tests.
foreach(m SineTorque:sim-sine-torque:sine_torque
          StepTorque:sim-step-torque:step_torque
          Shaft:sim-shaft:shaft
          SineTorque2intertias:sim-sine-torque-two-inertias:sine_torque_two_inertias)
  string(REPLACE ":" ";" parts ${m})
  list(GET parts 0 folder)
  list(GET parts 1 program)
  list(GET parts 2 stem)
  set(src ${CMAKE_CURRENT_SOURCE_DIR}/models1_${stem}_test.cpp)
  if(TARGET model_${folder} AND EXISTS ${src})
    kvc_add_test(models1_${stem}_test SOURCES ${src} MODEL model_${folder})
    add_dependencies(models1_${stem}_test ${program})
  endif()
endforeach()
