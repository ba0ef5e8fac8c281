// The integrator's statistics by name: the counters of a few problems pinned
// to the values this integrator takes to solve them (so that any change in
// the path of the algorithm, a step more or an iteration matrix less, shows
// up here), after each solution has been checked against its closed form or
// reference values; and the text of the print-all function.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "integrator_statistics.h"
#include "test_ddasrt_support.h"

namespace {

using ddasrt_test::Integration;
using ddasrt_test::Problem;

// The counters a case pins, with the orders of the last and the next step
// (they follow from the same path). The step sizes are checked for sign
// only: a last-bit difference of a libm would move them.
struct Counters {
  sim_int steps, nre, nje, netf, ncfn, nge, atRoot, lastOrder, nextOrder;
};

void expectCounters(const kvc_dassl::Statistics& s, const Counters& c) {
  EXPECT_EQ(s.steps, c.steps);
  EXPECT_EQ(s.residualEvaluations, c.nre);
  EXPECT_EQ(s.jacobianEvaluations, c.nje);
  EXPECT_EQ(s.errorTestFailures, c.netf);
  EXPECT_EQ(s.convergenceFailures, c.ncfn);
  EXPECT_EQ(s.rootFunctionEvaluations, c.nge);
  EXPECT_EQ(s.returnedAtRoot, c.atRoot);
  EXPECT_EQ(s.lastOrder, c.lastOrder);
  EXPECT_EQ(s.nextOrder, c.nextOrder);
  EXPECT_GT(s.lastStepSize, 0.0);
  EXPECT_GT(s.nextStepSize, 0.0);
}

// A standard problem from its consistent start to tout in one call
// (continuing after the 500-step notice), analytic iteration matrix.
Integration& solve(Integration& r, const kvc_problems::Problem& sp, double tout) {
  sp.initial(r.y.data(), r.yp.data());
  r.t = sp.t0;
  r.info[4] = 1;
  EXPECT_EQ(r.to(tout), 3);
  EXPECT_EQ(r.t, tout);
  return r;
}

TEST(IntegratorStatistics, DecayToTen) {
  // y' = -y, y(0) = 1 to t = 10 at RTOL = ATOL = 1e-6.
  const kvc_problems::Problem& sp = *kvc_problems::find_problem("decay");
  Problem p = ddasrt_test::adapt(sp);
  Integration r(p, 1e-6);
  solve(r, sp, 10.0);
  // exp(-10) = 4.54e-5. Each step holds its local error to about ATOL =
  // 1e-6 (|y| < 1); the global error of the run (3.6e-7 today) stays within
  // a few of those.
  EXPECT_NEAR(r.y[0], std::exp(-10.0), 3e-6);
  const kvc_dassl::Statistics s = r.stats();
  EXPECT_GE(s.reachedTime, 10.0) << "TOUT is interpolated from the step that passed it";
  expectCounters(s, {86, 155, 20, 1, 0, 0, 0, 5, 5});
}

TEST(IntegratorStatistics, RobertsonToForty) {
  // The stiff Robertson kinetics (ODE form) to t = 40 at RTOL = ATOL = 1e-8.
  const kvc_problems::Problem& sp = *kvc_problems::find_problem("robertson_ode_40");
  Problem p = ddasrt_test::adapt(sp);
  Integration r(p, 1e-8);
  solve(r, sp, sp.tend);
  // Reference values at t = 40 (problems.h, good to 1e-9 relative). The
  // global error of some 200 steps, each held near 1e-8, is 8e-8 today in
  // y1 and y3 and 4e-12 in y2 ~ 9e-6; the bounds allow ten times that.
  EXPECT_NEAR(r.y[0], kvc_problems::robertson::y_a[0], 1e-6);
  EXPECT_NEAR(r.y[1], kvc_problems::robertson::y_a[1], 1e-10);
  EXPECT_NEAR(r.y[2], kvc_problems::robertson::y_a[2], 1e-6);
  expectCounters(r.stats(), {218, 309, 29, 9, 0, 0, 0, 4, 4});
}

// Robertson's kinetics over ten decades of time, with output at 0.4 * 10^k
// up to 4e10, ODE and DAE form, iteration matrices from JAC and by
// differences. Most cases use one tolerance for RTOL and ATOL as the runtime
// passes them: the species y2 (below 4e-5) then lies under ATOL, and over
// the run, whose steps grow to some 1e10, the corrector meets
// slowly converging iterations whose rate test decides between going on
// and retrying the step with a fresh iteration matrix. The counters of such
// a run record every decision of the step (order, step size, Newton
// convergence, reuse of the matrix). The vector-tolerance cases resolve y2
// as well (ATOL scaled to each species).
TEST(IntegratorStatistics, RobertsonToFourTimesTenToTheTen) {
  namespace rob = kvc_problems::robertson;
  struct Case {
    const char* problem;
    bool analytic;   // iteration matrix from JAC, else by differences
    bool perSpecies;  // ATOL scaled to each species, else ATOL = RTOL
    double tol;
    Counters counters;
  };
  const Case cases[] = {
      {"robertson_ode_4e10", true, false, 1e-6, {379, 559, 76, 14, 2, 0, 0, 1, 1}},
      {"robertson_ode_4e10", true, false, 1e-9, {1144, 1514, 110, 27, 0, 0, 0, 4, 3}},
      {"robertson_ode_4e10", false, false, 1e-8, {891, 1223, 93, 31, 0, 0, 0, 2, 2}},
      {"robertson_dae_4e10", true, false, 1e-10, {1675, 2250, 125, 48, 0, 0, 0, 3, 3}},
      {"robertson_dae_4e10", false, false, 1e-4, {181, 294, 62, 7, 5, 0, 0, 1, 1}},
      {"robertson_dae_4e10", false, false, 1e-7, {584, 862, 80, 24, 0, 0, 0, 1, 1}},
      {"robertson_ode_4e10", true, true, 1e-6, {1054, 1395, 93, 21, 0, 0, 0, 5, 4}},
      {"robertson_dae_4e10", true, true, 1e-8, {2250, 3030, 147, 43, 0, 0, 0, 5, 5}},
  };
  for (const Case& c : cases) {
    char tol[32];
    std::snprintf(tol, sizeof tol, " tol %g", c.tol);
    SCOPED_TRACE(std::string(c.problem) + (c.analytic ? " JAC" : " differences") +
                 (c.perSpecies ? " per-species ATOL" : " ATOL = RTOL") + tol);
    const kvc_problems::Problem& sp = *kvc_problems::find_problem(c.problem);
    const bool dae = sp.dae;
    Problem p = ddasrt_test::adapt(sp);
    if (!c.analytic) p.jac = nullptr;
    Integration r(p, c.tol);
    r.info[4] = c.analytic ? 1 : 0;
    if (c.perSpecies) {
      r.info[1] = 1;
      r.atol = {c.tol * 1e-4, c.tol * 1e-10, c.tol * 1e-4};
    }
    sp.initial(r.y.data(), r.yp.data());
    for (double tout = 0.4; tout < 5e10; tout *= 10.0) {
      ASSERT_EQ(r.to(tout), 3) << "t " << tout;
      ASSERT_EQ(r.t, tout);
      // y1 + y2 + y3 = 1. The ODE form keeps this linear invariant to
      // rounding (2e-14 measured after some 2000 steps); the DAE form holds
      // it through its third equation, which the corrector solves to a
      // fraction of the tolerance (5e-3 of it measured, with the difference
      // matrix).
      EXPECT_NEAR(r.y[0] + r.y[1] + r.y[2], 1.0, dae ? 0.1 * c.tol : 1e-12) << "t " << tout;
      if (tout == rob::t_a || tout == rob::t_b) {
        const double* ref = tout == rob::t_a ? rob::y_a : rob::y_b;
        for (int i = 0; i < 3; ++i) {
          // The global error of a component in units of its local
          // tolerance RTOL |y| + ATOL: a BDF code bounds only the local
          // error, and the global error of these runs is at most 8.5 such
          // units (at t = 40; the references are good to 1e-9 relative).
          const double unit = c.tol * std::fabs(ref[i]) + (c.perSpecies ? r.atol[i] : c.tol);
          EXPECT_LE(std::fabs(r.y[i] - ref[i]) / unit, 20.0) << "t " << tout << " y" << i + 1;
        }
      }
    }
    const kvc_dassl::Statistics s = r.stats();
    expectCounters(s, c.counters);
    // The problem's own count of its calls: JAC once per iteration matrix;
    // a difference matrix costs NEQ residual calls that NRE leaves out.
    EXPECT_EQ(p.jac_calls, c.analytic ? s.jacobianEvaluations : 0);
    EXPECT_EQ(p.res_calls, s.residualEvaluations + (c.analytic ? 0 : 3 * s.jacobianEvaluations));
  }
}

// A ball dropped from h = 1 m under g = 9.81 m/s^2 bounces with the
// restitution e = 0.5: states h and v, h' = v, v' = -g; the root function is
// h. At each root the velocity is reversed and scaled by e and the
// integrator restarted (INFO(1) = 0, which starts its counters again).
TEST(IntegratorStatistics, BouncingBallRoots) {
  const double g = 9.81, e = 0.5, h0 = 1.0;
  Problem p;
  p.neq = 2;
  p.ng = 1;
  p.res = [g](double, const double* y, const double* yp, double* d, sim_int*) {
    d[0] = yp[0] - y[1];
    d[1] = yp[1] + g;
  };
  p.jac = [](double, const double*, const double*, double* pd, double cj) {
    pd[0] = cj;    // (1, 1)
    pd[1] = 0.0;   // (2, 1)
    pd[2] = -1.0;  // (1, 2)
    pd[3] = cj;    // (2, 2)
  };
  p.g = [](double, const double* y, double* gout) { gout[0] = y[0]; };
  Integration r(p, 1e-8);
  r.info[4] = 1;
  r.y = {h0, 0.0};
  r.yp = {0.0, -g};

  // Closed form: the first impact at sqrt(2 h0 / g) with the speed
  // sqrt(2 g h0); each flight after an impact with speed v lasts 2 v / g.
  std::vector<double> impacts, speeds;
  double t = std::sqrt(2.0 * h0 / g), v = std::sqrt(2.0 * g * h0);
  for (int k = 0; k < 3; ++k) {
    impacts.push_back(t);
    speeds.push_back(v);
    v *= e;
    t += 2.0 * v / g;
  }
  // Counters of each flight (the restart sets them to zero).
  const std::vector<Counters> atImpact = {
      {30, 30, 29, 0, 0, 48, 1, 2, 2},
      {28, 28, 27, 0, 0, 40, 1, 2, 2},
      {28, 28, 27, 0, 0, 45, 1, 2, 2},
  };
  for (size_t k = 0; k < impacts.size(); ++k) {
    SCOPED_TRACE("impact " + std::to_string(k + 1));
    ASSERT_EQ(r.call(2.0), 4);
    EXPECT_EQ(r.jroot[0], 1);
    // BDF of order 2 integrates the parabola exactly up to rounding, and the
    // root finder closes in on the sign change to some 100 units in the last
    // place of t: 3e-14 s today, 1e-10 allows for the rounding of the run.
    EXPECT_NEAR(r.t, impacts[k], 1e-10);
    EXPECT_NEAR(r.y[0], 0.0, 1e-10);
    EXPECT_NEAR(r.y[1], -speeds[k], 1e-10);
    expectCounters(r.stats(), atImpact[k]);
    r.y[0] = 0.0;
    r.y[1] = -e * r.y[1];
    r.yp = {r.y[1], -g};
    r.info[0] = 0;
  }
}

// The print-all text: every field on its line, numbers in the C locale even
// when the process formats numbers with a decimal comma.
TEST(IntegratorStatistics, PrintsEveryFieldInTheCLocale) {
  kvc_dassl::Statistics s;
  s.steps = 120;
  s.residualEvaluations = 301;
  s.jacobianEvaluations = 17;
  s.errorTestFailures = 4;
  s.convergenceFailures = 2;
  s.rootFunctionEvaluations = 133;
  s.returnedAtRoot = 1;
  s.lastStepSize = 0.1;
  s.lastOrder = 3;
  s.nextStepSize = 2.5e-7;
  s.nextOrder = 4;
  s.reachedTime = -40.0;
  const std::string expected =
      "Steps                     = 120\n"
      "Residual evaluations      = 301\n"
      "Jacobian evaluations      = 17\n"
      "Error test failures       = 4\n"
      "Convergence failures      = 2\n"
      "Root function evaluations = 133\n"
      "Returned at a root        = 1\n"
      "Last step size            = 0.10000000000000001\n"
      "Last order                = 3\n"
      "Next step size            = 2.4999999999999999e-07\n"
      "Next order                = 4\n"
      "Time reached              = -40\n";

  const std::string saved = std::setlocale(LC_ALL, nullptr);
  const char* comma = nullptr;
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
    if (std::setlocale(LC_NUMERIC, name) != nullptr) {
      comma = name;
      break;
    }
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* f = open_memstream(&buffer, &size);
  ASSERT_NE(f, nullptr);
  kvc_dassl::printStatistics(f, s);
  std::fclose(f);
  std::setlocale(LC_ALL, saved.c_str());
  const std::string text(buffer, size);
  std::free(buffer);
  EXPECT_EQ(text, expected) << (comma ? comma : "C locale only: no decimal-comma locale installed");
}

}  // namespace
