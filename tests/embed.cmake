# The example of the README's "Programs that embed the runtime", linked as
# the README shows, and its test (the README's code and output are those
# of this program).
add_executable(kvc-embed-ball-steps ${CMAKE_CURRENT_LIST_DIR}/embed/ball_steps.cpp)
target_link_libraries(kvc-embed-ball-steps PRIVATE model_JapaneseBouncingBall kvc_runtime kvc_interactive)
set_target_properties(kvc-embed-ball-steps PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test-bin)

kvc_add_test(test_readme_embed SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_readme_embed.cpp)
target_include_directories(test_readme_embed PRIVATE ${CMAKE_CURRENT_LIST_DIR})
add_dependencies(test_readme_embed kvc-embed-ball-steps)
