# Solver loop benchmark, one executable per model (solver_bench_<Model>):
# Euler and Runge-Kutta steps through solver_main with the empty writer
# against a hand-written loop over the same model functions; each prints the
# ratio. bench/solver_bench.sh runs them all. 2^18 steps make the stepping
# long next to the initialisation (whose time is subtracted; the start-value
# search of SineSpeed and SineAccelerate takes milliseconds). The reference
# model also measures the loop writing a CSV file.
find_package(benchmark QUIET)
if(NOT benchmark_FOUND)
  message(STATUS "solver_bench: Google Benchmark missing, benchmark not built")
  return()
endif()

# kvc_solver_bench(<ModelFolder> <init file> <stop time> <steps>)
function(kvc_solver_bench FOLDER INIT STOP STEPS)
  if(NOT TARGET model_${FOLDER})
    return()
  endif()
  set(name solver_bench_${FOLDER})
  add_executable(${name} ${CMAKE_CURRENT_LIST_DIR}/solver_bench.cpp)
  target_link_libraries(${name} PRIVATE model_${FOLDER} kvc_runtime benchmark::benchmark)
  target_compile_definitions(${name} PRIVATE KVC_BENCH_MODEL="${FOLDER}"
    KVC_BENCH_INIT="${PROJECT_SOURCE_DIR}/models/${FOLDER}/${INIT}"
    KVC_BENCH_STOP=${STOP} KVC_BENCH_STEPS=${STEPS})
endfunction()

set(rot TestModels.RotationalModels.SpringInertia)
kvc_solver_bench(VariableFilter VariableFilter_init.txt 1.0 262144)
kvc_solver_bench(Shaft ${rot}.Shaft_init.txt 10.0 262144)
kvc_solver_bench(WeakAxis TestModels.Vestrale.WeakAxis_init.txt 5.0 262144)
kvc_solver_bench(SineTorque2intertias ${rot}.SineTorque2intertias_init.txt 5.0 262144)
# The ball's bounces come closer and closer (the Zeno point lies near 4.05 s
# with the default values): measured before it, with the default step.
kvc_solver_bench(JapaneseBouncingBall JapaneseBouncingBall_init.txt 3.0 262144)
kvc_solver_bench(SineAccelerate ${rot}.SineAccelerate_init.txt 5.0 262144)
kvc_solver_bench(SineSpeed ${rot}.SineSpeed_init.txt 5.0 262144)
kvc_solver_bench(SineTorque ${rot}.SineTorque_init.txt 5.0 262144)
kvc_solver_bench(StepTorque ${rot}.StepTorque_init.txt 5.0 262144)
