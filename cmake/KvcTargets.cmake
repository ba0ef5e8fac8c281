# Helper functions shared by the subsystem build files.

# kvc_add_program(<program-name> <model-object-library>)
# A simulation program: the runtime's main.cpp compiled for one model module,
# linked with the runtime and the interactive road. Only programs link both
# libraries; the runtime itself never links the road above it.
function(kvc_add_program PROGRAM MODEL)
  add_executable(${PROGRAM} ${PROJECT_SOURCE_DIR}/runtime/main.cpp)
  target_link_libraries(${PROGRAM} PRIVATE ${MODEL} kvc_runtime kvc_interactive)
  kvc_link_cxx_runtime(${PROGRAM})
endfunction()

# kvc_link_cxx_runtime(<executable>): links the C++ runtime into the
# executable when KVC_STATIC_CXX_RUNTIME is on (see the option).
function(kvc_link_cxx_runtime TARGET)
  if(KVC_STATIC_CXX_RUNTIME)
    target_link_options(${TARGET} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()

# kvc_add_model(<ModelFolder> <program-name> [SOURCE_DIR <dir>] [OUTPUT_DIR <dir>])
# Builds the model module models/<ModelFolder>/<ModelFolder>.cpp as an object
# library model_<ModelFolder> and the program <program-name> from it and the
# runtime (with the shared components of models/common). The model's default init file(s) (*_init.txt in its folder) are
# copied next to the program. SOURCE_DIR (default models/) holds the model's
# folder, OUTPUT_DIR (default build/bin) receives the program: the test
# suite's example model uses both.
# With KVC_MEASURE_TIME the module is built for time measurement
# (measure_time_flag 1).
function(kvc_add_model FOLDER PROGRAM)
  cmake_parse_arguments(M "" "SOURCE_DIR;OUTPUT_DIR" "" ${ARGN})
  if(NOT M_SOURCE_DIR)
    set(M_SOURCE_DIR ${PROJECT_SOURCE_DIR}/models)
  endif()
  if(NOT M_OUTPUT_DIR)
    set(M_OUTPUT_DIR ${CMAKE_BINARY_DIR}/bin)
  endif()
  set(dir ${M_SOURCE_DIR}/${FOLDER})
  file(GLOB common CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/models/common/*.cpp)
  add_library(model_${FOLDER} OBJECT ${dir}/${FOLDER}.cpp ${common})
  target_include_directories(model_${FOLDER} PUBLIC ${PROJECT_SOURCE_DIR}/models/common)
  target_link_libraries(model_${FOLDER} PUBLIC kvc_runtime)
  if(KVC_MEASURE_TIME)
    target_compile_definitions(model_${FOLDER} PUBLIC KVC_MEASURE_TIME_FLAG=1)
  endif()
  kvc_add_program(${PROGRAM} model_${FOLDER})
  file(GLOB inits ${dir}/*_init.txt)
  foreach(f ${inits})
    get_filename_component(n ${f} NAME)
    configure_file(${f} ${M_OUTPUT_DIR}/${n} COPYONLY)
  endforeach()
  set_target_properties(${PROGRAM} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${M_OUTPUT_DIR})
endfunction()

# kvc_model(<ModelFolder> <program-name>)
# The one line of a model in models/CMakeLists.txt: kvc_add_model for the
# folder <ModelFolder> beside the calling CMakeLists.txt. A folder without
# its module (a misspelled name) stops the configuration with a message.
function(kvc_model FOLDER PROGRAM)
  set(module ${CMAKE_CURRENT_SOURCE_DIR}/${FOLDER}/${FOLDER}.cpp)
  if(NOT EXISTS ${module})
    message(FATAL_ERROR "kvc_model(${FOLDER} ${PROGRAM}): there is no model module ${module}; "
                        "the folder and the module must both be named ${FOLDER}, spelled as on disk.")
  endif()
  kvc_add_model(${FOLDER} ${PROGRAM})
endfunction()

# The test executables and the test-only programs link the runtime and the
# interactive road as one shared library, kvc_test_runtime (tests/), built
# from the same sources as kvc_runtime and kvc_interactive, and never relink
# when it changes: a change to a runtime source relinks that library and the
# shipped programs, not the tests. The model module's objects go into the
# executable itself, whose symbols the library's references to the model
# find. The shipped programs, the README's examples and the benchmarks link
# the static libraries.

# kvc_use_model_with_test_runtime(<target> <model-object-library>)
function(kvc_use_model_with_test_runtime TARGET MODEL)
  target_sources(${TARGET} PRIVATE $<TARGET_OBJECTS:${MODEL}>)
  target_include_directories(${TARGET} PRIVATE $<TARGET_PROPERTY:${MODEL},INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(${TARGET} PRIVATE $<TARGET_PROPERTY:${MODEL},INTERFACE_COMPILE_DEFINITIONS>)
  target_link_libraries(${TARGET} PRIVATE kvc_test_runtime)
  set_target_properties(${TARGET} PROPERTIES LINK_DEPENDS_NO_SHARED ON)
endfunction()

# kvc_add_test_program(<program-name> <model-object-library>)
# A test-only program: the runtime's main.cpp with a model module, linked
# with kvc_test_runtime, built into build/test-bin/.
function(kvc_add_test_program PROGRAM MODEL)
  add_executable(${PROGRAM} ${PROJECT_SOURCE_DIR}/runtime/main.cpp)
  kvc_use_model_with_test_runtime(${PROGRAM} ${MODEL})
  set_target_properties(${PROGRAM} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test-bin)
endfunction()

# kvc_discover_tests(<executable> <group> <filter> <labels...>): registers
# the executable's tests that match the GoogleTest filter, with the labels.
# The labels are set by a file of our own after the discovery's, on the
# tests that discovery found (its TEST_LIST). Slow tests get a cost, so
# that even a first run in a fresh build (without CTest's measured costs)
# starts them first and the fast ones fill the other cores meanwhile.
function(kvc_discover_tests NAME GROUP FILTER)
  set(found kvc_tests_${NAME}_${GROUP})
  gtest_discover_tests(${NAME} TEST_FILTER "${FILTER}" TEST_LIST ${found} DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES PROPERTIES TIMEOUT 300)
  set(cost "")
  if("slow" IN_LIST ARGN)
    set(cost " COST 100")
  endif()
  set(labelFile ${CMAKE_CURRENT_BINARY_DIR}/${NAME}_labels_${GROUP}.cmake)
  file(WRITE ${labelFile} "if(${found})\n"
    "  set_tests_properties(\${${found}} PROPERTIES LABELS \"${ARGN}\"${cost})\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labelFile})
endfunction()

# kvc_add_test(<name> SOURCES <files...> [LIBS <libs...>] [MODEL <object-lib>]
#              [LABEL unit|program] [PROGRAM <patterns...>] [UNIT <patterns...>]
#              [SLOW <patterns...>] [SLOW_UNIT <patterns...>])
# One GoogleTest executable, registered with CTest test by test. MODEL names
# the model module object library the test links (every program-level piece
# of the runtime needs exactly one model, so the tests of each model have
# an executable of their own). The test's folder, tests/ and tests/support/
# are on the include path.
# The test programs' entry point is compiled once and its object linked into
# every test executable. CTest names are the GoogleTest names (case names
# from the name generators), never the printed bytes of a parameter.
#
# Every test carries the CTest label of what it is: "unit" (in process and
# fast) or "program" (starts a program: one of ours, or a tool such as
# python3 or gnuplot), and "slow" besides when it takes seconds. LABEL is
# that of the executable's tests (default unit); GoogleTest filter patterns
# (such as "ShaftProgram.*" or "*/InterruptedRun.*") name the exceptions:
# PROGRAM the tests that start a program, UNIT those in process, SLOW the
# slow ones that start a program, SLOW_UNIT the slow ones in process. So
# `ctest -L unit` runs the tests in process, `ctest -LE slow` all but the
# slow ones.
function(kvc_add_test NAME)
  cmake_parse_arguments(T "" "MODEL;LABEL" "SOURCES;LIBS;PROGRAM;UNIT;SLOW;SLOW_UNIT" ${ARGN})
  if(NOT TARGET kvc_gtest_main)
    add_library(kvc_gtest_main OBJECT ${PROJECT_SOURCE_DIR}/tests/gtest_main.cpp)
    target_include_directories(kvc_gtest_main PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(kvc_gtest_main PRIVATE GTest::gtest)
    target_compile_definitions(kvc_gtest_main PRIVATE KVC_BINARY_DIR="${CMAKE_BINARY_DIR}")
  endif()
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_LABEL MATCHES "^(unit|program)$")
    message(FATAL_ERROR "kvc_add_test(${NAME}): LABEL is unit or program, not ${T_LABEL}")
  endif()
  add_executable(${NAME} ${T_SOURCES} $<TARGET_OBJECTS:kvc_gtest_main>)
  if(T_MODEL)
    kvc_use_model_with_test_runtime(${NAME} ${T_MODEL})
  endif()
  list(TRANSFORM T_LIBS REPLACE "^kvc_(runtime|interactive)$" kvc_test_runtime)
  target_link_libraries(${NAME} PRIVATE ${T_LIBS} GTest::gtest Threads::Threads)
  target_include_directories(${NAME} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests
    ${PROJECT_SOURCE_DIR}/tests/support)
  target_compile_definitions(${NAME} PRIVATE
    KVC_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KVC_BINARY_DIR="${CMAKE_BINARY_DIR}")

  # One discovery for each group of labels; the filters keep the groups
  # apart, so that every test is registered once.
  set(all ${T_PROGRAM} ${T_UNIT} ${T_SLOW} ${T_SLOW_UNIT})
  set(slow ${T_SLOW} ${T_SLOW_UNIT})
  string(REPLACE ";" ":" all "${all}")
  string(REPLACE ";" ":" slow "${slow}")
  kvc_discover_tests(${NAME} 0 "*-${all}" ${T_LABEL})
  foreach(group PROGRAM:program UNIT:unit SLOW:program,slow SLOW_UNIT:unit,slow)
    string(REPLACE ":" ";" group "${group}")
    list(GET group 0 key)
    list(GET group 1 labels)
    if(T_${key})
      string(REPLACE ";" ":" filter "${T_${key}}")
      if(NOT key MATCHES "^SLOW")
        set(filter "${filter}-${slow}")
      endif()
      string(REPLACE "," ";" labels "${labels}")
      kvc_discover_tests(${NAME} ${key} "${filter}" ${labels})
    endif()
  endforeach()
endfunction()

# kvc_label_test(<test> <labels...>): the labels of a test registered with
# add_test (not a GoogleTest executable), as kvc_add_test gives them.
function(kvc_label_test TEST)
  set_tests_properties(${TEST} PROPERTIES LABELS "${ARGN}")
endfunction()
