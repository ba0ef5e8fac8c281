# Runtime foundation: flags, init file, output filter and grid, relations,
# memory pool, source positions and division guard, clock, model template
# and the reference model; black-box runs of sim-variable-filter.
set(kvc_fdir ${CMAKE_CURRENT_LIST_DIR})

# In-process tests on the reference model's record.
kvc_add_test(foundation_unit_test
  SOURCES ${kvc_fdir}/foundation_flags_test.cpp
          ${kvc_fdir}/foundation_init_file_test.cpp
          ${kvc_fdir}/foundation_output_test.cpp
          ${kvc_fdir}/foundation_relations_test.cpp
          ${kvc_fdir}/foundation_pool_test.cpp
          ${kvc_fdir}/foundation_model_test.cpp
          ${kvc_fdir}/foundation_driver_test.cpp
  MODEL model_VariableFilter)

# The template's shared entry points on a probe model with every part.
add_library(foundation_probe_model OBJECT ${kvc_fdir}/foundation_probe_model.cpp)
target_link_libraries(foundation_probe_model PUBLIC kvc_runtime)
kvc_add_test(foundation_template_test
  SOURCES ${kvc_fdir}/foundation_template_test.cpp
  MODEL foundation_probe_model)

# A model without variables: its record, and a program that refuses to run.
add_library(foundation_empty_model OBJECT ${kvc_fdir}/foundation_empty_model.cpp)
target_link_libraries(foundation_empty_model PUBLIC kvc_runtime)
kvc_add_test(foundation_empty_test
  SOURCES ${kvc_fdir}/foundation_empty_test.cpp
  MODEL foundation_empty_model)
kvc_add_program(foundation-empty-program foundation_empty_model)
set_target_properties(foundation-empty-program PROPERTIES RUNTIME_OUTPUT_DIRECTORY
  ${CMAKE_BINARY_DIR}/test-bin)

# Black-box runs of the reference program (and of the empty one).
kvc_add_test(foundation_program_test
  SOURCES ${kvc_fdir}/foundation_program_test.cpp)
target_include_directories(foundation_program_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
# (the program targets are defined later in the tree; dependencies are
# resolved when the build is generated)
add_dependencies(foundation_program_test sim-variable-filter foundation-empty-program)

# A model that fails on request (environment variable KVC_FAILING_MODEL).
add_library(foundation_failing_model OBJECT ${kvc_fdir}/foundation_failing_model.cpp)
target_link_libraries(foundation_failing_model PUBLIC kvc_runtime)
kvc_add_program(foundation-failing-program foundation_failing_model)
set_target_properties(foundation-failing-program PROPERTIES RUNTIME_OUTPUT_DIRECTORY
  ${CMAKE_BINARY_DIR}/test-bin)
add_dependencies(foundation_program_test foundation-failing-program)

# The variable filter against the C library's reading of the same
# expressions, on the nine programs' names (read from their result files).
kvc_add_test(variable_filter_test
  SOURCES ${kvc_fdir}/variable_filter_test.cpp
  LIBS kvc_runtime)
target_include_directories(variable_filter_test PRIVATE ${PROJECT_SOURCE_DIR}/tests)
add_dependencies(variable_filter_test sim-variable-filter sim-shaft sim-weak-axis
  sim-sine-torque-two-inertias sim-japanese-bouncing-ball sim-sine-accelerate sim-sine-speed
  sim-sine-torque sim-step-torque)
