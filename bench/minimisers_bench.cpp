// Function evaluations and time of the two minimisers to bring Rosenbrock
// (from (-1.2, 1)), Powell's singular quartic (from (3, -1, 0, 1)) and
// Chebyquad n = 6 (from x_j = j/7) within 1e-8 of their minimum value 0.
//
// Each run minimises to its own end; the counter "evals_to_1e-8" is the
// number of the first evaluation whose value is within 1e-8 of the minimum
// (0 when never reached), "evals" all evaluations of the run, "f_final" the
// value at the returned point. The time is that of a whole run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "minimisers.h"

namespace {

double rosenbrock(const double* x, sim_int) {
  return 100.0 * std::pow(x[1] - x[0] * x[0], 2) + std::pow(1.0 - x[0], 2);
}

double powell_quartic(const double* x, sim_int) {
  return std::pow(x[0] + 10.0 * x[1], 2) + 5.0 * std::pow(x[2] - x[3], 2) +
         std::pow(x[1] - 2.0 * x[2], 4) + 10.0 * std::pow(x[0] - x[3], 4);
}

double chebyquad(const double* x, sim_int n) {
  std::vector<double> mean(n + 1, 0.0);
  for (sim_int j = 0; j < n; ++j) {
    const double t = 2.0 * x[j] - 1.0;
    double tm1 = 1.0, ti = t;
    for (sim_int i = 1; i <= n; ++i) {
      mean[i] += ti / n;
      const double tp1 = 2.0 * t * ti - tm1;
      tm1 = ti;
      ti = tp1;
    }
  }
  double f = 0.0;
  for (sim_int i = 1; i <= n; ++i) {
    const double r = (i % 2 == 0) ? mean[i] + 1.0 / (double(i) * i - 1.0) : mean[i];
    f += r * r;
  }
  return f;
}

struct Problem {
  double (*f)(const double*, sim_int);
  std::vector<double> x0;
};

const Problem kProblems[] = {
    {rosenbrock, {-1.2, 1.0}},
    {powell_quartic, {3.0, -1.0, 0.0, 1.0}},
    {chebyquad, {1.0 / 7, 2.0 / 7, 3.0 / 7, 4.0 / 7, 5.0 / 7, 6.0 / 7}},
};

// The objective counts its evaluations and notes the first within 1e-8.
struct Count {
  double (*f)(const double*, sim_int) = nullptr;
  long evals = 0;
  long reached = 0;
} count;

int counted(sim_int* n, double* x, double* value) {
  *value = count.f(x, *n);
  ++count.evals;
  if (count.reached == 0 && *value <= 1e-8) count.reached = count.evals;
  return 0;
}

void report(benchmark::State& state, double f_final) {
  state.counters["evals_to_1e-8"] = (double)count.reached;
  state.counters["evals"] = (double)count.evals;
  state.counters["f_final"] = f_final;
}

void BM_NelderMead(benchmark::State& state) {
  const Problem& p = kProblems[state.range(0)];
  double func = 0.0;
  for (auto _ : state) {
    std::vector<double> x = p.x0, step(x.size(), 0.5), var(x.size());
    sim_int nop = (sim_int)x.size(), max = 100000, iprint = -1, nloop = 2 * nop, iquad = 0, ifault = 0;
    double stopcr = 1e-14, simp = 1e-6;
    count = Count{p.f, 0, 0};
    nelmead_(x.data(), step.data(), &nop, &func, &max, &iprint, &stopcr, &nloop, &iquad, &simp,
             var.data(), counted, &ifault);
    benchmark::DoNotOptimize(func);
  }
  report(state, func);
}

void BM_Newuoa(benchmark::State& state) {
  const Problem& p = kProblems[state.range(0)];
  double f_final = 0.0;
  for (auto _ : state) {
    std::vector<double> x = p.x0;
    sim_int n = (sim_int)x.size(), npt = 2 * n + 1, iprint = 0, maxfun = 100000;
    double rhobeg = 0.5, rhoend = 1e-8;
    std::vector<double> w((npt + 13) * (npt + n) + 3 * n * (n + 3) / 2);
    count = Count{p.f, 0, 0};
    newuoa_(&n, &npt, x.data(), &rhobeg, &rhoend, &iprint, &maxfun, w.data(), counted);
    f_final = p.f(x.data(), n);
    benchmark::DoNotOptimize(x.data());
  }
  report(state, f_final);
}

// 0 Rosenbrock, 1 Powell quartic, 2 Chebyquad n = 6.
BENCHMARK(BM_NelderMead)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Newuoa)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
