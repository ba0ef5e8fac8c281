# DAE integrator benchmark: ddasrt_ against SUNDIALS IDA as a comparator.
# Google Benchmark is needed; the IDA part is left out when SUNDIALS is not
# found. Not part of the test suite.
find_package(benchmark QUIET)
if(NOT benchmark_FOUND)
  message(STATUS "dae_bench: Google Benchmark not found, benchmark not built")
  return()
endif()

add_executable(dae_bench ${CMAKE_CURRENT_LIST_DIR}/dae_bench.cpp)
target_include_directories(dae_bench PRIVATE ${PROJECT_SOURCE_DIR}/numerics/tests)
target_link_libraries(dae_bench PRIVATE kvc_numerics benchmark::benchmark)

find_path(KVC_IDA_INCLUDE_DIR ida/ida.h)
find_library(KVC_IDA_LIB sundials_ida)
find_library(KVC_NVECSERIAL_LIB sundials_nvecserial)
find_library(KVC_SUNMATDENSE_LIB sundials_sunmatrixdense)
find_library(KVC_SUNMATBAND_LIB sundials_sunmatrixband)
find_library(KVC_SUNLSDENSE_LIB sundials_sunlinsoldense)
find_library(KVC_SUNLSBAND_LIB sundials_sunlinsolband)
if(KVC_IDA_INCLUDE_DIR AND KVC_IDA_LIB AND KVC_NVECSERIAL_LIB AND KVC_SUNMATDENSE_LIB
   AND KVC_SUNMATBAND_LIB AND KVC_SUNLSDENSE_LIB AND KVC_SUNLSBAND_LIB)
  target_compile_definitions(dae_bench PRIVATE KVC_HAVE_IDA=1)
  target_include_directories(dae_bench PRIVATE ${KVC_IDA_INCLUDE_DIR})
  target_link_libraries(dae_bench PRIVATE ${KVC_IDA_LIB} ${KVC_SUNLSDENSE_LIB}
    ${KVC_SUNLSBAND_LIB} ${KVC_SUNMATDENSE_LIB} ${KVC_SUNMATBAND_LIB} ${KVC_NVECSERIAL_LIB})
  message(STATUS "dae_bench: comparing with SUNDIALS IDA")
else()
  message(STATUS "dae_bench: SUNDIALS IDA not found, ddasrt_ only")
endif()
