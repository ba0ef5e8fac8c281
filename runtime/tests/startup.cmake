# What the programs load at start-up and the stream module loaded on demand;
# no program starts a process or a thread or sleeps in a default run.
kvc_add_test(startup_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup_test.cpp
          ${PROJECT_SOURCE_DIR}/plotdata/tests/fake_viewer.cpp)
target_include_directories(startup_test PRIVATE ${PROJECT_SOURCE_DIR}/tests
  ${PROJECT_SOURCE_DIR}/plotdata/tests)

# Runs a program under a seccomp filter that ends it when it starts a
# process or a thread or sleeps.
add_executable(no-fork-launcher ${CMAKE_CURRENT_LIST_DIR}/no_fork_launcher.cpp)
set_target_properties(no-fork-launcher PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test-bin)
add_dependencies(startup_test no-fork-launcher)

function(kvc_startup_test_dependency)
  if(TARGET sim-variable-filter)
    add_dependencies(startup_test sim-variable-filter kvc_plotstream)
  endif()
  foreach(p sim-shaft sim-weak-axis sim-sine-torque-two-inertias sim-japanese-bouncing-ball
            sim-sine-accelerate sim-sine-speed sim-sine-torque sim-step-torque)
    if(TARGET ${p})
      add_dependencies(startup_test ${p})
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL kvc_startup_test_dependency)
