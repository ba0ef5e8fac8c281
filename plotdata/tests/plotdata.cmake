# Plot data transmission: the result stream through a fake viewer.
add_executable(kvc_fake_viewer ${CMAKE_CURRENT_LIST_DIR}/fake_viewer_main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fake_viewer.cpp)
target_link_libraries(kvc_fake_viewer PRIVATE Threads::Threads)

kvc_add_test(plotdata_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/plotdata_stream_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/fake_viewer.cpp
  LIBS kvc_plotdata)
target_include_directories(plotdata_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}
  ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(plotdata_test PRIVATE KVC_FAKE_VIEWER="$<TARGET_FILE:kvc_fake_viewer>")
add_dependencies(plotdata_test kvc_fake_viewer)
