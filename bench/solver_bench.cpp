// Time per step of the solver loop (solver_main with the empty writer, as
// -noemit) against a hand-written loop over the same model functions, for
// one model per executable (KVC_BENCH_MODEL, its init file KVC_BENCH_INIT,
// the run from its start time to KVC_BENCH_STOP in KVC_BENCH_STEPS steps, or
// --steps=N).
//
// The loop's time per step is that of a whole run less that of a run that
// ends at its start time (the initialisation, with its start-value search),
// divided by the steps. The hand loop is the least a hand-written
// integrator of the model calls per step: Euler one derivative evaluation,
// Runge-Kutta four (with the same stage arithmetic), then the algebraics
// and aliases of the new point and, for a model with zero crossings, one
// evaluation of its crossing functions with a test for a change of sign
// against the previous step; when one of them changes sign it evaluates the
// event equations once (no root finding), so that it follows the same
// branches of the model as the solver loop.
//
// Every run starts from the values the init file gave. After the Google
// Benchmark table (select with --benchmark_filter) the program prints, per
// method, the ratio of the solver loop's time per step to the hand loop's:
// medians over rounds that take the three runs in turn (see printRatios;
// --ratio-rounds=N sets the rounds, 0 skips them). --run=PART-METHOD makes
// one run of one part only, for an instruction counter (solver_bench.sh
// --instructions). For the reference model VariableFilter the table also has
// the loop writing every point to a CSV file.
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
// Steps of a run: KVC_BENCH_STEPS, or --steps=N.
sim_int stepCount = KVC_BENCH_STEPS;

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
  double step = (kStop - start) / stepCount, tolerance = 1e-6;
  sim_int outputSteps = startOnly ? 0 : stepCount;
  char name[] = "solver_bench";
  char* argv[] = {name, nullptr};
  solver_main(1, argv, start, stop, step, outputSteps, tolerance, flag);
}

void BM_SolverLoop(benchmark::State& state, int flag, bool csv, bool startOnly = false) {
  Model model;
  std::string file = "/tmp/kvc_solver_bench_" + std::to_string(getpid()) + ".csv";
  for (auto _ : state) {
    if (csv) {
      simulation_result_csv writer(file.c_str(), 2 * stepCount);
      sim_result = &writer;
      runSolver(model, flag);
      sim_result = nullptr;
    } else {
      simulation_result_empty writer("", 2 * stepCount);
      sim_result = &writer;
      runSolver(model, flag, startOnly);
      sim_result = nullptr;
    }
  }
  unlink(file.c_str());
  state.SetItemsProcessed(state.iterations() * stepCount);
}

// The hand-written loop (see the top of the file): one run over stepCount.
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
  const double h = (kStop - model.settings.start) / stepCount;
  int needToIterate = 0;
  model.reset();
  functionDAE(&needToIterate);  // relations of the start point
  if (nZC > 0) function_onlyZeroCrossings(gout, &d->timeValue);
  functionODE_new();
  for (sim_int s = 0; s < stepCount; ++s) {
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
  state.SetItemsProcessed(state.iterations() * stepCount);
}

// The thread's processor time: on the shared machine a run that is
// descheduled for a while does not count the while.
double seconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// What one measured call runs: the initialisation alone, the whole solver
// loop, or the hand loop, of one method.
enum class Part { Start, Loop, Hand };

void runPart(Model& model, Part part, int rk) {
  const int flag = rk ? 2 : 1;
  if (part == Part::Hand) {
    initializeEventData();
    handRun(model, rk != 0);
    deinitializeEventData();
    return;
  }
  simulation_result_empty writer("", 2 * stepCount);
  sim_result = &writer;
  runSolver(model, flag, part == Part::Start);
  sim_result = nullptr;
}

// The ratios, from single runs of the initialisation, the solver loop and
// the hand loop taken in turn over the rounds (each exposed to the same load
// of the shared machine), as medians: the loop's time per step is the median
// whole run less the median initialisation, over the steps; the hand loop's
// the median hand run over the steps.
void printRatios(int rounds) {
  Model model;
  for (int rk = 0; rk < 2; ++rk) {
    std::vector<double> start, loop, hand;
    for (int r = 0; r < rounds; ++r) {
      for (Part part : {Part::Start, Part::Loop, Part::Hand}) {
        const double t0 = seconds();
        runPart(model, part, rk);
        const double t = seconds() - t0;
        (part == Part::Start ? start : part == Part::Loop ? loop : hand).push_back(t);
      }
    }
    const double s = median(start);
    const double perStep = (median(loop) - s) / stepCount, handPerStep = median(hand) / stepCount;
    std::printf("ratio %s %s -noemit / hand loop: %.2f (%.1f ns / %.1f ns per step; initialisation %.1f us; "
                "median of %d rounds)\n",
                KVC_BENCH_MODEL, kMethods[rk], perStep / handPerStep, perStep * 1e9, handPerStep * 1e9, s * 1e6,
                rounds);
  }
}

// The single run that `--run=PART` selects, in a function of its own so that
// an instruction counter can be limited to it (valgrind --tool=callgrind
// --toggle-collect='*kvc_bench_measured_run*'; see solver_bench.sh).
__attribute__((noinline)) void kvc_bench_measured_run(Model& model, Part part, int rk) {
  runPart(model, part, rk);
}

// --run=start-euler, loop-euler, hand-euler, start-rungekutta, ...: one
// untimed run of that part (after one run of it outside the counted
// function, so that lazily bound symbols and first-touch pages are not
// counted). Returns false for an unknown part.
bool runOnce(const char* what) {
  const std::string w = what;
  const size_t dash = w.find('-');
  if (dash == std::string::npos) return false;
  const std::string part = w.substr(0, dash), method = w.substr(dash + 1);
  Part p;
  if (part == "start") p = Part::Start;
  else if (part == "loop") p = Part::Loop;
  else if (part == "hand") p = Part::Hand;
  else return false;
  int rk;
  if (method == kMethods[0]) rk = 0;
  else if (method == kMethods[1]) rk = 1;
  else return false;
  Model model;
  runPart(model, p, rk);
  kvc_bench_measured_run(model, p, rk);
  return true;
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
  // --ratio-rounds=N (default 31): rounds of the ratio measurement; 0 skips it.
  // --steps=N: steps of every run instead of KVC_BENCH_STEPS.
  // --run=PART-METHOD: only one run of that part (for an instruction counter).
  int rounds = 31;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--steps=", 8) == 0) {
      stepCount = std::atoi(argv[i] + 8);
      if (stepCount <= 0) {
        std::fprintf(stderr, "solver_bench: --steps needs a positive number\n");
        return 1;
      }
      for (int j = i; j < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      --i;
      continue;
    }
    if (std::strncmp(argv[i], "--run=", 6) == 0) {
      if (runOnce(argv[i] + 6)) return 0;
      std::fprintf(stderr, "solver_bench: unknown run %s (start|loop|hand)-(euler|rungekutta)\n", argv[i] + 6);
      return 1;
    }
    if (std::strncmp(argv[i], "--ratio-rounds=", 15) == 0) {
      rounds = std::atoi(argv[i] + 15);
      for (int j = i; j < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      --i;
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  if (rounds > 0) printRatios(rounds);
  benchmark::Shutdown();
  return 0;
}
