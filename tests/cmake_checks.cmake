# Checks of the build's own functions, each a small project configured by
# the test: a kvc_model line with a misspelled folder stops the configuration
# with a message instead of leaving the model out without a word.
add_test(NAME CMake.MisspelledModelFolderStopsTheConfiguration
  COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/cmake_checks/misspelled_model
          -B ${CMAKE_CURRENT_BINARY_DIR}/cmake_checks/misspelled_model -DKVC_SOURCE_DIR=${PROJECT_SOURCE_DIR})
set_tests_properties(CMake.MisspelledModelFolderStopsTheConfiguration PROPERTIES
  # CMake wraps the message at blanks.
  PASS_REGULAR_EXPRESSION
  "kvc_model\\(NoSuchModel[ \n]+sim-no-such-model\\):[ \n]+there[ \n]+is[ \n]+no[ \n]+model[ \n]+module[ \n]+[^ \n]*/NoSuchModel/NoSuchModel\\.cpp")
