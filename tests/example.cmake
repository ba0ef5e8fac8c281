# The example model of the README's guide to adding a model, built with the
# same one line as every model of models/, but from tests/example_model and
# into test-bin/, beside the other test-only programs.
kvc_add_model(Cooling sim-example-cooling
  SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/example_model OUTPUT_DIR ${CMAKE_BINARY_DIR}/test-bin)

# Its tests: in process against the module, and runs of its program.
kvc_add_test(test_example_model SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_example_model.cpp
  MODEL model_Cooling)
target_include_directories(test_example_model PRIVATE ${CMAKE_CURRENT_LIST_DIR})
add_dependencies(test_example_model sim-example-cooling)

# The README's commands for looking at a result, run from the README itself.
kvc_add_test(test_readme_plots SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_readme_plots.cpp)
target_include_directories(test_readme_plots PRIVATE ${CMAKE_CURRENT_LIST_DIR})
add_dependencies(test_readme_plots sim-japanese-bouncing-ball)
