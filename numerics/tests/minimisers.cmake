# Nelder-Mead and NEWUOA minimisers.
kvc_add_test(test_minimisers
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_minimisers.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_minimisers_texts.cpp
  LIBS kvc_numerics)
