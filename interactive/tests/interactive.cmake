# Interactive simulation: the thread and semaphore owners, the socket's
# datagrams, the result store and the protocol texts in process; the
# global-data service interface on the bouncing ball's data; the nine
# programs driven over TCP by a test peer (ephemeral ports on 127.0.0.1),
# and the Python peer script.
set(kvc_idir ${CMAKE_CURRENT_LIST_DIR})

kvc_add_test(interactive_unit_test
  SOURCES ${kvc_idir}/sync_test.cpp ${kvc_idir}/result_store_test.cpp ${kvc_idir}/protocol_test.cpp
          ${kvc_idir}/socket_test.cpp
  LIBS kvc_interactive
  MODEL model_SineTorque)

kvc_add_test(interactive_service_test
  SOURCES ${kvc_idir}/service_test.cpp
  LIBS kvc_interactive
  MODEL model_JapaneseBouncingBall)
# The same on a model with delay() expressions (a test model of tests/).
kvc_add_test(interactive_service_delay_test
  SOURCES ${kvc_idir}/service_delay_test.cpp
  LIBS kvc_interactive
  MODEL testmodel_DelayLine)

kvc_add_test(interactive_program_test
  SOURCES ${kvc_idir}/program_test.cpp)
target_include_directories(interactive_program_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/support
  ${kvc_idir})
foreach(program sim-variable-filter sim-shaft sim-weak-axis sim-sine-torque-two-inertias
        sim-japanese-bouncing-ball sim-sine-accelerate sim-sine-speed sim-sine-torque
        sim-step-torque)
  add_dependencies(interactive_program_test ${program})
endforeach()
# A test model with a delay() expression (defined with the solver tests).
add_dependencies(interactive_program_test kvc-test-delay-line)

find_package(Python3 COMPONENTS Interpreter QUIET)
if(Python3_Interpreter_FOUND)
  add_test(NAME interactive_peer_script
    COMMAND ${Python3_EXECUTABLE} ${kvc_idir}/peer_script_test.py
            ${PROJECT_SOURCE_DIR}/scripts/interactive-peer.py ${CMAKE_BINARY_DIR}/bin)
  set_tests_properties(interactive_peer_script PROPERTIES TIMEOUT 120)
endif()
