// Nelder-Mead (nelmead_, chola_, syminv_) and NEWUOA (newuoa_): standard test
// problems with known minima, the fault codes and contract of each routine.
//
// Reference minima are the published ones of the test problems (Rosenbrock,
// Powell's singular quartic, Fletcher-Powell helical valley, Fletcher's
// Chebyquad as in More, Garbow and Hillstrom 1981), or closed forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "minimisers.h"

namespace {

using Objective = double (*)(const double* x, sim_int n);

// ---- Test problems --------------------------------------------------------

double rosenbrock(const double* x, sim_int) {
  return 100.0 * std::pow(x[1] - x[0] * x[0], 2) + std::pow(1.0 - x[0], 2);
}

// The extended (chained) Rosenbrock function of n variables:
// sum over i < n of 100 (x_{i+1} - x_i^2)^2 + (1 - x_i)^2. Its global minimum
// is 0 at (1, ..., 1); for 4 <= n <= 7 it also has a local minimum near
// (-1, 1, ..., 1).
double rosenbrock_chain(const double* x, sim_int n) {
  double s = 0.0;
  for (sim_int i = 0; i + 1 < n; ++i) {
    const double a = x[i + 1] - x[i] * x[i], b = 1.0 - x[i];
    s += 100.0 * (a * a) + b * b;
  }
  return s;
}

// Its gradient, for checking that a point is stationary.
std::vector<double> rosenbrock_chain_gradient(const std::vector<double>& x) {
  const size_t n = x.size();
  std::vector<double> g(n, 0.0);
  for (size_t i = 0; i + 1 < n; ++i) {
    const double a = x[i + 1] - x[i] * x[i];
    g[i] += -400.0 * x[i] * a - 2.0 * (1.0 - x[i]);
    g[i + 1] += 200.0 * a;
  }
  return g;
}

double powell_quartic(const double* x, sim_int) {
  return std::pow(x[0] + 10.0 * x[1], 2) + 5.0 * std::pow(x[2] - x[3], 2) +
         std::pow(x[1] - 2.0 * x[2], 4) + 10.0 * std::pow(x[0] - x[3], 4);
}

double helical_valley(const double* x, sim_int) {
  const double pi = 3.14159265358979323846;
  double theta = std::atan(x[1] / x[0]) / (2.0 * pi);
  if (x[0] < 0.0) theta += 0.5;
  const double r = std::sqrt(x[0] * x[0] + x[1] * x[1]);
  return 100.0 * (std::pow(x[2] - 10.0 * theta, 2) + std::pow(r - 1.0, 2)) + x[2] * x[2];
}

// sum over i of (x_i - i)^2, i counted from 1.
double shifted_squares(const double* x, sim_int n) {
  double s = 0.0;
  for (sim_int i = 0; i < n; ++i) s += std::pow(x[i] - (i + 1), 2);
  return s;
}

// Chebyquad with m = n residuals: the mean of the shifted Chebyshev
// polynomials T_i(2x - 1) over the x_j minus their integral over [0, 1]
// (0 for odd i, -1/(i^2 - 1) for even i).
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

std::vector<double> chebyquad_start(sim_int n) {
  std::vector<double> x(n);
  for (sim_int j = 0; j < n; ++j) x[j] = (j + 1.0) / (n + 1.0);
  return x;
}

std::vector<double> iota(sim_int n) {
  std::vector<double> x(n);
  for (sim_int i = 0; i < n; ++i) x[i] = i + 1.0;
  return x;
}

// ---- A recording objective ------------------------------------------------

struct Recorder {
  Objective f = nullptr;
  sim_int calls = 0;
  sim_int n_seen = -1;
  bool keep_points = false;
  std::vector<std::vector<double>> points;
  std::vector<double> values;
  double least = std::numeric_limits<double>::infinity();
  std::vector<double> least_x;

  void reset(Objective fn, bool keep = false) { *this = Recorder(); f = fn; keep_points = keep; }
};
Recorder rec;

int recorded(sim_int* n, double* x, double* value) {
  ++rec.calls;
  rec.n_seen = *n;
  *value = rec.f(x, *n);
  if (rec.keep_points) {
    rec.points.emplace_back(x, x + *n);
    rec.values.push_back(*value);
  }
  if (*value < rec.least) {
    rec.least = *value;
    rec.least_x.assign(x, x + *n);
  }
  return 0;
}

double nan_everywhere(const double*, sim_int) { return std::numeric_limits<double>::quiet_NaN(); }
double inf_everywhere(const double*, sim_int) { return std::numeric_limits<double>::infinity(); }

// ---- Nelder-Mead: problems ------------------------------------------------

struct NelderMeadCase {
  const char* name;
  Objective f;
  std::vector<double> x0;
  double step, stopcr;
  sim_int nloop, iquad;
  std::vector<double> xstar;  // empty: only the value is checked
  double fstar;
  double ftol;  // |FUNC - fstar|
  double xtol;  // max |P - xstar|
};

class NelderMeadProblem : public ::testing::TestWithParam<NelderMeadCase> {};

TEST_P(NelderMeadProblem, ReachesTheKnownMinimum) {
  const NelderMeadCase& c = GetParam();
  std::vector<double> p = c.x0;
  sim_int nop = (sim_int)p.size();
  std::vector<double> step(nop, c.step), var(nop, -1.0);
  sim_int max = 200000, iprint = -1, nloop = c.nloop, iquad = c.iquad, ifault = -1;
  double stopcr = c.stopcr, simp = 1e-6, func = -1.0;
  rec.reset(c.f);
  nelmead_(p.data(), step.data(), &nop, &func, &max, &iprint, &stopcr, &nloop,
           &iquad, &simp, var.data(), recorded, &ifault);
  EXPECT_EQ(ifault, 0);
  EXPECT_EQ(rec.n_seen, nop);
  EXPECT_NEAR(func, c.fstar, c.ftol);
  // FUNC is the value at the returned P.
  EXPECT_EQ(func, c.f(p.data(), nop));
  for (size_t i = 0; i < c.xstar.size(); ++i) EXPECT_NEAR(p[i], c.xstar[i], c.xtol) << "x" << i;
}

// Tolerances: for a minimum with Hessian eigenvalues >= lambda, f - f* <= e
// gives |x - x*| <= sqrt(2 e / lambda). Rosenbrock's smallest eigenvalue at
// (1, 1) is 0.40, the helical valley's about 2, the shifted squares' 2, so
// f <= 1e-10 allows |x - x*| <= 2.3e-5 (Rosenbrock). Powell's quartic is
// singular at 0: f <= 1e-8 allows |x| up to about 1e-2 along the quartic
// directions. Chebyquad is checked by value only (n = 8: 3.51687e-3 to the
// digits published).
INSTANTIATE_TEST_SUITE_P(
    Problems, NelderMeadProblem,
    ::testing::Values(
        NelderMeadCase{"rosenbrock", rosenbrock, {-1.2, 1.0}, 0.5, 1e-14, 4, 0, {1.0, 1.0}, 0.0, 1e-10, 3e-5},
        NelderMeadCase{"powell_quartic", powell_quartic, {3.0, -1.0, 0.0, 1.0}, 0.5, 1e-16, 8, 0,
                       {0.0, 0.0, 0.0, 0.0}, 0.0, 1e-8, 2e-2},
        NelderMeadCase{"helical_valley", helical_valley, {-1.0, 0.0, 0.0}, 0.5, 1e-14, 6, 0,
                       {1.0, 0.0, 0.0}, 0.0, 1e-10, 2e-5},
        // Twenty parameters: the simplex alone stalls (its greedy expansion
        // flattens it), the quadratic fit detects that and restarts it.
        NelderMeadCase{"shifted_squares_20", shifted_squares, std::vector<double>(20, 0.0), 0.5, 1e-8, 40, 1,
                       iota(20), 0.0, 1e-8, 1e-4},
        // More than the 20 parameters of the classical fixed storage.
        NelderMeadCase{"shifted_squares_25", shifted_squares, std::vector<double>(25, 0.0), 2.0, 1e-8, 6000, 1,
                       iota(25), 0.0, 1e-10, 1e-5},
        NelderMeadCase{"chebyquad_2", chebyquad, chebyquad_start(2), 0.1, 1e-14, 4, 0, {}, 0.0, 1e-12, 0},
        NelderMeadCase{"chebyquad_4", chebyquad, chebyquad_start(4), 0.1, 1e-14, 8, 0, {}, 0.0, 1e-10, 0},
        NelderMeadCase{"chebyquad_6", chebyquad, chebyquad_start(6), 0.1, 1e-14, 12, 0, {}, 0.0, 1e-10, 0},
        NelderMeadCase{"chebyquad_8", chebyquad, chebyquad_start(8), 0.1, 1e-14, 16, 0, {}, 3.51687e-3, 5e-9, 0}),
    [](const ::testing::TestParamInfo<NelderMeadCase>& info) { return std::string(info.param.name); });

// ---- Nelder-Mead: fault codes and contract --------------------------------

struct FaultCase {
  sim_int nop, nloop, ifault;
};

class NelderMeadFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(NelderMeadFault, RefusesWithoutEvaluating) {
  const FaultCase& c = GetParam();
  std::vector<double> p = {1.5, 2.5}, step = {0.25, 0.75}, var = {7.0, 7.0};
  sim_int nop = c.nop, max = 100, iprint = -1, nloop = c.nloop, iquad = 1, ifault = -1;
  double stopcr = 1e-6, simp = 1e-6, func = 42.0;
  rec.reset(rosenbrock);
  nelmead_(p.data(), step.data(), &nop, &func, &max, &iprint, &stopcr, &nloop,
           &iquad, &simp, var.data(), recorded, &ifault);
  EXPECT_EQ(ifault, c.ifault);
  EXPECT_EQ(rec.calls, 0);
  EXPECT_EQ(func, 42.0);
  EXPECT_EQ(p, (std::vector<double>{1.5, 2.5}));
  EXPECT_EQ(step, (std::vector<double>{0.25, 0.75}));
}

// NOP < 1 gives 3, NLOOP < 1 gives 4, and 4 wins when both hold.
INSTANTIATE_TEST_SUITE_P(Codes, NelderMeadFault,
                         ::testing::Values(FaultCase{0, 1, 3}, FaultCase{-2, 6, 3}, FaultCase{2, 0, 4},
                                           FaultCase{0, 0, 4}, FaultCase{-1, -1, 4}),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                           // "nop_m2_nloop_6": minus signs spelt out.
                           auto text = [](sim_int v) {
                             return v < 0 ? "m" + std::to_string(-v) : std::to_string(v);
                           };
                           return "nop_" + text(info.param.nop) + "_nloop_" + text(info.param.nloop);
                         });

TEST(NelderMead, MaxExceededReturnsTheCentroidAndItsValue) {
  std::vector<double> p = {-1.2, 1.0}, step = {0.5, 0.5}, var(2);
  sim_int nop = 2, max = 60, iprint = -1, nloop = 4, iquad = 0, ifault = -1;
  double stopcr = 1e-14, simp = 1e-6, func = 0.0;
  rec.reset(rosenbrock, true);
  nelmead_(p.data(), step.data(), &nop, &func, &max, &iprint, &stopcr, &nloop,
           &iquad, &simp, var.data(), recorded, &ifault);
  EXPECT_EQ(ifault, 1);
  EXPECT_GT(rec.calls, max);
  // The last evaluation is the centroid returned in P, with FUNC its value.
  EXPECT_EQ(rec.points.back(), p);
  EXPECT_EQ(rec.values.back(), func);
}

TEST(NelderMead, ZeroStepHoldsAParameterExactlyFixed) {
  // f = (x0-1)^2 + x0 x1 + (x2-3)^2 with x1 held at 0.1: the minimum over
  // x0 and x2 is x0 = 1 - 0.1/2 = 0.95, x2 = 3.
  auto f = [](const double* x, sim_int) {
    return std::pow(x[0] - 1.0, 2) + x[0] * x[1] + std::pow(x[2] - 3.0, 2);
  };
  std::vector<double> p = {0.0, 0.1, 0.0}, step = {0.5, 0.0, 0.5}, var(3);
  sim_int nop = 3, max = 20000, iprint = -1, nloop = 6, iquad = 0, ifault = -1;
  double stopcr = 1e-14, simp = 1e-6, func = 0.0;
  rec.reset(f, true);
  nelmead_(p.data(), step.data(), &nop, &func, &max, &iprint, &stopcr, &nloop,
           &iquad, &simp, var.data(), recorded, &ifault);
  EXPECT_EQ(ifault, 0);
  for (const auto& x : rec.points) ASSERT_EQ(x[1], 0.1);
  EXPECT_EQ(p[1], 0.1);
  EXPECT_NEAR(p[0], 0.95, 1e-6);
  EXPECT_NEAR(p[2], 3.0, 1e-6);
}

TEST(NelderMead, AllStepsZeroEvaluatesOnceAtP) {
  std::vector<double> p = {-1.2, 1.0}, step = {0.0, 0.0}, var(2);
  sim_int nop = 2, max = 100, iprint = -1, nloop = 4, iquad = 1, ifault = -1;
  double stopcr = 1e-6, simp = 1e-6, func = 0.0;
  rec.reset(rosenbrock);
  nelmead_(p.data(), step.data(), &nop, &func, &max, &iprint, &stopcr, &nloop,
           &iquad, &simp, var.data(), recorded, &ifault);
  EXPECT_EQ(ifault, 0);
  EXPECT_EQ(rec.calls, 1);
  EXPECT_EQ(p, (std::vector<double>{-1.2, 1.0}));
  EXPECT_DOUBLE_EQ(func, 24.2);  // 100 (1 - 1.44)^2 + 2.2^2
}

TEST(NelderMead, EqualHighestValuesReflectTheLowerNumberedVertex) {
  // f = x0 + x1 from (10, 20), steps 1: vertices 2 (11, 20) and 3 (10, 21)
  // both have 31; vertex 2 is reflected through the mean of 1 and 3.
  auto f = [](const double* x, sim_int) { return x[0] + x[1]; };
  std::vector<double> p = {10.0, 20.0}, step = {1.0, 1.0}, var(2);
  sim_int nop = 2, max = 4, iprint = -1, nloop = 1, iquad = 0, ifault = -1;
  double stopcr = 0.0, simp = 1e-6, func = 0.0;
  rec.reset(f, true);
  nelmead_(p.data(), step.data(), &nop, &func, &max, &iprint, &stopcr, &nloop,
           &iquad, &simp, var.data(), recorded, &ifault);
  ASSERT_GE(rec.points.size(), 4u);
  EXPECT_EQ(rec.points[3], (std::vector<double>{9.0, 21.0}));
}

// The first two cycles of a one-parameter search from P = 0 with STEP = 1 on
// f = (x - c)^2, traced by hand: vertices 0 and 1; vertex IMAX is reflected
// through the other one to PSTAR; a PSTAR below the best value is expanded
// to PSTST = PBAR + 2 (PSTAR - PBAR), and PSTST replaces IMAX when it is
// below the best vertex, even where PSTAR was lower still; otherwise PSTAR
// does. Every point is a small multiple of 1/2, so the points are exact.
TEST(NelderMead, ExpansionIsKeptWhenItBeatsTheBestVertex) {
  struct Case {
    const char* what;
    double c;
    std::vector<double> points;  // the first six evaluations
  };
  const Case cases[] = {
      // f(0) = 1.44, f(1) = 4.84; PSTAR -1 (0.04) < 1.44; PSTST -2 (0.64) is
      // worse than PSTAR but below 1.44: the simplex becomes {0, -2}. Then
      // 0 is reflected to -4 (7.84), no better than any vertex: contracted
      // to (0 + -2)/2 = -1 (0.04). Keeping PSTAR instead would give {0, -1}
      // and the reflection -2 next.
      {"expansion_between_reflection_and_best", -1.2, {0.0, 1.0, -1.0, -2.0, -4.0, -1.0}},
      // f(0) = 9: PSTAR -1 (4), PSTST -2 (1) better than both: {0, -2}; then
      // -4 (1) ties the best, replaces 0 (1 <= 9) and is contracted to -3.
      {"expansion_best_of_all", -3.0, {0.0, 1.0, -1.0, -2.0, -4.0, -3.0}},
      // f(0) = 0.36: PSTAR -1 (0.16) < 0.36; PSTST -2 (1.96) is not: PSTAR
      // stays, {0, -1}; then 0 is reflected to -2 (1.96), contracted to -0.5.
      {"expansion_worse_than_best", -0.6, {0.0, 1.0, -1.0, -2.0, -2.0, -0.5}},
      // f(0) = 0.16, f(1) = 0.36: PSTAR -1 (1.96) beats nothing, no
      // expansion: contracted to 0.5 (0.01); then 0 is reflected to 1 (0.36)
      // and contracted to 0.25.
      {"no_expansion", 0.4, {0.0, 1.0, -1.0, 0.5, 1.0, 0.25}},
  };
  static double centre;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    centre = c.c;
    std::vector<double> p = {0.0}, step = {1.0}, var(1);
    sim_int nop = 1, max = 200, iprint = -1, nloop = 2, iquad = 0, ifault = -1;
    double stopcr = 1e-6, simp = 1e-6, func = 0.0;
    rec.reset([](const double* x, sim_int) { return (x[0] - centre) * (x[0] - centre); }, true);
    nelmead_(p.data(), step.data(), &nop, &func, &max, &iprint, &stopcr, &nloop,
             &iquad, &simp, var.data(), recorded, &ifault);
    ASSERT_GE(rec.points.size(), c.points.size());
    for (size_t k = 0; k < c.points.size(); ++k) EXPECT_EQ(rec.points[k][0], c.points[k]) << "evaluation " << k + 1;
    // And the search goes on to the minimum (STOPCR 1e-6 on the values
    // bounds |P - c| by about 1e-3).
    EXPECT_EQ(ifault, 0);
    EXPECT_NEAR(p[0], c.c, 1e-2);
  }
}

// An objective whose values are not finite is never reported as converged.
TEST(NelderMead, NonFiniteValuesAreNeverSuccess) {
  for (Objective f : {nan_everywhere, inf_everywhere}) {
    std::vector<double> p = {1.0, 2.0, 3.0}, step = {0.5, 0.5, 0.5}, var(3);
    sim_int nop = 3, max = 300, iprint = -1, nloop = 5, iquad = 1, ifault = -1;
    double stopcr = 1e-3, simp = 1e-6, func = 0.0;
    rec.reset(f);
    nelmead_(p.data(), step.data(), &nop, &func, &max, &iprint, &stopcr, &nloop,
             &iquad, &simp, var.data(), recorded, &ifault);
    EXPECT_EQ(ifault, 1);
    // MAX plus what two blocks of NLOOP cycles (each at most a reflection, a
    // contraction and a shrink of NOP vertices) and two centroids can add.
    EXPECT_LE(rec.calls, max + 2 * (nloop * (2 + nop) + 1));
  }
}

// A vertex whose value is not a number is never the highest (comparisons
// with it fail), so it can stay in the simplex; the spread of the values is
// then not a number either and must not count as convergence. Here the
// objective is undefined for x0 > 1.5 and the second initial vertex lies
// there; the minimum is (1, 2).
TEST(NelderMead, UndefinedVertexIsNoEvidenceOfConvergence) {
  auto f = [](const double* x, sim_int) {
    return x[0] > 1.5 ? std::numeric_limits<double>::quiet_NaN()
                      : std::pow(x[0] - 1.0, 2) + std::pow(x[1] - 2.0, 2);
  };
  std::vector<double> p = {1.2, 2.0}, step = {0.5, 0.5}, var(2);
  sim_int nop = 2, max = 2000, iprint = -1, nloop = 1, iquad = 0, ifault = -1;
  double stopcr = 1e-10, simp = 1e-6, func = 0.0;
  rec.reset(f);
  nelmead_(p.data(), step.data(), &nop, &func, &max, &iprint, &stopcr, &nloop,
           &iquad, &simp, var.data(), recorded, &ifault);
  EXPECT_EQ(ifault, 0);
  EXPECT_LT(func, 1e-8);
  EXPECT_NEAR(p[0], 1.0, 1e-4);  // f <= 1e-8 bounds the distance by 1e-4
  EXPECT_NEAR(p[1], 2.0, 1e-4);
}

// A centroid without a value is no minimum: a first run finds the final
// centroid P*; a second run, with an objective undefined at exactly P*,
// follows the same path up to that evaluation and must not report success
// with the undefined value.
std::vector<double> poisoned_point;
double quadratic_with_a_hole(const double* x, sim_int n) {
  if (std::vector<double>(x, x + n) == poisoned_point) return std::numeric_limits<double>::quiet_NaN();
  return std::pow(x[0] - 1.0, 2) + 3.0 * std::pow(x[1] + 0.5, 2);
}

TEST(NelderMead, UndefinedCentroidIsNoSuccess) {
  auto run = [](std::vector<double>& p, double& func) {
    std::vector<double> step = {0.5, 0.5}, var(2);
    sim_int nop = 2, max = 5000, iprint = -1, nloop = 4, iquad = 0, ifault = -1;
    double stopcr = 1e-10, simp = 1e-6;
    p = {0.0, 0.0};
    rec.reset(quadratic_with_a_hole, true);
    nelmead_(p.data(), step.data(), &nop, &func, &max, &iprint, &stopcr, &nloop,
             &iquad, &simp, var.data(), recorded, &ifault);
    return ifault;
  };
  std::vector<double> p;
  double func = 0.0;
  poisoned_point.clear();
  ASSERT_EQ(run(p, func), 0);
  poisoned_point = p;
  const int ifault = run(p, func);
  poisoned_point.clear();
  // The second run did meet the undefined value.
  ASSERT_EQ(std::count_if(rec.values.begin(), rec.values.end(), [](double v) { return std::isnan(v); }), 1);
  EXPECT_TRUE(std::isfinite(func)) << "IFAULT " << ifault;
  EXPECT_EQ(ifault, 0);
  EXPECT_NEAR(p[0], 1.0, 1e-4);
  EXPECT_NEAR(p[1], -0.5, 1e-4);
}

TEST(NelderMead, QuadraticFitGivesTheInverseHessianDiagonal) {
  // f = 5 + (x - m)' A (x - m) / 2, A = [[4,1,0],[1,3,1],[0,1,2]]: the
  // inverse Hessian is A^-1 = [[5,-2,1],[-2,8,-4],[1,-4,11]] / 18.
  auto f = [](const double* x, sim_int) {
    const double m[3] = {1.0, -2.0, 3.0};
    const double a[3][3] = {{4, 1, 0}, {1, 3, 1}, {0, 1, 2}};
    double s = 0.0;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) s += (x[i] - m[i]) * a[i][j] * (x[j] - m[j]);
    return 5.0 + 0.5 * s;
  };
  std::vector<double> p = {0.0, 0.0, 0.0}, step = {1.0, 1.0, 1.0}, var(3, -1.0);
  sim_int nop = 3, max = 20000, iprint = -1, nloop = 6, iquad = 1, ifault = -1;
  double stopcr = 1e-8, simp = 1e-6, func = 0.0;
  rec.reset(f);
  nelmead_(p.data(), step.data(), &nop, &func, &max, &iprint, &stopcr, &nloop,
           &iquad, &simp, var.data(), recorded, &ifault);
  EXPECT_EQ(ifault, 0);
  // The second differences of an exact quadratic are exact up to rounding of
  // values near 5 over steps of about 1e-3: relative error well below 1e-6.
  EXPECT_NEAR(var[0], 5.0 / 18.0, 1e-6);
  EXPECT_NEAR(var[1], 8.0 / 18.0, 1e-6);
  EXPECT_NEAR(var[2], 11.0 / 18.0, 1e-6);
  // FUNC - 5 = d'Ad/2 <= 1e-8 bounds |P - m| by sqrt(2e-8 / lambda_min(A) ~ 1.27).
  EXPECT_NEAR(func, 5.0, 1e-8);
  EXPECT_NEAR(p[0], 1.0, 2e-4);
  EXPECT_NEAR(p[1], -2.0, 2e-4);
  EXPECT_NEAR(p[2], 3.0, 2e-4);
}

TEST(NelderMead, PushingAVertexOfAFlatDirectionEnds) {
  // f depends on x0 only: every vertex that differs along x1 has the value
  // of the minimum and would be pushed away along x1 without end.
  auto f = [](const double* x, sim_int) { return std::pow(x[0] - 1.0, 2); };
  std::vector<double> p = {0.0, 0.0}, step = {1.0, 1.0}, var(2);
  sim_int nop = 2, max = 20000, iprint = -1, nloop = 4, iquad = 1, ifault = -1;
  double stopcr = 1e-8, simp = 1e-6, func = 0.0;
  rec.reset(f);
  nelmead_(p.data(), step.data(), &nop, &func, &max, &iprint, &stopcr, &nloop,
           &iquad, &simp, var.data(), recorded, &ifault);
  EXPECT_LT(rec.calls, 1000);
  EXPECT_NE(ifault, 1);
  EXPECT_NEAR(p[0], 1.0, 1e-3);
}

TEST(NelderMead, PushingTheVerticesOfAConstantFunctionEnds) {
  // Every vertex of a constant function stays within SIMP of the minimum
  // however far it is pushed. The objective turns NaN after 5000 calls only
  // to stop an unbounded push loop, which this test must not reach.
  auto f = [](const double*, sim_int) {
    return rec.calls > 5000 ? std::numeric_limits<double>::quiet_NaN() : 1.0;
  };
  std::vector<double> p = {1.2, 2.0}, step = {0.5, 0.5}, var(2, -1.0);
  sim_int nop = 2, max = 20000, iprint = -1, nloop = 4, iquad = 1, ifault = -1;
  double stopcr = 1e-10, simp = 1e-6, func = 0.0;
  rec.reset(f);
  nelmead_(p.data(), step.data(), &nop, &func, &max, &iprint, &stopcr, &nloop,
           &iquad, &simp, var.data(), recorded, &ifault);
  EXPECT_LT(rec.calls, 1000);
  EXPECT_EQ(ifault, 0);
  EXPECT_EQ(func, 1.0);
  // No curvature at all: the generalised inverse of the zero matrix is zero.
  EXPECT_EQ(var, (std::vector<double>{0.0, 0.0}));
}

// ---- chola_ and syminv_ ---------------------------------------------------

// Packed lower triangle, row by row.
std::vector<double> packed(const std::vector<std::vector<double>>& a) {
  std::vector<double> out;
  for (size_t i = 0; i < a.size(); ++i)
    for (size_t j = 0; j <= i; ++j) out.push_back(a[i][j]);
  return out;
}
double at(const std::vector<double>& p, int i, int j) {  // 0-based
  if (j > i) std::swap(i, j);
  return p[i * (i + 1) / 2 + j];
}

TEST(Syminv, InvertsTheHilbertMatrix) {
  // The inverse of the 3 x 3 Hilbert matrix is the integer matrix below.
  // Its condition number is 524: errors of order 524 * 2.2e-16 * 192.
  std::vector<double> a = packed({{1.0, 1.0 / 2, 1.0 / 3}, {1.0 / 2, 1.0 / 3, 1.0 / 4}, {1.0 / 3, 1.0 / 4, 1.0 / 5}});
  const double inv[3][3] = {{9, -36, 30}, {-36, 192, -180}, {30, -180, 180}};
  std::vector<double> c(6), w(3);
  sim_int n = 3, nullty = -1, ifault = -1;
  double rmax = 0.0;
  syminv_(a.data(), &n, c.data(), w.data(), &nullty, &ifault, &rmax);
  EXPECT_EQ(ifault, 0);
  EXPECT_EQ(nullty, 0);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j <= i; ++j) EXPECT_NEAR(at(c, i, j), inv[i][j], 1e-9) << i << "," << j;
  // In place (C sharing the storage of A).
  syminv_(a.data(), &n, a.data(), w.data(), &nullty, &ifault, &rmax);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j <= i; ++j) EXPECT_NEAR(at(a, i, j), inv[i][j], 1e-9);
}

TEST(Syminv, SingularMatrixGivesNullityAndAGeneralisedInverse) {
  struct Case {
    std::vector<std::vector<double>> a;
    sim_int nullty;
  };
  const Case cases[] = {
      {{{1, 2}, {2, 4}}, 1},                    // rank 1, order 2
      {{{1, 2, 3}, {2, 4, 6}, {3, 6, 9}}, 2},  // v v', order 3
      {{{4, 2, 0}, {2, 2, 0}, {0, 0, 0}}, 1},  // zero last row
  };
  for (const Case& k : cases) {
    std::vector<double> a = packed(k.a);
    const int n0 = (int)k.a.size();
    std::vector<double> c(a.size()), w(n0);
    sim_int n = n0, nullty = -1, ifault = -1;
    double rmax = 0.0;
    syminv_(a.data(), &n, c.data(), w.data(), &nullty, &ifault, &rmax);
    EXPECT_EQ(ifault, 0);
    EXPECT_EQ(nullty, k.nullty);
    // A C A = A defines a generalised inverse.
    for (int i = 0; i < n0; ++i)
      for (int j = 0; j < n0; ++j) {
        double s = 0.0;
        for (int p = 0; p < n0; ++p)
          for (int q = 0; q < n0; ++q) s += k.a[i][p] * at(c, p, q) * k.a[q][j];
        EXPECT_NEAR(s, k.a[i][j], 1e-12) << i << "," << j;
      }
  }
}

TEST(Chola, FactorsAndRefuses) {
  // U U' = A for a positive definite matrix, U in place of A.
  const std::vector<std::vector<double>> a0 = {{4, 2, -2}, {2, 10, 2}, {-2, 2, 6}};
  std::vector<double> u = packed(a0), r(3);
  sim_int n = 3, nullty = -1, ifault = -1;
  double rmax = 0.0;
  chola_(u.data(), &n, u.data(), &nullty, &ifault, &rmax, r.data());
  EXPECT_EQ(ifault, 0);
  EXPECT_EQ(nullty, 0);
  EXPECT_GT(rmax, 0.0);
  EXPECT_LT(rmax, 1e-14);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = 0.0;
      for (int k = 0; k <= j; ++k) s += at(u, i, k) * at(u, j, k);
      EXPECT_NEAR(s, a0[i][j], 1e-14);
    }
  EXPECT_DOUBLE_EQ(at(u, 0, 0), 2.0);  // sqrt(4)

  // Not positive semi-definite, and an empty matrix.
  std::vector<double> bad = packed({{1, 2}, {2, 1}}), c(3), w(2);
  n = 2;
  chola_(bad.data(), &n, c.data(), &nullty, &ifault, &rmax, w.data());
  EXPECT_EQ(ifault, 2);
  syminv_(bad.data(), &n, c.data(), w.data(), &nullty, &ifault, &rmax);
  EXPECT_EQ(ifault, 2);
  n = 0;
  chola_(bad.data(), &n, c.data(), &nullty, &ifault, &rmax, w.data());
  EXPECT_EQ(ifault, 1);
  syminv_(bad.data(), &n, c.data(), w.data(), &nullty, &ifault, &rmax);
  EXPECT_EQ(ifault, 1);
}

// ---- NEWUOA: problems -----------------------------------------------------

std::vector<double> newuoa_work(sim_int n, sim_int npt) {
  return std::vector<double>((npt + 13) * (npt + n) + 3 * n * (n + 3) / 2, 0.0);
}

struct NewuoaCase {
  const char* name;
  Objective f;
  std::vector<double> x0;
  sim_int npt;  // 0: 2N + 1
  double rhobeg;
  std::vector<double> xstar;
  double fstar, ftol, xtol;
};

class NewuoaProblem : public ::testing::TestWithParam<NewuoaCase> {};

TEST_P(NewuoaProblem, ReachesTheKnownMinimum) {
  const NewuoaCase& c = GetParam();
  std::vector<double> x = c.x0;
  sim_int n = (sim_int)x.size(), npt = c.npt ? c.npt : 2 * n + 1, iprint = 0, maxfun = 50000;
  double rhobeg = c.rhobeg, rhoend = 1e-8;
  std::vector<double> w = newuoa_work(n, npt);
  rec.reset(c.f);
  newuoa_(&n, &npt, x.data(), &rhobeg, &rhoend, &iprint, &maxfun, w.data(), recorded);
  EXPECT_EQ(rec.n_seen, n);
  EXPECT_LT(rec.calls, maxfun);
  const double fx = c.f(x.data(), n);
  EXPECT_NEAR(fx, c.fstar, c.ftol);
  // X is the best point evaluated.
  EXPECT_EQ(fx, rec.least);
  EXPECT_EQ(x, rec.least_x);
  for (size_t i = 0; i < c.xstar.size(); ++i) EXPECT_NEAR(x[i], c.xstar[i], c.xtol) << "x" << i;
}

// Tolerances as for the simplex (see above); RHOEND = 1e-8 takes the smooth
// problems to f of order 1e-15 or less.
INSTANTIATE_TEST_SUITE_P(
    Problems, NewuoaProblem,
    ::testing::Values(
        NewuoaCase{"rosenbrock", rosenbrock, {-1.2, 1.0}, 0, 0.5, {1.0, 1.0}, 0.0, 1e-12, 3e-6},
        NewuoaCase{"rosenbrock_npt_min", rosenbrock, {-1.2, 1.0}, 4, 0.5, {1.0, 1.0}, 0.0, 1e-12, 3e-6},
        NewuoaCase{"rosenbrock_npt_max", rosenbrock, {-1.2, 1.0}, 6, 0.5, {1.0, 1.0}, 0.0, 1e-12, 3e-6},
        NewuoaCase{"powell_quartic", powell_quartic, {3.0, -1.0, 0.0, 1.0}, 0, 0.5, {0.0, 0.0, 0.0, 0.0}, 0.0,
                   1e-10, 1e-2},
        NewuoaCase{"helical_valley", helical_valley, {-1.0, 0.0, 0.0}, 0, 0.5, {1.0, 0.0, 0.0}, 0.0, 1e-12, 1e-6},
        NewuoaCase{"shifted_squares_30", shifted_squares, std::vector<double>(30, 0.0), 0, 1.0, iota(30), 0.0,
                   1e-12, 1e-6},
        NewuoaCase{"one_variable", shifted_squares, {5.0}, 3, 1.0, {1.0}, 0.0, 1e-14, 1e-7},
        NewuoaCase{"chebyquad_2", chebyquad, chebyquad_start(2), 0, 0.2, {}, 0.0, 1e-14, 0},
        NewuoaCase{"chebyquad_4", chebyquad, chebyquad_start(4), 0, 0.2, {}, 0.0, 1e-14, 0},
        NewuoaCase{"chebyquad_6", chebyquad, chebyquad_start(6), 0, 0.2, {}, 0.0, 1e-14, 0},
        NewuoaCase{"chebyquad_8", chebyquad, chebyquad_start(8), 0, 0.2, {}, 3.51687e-3, 5e-9, 0}),
    [](const ::testing::TestParamInfo<NewuoaCase>& info) { return std::string(info.param.name); });

// ---- Both minimisers on the 5-D Rosenbrock function -----------------------

// From the standard start (-1.2, 1, -1.2, 1, -1.2) the chained Rosenbrock
// function of five variables leads a search either to the global minimum
// 0 at (1, 1, 1, 1, 1) or to the local minimum f* = 3.9308394341330275 at
// x* below (computed by Newton's method on the analytic gradient and
// Hessian, where the gradient vanishes to 7e-14). Which one a search finds
// depends on its first steps; that is fixed by the method and its settings,
// so each case states its destination. A search that lands in the local
// minimum by design pins its number of evaluations; one that reaches the
// global minimum must do so within a budget of about 1.25 times what it
// takes today.
//
// Tolerances: with Hessian eigenvalues >= lambda, f - f* <= e bounds
// |x - x*| by sqrt(2 e / lambda); the smallest eigenvalue is 0.497 at the
// global and 0.595 at the local minimum, so e = 1e-12 allows 2e-6.
const std::vector<double> kRosenbrock5Start = {-1.2, 1.0, -1.2, 1.0, -1.2};
const double kRosenbrock5LocalF = 3.9308394341330275;
const std::vector<double> kRosenbrock5LocalX = {-0.96205102069475013, 0.93573939597671008, 0.88071360419432054,
                                                0.77787767585440637, 0.60509367859265295};

struct Rosenbrock5Case {
  const char* name;
  bool simplex;  // nelmead_, else newuoa_ (NPT = 2N + 1, RHOEND 1e-8)
  double size;   // STEP of every parameter, or RHOBEG
  bool global;
  sim_int calls;  // pinned (local) or the budget (global)
};

class Rosenbrock5 : public ::testing::TestWithParam<Rosenbrock5Case> {};

TEST_P(Rosenbrock5, ReachesItsMinimumFromTheStandardStart) {
  const Rosenbrock5Case& c = GetParam();
  std::vector<double> x = kRosenbrock5Start;
  sim_int n = 5;
  rec.reset(rosenbrock_chain);
  double f = -1.0;
  if (c.simplex) {
    std::vector<double> step(n, c.size), var(n);
    sim_int max = 100000, iprint = -1, nloop = 2 * n, iquad = 0, ifault = -1;
    double stopcr = 1e-14, simp = 1e-6;
    nelmead_(x.data(), step.data(), &n, &f, &max, &iprint, &stopcr, &nloop, &iquad, &simp, var.data(),
             recorded, &ifault);
    EXPECT_EQ(ifault, 0);
    EXPECT_EQ(f, rosenbrock_chain(x.data(), n));
  } else {
    sim_int npt = 2 * n + 1, iprint = 0, maxfun = 100000;
    double rhobeg = c.size, rhoend = 1e-8;
    std::vector<double> w = newuoa_work(n, npt);
    newuoa_(&n, &npt, x.data(), &rhobeg, &rhoend, &iprint, &maxfun, w.data(), recorded);
    f = rosenbrock_chain(x.data(), n);
    EXPECT_EQ(x, rec.least_x);
  }
  const std::vector<double> xstar = c.global ? std::vector<double>(n, 1.0) : kRosenbrock5LocalX;
  EXPECT_NEAR(f, c.global ? 0.0 : kRosenbrock5LocalF, 1e-12);
  for (sim_int i = 0; i < n; ++i) EXPECT_NEAR(x[i], xstar[i], 2e-6) << "x" << i;
  // A stationary point: the gradient near x* is the Hessian (largest
  // eigenvalue some 1000 at both minima) times x - x*.
  for (double gi : rosenbrock_chain_gradient(x)) EXPECT_NEAR(gi, 0.0, 2e-3);
  if (c.global)
    EXPECT_LE(rec.calls, c.calls);
  else
    EXPECT_EQ(rec.calls, c.calls);
}

// STEP 0.5 and RHOBEG 10 are the start-value search's own settings.
INSTANTIATE_TEST_SUITE_P(
    Searches, Rosenbrock5,
    ::testing::Values(Rosenbrock5Case{"simplex_step_0_5", true, 0.5, true, 1060},
                      Rosenbrock5Case{"simplex_step_1", true, 1.0, true, 900},
                      Rosenbrock5Case{"simplex_step_0_1", true, 0.1, false, 802},
                      Rosenbrock5Case{"newuoa_rhobeg_0_1", false, 0.1, true, 530},
                      Rosenbrock5Case{"newuoa_rhobeg_1", false, 1.0, true, 530},
                      Rosenbrock5Case{"newuoa_rhobeg_0_5", false, 0.5, false, 363},
                      Rosenbrock5Case{"newuoa_rhobeg_10", false, 10.0, false, 411}),
    [](const ::testing::TestParamInfo<Rosenbrock5Case>& info) { return std::string(info.param.name); });

// ---- NEWUOA: contract -----------------------------------------------------

TEST(Newuoa, NptOutsideItsIntervalIsRefused) {
  struct Case {
    sim_int n, npt;
  };
  // [N + 2, (N + 1)(N + 2)/2]: N = 1 allows only 3, N = 2 allows 4 to 6.
  for (Case c : {Case{1, 2}, Case{1, 4}, Case{2, 3}, Case{2, 7}, Case{3, 0}}) {
    std::vector<double> x(c.n, 0.25);
    sim_int n = c.n, npt = c.npt, iprint = 0, maxfun = 100;
    double rhobeg = 0.5, rhoend = 1e-6;
    std::vector<double> w = newuoa_work(n, 11);
    rec.reset(shifted_squares);
    testing::internal::CaptureStdout();
    newuoa_(&n, &npt, x.data(), &rhobeg, &rhoend, &iprint, &maxfun, w.data(), recorded);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rec.calls, 0);
    EXPECT_EQ(x, std::vector<double>(c.n, 0.25));
    EXPECT_EQ(out, "\n    Return from NEWUOA because NPT is not in the required interval\n");
  }
}

TEST(Newuoa, InitialPointsInTheDocumentedOrder) {
  // 2N + 1 points: XBASE, then +RHOBEG along e1..eN, then -RHOBEG.
  {
    std::vector<double> x = {0.5, -1.0, 2.0};
    sim_int n = 3, npt = 7, iprint = 0, maxfun = 7;
    double rhobeg = 0.25, rhoend = 1e-6;
    std::vector<double> w = newuoa_work(n, npt);
    rec.reset(rosenbrock, true);
    rec.f = [](const double* x, sim_int) { return x[0] * x[0] + 2 * x[1] * x[1] + 3 * x[2] * x[2]; };
    newuoa_(&n, &npt, x.data(), &rhobeg, &rhoend, &iprint, &maxfun, w.data(), recorded);
    const std::vector<std::vector<double>> expected = {
        {0.5, -1.0, 2.0},  {0.75, -1.0, 2.0}, {0.5, -0.75, 2.0}, {0.5, -1.0, 2.25},
        {0.25, -1.0, 2.0}, {0.5, -1.25, 2.0}, {0.5, -1.0, 1.75}};
    EXPECT_EQ(rec.points, expected);
  }
  // N = 1: X, X + RHOBEG, X - RHOBEG.
  {
    std::vector<double> x = {3.0};
    sim_int n = 1, npt = 3, iprint = 0, maxfun = 3;
    double rhobeg = 0.5, rhoend = 1e-6;
    std::vector<double> w = newuoa_work(n, npt);
    rec.reset(shifted_squares, true);
    newuoa_(&n, &npt, x.data(), &rhobeg, &rhoend, &iprint, &maxfun, w.data(), recorded);
    EXPECT_EQ(rec.points, (std::vector<std::vector<double>>{{3.0}, {3.5}, {2.5}}));
    EXPECT_EQ(x, std::vector<double>{2.5});  // the least of the three
  }
  // NPT > 2N + 1: the next point steps along e2 and e1 together, each on the
  // side of the lower of the two values already known.
  {
    std::vector<double> x = {-1.2, 1.0};
    sim_int n = 2, npt = 6, iprint = 0, maxfun = 6;
    double rhobeg = 0.5, rhoend = 1e-6;
    std::vector<double> w = newuoa_work(n, npt);
    rec.reset(rosenbrock, true);
    newuoa_(&n, &npt, x.data(), &rhobeg, &rhoend, &iprint, &maxfun, w.data(), recorded);
    ASSERT_EQ(rec.points.size(), 6u);
    const double x1[2] = {-0.7, 1.0}, x1m[2] = {-1.7, 1.0}, x2[2] = {-1.2, 1.5}, x2m[2] = {-1.2, 0.5};
    const double s1 = rosenbrock(x1m, 2) < rosenbrock(x1, 2) ? -0.5 : 0.5;
    const double s2 = rosenbrock(x2m, 2) < rosenbrock(x2, 2) ? -0.5 : 0.5;
    EXPECT_EQ(rec.points[5], (std::vector<double>{-1.2 + s1, 1.0 + s2}));
  }
}

TEST(Newuoa, MaxfunLimitsTheCallsAndKeepsTheBestPoint) {
  struct Case {
    sim_int maxfun, calls;
  };
  // Values below 1 count as 1.
  for (Case c : {Case{0, 1}, Case{1, 1}, Case{-5, 1}, Case{3, 3}, Case{12, 12}, Case{40, 40}}) {
    std::vector<double> x = {-1.2, 1.0};
    sim_int n = 2, npt = 5, iprint = 0, maxfun = c.maxfun;
    double rhobeg = 0.5, rhoend = 1e-8;
    std::vector<double> w = newuoa_work(n, npt);
    rec.reset(rosenbrock);
    newuoa_(&n, &npt, x.data(), &rhobeg, &rhoend, &iprint, &maxfun, w.data(), recorded);
    EXPECT_EQ(rec.calls, c.calls) << "MAXFUN " << c.maxfun;
    EXPECT_EQ(x, rec.least_x) << "MAXFUN " << c.maxfun;
  }
}

TEST(Newuoa, RhoFallsByTheDocumentedSchedule) {
  // RHOBEG 0.5, RHOEND 1e-6: RHO/RHOEND above 250 divides RHO by ten
  // (0.05, 0.005, 5e-4, 5e-5); at 50 RHO becomes sqrt(50) RHOEND = 7.0711e-6;
  // at 7.07 (<= 16) RHO becomes RHOEND.
  std::vector<double> x = {-1.2, 1.0};
  sim_int n = 2, npt = 5, iprint = 2, maxfun = 50000;
  double rhobeg = 0.5, rhoend = 1e-6;
  std::vector<double> w = newuoa_work(n, npt);
  rec.reset(rosenbrock);
  testing::internal::CaptureStdout();
  newuoa_(&n, &npt, x.data(), &rhobeg, &rhoend, &iprint, &maxfun, w.data(), recorded);
  const std::string out = testing::internal::GetCapturedStdout();
  std::vector<std::string> rhos;
  const std::string key = "New RHO =";
  for (size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + 1))
    rhos.push_back(out.substr(at + key.size(), 11));
  EXPECT_EQ(rhos, (std::vector<std::string>{" 5.0000D-02", " 5.0000D-03", " 5.0000D-04", " 5.0000D-05",
                                            " 7.0711D-06", " 1.0000D-06"}));
  // Each is followed by the least value so far, and the run ends with the
  // return text and the final least value.
  size_t least = 0;
  for (size_t at = out.find("Least value of F ="); at != std::string::npos;
       at = out.find("Least value of F =", at + 1))
    ++least;
  EXPECT_EQ(least, rhos.size() + 1);
  EXPECT_NE(out.find("\n    At the return from NEWUOA     Number of function values ="), std::string::npos);
}

// The least Frobenius norm updates keep the model an interpolant of every
// current point: at each call during the iterations, read the model from the
// documented partition of W and check Q(y_k) - Q(y_1) = F_k - F_1.
struct ModelCheck {
  const double* w = nullptr;
  sim_int n = 0, npt = 0, checked = 0;
  double worst = 0.0;
} model;

int checking_objective(sim_int* n, double* x, double* f) {
  ++rec.calls;
  *f = chebyquad(x, *n);
  if (rec.calls <= model.npt + 1) return 0;
  const sim_int N = model.n, NPT = model.npt;
  const double* xpt = model.w + 3 * N;
  const double* fval = xpt + NPT * N;
  const double* gq = fval + NPT;
  const double* hq = gq + N;
  const double* pq = hq + N * (N + 1) / 2;
  auto q = [&](sim_int k) {  // model at point k (0-based), less its constant
    double v = 0.0;
    for (sim_int j = 0; j < N; ++j) v += gq[j] * xpt[k + j * NPT];
    sim_int ih = 0;
    for (sim_int j = 0; j < N; ++j)
      for (sim_int i = 0; i <= j; ++i, ++ih) {
        const double prod = xpt[k + i * NPT] * xpt[k + j * NPT];
        v += (i == j ? 0.5 : 1.0) * hq[ih] * prod;
      }
    for (sim_int l = 0; l < NPT; ++l) {
      double dot = 0.0;
      for (sim_int j = 0; j < N; ++j) dot += xpt[l + j * NPT] * xpt[k + j * NPT];
      v += 0.5 * pq[l] * dot * dot;
    }
    return v;
  };
  double scale = 0.0;
  for (sim_int k = 0; k < NPT; ++k) scale = std::max(scale, std::fabs(fval[k] - fval[0]));
  for (sim_int k = 1; k < NPT; ++k) {
    const double err = std::fabs((q(k) - q(0)) - (fval[k] - fval[0]));
    model.worst = std::max(model.worst, err / std::max(scale, 1e-300));
  }
  ++model.checked;
  return 0;
}

TEST(Newuoa, ModelInterpolatesEveryPointAfterEachUpdate) {
  for (sim_int npt_extra : {0, 7}) {  // NPT = 2N + 1 and NPT = 2N + 8
    std::vector<double> x = chebyquad_start(6);
    sim_int n = 6, npt = 2 * n + 1 + npt_extra, iprint = 0, maxfun = 2000;
    double rhobeg = 0.2, rhoend = 1e-7;
    std::vector<double> w = newuoa_work(n, npt);
    model = ModelCheck{w.data(), n, npt, 0, 0.0};
    rec.reset(chebyquad);
    newuoa_(&n, &npt, x.data(), &rhobeg, &rhoend, &iprint, &maxfun, w.data(), checking_objective);
    EXPECT_GT(model.checked, 50);
    // Relative to the spread of the values: rounding of the updates only.
    EXPECT_LT(model.worst, 1e-6) << "NPT " << npt;
  }
}

// update_ against the updating formula written out in full: with
// r = e_t - H w (VLAG the vector H w), g = H e_t, ALPHA = g_t, TAU = VLAG(t),
// SIGMA = ALPHA BETA + TAU^2,
//   H+ = H + (ALPHA r r' - BETA g g' + TAU (g r' + r g')) / SIGMA
// on the blocks that are kept (Omega = ZMAT S ZMAT', BMAT). Omega may carry
// negative columns (IDZ >= 2) after rounding, and SIGMA may be negative:
// every combination must reproduce H+ and keep the signs ordered.
TEST(Newuoa, UpdateMatchesTheRankTwoFormula) {
  const sim_int n = 2, npt = 7, nptm = npt - n - 1, ndim = npt + n, t = 3;
  unsigned seed = 12345u;
  auto rnd = [&seed]() {  // deterministic values in [-1, 1)
    seed = seed * 1103515245u + 12345u;
    return ((seed >> 8) & 0xffff) / 32768.0 - 1.0;
  };
  int checked = 0;
  for (sim_int idz = 1; idz <= nptm + 1; ++idz)
    for (double beta : {-3.0, 0.0, 2.5})
      for (double tau : {0.05, 0.7, 2.0}) {
        std::vector<double> z(npt * nptm), b(ndim * n), vlag(ndim), w(ndim);
        for (double& v : z) v = rnd();
        for (double& v : b) v = rnd();
        for (sim_int i = 0; i < n; ++i)  // symmetric lower block
          for (sim_int j = 0; j < i; ++j) b[(npt + j) + i * ndim] = b[(npt + i) + j * ndim];
        for (double& v : vlag) v = rnd();
        vlag[t - 1] = tau;
        auto omega = [&](const std::vector<double>& zm, sim_int id, sim_int i, sim_int j) {
          double s = 0.0;
          for (sim_int k = 0; k < nptm; ++k) s += (k + 1 < id ? -1.0 : 1.0) * zm[i + k * npt] * zm[j + k * npt];
          return s;
        };
        std::vector<double> g(ndim), r(ndim);
        for (sim_int k = 0; k < npt; ++k) g[k] = omega(z, idz, k, t - 1);
        for (sim_int j = 0; j < n; ++j) g[npt + j] = b[(t - 1) + j * ndim];
        for (sim_int k = 0; k < ndim; ++k) r[k] = (k == t - 1 ? 1.0 : 0.0) - vlag[k];
        const double alpha = g[t - 1], sigma = alpha * beta + tau * tau;
        if (std::fabs(sigma) < 1e-2) continue;  // too close to singular to compare
        auto expected = [&](double h, sim_int i, sim_int j) {
          return h + (alpha * r[i] * r[j] - beta * g[i] * g[j] + tau * (g[i] * r[j] + r[i] * g[j])) / sigma;
        };
        std::vector<double> om(npt * npt);
        for (sim_int i = 0; i < npt; ++i)
          for (sim_int j = 0; j < npt; ++j) om[i + j * npt] = expected(omega(z, idz, i, j), i, j);
        std::vector<double> bnew(ndim * n);
        for (sim_int k = 0; k < ndim; ++k)
          for (sim_int j = 0; j < n; ++j) bnew[k + j * ndim] = expected(b[k + j * ndim], k, npt + j);

        sim_int N = n, NPT = npt, IDZ = idz, NDIM = ndim, KNEW = t;
        double BETA = beta;
        update_(&N, &NPT, b.data(), z.data(), &IDZ, &NDIM, vlag.data(), &BETA, &KNEW, w.data());
        ASSERT_GE(IDZ, 1);
        ASSERT_LE(IDZ, nptm + 1);
        const std::string where = "IDZ " + std::to_string(idz) + " BETA " + std::to_string(beta) +
                                  " TAU " + std::to_string(tau);
        double scale = 1.0;
        for (double v : om) scale = std::max(scale, std::fabs(v));
        for (sim_int i = 0; i < npt; ++i)
          for (sim_int j = 0; j < npt; ++j)
            ASSERT_NEAR(omega(z, IDZ, i, j), om[i + j * npt], 1e-12 * scale) << where;
        for (sim_int k = 0; k < ndim; ++k)
          for (sim_int j = 0; j < n; ++j) ASSERT_NEAR(b[k + j * ndim], bnew[k + j * ndim], 1e-12 * scale) << where;
        ++checked;
      }
  EXPECT_GT(checked, 30);
}

// The model steps, checked against a dense solution of the interpolation
// equations W h = w(x) of the points of a real run (taken from the documented
// partition of the working space during a call of the objective): h holds
// the Lagrange function values at x, BETA = |x|^4/2 - w' h, ALPHA = h_t for
// w = e_t, and the denominator SIGMA = ALPHA BETA + TAU^2.
struct Snapshot {
  sim_int n = 0, npt = 0, at_call = 0;
  const double* w = nullptr;
  std::vector<double> copy;
} snap;

int snapshot_objective(sim_int* n, double* x, double* f) {
  ++rec.calls;
  *f = chebyquad(x, *n);
  if (rec.calls == snap.at_call) {
    const size_t len = (size_t)(snap.npt + 13) * (snap.npt + snap.n) + 3 * snap.n * (snap.n + 3) / 2;
    snap.copy.assign(snap.w, snap.w + len);
  }
  return 0;
}

// Solves the dense system a x = b (order m, row-major) by Gaussian
// elimination with partial pivoting.
std::vector<double> dense_solve(std::vector<double> a, std::vector<double> b) {
  const size_t m = b.size();
  for (size_t c = 0; c < m; ++c) {
    size_t piv = c;
    for (size_t r = c + 1; r < m; ++r)
      if (std::fabs(a[r * m + c]) > std::fabs(a[piv * m + c])) piv = r;
    for (size_t k = 0; k < m; ++k) std::swap(a[c * m + k], a[piv * m + k]);
    std::swap(b[c], b[piv]);
    for (size_t r = c + 1; r < m; ++r) {
      const double l = a[r * m + c] / a[c * m + c];
      for (size_t k = c; k < m; ++k) a[r * m + k] -= l * a[c * m + k];
      b[r] -= l * b[c];
    }
  }
  for (size_t c = m; c-- > 0;) {
    for (size_t k = c + 1; k < m; ++k) b[c] -= a[c * m + k] * b[k];
    b[c] /= a[c * m + c];
  }
  return b;
}

TEST(Newuoa, ModelStepsAgainstTheDenseInterpolationSystem) {
  const sim_int N = 4, NPT = 2 * N + 1, NDIM = NPT + N;
  {
    std::vector<double> x = chebyquad_start(N);
    sim_int n = N, npt = NPT, iprint = 0, maxfun = 60;
    double rhobeg = 0.2, rhoend = 1e-6;
    std::vector<double> w = newuoa_work(n, npt);
    snap = Snapshot{N, NPT, 40, w.data(), {}};
    rec.reset(chebyquad);
    newuoa_(&n, &npt, x.data(), &rhobeg, &rhoend, &iprint, &maxfun, w.data(), snapshot_objective);
    ASSERT_FALSE(snap.copy.empty());
  }
  std::vector<double> s = snap.copy;
  double* xopt = s.data() + N;
  double* xpt = s.data() + 3 * N;
  double* fval = xpt + NPT * N;
  double* bmat = fval + NPT + N + N * (N + 1) / 2 + NPT;
  double* zmat = bmat + NDIM * N;
  sim_int kopt = 1;
  for (sim_int k = 2; k <= NPT; ++k)
    if (fval[k - 1] < fval[kopt - 1]) kopt = k;

  // The interpolation matrix of the points, order NPT + 1 + N.
  const size_t m = NPT + 1 + N;
  std::vector<double> wmat(m * m, 0.0);
  auto y = [&](sim_int k, sim_int j) { return xpt[k + j * NPT]; };  // 0-based
  for (sim_int j = 0; j < NPT; ++j) {
    for (sim_int k = 0; k < NPT; ++k) {
      double dot = 0.0;
      for (sim_int i = 0; i < N; ++i) dot += y(j, i) * y(k, i);
      wmat[j * m + k] = 0.5 * dot * dot;
    }
    wmat[j * m + NPT] = wmat[NPT * m + j] = 1.0;
    for (sim_int i = 0; i < N; ++i) wmat[j * m + NPT + 1 + i] = wmat[(NPT + 1 + i) * m + j] = y(j, i);
  }
  struct Lagrange {
    std::vector<double> h;
    double beta;
  };
  auto at = [&](const double* d) {  // x = XOPT + D
    std::vector<double> x(N), rhs(m);
    double xsq = 0.0;
    for (sim_int i = 0; i < N; ++i) {
      x[i] = xopt[i] + d[i];
      xsq += x[i] * x[i];
    }
    for (sim_int k = 0; k < NPT; ++k) {
      double dot = 0.0;
      for (sim_int i = 0; i < N; ++i) dot += y(k, i) * x[i];
      rhs[k] = 0.5 * dot * dot;
    }
    rhs[NPT] = 1.0;
    for (sim_int i = 0; i < N; ++i) rhs[NPT + 1 + i] = x[i];
    Lagrange l{dense_solve(wmat, rhs), 0.5 * xsq * xsq};
    for (size_t k = 0; k < m; ++k) l.beta -= rhs[k] * l.h[k];
    return l;
  };

  // Every point but the best, moved over a distance of 0.5, 1 and 2 times
  // its distance from the best point (the curvature of the functions
  // matters more the larger the radius).
  sim_int cases = 0;
  for (sim_int knew = 1; knew <= NPT; ++knew) {
    if (knew == kopt) continue;
    double dist = 0.0;
    for (sim_int i = 0; i < N; ++i) dist += std::pow(y(knew - 1, i) - xopt[i], 2);
    dist = std::sqrt(dist);
    std::vector<double> e(m, 0.0);
    e[knew - 1] = 1.0;
    const double alpha_dense = dense_solve(wmat, e)[knew - 1];
    for (double factor : {0.5, 1.0, 2.0}) {
      const std::string where = "KNEW " + std::to_string(knew) + " radius x" + std::to_string(factor);
      double delta = factor * dist;
      auto sigma = [&](const double* dd) {
        const Lagrange l = at(dd);
        return alpha_dense * l.beta + l.h[knew - 1] * l.h[knew - 1];
      };
      // The largest values found by sampling 2000 directions.
      unsigned seed = 7u;
      double ell_max = 0.0, sigma_max = 0.0;
      std::vector<double> v(N);
      for (int trial = 0; trial < 2000; ++trial) {
        double q = 0.0;
        for (double& c : v) {
          seed = seed * 1103515245u + 12345u;
          c = ((seed >> 8) & 0xffff) / 32768.0 - 1.0;
          q += c * c;
        }
        for (double& c : v) c *= delta / std::sqrt(q);
        const Lagrange lv = at(v.data());
        ell_max = std::max(ell_max, std::fabs(lv.h[knew - 1]));
        sigma_max = std::max(sigma_max, std::fabs(alpha_dense * lv.beta + lv.h[knew - 1] * lv.h[knew - 1]));
      }

      // biglag_: |D| = DELTA, ALPHA, and the largest Lagrange value.
      std::vector<double> d(N), vl(NDIM), wk(3 * N + 1), straight(N);
      for (sim_int i = 0; i < N; ++i) straight[i] = (y(knew - 1, i) - xopt[i]) * factor;
      sim_int n = N, npt = NPT, idz = 1, ndim = NDIM, kn = knew;
      double alpha = 0.0;
      biglag_(&n, &npt, xopt, xpt, bmat, zmat, &idz, &ndim, &kn, &delta, d.data(), &alpha, vl.data(),
              vl.data() + NPT, wk.data(), wk.data() + N, wk.data() + 2 * N);
      double dlen = 0.0;
      for (double c : d) dlen += c * c;
      EXPECT_NEAR(std::sqrt(dlen), delta, 1e-12 * delta) << where;
      EXPECT_NEAR(alpha, alpha_dense, 1e-8 * std::fabs(alpha_dense)) << where;
      const double ell = std::fabs(at(d.data()).h[knew - 1]);
      // An iteration that gains less than a tenth ends the search, so the
      // result may stay some fifteen per cent below the largest value.
      EXPECT_GE(ell, 0.8 * ell_max) << where;

      // bigden_ from the straight step: same length, VLAG and BETA of the
      // step it returns, and a large share of the largest denominator.
      const double sigma_start = sigma(straight.data());
      std::vector<double> dd = straight, w(11 * NDIM), vlag(NDIM), snew(N);
      double beta = 0.0;
      bigden_(&n, &npt, xopt, xpt, bmat, zmat, &idz, &ndim, &kopt, &kn, dd.data(), w.data(), vlag.data(),
              &beta, snew.data(), w.data() + NDIM, w.data() + 6 * NDIM);
      double len = 0.0;
      for (double c : dd) len += c * c;
      EXPECT_NEAR(std::sqrt(len), delta, 1e-10 * delta) << where;
      const Lagrange l = at(dd.data());
      double hscale = 0.0;
      for (sim_int k = 0; k < NPT; ++k) hscale = std::max(hscale, std::fabs(l.h[k]));
      for (sim_int k = 0; k < NPT; ++k) EXPECT_NEAR(vlag[k], l.h[k], 1e-8 * hscale) << where << " k " << k;
      EXPECT_NEAR(beta, l.beta, 1e-8 * std::max(1.0, std::fabs(l.beta))) << where;
      const double sigma_end = std::fabs(sigma(dd.data()));
      EXPECT_GE(sigma_end, std::fabs(sigma_start)) << where;
      EXPECT_GE(sigma_end, 0.5 * sigma_max) << where;
      ++cases;
    }
  }
  EXPECT_EQ(cases, 3 * (NPT - 1));
}

TEST(Newuoa, NonNumberValuesEndWithinMaxfun) {
  for (Objective f : {nan_everywhere, inf_everywhere}) {
    std::vector<double> x = {1.0, 2.0, 3.0};
    sim_int n = 3, npt = 7, iprint = 0, maxfun = 300;
    double rhobeg = 0.5, rhoend = 1e-6;
    std::vector<double> w = newuoa_work(n, npt);
    rec.reset(f);
    newuoa_(&n, &npt, x.data(), &rhobeg, &rhoend, &iprint, &maxfun, w.data(), recorded);
    EXPECT_LE(rec.calls, maxfun);
  }
}

}  // namespace
