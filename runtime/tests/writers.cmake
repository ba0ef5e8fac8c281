# Result writers: unit tests on a hand-built model record. They compile the
# writers themselves with stand-ins for the point shift and the profiling
# clock (writers_fakes.cpp), so they need no model module.
file(GLOB kvc_writer_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/runtime/writers/*.cpp)
set(kvc_writer_test_includes ${PROJECT_SOURCE_DIR}/runtime ${PROJECT_SOURCE_DIR}/runtime/writers
  ${PROJECT_SOURCE_DIR}/numerics ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/plotdata/tests)

kvc_add_test(writers_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/number_format_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/writers_text_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/writers_mat_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/writers_stream_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/writers_fakes.cpp
          ${PROJECT_SOURCE_DIR}/plotdata/tests/fake_viewer.cpp
          ${PROJECT_SOURCE_DIR}/runtime/globals.cpp
          ${PROJECT_SOURCE_DIR}/runtime/plot_stream.cpp
          ${kvc_writer_sources}
  LIBS kvc_simdata ${CMAKE_DL_LIBS})
target_include_directories(writers_test PRIVATE ${kvc_writer_test_includes} ${PROJECT_SOURCE_DIR}/plotdata)
# The plot writer streams through the stream module, loaded from the build.
add_dependencies(writers_test kvc_plotstream)
target_compile_definitions(writers_test PRIVATE KVC_PLOT_STREAM_MODULE="$<TARGET_FILE:kvc_plotstream>")

# The reference program's result files and stream, run as a user runs it.
# Skipped at run time when the program has not been built.
kvc_add_test(writers_program_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/writers_program_test.cpp
          ${PROJECT_SOURCE_DIR}/plotdata/tests/fake_viewer.cpp)
target_include_directories(writers_program_test PRIVATE ${PROJECT_SOURCE_DIR}/tests
  ${PROJECT_SOURCE_DIR}/plotdata/tests)

# Interrupted, killed and misfed runs of the same program, and plot viewers
# that misbehave.
kvc_add_test(reliability_program_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/reliability_program_test.cpp)
target_include_directories(reliability_program_test PRIVATE ${PROJECT_SOURCE_DIR}/tests)

# The program is defined after this folder: add the build dependency once
# every folder has been read.
function(kvc_writers_program_dependency)
  if(TARGET sim-variable-filter)
    add_dependencies(writers_program_test sim-variable-filter)
    add_dependencies(reliability_program_test sim-variable-filter)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL kvc_writers_program_dependency)
