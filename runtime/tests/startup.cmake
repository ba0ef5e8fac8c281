# What the programs load at start-up and the stream module loaded on demand.
kvc_add_test(startup_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup_test.cpp
          ${PROJECT_SOURCE_DIR}/plotdata/tests/fake_viewer.cpp)
target_include_directories(startup_test PRIVATE ${PROJECT_SOURCE_DIR}/tests
  ${PROJECT_SOURCE_DIR}/plotdata/tests)

function(kvc_startup_test_dependency)
  if(TARGET sim-variable-filter)
    add_dependencies(startup_test sim-variable-filter kvc_plotstream)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL kvc_startup_test_dependency)
