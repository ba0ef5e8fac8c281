# Solver loop, events, samples, delay buffers and start values: test-only
# model modules (tests/models), a program for each (built into test-bin/),
# and one test executable per model.

# kvc_solver_test_model(<Model> <program>): object library testmodel_<Model>
# and the program <program> built from it with the runtime's main.
function(kvc_solver_test_model MODEL PROGRAM)
  add_library(testmodel_${MODEL} OBJECT ${CMAKE_CURRENT_LIST_DIR}/models/${MODEL}.cpp)
  target_include_directories(testmodel_${MODEL} PUBLIC ${CMAKE_CURRENT_LIST_DIR}/models)
  target_link_libraries(testmodel_${MODEL} PUBLIC kvc_runtime)
  kvc_add_program(${PROGRAM} testmodel_${MODEL})
  set_target_properties(${PROGRAM} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test-bin)
endfunction()

# kvc_solver_test(<name> <Model> <program> <source>)
function(kvc_solver_test NAME MODEL PROGRAM SOURCE)
  kvc_add_test(${NAME} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${SOURCE} MODEL testmodel_${MODEL})
  target_include_directories(${NAME} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  add_dependencies(${NAME} ${PROGRAM})
endfunction()

kvc_solver_test_model(ExpGrowth kvc-test-exp-growth)
kvc_solver_test_model(FallingBody kvc-test-falling-body)
kvc_solver_test_model(SamplePulse kvc-test-sample-pulse)
kvc_solver_test_model(DelayLine kvc-test-delay-line)
kvc_solver_test_model(FreeStart kvc-test-free-start)

kvc_solver_test(test_solver_loop ExpGrowth kvc-test-exp-growth test_solver_loop.cpp)
if(TARGET sim-variable-filter)
  add_dependencies(test_solver_loop sim-variable-filter)
endif()
kvc_solver_test(test_solver_events FallingBody kvc-test-falling-body test_solver_events.cpp)
kvc_solver_test(test_solver_samples SamplePulse kvc-test-sample-pulse test_solver_samples.cpp)
kvc_solver_test(test_solver_delay DelayLine kvc-test-delay-line test_solver_delay.cpp)
kvc_solver_test(test_solver_start FreeStart kvc-test-free-start test_solver_start.cpp)

# A model built for time measurement: unit test only (a program of it would
# also write the profiling report).
add_library(testmodel_Profiled OBJECT ${CMAKE_CURRENT_LIST_DIR}/models/Profiled.cpp)
target_include_directories(testmodel_Profiled PUBLIC ${CMAKE_CURRENT_LIST_DIR}/models)
target_link_libraries(testmodel_Profiled PUBLIC kvc_runtime)
kvc_add_test(test_solver_profile SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_solver_profile.cpp MODEL testmodel_Profiled)
target_include_directories(test_solver_profile PRIVATE ${CMAKE_CURRENT_LIST_DIR})
