# Profiling report benchmark: the processor time of a profiled run stopped
# by Ctrl-C with VIDIDOZORIDO set against the same run without it. The
# Shaft model is built here for time measurement (bench-shaft-timed), as
# -DKVC_MEASURE_TIME=ON builds every model. Run it with
#   build-bench/bench/profiling_bench build-bench/bench/bench-shaft-timed build-bench \
#     models/Shaft/TestModels.RotationalModels.SpringInertia.Shaft_init.txt [rounds]
file(GLOB kvc_bench_common ${PROJECT_SOURCE_DIR}/models/common/*.cpp)
kvc_model_library(bench_model_Shaft_timed ${PROJECT_SOURCE_DIR}/models/Shaft/Shaft.cpp ${kvc_bench_common})
target_include_directories(bench_model_Shaft_timed PUBLIC ${PROJECT_SOURCE_DIR}/models/common)
target_compile_definitions(bench_model_Shaft_timed PUBLIC KVC_MEASURE_TIME_FLAG=1)
kvc_add_program(bench-shaft-timed bench_model_Shaft_timed)
set_target_properties(bench-shaft-timed PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
add_executable(profiling_bench ${CMAKE_CURRENT_LIST_DIR}/profiling_bench.cpp)
add_dependencies(profiling_bench bench-shaft-timed)
target_include_directories(profiling_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
