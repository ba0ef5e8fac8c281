// Wall time and steps of the "dassl" method against "rungekutta" in the
// solver loop, without a result file. Built twice: for the reference model
// (200 algebraics, a dummy state with derivative 0) and, with
// KVC_BENCH_STIFF, for the stiff test model (y' = -y, z' = -1e4 (z - cos t)
// - sin t on [0, 2]), where Runge-Kutta needs steps below its stability
// limit 2.78e-4 while the BDF method takes its steps by accuracy alone.
// Counters: integrator steps (dassl) or loop steps (rungekutta), output
// points, and the largest error against the exact solution at the stop time
// (stiff model).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "dassl_step.h"
#include "integrator_statistics.h"
#include "simulation_runtime.h"

namespace {

struct Model {
  Model() {
    globalData = initializeDataStruc();
    setLocalData(globalData);
    initializeOutputFilter(globalData, ".*");
#ifdef KVC_BENCH_STIFF
    globalData->parameters[0] = 1.0;
    globalData->parameters[1] = 1e4;
#endif
    initSample(0.0, 2.0);
    initDelay(0.0);
  }
  ~Model() {
    deinitDelay();
    deInitializeDataStruc(globalData);
    std::free(globalData);
    globalData = nullptr;
  }
  void reset() {
    globalData->timeValue = 0;
#ifdef KVC_BENCH_STIFF
    globalData->states[0] = 1.0;
    globalData->states[1] = 1.0;
#endif
  }
};

// One run from 0 to 2 with outputSteps output intervals.
void BM_Method(benchmark::State& state, int flag, sim_int outputSteps) {
  Model model;
  double maxError = 0;
  for (auto _ : state) {
    model.reset();
    double start = 0, stop = 2, step = 2.0 / outputSteps, tolerance = 1e-6;
    sim_int steps = outputSteps;
    char name[] = "dassl_bench";
    char* argv[] = {name, nullptr};
    simulation_result_empty writer("", 2 * outputSteps);
    sim_result = &writer;
    solver_main(1, argv, start, stop, step, steps, tolerance, flag);
    sim_result = nullptr;
#ifdef KVC_BENCH_STIFF
    const double t = globalData->timeValue;
    maxError = std::max(std::fabs(globalData->states[0] - std::exp(-t)),
                        std::fabs(globalData->states[1] - std::cos(t)));
#endif
  }
  state.counters["steps"] = flag == 3 && iwork ? kvc_dassl::statistics(iwork, rwork).steps : outputSteps;
  state.counters["outputs"] = outputSteps;
  state.counters["error"] = maxError;
}

#ifdef KVC_BENCH_STIFF
// dassl with 20 output points; Runge-Kutta with the largest output step that
// is stable (1e-4) and with a step beyond the stability limit (error blows up).
BENCHMARK_CAPTURE(BM_Method, dassl_20_outputs, 3, 20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Method, dassl_2000_outputs, 3, 2000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Method, rungekutta_step_1e-4, 2, 20000)->Unit(benchmark::kMillisecond);
#else
BENCHMARK_CAPTURE(BM_Method, dassl_2000_outputs, 3, 2000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Method, rungekutta_2000_outputs, 2, 2000)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
