# LU routines, diagnostics, machine constants and the integrator's test
# problems.
kvc_add_test(test_linpack SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_linpack.cpp LIBS kvc_numerics)
kvc_add_test(test_xerror SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_xerror.cpp LIBS kvc_numerics)
kvc_add_test(test_problems SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_problems.cpp LIBS kvc_numerics)
