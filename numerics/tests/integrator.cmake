# Tests of the DAE integrator (DDASRT/DDASSL): its routines, its driver
# (input checks, return codes, messages, TOUT/TSTOP handling) and standard
# problems with independent reference solutions.
kvc_add_test(test_ddasrt_routines
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ddasrt_routines.cpp LIBS kvc_numerics)
kvc_add_test(test_ddasrt_integrate
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ddasrt_integrate.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_integrator_statistics.cpp LIBS kvc_numerics)
kvc_add_test(test_ddasrt_driver
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ddasrt_driver.cpp LIBS kvc_numerics)
