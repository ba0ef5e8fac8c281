# Tests of the DAE integrator (DDASRT/DDASSL): its routines, its driver
# (input checks, return codes, messages, TOUT/TSTOP handling) and standard
# problems with independent reference solutions.
foreach(t test_ddasrt_routines test_ddasrt_integrate test_ddasrt_driver)
  if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp)
    kvc_add_test(${t} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp LIBS kvc_numerics)
  endif()
endforeach()
