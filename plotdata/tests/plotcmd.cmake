# Plot commands and re-streamed result files through fake viewers, and a C
# program that includes the public header and links the library.
add_executable(kvc_plotcmd_c_client ${CMAKE_CURRENT_LIST_DIR}/plotcmd_c_client.c)
target_compile_options(kvc_plotcmd_c_client PRIVATE -std=c99 -pedantic-errors)
target_link_libraries(kvc_plotcmd_c_client PRIVATE kvc_plotcmd)

kvc_add_test(plotcmd_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/plotcmd_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/fake_viewer.cpp
  LIBS kvc_plotcmd)
target_include_directories(plotcmd_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}
  ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(plotcmd_test PRIVATE
  KVC_PLOTCMD_C_CLIENT="$<TARGET_FILE:kvc_plotcmd_c_client>")
add_dependencies(plotcmd_test kvc_plotcmd_c_client sim-sine-torque sim-japanese-bouncing-ball)
