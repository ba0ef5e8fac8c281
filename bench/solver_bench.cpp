// Time per step of the solver loop (solver_main with the empty writer, as
// -noemit) against a hand-written loop over the same model functions, for
// one model per executable (KVC_BENCH_MODEL, its init file KVC_BENCH_INIT,
// the run from its start time to KVC_BENCH_STOP in KVC_BENCH_STEPS steps).
//
// The loop's time per step is that of a whole run less that of a run that
// ends at its start time (the initialisation, with its start-value search),
// divided by the steps. The hand loop is the least a hand-written
// integrator of the model calls per step: Euler one derivative evaluation,
// Runge-Kutta four (with the same stage arithmetic), then the algebraics
// and aliases of the new point and, for a model with zero crossings, one
// evaluation of its crossing functions; when one of them changes sign it
// evaluates the event equations once (no root finding), so that it follows
// the same branches of the model as the solver loop.
//
// Every run starts from the values the init file gave. After the Google
// Benchmark table (select with --benchmark_filter) the program prints, per
// method, the ratio of the solver loop's time per step to the hand loop's
// (see printRatios; --ratio-rounds=N sets its rounds, 0 skips it). For the
// reference model VariableFilter the table also has the loop writing every
// point to a CSV file.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ctime>
#include <string>
#include <unistd.h>
#include <vector>

#include "events.h"
#include "init_file.h"
#include "simulation_result_csv.h"
#include "simulation_runtime.h"
#include "solver_main.h"

namespace {

const double kStop = KVC_BENCH_STOP;
const char* const kMethods[] = {"euler", "rungekutta"};
const sim_int kSteps = KVC_BENCH_STEPS;

template <class T>
std::vector<T> copyOf(const T* p, sim_int n) {
  return p != nullptr && n > 0 ? std::vector<T>(p, p + n) : std::vector<T>();
}

template <class T>
void restore(T* p, const std::vector<T>& v) {
  if (p != nullptr && !v.empty()) std::memcpy(p, v.data(), sizeof(T) * v.size());
}

// The model's record filled from its init file, and a snapshot of every
// value a run changes, so that each run starts from the same point.
struct Model {
  Model() {
    globalData = initializeDataStruc();
    setLocalData(globalData);
    std::ifstream in(KVC_BENCH_INIT);
    if (!in) {
      std::fprintf(stderr, "solver_bench: cannot read %s\n", KVC_BENCH_INIT);
      std::exit(1);
    }
    kvc::readInitFile(in, KVC_BENCH_INIT, nullptr, globalData, &settings);
    initializeOutputFilter(globalData, ".*");
    initSample(settings.start, kStop);
    initDelay(settings.start);
    sim_DATA* d = globalData;
    states = copyOf(d->states, d->nStates);
    derivatives = copyOf(d->statesDerivatives, d->nStates);
    algebraics = copyOf(d->algebraics, d->nAlgebraic);
    parameters = copyOf(d->parameters, d->nParameters);
    helpVars = copyOf(d->helpVars, d->nHelpVars);
    ints = copyOf(d->intVariables.algebraics, d->intVariables.nAlgebraic);
    intParameters = copyOf(d->intVariables.parameters, d->intVariables.nParameters);
    bools = copyOf(d->boolVariables.algebraics, d->boolVariables.nAlgebraic);
    boolParameters = copyOf(d->boolVariables.parameters, d->boolVariables.nParameters);
  }
  ~Model() {
    deinitDelay();
    deInitializeDataStruc(globalData);
    free(globalData);
    globalData = nullptr;
  }
  void reset() {
    sim_DATA* d = globalData;
    restore(d->states, states);
    restore(d->statesDerivatives, derivatives);
    restore(d->algebraics, algebraics);
    restore(d->parameters, parameters);
    restore(d->helpVars, helpVars);
    restore(d->intVariables.algebraics, ints);
    restore(d->intVariables.parameters, intParameters);
    restore(d->boolVariables.algebraics, bools);
    restore(d->boolVariables.parameters, boolParameters);
    for (sim_int i = 0; i < d->nSampleTimes; ++i) d->sampleTimes[i].activated = 0;
    d->sampleTimeIndex = 0;
    d->timeValue = settings.start;
  }

  kvc::InitFileSettings settings;
  std::vector<double> states, derivatives, algebraics, parameters, helpVars;
  std::vector<sim_int> ints, intParameters;
  std::vector<signed char> bools, boolParameters;
};

// One run of solver_main with the given writer; only the initialisation when
// startOnly is set.
void runSolver(Model& m, int flag, bool startOnly = false) {
  m.reset();
  double start = m.settings.start, stop = startOnly ? start : kStop;
  double step = (kStop - start) / kSteps, tolerance = 1e-6;
  sim_int outputSteps = startOnly ? 0 : kSteps;
  char name[] = "solver_bench";
  char* argv[] = {name, nullptr};
  solver_main(1, argv, start, stop, step, outputSteps, tolerance, flag);
}

void BM_SolverLoop(benchmark::State& state, int flag, bool csv, bool startOnly = false) {
  Model model;
  std::string file = "/tmp/kvc_solver_bench_" + std::to_string(getpid()) + ".csv";
  for (auto _ : state) {
    if (csv) {
      simulation_result_csv writer(file.c_str(), 2 * kSteps);
      sim_result = &writer;
      runSolver(model, flag);
      sim_result = nullptr;
    } else {
      simulation_result_empty writer("", 2 * kSteps);
      sim_result = &writer;
      runSolver(model, flag, startOnly);
      sim_result = nullptr;
    }
  }
  unlink(file.c_str());
  state.SetItemsProcessed(state.iterations() * kSteps);
}

// The hand-written loop (see the top of the file): one run over kSteps.
// rungeKutta selects the four-stage step. Needs the event data (the frozen
// relations the derivatives read, gout).
void handRun(Model& model, bool rungeKutta) {
  sim_DATA* d = globalData;
  euler_in_use = 1;
  const sim_int n = d->nStates;
  const sim_int nZC = d->nZeroCrossings;
  static std::vector<double> x0, k, before;
  x0.resize(n > 0 ? n : 1);
  k.resize(4 * (n > 0 ? n : 1));
  before.resize(nZC > 0 ? nZC : 1);
  const double h = (kStop - model.settings.start) / kSteps;
  int needToIterate = 0;
  model.reset();
  functionDAE(&needToIterate);  // relations of the start point
  if (nZC > 0) function_onlyZeroCrossings(gout, &d->timeValue);
  functionODE_new();
  for (sim_int s = 0; s < kSteps; ++s) {
    const double t0 = d->timeValue;
    if (!rungeKutta) {
      for (sim_int j = 0; j < n; ++j) d->states[j] += h * d->statesDerivatives[j];
      d->timeValue = t0 + h;
      functionODE_new();
    } else {
      static const double c[4] = {0.0, 0.5, 0.5, 1.0};
      static const double b[4] = {1.0 / 6, 1.0 / 3, 1.0 / 3, 1.0 / 6};
      for (sim_int j = 0; j < n; ++j) {
        x0[j] = d->states[j];
        k[j] = d->statesDerivatives[j];
      }
      for (int i = 1; i < 4; ++i) {
        d->timeValue = t0 + c[i] * h;
        for (sim_int j = 0; j < n; ++j) d->states[j] = x0[j] + h * c[i] * k[(i - 1) * n + j];
        functionODE_new();
        for (sim_int j = 0; j < n; ++j) k[i * n + j] = d->statesDerivatives[j];
      }
      for (sim_int j = 0; j < n; ++j)
        d->states[j] = x0[j] + h * (k[j] * b[0] + k[n + j] * b[1] + k[2 * n + j] * b[2] + k[3 * n + j] * b[3]);
      d->timeValue = t0 + h;
      functionODE_new();
    }
    functionAlgebraics();
    functionAliasEquations();
    if (nZC > 0) {
      std::memcpy(before.data(), gout, sizeof(double) * static_cast<size_t>(nZC));
      function_onlyZeroCrossings(gout, &d->timeValue);
      bool changed = false;
      for (sim_int i = 0; i < nZC; ++i) changed |= (before[i] < 0) != (gout[i] < 0);
      if (changed) functionDAE(&needToIterate);
    }
    benchmark::DoNotOptimize(d->states[0]);
  }
}

void BM_HandLoop(benchmark::State& state, bool rungeKutta) {
  Model model;
  initializeEventData();
  for (auto _ : state) handRun(model, rungeKutta);
  deinitializeEventData();
  state.SetItemsProcessed(state.iterations() * kSteps);
}

double seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// The ratios, from single runs of the initialisation, the solver loop and
// the hand loop taken in turn, the fastest of each over the rounds: on a
// shared machine the fastest run is the one least disturbed, and taking the
// three in turn exposes them to the same load.
void printRatios(int rounds) {
  Model model;
  for (int rk = 0; rk < 2; ++rk) {
    const int flag = rk ? 2 : 1;
    double bestStart = 1e30, bestLoop = 1e30, bestHand = 1e30;
    for (int r = 0; r < rounds; ++r) {
      simulation_result_empty writer("", 2 * kSteps);
      sim_result = &writer;
      double t0 = seconds();
      runSolver(model, flag, true);
      double t1 = seconds();
      runSolver(model, flag);
      double t2 = seconds();
      sim_result = nullptr;
      initializeEventData();
      double t3 = seconds();
      handRun(model, rk != 0);
      double t4 = seconds();
      deinitializeEventData();
      bestStart = std::min(bestStart, t1 - t0);
      bestLoop = std::min(bestLoop, t2 - t1);
      bestHand = std::min(bestHand, t4 - t3);
    }
    const double loop = (bestLoop - bestStart) / kSteps, hand = bestHand / kSteps;
    std::printf("ratio %s %s -noemit / hand loop: %.2f (%.1f ns / %.1f ns per step; initialisation %.1f us)\n",
                KVC_BENCH_MODEL, kMethods[rk], loop / hand, loop * 1e9, hand * 1e9, bestStart * 1e6);
  }
}

}  // namespace

int main(int argc, char** argv) {
  using benchmark::RegisterBenchmark;
  using benchmark::State;
  RegisterBenchmark("BM_SolverLoop/start_only", [](State& s) { BM_SolverLoop(s, 1, false, true); });
  RegisterBenchmark("BM_SolverLoop/euler_noemit", [](State& s) { BM_SolverLoop(s, 1, false); });
  RegisterBenchmark("BM_HandLoop/euler_hand", [](State& s) { BM_HandLoop(s, false); });
  RegisterBenchmark("BM_SolverLoop/rungekutta_noemit", [](State& s) { BM_SolverLoop(s, 2, false); });
  RegisterBenchmark("BM_HandLoop/rungekutta_hand", [](State& s) { BM_HandLoop(s, true); });
  if (std::strcmp(KVC_BENCH_MODEL, "VariableFilter") == 0) {
    RegisterBenchmark("BM_SolverLoop/euler_csv", [](State& s) { BM_SolverLoop(s, 1, true); });
    RegisterBenchmark("BM_SolverLoop/rungekutta_csv", [](State& s) { BM_SolverLoop(s, 2, true); });
  }
  // --ratio-rounds=N (default 30): rounds of the ratio measurement; 0 skips it.
  int rounds = 30;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--ratio-rounds=", 15) == 0) {
      rounds = std::atoi(argv[i] + 15);
      for (int j = i; j < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      break;
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  if (rounds > 0) printRatios(rounds);
  benchmark::Shutdown();
  return 0;
}
