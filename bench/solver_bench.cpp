// Steps per second of the solver loop on the reference model VariableFilter
// (one dummy state, 200 algebraics r[i] = i * time), with every point written
// to a CSV file of all 200 variables and with the empty writer (-noemit),
// against a hand-written loop that evaluates exactly the equations of a step
// and nothing else (the lower bound).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "simulation_runtime.h"
#include "simulation_result_csv.h"
#include "solver_main.h"

namespace {

const sim_int kSteps = 2000;

struct Model {
  Model() {
    globalData = initializeDataStruc();
    setLocalData(globalData);
    initializeOutputFilter(globalData, ".*");
    initSample(0.0, 1.0);
    initDelay(0.0);
  }
  ~Model() {
    deinitDelay();
    deInitializeDataStruc(globalData);
    free(globalData);
    globalData = nullptr;
  }
};

// One run of solver_main over kSteps steps with the given writer.
void runSolver(int flag) {
  double start = 0, stop = 1, step = 1.0 / kSteps, tolerance = 1e-6;
  sim_int outputSteps = kSteps;
  char name[] = "solver_bench";
  char* argv[] = {name, nullptr};
  solver_main(1, argv, start, stop, step, outputSteps, tolerance, flag);
}

void BM_SolverLoop(benchmark::State& state, int flag, bool csv) {
  Model model;
  std::string file = "/tmp/kvc_solver_bench_" + std::to_string(getpid()) + ".csv";
  for (auto _ : state) {
    if (csv) {
      simulation_result_csv writer(file.c_str(), 2 * kSteps);
      sim_result = &writer;
      runSolver(flag);
      sim_result = nullptr;
    } else {
      simulation_result_empty writer("", 2 * kSteps);
      sim_result = &writer;
      runSolver(flag);
      sim_result = nullptr;
    }
  }
  unlink(file.c_str());
  state.SetItemsProcessed(state.iterations() * kSteps);
}

// The equations one step evaluates, without events, samples or output:
// Euler one derivative evaluation, Runge-Kutta four; then the algebraics and
// aliases of the new point.
void BM_HandLoop(benchmark::State& state, int derivativeEvaluations) {
  Model model;
  sim_DATA* d = globalData;
  const double h = 1.0 / kSteps;
  for (auto _ : state) {
    d->timeValue = 0;
    for (sim_int k = 0; k < kSteps; ++k) {
      for (int e = 0; e < derivativeEvaluations; ++e) functionODE_new();
      d->timeValue += h;
      d->states[0] += h * d->statesDerivatives[0];
      functionAlgebraics();
      functionAliasEquations();
      benchmark::DoNotOptimize(d->algebraics[199]);
    }
  }
  state.SetItemsProcessed(state.iterations() * kSteps);
}

BENCHMARK_CAPTURE(BM_SolverLoop, euler_csv, 1, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SolverLoop, euler_noemit, 1, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HandLoop, euler_equations_only, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SolverLoop, rungekutta_csv, 2, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SolverLoop, rungekutta_noemit, 2, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HandLoop, rungekutta_equations_only, 4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
