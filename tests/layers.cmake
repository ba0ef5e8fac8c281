# The layers of the libraries: no file of a lower folder includes a header of
# a higher one (the link order is checked when the build is configured, see
# cmake/KvcLayers.cmake), and the checks themselves on made-up faults.
add_test(NAME Layers.NoUpwardInclude
  COMMAND ${CMAKE_COMMAND} -DKVC_ROOT=${PROJECT_SOURCE_DIR}
          -P ${CMAKE_CURRENT_LIST_DIR}/layers/check_includes.cmake)
add_test(NAME Layers.ChecksFindFaults
  COMMAND ${CMAKE_COMMAND} -DKVC_WORK=${CMAKE_CURRENT_BINARY_DIR}/layers
          -P ${CMAKE_CURRENT_LIST_DIR}/layers/checks_find_faults.cmake)
