# DAE integrator benchmark: ddasrt_ against SUNDIALS IDA as the comparator.
# Google Benchmark is needed. IDA is built here from the SUNDIALS source
# tarball kept beside the worktrees (KVC_SUNDIALS_TARBALL), as a Release build
# with static libraries, so that both integrators are compiled with full
# optimisation; without the tarball the benchmark runs ddasrt_ alone and says
# so. Not part of the test suite.
find_package(benchmark QUIET)
if(NOT benchmark_FOUND)
  message(STATUS "dae_bench: Google Benchmark not found, benchmark not built")
  return()
endif()

if(NOT CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo)$")
  message(WARNING "dae_bench: build type ${CMAKE_BUILD_TYPE} is not optimised; "
                  "configure with -DCMAKE_BUILD_TYPE=Release for meaningful times")
endif()

add_executable(dae_bench ${CMAKE_CURRENT_LIST_DIR}/dae_bench.cpp)
target_include_directories(dae_bench PRIVATE ${PROJECT_SOURCE_DIR}/numerics/tests)
target_link_libraries(dae_bench PRIVATE kvc_numerics benchmark::benchmark)

set(KVC_SUNDIALS_TARBALL "${PROJECT_SOURCE_DIR}/../shared/bench/sundials-6.4.1-src.tar.gz"
    CACHE FILEPATH "SUNDIALS source tarball built as the comparator of dae_bench")

if(EXISTS "${KVC_SUNDIALS_TARBALL}")
  include(ExternalProject)
  set(sundials_prefix ${CMAKE_BINARY_DIR}/sundials)
  set(sundials_install ${sundials_prefix}/install)
  set(sundials_libdir ${sundials_install}/lib)
  set(sundials_names ida sunlinsoldense sunlinsolband sunmatrixdense sunmatrixband nvecserial)
  set(sundials_libs "")
  foreach(name ${sundials_names})
    list(APPEND sundials_libs ${sundials_libdir}/libsundials_${name}.a)
  endforeach()
  ExternalProject_Add(sundials_ida_release
    URL "${KVC_SUNDIALS_TARBALL}"
    PREFIX ${sundials_prefix}
    INSTALL_DIR ${sundials_install}
    CMAKE_ARGS
      -DCMAKE_BUILD_TYPE=Release
      -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
      -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR>
      -DCMAKE_INSTALL_LIBDIR=lib
      -DBUILD_SHARED_LIBS=OFF
      -DBUILD_STATIC_LIBS=ON
      -DEXAMPLES_ENABLE_C=OFF
      -DEXAMPLES_ENABLE_CXX=OFF
      -DEXAMPLES_INSTALL=OFF
      -DBUILD_ARKODE=OFF -DBUILD_CVODE=OFF -DBUILD_CVODES=OFF -DBUILD_IDAS=OFF
      -DBUILD_KINSOL=OFF -DBUILD_IDA=ON
    BUILD_BYPRODUCTS ${sundials_libs}
    DOWNLOAD_EXTRACT_TIMESTAMP ON)
  add_dependencies(dae_bench sundials_ida_release)
  target_compile_definitions(dae_bench PRIVATE KVC_HAVE_IDA=1)
  target_include_directories(dae_bench PRIVATE ${sundials_install}/include)
  target_link_libraries(dae_bench PRIVATE ${sundials_libs})
  message(STATUS "dae_bench: comparing with SUNDIALS IDA built from ${KVC_SUNDIALS_TARBALL}")
else()
  message(STATUS "dae_bench: ${KVC_SUNDIALS_TARBALL} not found, ddasrt_ only, no IDA comparison")
endif()
