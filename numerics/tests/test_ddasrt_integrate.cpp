// The integrator on standard problems with closed-form or independently
// computed solutions: accuracy against the reference, and counters checked as
// budgets where a fault would cost efficiency without costing accuracy
// (order stuck low, iteration matrix formed every step, a difference matrix
// that costs NEQ residuals instead of the band width).
//
// Budgets are set from two BDF codes of the same design, this one and
// SUNDIALS IDA, run at the same tolerances: about 1.25 times the larger of
// the two counts. The faults they guard against cost factors of 2 to 100.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_ddasrt_support.h"

using namespace ddasrt_test;

namespace {

// y' = L (y - cos t) - sin t with a free L; y = cos t for every L.
Problem prothero_robinson(double L) {
  Problem p;
  p.neq = 1;
  p.res = [L](double t, const double* y, const double* yp, double* d, sim_int*) {
    d[0] = yp[0] - L * (y[0] - std::cos(t)) + std::sin(t);
  };
  p.jac = [L](double, const double*, const double*, double* pd, double cj) { pd[0] = -L + cj; };
  return p;
}

const kvc_problems::Problem& standard(const char* name) {
  const kvc_problems::Problem* p = kvc_problems::find_problem(name);
  if (!p) throw std::runtime_error(std::string("no standard problem ") + name);
  return *p;
}

}  // namespace

// ---------------------------------------------------------------------------
// y' = -y: the start-up phase raises the order and doubles the step on each
// of the first steps (until the first decision to lower the order); with
// MAXORD = 1 the order never leaves 1.
TEST(DdasrtDecay, OrderAndStepGrowOnFirstSteps) {
  const auto& sp = standard("decay");
  Problem p = adapt(sp);
  Integration r(p, 1e-6);
  sp.initial(r.y.data(), r.yp.data());
  r.info[2] = 1;  // return after every step
  std::vector<sim_int> order;
  std::vector<double> h;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(r.call(10.0), 1);
    order.push_back(r.kold());
    h.push_back(r.hold());
  }
  EXPECT_EQ(order, (std::vector<sim_int>{1, 2, 3}));
  // Doubling is an exact multiplication by 2.
  EXPECT_EQ(h[1], 2.0 * h[0]);
  EXPECT_EQ(h[2], 2.0 * h[1]);
}

TEST(DdasrtDecay, MaxordOneKeepsOrderOne) {
  const auto& sp = standard("decay");
  Problem p = adapt(sp);
  Integration r(p, 1e-4);
  sp.initial(r.y.data(), r.yp.data());
  r.info[2] = 1;
  r.info[8] = 1;
  r.iwork[2] = 1;  // MAXORD
  sim_int max_order = 0;
  while (r.t < 2.0) {
    ASSERT_GT(r.call(2.0), 0);
    max_order = std::max(max_order, r.kold());
    if (r.nst() == 1) {
      EXPECT_EQ(r.iwork[5], 1) << "IPHASE must end after the first step";
    }
  }
  EXPECT_EQ(max_order, 1);
  // Backward Euler controls the error per step; over the interval the
  // local errors add up (measured 21 tol at t = 2).
  EXPECT_NEAR(r.y[0], std::exp(-2.0), 50 * 1e-4);
}

// The error control itself, step by step: with MAXORD = 1 (backward Euler)
// on y' = -y, the true local error of an accepted step from (t0, y0) to
// (t1, y1) is y1 - y0 e^-(t1 - t0), and the integrator's estimate of it
// agrees with it up to terms of relative size h. Measured in the weights
// RTOL |y0| + ATOL of the step:
// - a step is accepted only when the estimate is at most 1: every true
//   error stays below 1.1, also after a first step chosen far too large
//   (ratios 1.3 to 3.5 for the first try), which must fail the test;
// - after a step that passed, the step is doubled only when the estimate
//   shows the doubled step within half the tolerance, and kept otherwise:
//   steps that follow a passed step stay below 0.6, and the largest comes
//   near 0.5 (above 0.35).
// An estimate 2 times too small gives ratios near 1 on the second count, an
// error test 2 times too loose accepts first steps above 1.1, and an
// estimate 2 times too large keeps the largest near 0.25.
TEST(DdasrtDecay, LocalErrorOfEachAcceptedStepAgainstItsWeights) {
  const double tol = 1e-5;  // weights near 2e-5: ratio 1 at h = 0.0063
  struct Case {
    double h0;          // first step size tried (0: the integrator's own)
    double firstRatio;  // its true error in the weights, h0^2 / 2 / 2e-5
  };
  const Case cases[] = {{0.0, 0.0}, {0.0072, 1.3}, {0.0080, 1.6}, {0.0087, 1.9},
                        {0.0100, 2.5}, {0.0118, 3.5}};
  const auto& sp = standard("decay");
  for (const Case& c : cases) {
    SCOPED_TRACE("first step " + std::to_string(c.h0));
    Problem p = adapt(sp);
    Integration r(p, tol);
    sp.initial(r.y.data(), r.yp.data());
    r.info[2] = 1;  // return after every step
    r.info[8] = 1;
    r.iwork[2] = 1;  // MAXORD
    if (c.h0 > 0) {
      r.info[7] = 1;
      r.rwork[2] = c.h0;  // H0
    }
    double largest = 0.0;
    int steps = 0;
    sim_int failures = 0;
    while (r.t < 3.0) {
      const double t0 = r.t, y0 = r.y[0];
      ASSERT_EQ(r.call(100.0), 1);  // an output point far beyond the steps taken
      // With INFO(3) = 1 the integrator returns at the step it took.
      ASSERT_EQ(r.t, r.tn());
      const double h = r.t - t0;
      ASSERT_GT(h, 0.0);
      const double ratio = std::fabs(r.y[0] - y0 * std::exp(-h)) / (tol * std::fabs(y0) + tol);
      EXPECT_LT(ratio, 1.1) << "step " << steps << " from t = " << t0 << " with h = " << h;
      const bool afterPassedStep = r.netf() == failures;
      if (afterPassedStep) {
        EXPECT_LT(ratio, 0.6) << "step " << steps << " from t = " << t0 << " with h = " << h;
        largest = std::max(largest, ratio);
      }
      failures = r.netf();
      ++steps;
    }
    EXPECT_GT(largest, 0.35) << "the steps are far smaller than the tolerance needs";
    if (c.h0 > 0) {
      EXPECT_GE(r.netf(), 1) << "the first step was accepted";
    }
  }
}

// After a first error-test failure the step is tried again with at most 0.9
// of its size, never with the size that failed. The slope of y switches
// from -1 (the start value of y') to +1 just after the start, so y = t from
// then on. The first step (order 1) passes; the start-up doubles the step
// and raises the order, and the order-2 predictor, which extrapolates the
// old slope, fails the error test once. Order 1 fits the line exactly: its
// estimate is 0, so the reduction it asks for, 0.9 (0.0001)^(-1/2) = 90, is
// no reduction at all, and the cap of 0.9 alone decides the step tried
// again. Nothing fails after it. Traced step by step (INFO(3) = 1): the error-test failures,
// and the last step size against the one proposed before the step.
TEST(DdasrtStepControl, StepAfterAFirstErrorTestFailureIsAtMostNineTenths) {
  for (double tol : {1e-3, 1e-5, 1e-7}) {
    SCOPED_TRACE("tolerance " + std::to_string(tol));
    Problem p;
    p.neq = 1;
    p.res = [](double t, const double*, const double* yp, double* d, sim_int*) {
      d[0] = yp[0] - (t > 0 ? 1.0 : -1.0);
    };
    Integration r(p, tol);
    r.y[0] = 0.0;
    r.yp[0] = -1.0;
    r.info[2] = 1;  // return after every step
    std::vector<double> proposed, taken;
    std::vector<sim_int> failures;
    while (r.t < 1.0) {
      proposed.push_back(r.stats().nextStepSize);
      ASSERT_GT(r.call(10.0), 0);
      taken.push_back(r.hold());
      failures.push_back(r.netf());
    }
    ASSERT_GE(taken.size(), 3u);
    EXPECT_EQ(failures[0], 0);
    EXPECT_EQ(failures[1], 1) << "the second step fails the error test once";
    EXPECT_EQ(failures.back(), 1) << "and no step after it";
    // The step proposed after the first is twice it; the one taken after
    // the failure is 0.9 of that (up to the rounding of the products).
    EXPECT_EQ(proposed[1], 2 * taken[0]);
    EXPECT_NEAR(taken[1] / proposed[1], 0.9, 1e-15);
    // y = t from the start on, exactly for every order: only rounding.
    EXPECT_NEAR(r.y[0], r.t, 1e-12);
  }
}

// The Newton iterations give up when their corrections shrink by less than
// a factor 0.9 an iteration. On a linear problem whose JAC returns f times
// the true iteration matrix, the corrections shrink by a rate known in
// closed form: the step's iteration subtracts G/(f G') from y, leaving the
// residual G (1 - 1/f); the start-up's damps that by 0.75, leaving
// G (1 - 0.75/f). Just below 0.9 the iteration converges, at the latest on
// a freshly formed matrix; just above it it never does.
//  - step: y' = -y, y(0) = 1, to t = 10: rate 1 - 1/f, 0.895 for f = 9.5,
//    0.905 for f = 10.5 (the corrector fails repeatedly: IDID -7);
//  - start-up (INFO(11) = 1): y1' = y2, 0 = y2 - cos t from y2 = 1 - 1e-6
//    (two units of the tolerance off), first step only: rate 1 - 0.75/f,
//    0.899 for f = 7.4, 0.901 for f = 7.6 (no consistent start: IDID -12).
TEST(DdasrtNewton, CorrectionsMustShrinkByNineTenthsAnIteration) {
  struct Case {
    bool startUp;
    double f;
    sim_int idid;
  };
  const Case cases[] = {{false, 9.5, 3}, {false, 10.5, -7}, {true, 7.4, 1}, {true, 7.6, -12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.startUp ? "start-up" : "step") + " f " + std::to_string(c.f));
    Problem p;
    const double f = c.f;
    if (c.startUp) {
      p.neq = 2;
      p.res = [](double t, const double* y, const double* yp, double* d, sim_int*) {
        d[0] = yp[0] - y[1];
        d[1] = y[1] - std::cos(t);
      };
      p.jac = [f](double, const double*, const double*, double* pd, double cj) {
        pd[0] = f * cj;  // (1, 1)
        pd[1] = 0.0;     // (2, 1)
        pd[2] = -f;      // (1, 2)
        pd[3] = f;       // (2, 2)
      };
    } else {
      p.res = [](double, const double* y, const double* yp, double* d, sim_int*) { d[0] = yp[0] + y[0]; };
      p.jac = [f](double, const double*, const double*, double* pd, double cj) { pd[0] = f * (1.0 + cj); };
    }
    Integration r(p, 1e-6);
    r.info[4] = 1;
    if (c.startUp) {
      r.info[10] = 1;
      r.info[2] = 1;  // return after the first step
      r.y = {1.0, 1.0 - 1e-6};
      r.yp = {1.0, 0.0};
      testing::internal::CaptureStdout();  // the failure's message
      EXPECT_EQ(r.call(1.0), c.idid);
      testing::internal::GetCapturedStdout();
      if (c.idid > 0) {
        EXPECT_NEAR(r.y[1], std::cos(r.t), 1e-5);
      }
    } else {
      r.y = {1.0};
      r.yp = {-1.0};
      testing::internal::CaptureStdout();  // the 500-step notices, the failure's message
      EXPECT_EQ(r.to(10.0), c.idid);
      testing::internal::GetCapturedStdout();
      // The slowly converging corrections still meet the error test:
      // y(10) = exp(-10) to some ten times the tolerance.
      if (c.idid > 0) {
        EXPECT_NEAR(r.y[0], std::exp(-10.0), 2e-5);
      }
    }
  }
}

// Accuracy and step budget over [0, 10] at three tolerances. Measured: 49,
// 86, 245 steps (IDA: 50, 87, 167 at 1e-4, 1e-6, 1e-8); the order capped at
// 2 needs 89, 379, 3633, at 3 needs 59, 164, 806.
TEST(DdasrtDecay, AccuracyAndStepBudget) {
  struct Case {
    double tol;
    sim_int max_steps;
  };
  const Case cases[] = {{1e-4, 65}, {1e-6, 110}, {1e-9, 310}};
  const auto& sp = standard("decay");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tol);
    Problem p = adapt(sp);
    Integration r(p, c.tol);
    sp.initial(r.y.data(), r.yp.data());
    ASSERT_EQ(r.to(10.0), 3);
    EXPECT_EQ(r.t, 10.0);
    // Global error of a decaying solution stays below the tolerance times
    // a small factor (measured 0.4).
    EXPECT_LE(std::fabs(r.y[0] - std::exp(-10.0)), 2.0 * c.tol);
    EXPECT_LE(r.nst(), c.max_steps);
  }
}

// ---------------------------------------------------------------------------
// Prothero-Robinson: the error falls with the tolerance, and the step count
// is set by cos t, not by the stiffness |L| (an explicit or non-stiffly-stable
// method needs steps of order 1/|L|, i.e. millions here).
TEST(DdasrtProtheroRobinson, ErrorFallsWithToleranceStepsIndependentOfL) {
  const double tols[] = {1e-3, 1e-5, 1e-7, 1e-9};
  const double lambdas[] = {-1e3, -1e6, -1e9};
  for (double tol : tols) {
    sim_int steps_ref = 0;
    for (double L : lambdas) {
      SCOPED_TRACE("tol " + std::to_string(tol) + " L " + std::to_string(L));
      Problem p = prothero_robinson(L);
      Integration r(p, tol);
      r.y = {1.0};
      r.yp = {0.0};
      double max_err = 0.0;
      for (int i = 1; i <= 100; ++i) {
        ASSERT_EQ(r.to(0.1 * i), 3);
        max_err = std::max(max_err, std::fabs(r.y[0] - std::cos(r.t)));
      }
      // Measured at most 0.55 tol; a factor 5 still fails a lost order or
      // a wrong coefficient by orders of magnitude.
      EXPECT_LE(max_err, 5.0 * tol);
      if (L == lambdas[0]) {
        steps_ref = r.nst();
      } else {
        EXPECT_LE(r.nst(), 2 * steps_ref);  // |L| grew 1e3 and 1e6 times
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Index-1 DAE y1' = y2, 0 = y2 - cos t with INFO(11) = 1: the start-up
// computes YPRIME (and corrects the algebraic y2) from Y.
TEST(DdasrtIndex1, ConsistentStartComputed) {
  struct Case {
    const char* name;
    double y2_offset;  // added to the consistent y2(0) = 1
    double yp1, yp2;   // given YPRIME (consistent: 1, 0)
  };
  const Case cases[] = {
      {"zero derivative", 0.0, 0.0, 0.0},
      {"wrong derivative", 0.0, -5.0, 3.0},
      {"algebraic slightly off", 2e-7, 0.0, 0.0},
  };
  const auto& sp = standard("index1_dae");
  const double tol = 1e-6;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Problem p = adapt(sp);
    Integration r(p, tol);
    sp.initial(r.y.data(), r.yp.data());
    r.y[1] += c.y2_offset;
    r.yp = {c.yp1, c.yp2};
    r.info[10] = 1;
    for (int i = 1; i <= 20; ++i) {
      ASSERT_EQ(r.to(0.5 * i), 3);
      double ref[2];
      sp.solution(r.t, ref);
      // y1 = 1 + sin t accumulates the error of every step (measured
      // 2 tol); y2 is fixed by the constraint at every step.
      EXPECT_NEAR(r.y[0], ref[0], 10 * tol * (1 + std::fabs(ref[0])));
      EXPECT_NEAR(r.y[1], ref[1], 10 * tol * (1 + std::fabs(ref[1])));
      EXPECT_NEAR(r.yp[0], ref[1], 100 * tol) << "y1' = y2 = cos t";
    }
  }
}

// The start-up step cannot absorb a jump of an algebraic component far
// larger than the tolerance: it fails with IDID = -12 and leaves T, Y.
TEST(DdasrtIndex1, GrosslyInconsistentAlgebraicValueFailsStartup) {
  const auto& sp = standard("index1_dae");
  Problem p = adapt(sp);
  Integration r(p, 1e-6);
  sp.inconsistent(r.y.data(), r.yp.data());
  const std::vector<double> y0 = r.y;
  r.info[10] = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(r.call(1.0), -12);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("DASSL--  INITIAL YPRIME COULD NOT BE COMPUTED"), std::string::npos) << out;
  EXPECT_EQ(r.t, 0.0);
  EXPECT_EQ(r.y, y0);
  EXPECT_EQ(r.info[0], -1);
}

// ---------------------------------------------------------------------------
// Robertson kinetics in ODE and DAE form with output at 0.4 * 10^k up to
// 4e10, per-component absolute tolerances scaled to the species.
TEST(DdasrtRobertson, ReferenceValuesConservationAndBudgets) {
  struct Case {
    bool dae;
    double tol;
    sim_int max_steps;  // measured 505/988/2039 (ODE), 505/1031/2058 (DAE);
                        // IDA 486/1039/2189 and 486/1093/2105
  };
  const Case cases[] = {{false, 1e-4, 640}, {false, 1e-6, 1370}, {false, 1e-8, 2750},
                        {true, 1e-4, 640},  {true, 1e-6, 1370},  {true, 1e-8, 2750}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dae ? "DAE" : "ODE") + " tol " + std::to_string(c.tol));
    const auto& sp = standard(c.dae ? "robertson_dae_40" : "robertson_ode_40");
    Problem p = adapt(sp);
    Integration r(p, c.tol);
    sp.initial(r.y.data(), r.yp.data());
    r.info[1] = 1;  // vector tolerances
    r.info[4] = 1;  // analytic iteration matrix
    r.atol = {c.tol * 1e-4, c.tol * 1e-10, c.tol * 1e-4};
    for (double tout = 0.4; tout < 5e10; tout *= 10.0) {
      ASSERT_EQ(r.to(tout), 3);
      // y1 + y2 + y3 = 1 is linear: the ODE form keeps it to rounding, the
      // DAE form solves it with every Newton iteration (measured 1e-12).
      EXPECT_NEAR(r.y[0] + r.y[1] + r.y[2], 1.0, c.dae ? 1e-9 : 1e-12) << "t " << tout;
      if (tout == 40.0 || tout == 4e10) {
        double ref[3];
        ASSERT_TRUE(sp.solution(tout, ref));
        for (int i = 0; i < 3; ++i) {
          // Error in units of the local tolerance of the component
          // (measured at most 3).
          const double unit = c.tol * std::fabs(ref[i]) + r.atol[i];
          EXPECT_LE(std::fabs(r.y[i] - ref[i]) / unit, 20.0) << "t " << tout << " component " << i;
        }
      }
    }
    EXPECT_LE(r.nst(), c.max_steps);
    // The iteration matrix is reused over many steps (measured NJE/NST
    // below 0.15); forming it every step would give NJE = NST.
    EXPECT_LE(r.nje(), r.nst() / 4);
  }
}

// ---------------------------------------------------------------------------
// Heat equation, N = 50, with the four iteration-matrix kinds: dense and band,
// from JAC and by differences, against the exact semi-discrete solution.
TEST(DdasrtHeat, FourMatrixKindsAgainstExactSolution) {
  struct Case {
    sim_int mtype;
    double tol;
  };
  const Case cases[] = {{1, 1e-4}, {2, 1e-4}, {4, 1e-4}, {5, 1e-4},
                        {1, 1e-7}, {2, 1e-7}, {4, 1e-7}, {5, 1e-7}};
  const auto& sp = standard("heat_50");
  const double tend = sp.tend;
  std::vector<double> exact(sp.neq);
  sp.solution(tend, exact.data());
  std::vector<double> dense_from_jac;
  sim_int dense_steps = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("MTYPE " + std::to_string(c.mtype) + " tol " + std::to_string(c.tol));
    const bool band = c.mtype >= 4, analytic = c.mtype == 1 || c.mtype == 4;
    Problem p = adapt(sp, band);
    if (!analytic) p.jac = nullptr;
    Integration r(p, c.tol);
    sp.initial(r.y.data(), r.yp.data());
    if (band) r.band(1, 1);
    r.info[4] = analytic ? 1 : 0;
    ASSERT_EQ(r.to(tend), 3);
    EXPECT_EQ(r.iwork[3], c.mtype);
    double err = 0.0, umax = 0.0;
    for (sim_int i = 0; i < sp.neq; ++i) {
      err = std::max(err, std::fabs(r.y[i] - exact[i]));
      umax = std::max(umax, std::fabs(exact[i]));
    }
    // Measured 1.7 and 0.4 in these units.
    EXPECT_LE(err, 10.0 * c.tol * (1.0 + umax));
    // Residual calls beyond NRE are the difference matrices: NEQ per matrix
    // for a full one, ML + MU + 1 = 3 for the band.
    const long extra = p.res_calls - r.nre();
    const long per_matrix = c.mtype == 2 ? sp.neq : c.mtype == 5 ? 3 : 0;
    EXPECT_EQ(extra, per_matrix * r.nje());
    if (c.mtype == 1) {
      dense_from_jac = r.y;
      dense_steps = r.nst();
    } else if (c.mtype == 4) {
      // The same matrix factorised as band or dense gives the same run.
      EXPECT_EQ(r.nst(), dense_steps);
      for (sim_int i = 0; i < sp.neq; ++i) EXPECT_NEAR(r.y[i], dense_from_jac[i], 1e-12);
    }
  }
}

// ---------------------------------------------------------------------------
// Van der Pol, mu = 1000: the zero crossings of y1 (root finding on a stiff
// relaxation oscillation) and the step budget. Reference crossing times from
// an implicit Runge-Kutta code (Radau IIA) at rtol 1e-11, which agree with its
// own run at 1e-9 to 2e-10.
TEST(DdasrtVanDerPol, CrossingTimesAndBudget) {
  const double ref_roots[] = {807.0847408158813, 1614.2853037200657, 2421.4858666243044};
  struct Case {
    double tol;
    sim_int max_steps;  // measured 1393, 2796; IDA 1354, 2827
  };
  const Case cases[] = {{1e-6, 1750}, {1e-8, 3550}};
  const auto& sp = standard("vanderpol_1000");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tol);
    Problem p = adapt(sp);
    p.ng = 1;
    p.g = [](double, const double* y, double* g) { g[0] = y[0]; };
    Integration r(p, c.tol);
    sp.initial(r.y.data(), r.yp.data());
    r.info[4] = 1;
    std::vector<double> roots;
    testing::internal::CaptureStdout();  // the 500-step notices
    sim_int idid;
    while ((idid = r.to(3000.0)) == 4) {
      roots.push_back(r.t);
      EXPECT_EQ(r.jroot[0], 1);
    }
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(idid, 3);
    ASSERT_EQ(roots.size(), 3u);
    for (int k = 0; k < 3; ++k) {
      // The phase of a relaxation oscillation drifts: this code and IDA both
      // show 60 to 140 tol per unit time; 300 still fails a lost order.
      EXPECT_NEAR(roots[k], ref_roots[k], 300.0 * c.tol * ref_roots[k]) << "crossing " << k;
    }
    double ref[2];
    ASSERT_TRUE(sp.solution(3000.0, ref));
    // On the slow branch y1 moves at |y2| = 1.2e-3 per unit time, so the
    // phase error above moves y1 by at most 1e-3 at 1e-6.
    EXPECT_NEAR(r.y[0], ref[0], 2000.0 * c.tol);
    EXPECT_LE(r.nst(), c.max_steps);
    EXPECT_LE(r.nje(), r.nst() / 5);  // measured about NST/8 .. NST/16
  }
}

// ---------------------------------------------------------------------------
// Root finding on y1 = sin(w t) (harmonic oscillator y1' = w y2, y2' = -w y1):
// every root k pi / w reported once, in order, at or just past the sign
// change of the computed solution.
TEST(DdasrtRoots, SineRootsReportedOnceInOrder) {
  const double w = 10.0, tol = 1e-8;
  Problem p;
  p.neq = 2;
  p.res = [w](double, const double* y, const double* yp, double* d, sim_int*) {
    d[0] = yp[0] - w * y[1];
    d[1] = yp[1] + w * y[0];
  };
  p.ng = 1;
  p.g = [](double, const double* y, double* g) { g[0] = y[0]; };
  for (int mode = 0; mode < 2; ++mode) {  // INFO(3) = 0 and 1
    SCOPED_TRACE(mode);
    Integration r(p, tol);
    r.y = {0.0, 1.0};
    r.yp = {w, 0.0};
    r.info[2] = mode;
    std::vector<double> roots;
    double last_t = 0.0;
    while (r.t < 10.0) {
      sim_int idid = r.call(10.0);
      ASSERT_GT(idid, 0);
      EXPECT_GE(r.t, last_t);
      last_t = r.t;
      if (idid == 4) {
        roots.push_back(r.t);
        const int k = (int)roots.size();
        // Returned just past the sign change: y1 already has the sign of
        // sin after the k-th root (or is exactly 0).
        EXPECT_GE(r.y[0] * (k % 2 ? -1.0 : 1.0), 0.0) << "root " << k;
        // YPRIME at the root is the derivative there: y1' = w cos(k pi).
        EXPECT_NEAR(r.yp[0], w * (k % 2 ? -1.0 : 1.0), 1e-4);
      }
    }
    ASSERT_EQ(roots.size(), 31u);  // k pi / 10 < 10 for k = 1..31
    for (size_t k = 0; k < roots.size(); ++k) {
      // Solution error ~1e-7 moves a root of slope w by ~1e-8.
      EXPECT_NEAR(roots[k], (k + 1) * M_PI / w, 1e-6) << "root " << k + 1;
    }
  }
}

// Root cases on y' = 0 (steps grow quickly, so several roots share a step).
TEST(DdasrtRoots, RootCasesTable) {
  struct Root {
    double t;
    std::vector<sim_int> jroot;
  };
  struct Case {
    const char* name;
    sim_int ng;
    std::function<void(double, const double*, double*)> g;
    std::vector<Root> expect;  // in order, then IDID 3 at t = 1
  };
  const Case cases[] = {
      {"linear", 1, [](double t, const double*, double* g) { g[0] = t - 0.5; }, {{0.5, {1}}}},
      {"same root in two functions", 2,
       [](double t, const double*, double* g) {
         g[0] = t - 0.5;
         g[1] = 0.5 - t;
       },
       {{0.5, {1, 1}}}},
      {"two roots in one step, leftmost first", 2,
       [](double t, const double*, double* g) {
         g[0] = t - 0.501;
         g[1] = t - 0.5;
       },
       {{0.5, {0, 1}}, {0.501, {1, 0}}}},
      {"touching zero without a sign change", 1,
       [](double t, const double*, double* g) { g[0] = (t - 0.5) * (t - 0.5); },
       {}},
      {"zero at the start only", 1, [](double t, const double*, double* g) { g[0] = t; }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Problem p;
    p.neq = 1;
    p.res = [](double, const double*, const double* yp, double* d, sim_int*) { d[0] = yp[0]; };
    p.ng = c.ng;
    p.g = c.g;
    Integration r(p, 1e-6);
    r.y = {1.0};
    r.yp = {0.0};
    sim_int nst_at_first_root = -1;
    for (const Root& e : c.expect) {
      ASSERT_EQ(r.call(1.0), 4);
      // Resolution of the search: 100 UROUND (|TN| + |H|), below 1e-12 here.
      EXPECT_GE(r.t, e.t - 1e-15);
      EXPECT_LE(r.t, e.t + 1e-12);
      EXPECT_EQ(std::vector<sim_int>(r.jroot.begin(), r.jroot.begin() + c.ng), e.jroot);
      if (nst_at_first_root < 0)
        nst_at_first_root = r.nst();
      else
        EXPECT_EQ(r.nst(), nst_at_first_root) << "both roots lie in one step";
    }
    ASSERT_EQ(r.call(1.0), 3) << "no root reported twice, none invented";
    EXPECT_EQ(r.t, 1.0);
  }
}

// With TOUT inside the last step only the part up to TOUT is searched; the
// root beyond it comes with the next call.
TEST(DdasrtRoots, SearchStopsAtTout) {
  Problem p;
  p.neq = 1;
  p.res = [](double, const double*, const double* yp, double* d, sim_int*) { d[0] = yp[0]; };
  p.ng = 1;
  p.g = [](double t, const double*, double* g) { g[0] = t - 0.61; };
  Integration r(p, 1e-6);
  r.y = {1.0};
  r.yp = {0.0};
  ASSERT_EQ(r.call(0.6), 3);
  EXPECT_EQ(r.t, 0.6);
  ASSERT_GT(r.tn(), 0.61) << "the last step must pass the root for this test";
  ASSERT_EQ(r.call(1.0), 4);
  EXPECT_NEAR(r.t, 0.61, 1e-12);
  ASSERT_EQ(r.call(1.0), 3);
}

// A function that becomes exactly 0 at a root and stays 0 is reported again
// at once by the next call (just past the root), until the caller changes
// the problem, as at an event.
TEST(DdasrtRoots, FunctionStayingZeroIsReportedAgain) {
  bool changed = false;
  Problem p;
  p.neq = 1;
  p.res = [](double, const double*, const double* yp, double* d, sim_int*) { d[0] = yp[0]; };
  p.ng = 1;
  p.g = [&changed](double t, const double*, double* g) {
    g[0] = changed ? t - 10.0 : (t < 0.5 ? -1.0 : 0.0);
  };
  Integration r(p, 1e-6);
  r.y = {1.0};
  r.yp = {0.0};
  ASSERT_EQ(r.call(1.0), 4);
  // No sign change: the exact zero is found where the search first samples
  // it, the end of the step that passes 0.5.
  const double root = r.t;
  EXPECT_GE(root, 0.5);
  EXPECT_LT(root, 1.0);
  ASSERT_EQ(r.call(1.0), 4);
  EXPECT_GT(r.t, root);
  EXPECT_LE(r.t, root + 1e-12);
  EXPECT_EQ(r.jroot[0], 1);
  changed = true;
  ASSERT_EQ(r.call(1.0), 3);
  EXPECT_EQ(r.t, 1.0);
}
