# Interrupted, killed and misfed runs of the reference program, and plot
# viewers that misbehave. Skipped at run time when the program has not been
# built.
kvc_add_test(reliability_program_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/reliability_program_test.cpp)
target_include_directories(reliability_program_test PRIVATE ${PROJECT_SOURCE_DIR}/tests)

function(kvc_reliability_program_dependency)
  if(TARGET sim-variable-filter)
    add_dependencies(reliability_program_test sim-variable-filter)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL kvc_reliability_program_dependency)
