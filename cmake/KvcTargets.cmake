# Helper functions shared by the subsystem build files.

# kvc_add_model(<ModelFolder> <program-name>)
# Builds the model module models/<ModelFolder>/<ModelFolder>.cpp as an object
# library model_<ModelFolder> and the program <program-name> from it and the
# runtime (with the shared components of models/common). The model's default init file(s) (*_init.txt in its folder) are
# copied next to the program. With KVC_MEASURE_TIME the module is built for
# time measurement (measure_time_flag 1).
function(kvc_add_model FOLDER PROGRAM)
  set(dir ${PROJECT_SOURCE_DIR}/models/${FOLDER})
  file(GLOB common CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/models/common/*.cpp)
  add_library(model_${FOLDER} OBJECT ${dir}/${FOLDER}.cpp ${common})
  target_include_directories(model_${FOLDER} PUBLIC ${PROJECT_SOURCE_DIR}/models/common)
  target_link_libraries(model_${FOLDER} PUBLIC kvc_runtime)
  if(KVC_MEASURE_TIME)
    target_compile_definitions(model_${FOLDER} PUBLIC KVC_MEASURE_TIME_FLAG=1)
  endif()
  add_executable(${PROGRAM} ${PROJECT_SOURCE_DIR}/runtime/main.cpp)
  target_link_libraries(${PROGRAM} PRIVATE model_${FOLDER} kvc_runtime)
  file(GLOB inits ${dir}/*_init.txt)
  foreach(f ${inits})
    get_filename_component(n ${f} NAME)
    configure_file(${f} ${CMAKE_BINARY_DIR}/bin/${n} COPYONLY)
  endforeach()
  set_target_properties(${PROGRAM} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endfunction()

# kvc_add_test(<name> SOURCES <files...> [LIBS <libs...>] [MODEL <object-lib>])
# One GoogleTest executable, registered with CTest test by test. MODEL names
# the model module object library the test links (every program-level piece
# of the runtime needs exactly one model).
function(kvc_add_test NAME)
  cmake_parse_arguments(T "" "MODEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${NAME} ${T_SOURCES} ${PROJECT_SOURCE_DIR}/tests/gtest_main.cpp)
  if(T_MODEL)
    target_link_libraries(${NAME} PRIVATE ${T_MODEL})
  endif()
  target_link_libraries(${NAME} PRIVATE ${T_LIBS} GTest::gtest Threads::Threads)
  target_compile_definitions(${NAME} PRIVATE
    KVC_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KVC_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${NAME} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
