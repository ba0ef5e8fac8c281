// The integrator's test problems checked on their own, so a fault in a
// residual, a Jacobian or a reference value cannot pass for an integrator
// fault: consistent initial values, exact solutions that satisfy their
// residuals, Jacobians against difference quotients of the residuals, and the
// reference values against conservation laws and asymptotics.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "problems.h"

namespace {

using kvc_problems::Problem;
using kvc_problems::all_problems;

std::string name_of(const ::testing::TestParamInfo<Problem>& i) { return i.param.name; }

class EveryProblem : public ::testing::TestWithParam<Problem> {};

std::vector<double> residual(const Problem& p, double t, std::vector<double> y,
                             std::vector<double> yp) {
  std::vector<double> delta(p.neq, 0.0);
  sim_int ires = 0;
  p.res(&t, y.data(), yp.data(), delta.data(), &ires, nullptr, nullptr);
  EXPECT_EQ(ires, 0);
  return delta;
}

double max_abs(const std::vector<double>& v) {
  double m = 0.0;
  for (double x : v) m = std::max(m, std::fabs(x));
  return m;
}

TEST_P(EveryProblem, InitialValuesConsistentAndEqualToSolution) {
  const Problem& p = GetParam();
  std::vector<double> y(p.neq), yp(p.neq), ref(p.neq);
  p.initial(y.data(), yp.data());
  // The values are exact or one product away from exact.
  EXPECT_LE(max_abs(residual(p, p.t0, y, yp)), 1e-12 * (1.0 + max_abs(yp)));
  ASSERT_TRUE(p.solution(p.t0, ref.data()));
  for (sim_int i = 0; i < p.neq; ++i) EXPECT_NEAR(y[i], ref[i], 1e-13) << i;
  EXPECT_TRUE(p.solution(p.tend, ref.data())) << "no value at the end point";
  if (p.inconsistent) {
    std::vector<double> yi(p.neq), ypi(p.neq);
    p.inconsistent(yi.data(), ypi.data());
    EXPECT_GT(max_abs(residual(p, p.t0, yi, ypi)), 1e-3) << "not actually inconsistent";
  }
}

// Jacobian against central differences of the residual along
// y + d e_j, y' + CJ d e_j at an arbitrary point (central differences are
// accurate to d^2 times third derivatives: 1e-7 relative is ample).
void expect_jacobian_matches_differences(const Problem& p) {
  SCOPED_TRACE(p.name);
  const sim_int n = p.neq;
  std::vector<double> y(n), yp(n);
  p.initial(y.data(), yp.data());
  for (sim_int i = 0; i < n; ++i) {
    y[i] = y[i] * 0.9 + 0.01 * (i + 1);  // off the initial point, all non-zero
    yp[i] = yp[i] + 0.3 * (i % 3) - 0.2;
  }
  double t = p.t0 + 0.37, cj = 12.5;
  std::vector<double> pd(static_cast<size_t>(n) * n, 0.0);
  p.jac(&t, y.data(), yp.data(), pd.data(), &cj, nullptr, nullptr);
  double scale = 0.0;
  for (double v : pd) scale = std::max(scale, std::fabs(v));
  for (sim_int j = 0; j < n; ++j) {
    double d = 1e-5 * std::max(1.0, std::fabs(y[j]));
    std::vector<double> yu = y, ypu = yp, yd = y, ypd = yp;
    yu[j] += d;
    ypu[j] += cj * d;
    yd[j] -= d;
    ypd[j] -= cj * d;
    std::vector<double> fu = residual(p, t, yu, ypu), fd = residual(p, t, yd, ypd);
    for (sim_int i = 0; i < n; ++i) {
      double q = (fu[i] - fd[i]) / (2.0 * d);
      EXPECT_NEAR(pd[j * n + i], q, 1e-7 * scale) << "(" << i + 1 << "," << j + 1 << ")";
    }
  }
  if (p.jac_band) {
    // The band layout holds the same elements, and the full matrix has
    // nothing outside the band.
    const sim_int ld = 2 * p.ml + p.mu + 1;
    std::vector<double> band(static_cast<size_t>(ld) * n, 0.0);
    p.jac_band(&t, y.data(), yp.data(), band.data(), &cj, nullptr, nullptr);
    for (sim_int j = 1; j <= n; ++j)
      for (sim_int i = 1; i <= n; ++i) {
        double full = pd[(j - 1) * n + (i - 1)];
        if (i - j > p.ml || j - i > p.mu) {
          EXPECT_EQ(full, 0.0) << "(" << i << "," << j << ")";
        } else {
          EXPECT_EQ(kvc_problems::band_at(band.data(), p.ml, p.mu, i, j), full)
              << "(" << i << "," << j << ")";
        }
      }
    // Rows 1..ML (fill-in space) are left alone.
    for (sim_int j = 0; j < n; ++j)
      for (sim_int r = 0; r < p.ml; ++r) EXPECT_EQ(band[j * ld + r], 0.0);
  }
}

TEST_P(EveryProblem, JacobianMatchesDifferenceQuotients) {
  expect_jacobian_matches_differences(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Table, EveryProblem, ::testing::ValuesIn(all_problems()), name_of);

// Closed-form solutions satisfy their residual with y' from central
// differences (step 1e-5: truncation ~1e-10 times third derivatives,
// rounding ~1e-11 over the solution's size).
TEST(Problems, ClosedFormsSatisfyTheirResiduals) {
  for (const char* name : {"decay", "prothero_robinson", "index1_dae", "heat_50"}) {
    const Problem& p = *kvc_problems::find_problem(name);
    for (double t : {0.05, 0.1, 1.3, 7.0}) {
      if (t > p.tend) continue;
      const double h = 1e-5;
      std::vector<double> y(p.neq), yu(p.neq), yd(p.neq), yp(p.neq);
      ASSERT_TRUE(p.solution(t, y.data()));
      p.solution(t + h, yu.data());
      p.solution(t - h, yd.data());
      for (sim_int i = 0; i < p.neq; ++i) yp[i] = (yu[i] - yd[i]) / (2.0 * h);
      EXPECT_LT(max_abs(residual(p, t, y, yp)), 1e-7 * (1.0 + max_abs(yp))) << name << " " << t;
    }
  }
}

// The semi-discrete heat solution is within the O(dx^2) discretisation error
// of the PDE's own solution for u0 = 4x(1-x):
//   u(x, t) = sum over odd k of 32/(k pi)^3 exp(-(k pi)^2 t) sin(k pi x).
// The leading error is dx^2/12 * pi^2 * |u| ~ 3e-4; 1e-3 bounds it.
TEST(Problems, HeatSolutionApproachesThePde) {
  namespace h = kvc_problems::heat;
  std::vector<double> y(h::N);
  for (double t : {0.0, 0.02, 0.1}) {
    h::solution(t, y.data());
    for (sim_int j = 1; j <= h::N; ++j) {
      double x = h::x(j), u = 0.0;
      for (int k = 1; k < 400; k += 2) {
        double kp = k * h::pi;
        u += 32.0 / (kp * kp * kp) * std::exp(-kp * kp * t) * std::sin(kp * x);
      }
      if (t == 0.0) {
        EXPECT_NEAR(y[j - 1], h::y0(j), 1e-13);  // the sine transform inverts exactly
      } else {
        EXPECT_NEAR(y[j - 1], u, 1e-3) << "t " << t << " j " << j;
      }
    }
  }
}

// Robertson conserves y1 + y2 + y3 = 1; the reference values must too (to
// their own accuracy), and the ODE and DAE forms share the references.
TEST(Problems, RobertsonReferencesConserveMass) {
  namespace r = kvc_problems::robertson;
  for (const double* y : {r::y_a, r::y_b}) EXPECT_NEAR(y[0] + y[1] + y[2], 1.0, 1e-12);
  // Late-time asymptotics: with y3 ~ 1, y2 is quasi-steady at (k1/k2) y1 and
  // (y1 + y2)' = -k3 y2^2 gives y1 ~ 1/(k3 (k1/k2)^2 t) = 2083.3/t; the
  // corrections at t = 4e10 are far below the 1e-4 allowed here.
  const double ratio = r::k1 / r::k2;
  EXPECT_NEAR(r::y_b[1], ratio * r::y_b[0], 1e-4 * r::y_b[1]);
  EXPECT_NEAR(r::y_b[0] * r::t_b, 1.0 / (r::k3 * ratio * ratio), 1e-4 * 2083.3);
}

// On the slow branch of Van der Pol, y2' ~ 0 gives y2 = y1 / (mu (1 - y1^2))
// up to O(1/mu^2) relative.
TEST(Problems, VanderPolReferenceOnSlowManifold) {
  namespace v = kvc_problems::vanderpol;
  double y1 = v::y_ref[0], y2 = v::y_ref[1];
  double slow = y1 / (v::mu * (1.0 - y1 * y1));
  EXPECT_NEAR(y2, slow, 1e-5 * std::fabs(slow));
  EXPECT_GT(std::fabs(y1), 1.0);  // not in a jump
}

// The families behind the benchmark's large problems, checked on small
// instances where full matrices and difference quotients are cheap (the
// formulas do not depend on N).
TEST(ProblemFamilies, SmallInstancesHaveExactJacobians) {
  for (const Problem& p : {kvc_problems::heat_problem<7>("heat_7"),
                           kvc_problems::brusselator_problem<6>("brusselator_12")}) {
    expect_jacobian_matches_differences(p);
  }
}

// The heat solution for another N satisfies its residual (same central
// differences as above) and starts from the initial values.
TEST(ProblemFamilies, HeatSolutionOnOtherGridSatisfiesResidual) {
  const Problem p = kvc_problems::heat_problem<13>("heat_13");
  std::vector<double> y(p.neq), yp(p.neq), ref(p.neq);
  p.initial(y.data(), yp.data());
  ASSERT_TRUE(p.solution(0.0, ref.data()));
  for (sim_int i = 0; i < p.neq; ++i) EXPECT_NEAR(ref[i], y[i], 1e-13) << i;
  const double t = 0.01, h = 1e-6;
  std::vector<double> yu(p.neq), yd(p.neq);
  p.solution(t, y.data());
  p.solution(t + h, yu.data());
  p.solution(t - h, yd.data());
  for (sim_int i = 0; i < p.neq; ++i) yp[i] = (yu[i] - yd[i]) / (2.0 * h);
  EXPECT_LT(max_abs(residual(p, t, y, yp)), 1e-6 * (1.0 + max_abs(yp)));
}

// u = 1, v = 3 (the boundary values) is the Brusselator's homogeneous steady
// state: 1 + 1*1*3 - 4*1 = 0 and 3*1 - 1*1*3 = 0, and the diffusion of a
// constant vanishes, so the residual is exactly zero there with y' = 0.
TEST(ProblemFamilies, BrusselatorSteadyStateIsEquilibrium) {
  const Problem p = kvc_problems::brusselator_problem<6>("brusselator_12");
  std::vector<double> y(p.neq), yp(p.neq, 0.0);
  for (sim_int i = 0; i < p.neq; i += 2) {
    y[i] = 1.0;
    y[i + 1] = 3.0;
  }
  EXPECT_EQ(max_abs(residual(p, 0.0, y, yp)), 0.0);
}

// Every large problem starts consistently, and the heat equation knows its
// end value (the Brusselator's comes from a reference run).
TEST(ProblemFamilies, LargeProblemsStartConsistently) {
  for (const Problem& p : kvc_problems::large_problems()) {
    SCOPED_TRACE(p.name);
    std::vector<double> y(p.neq), yp(p.neq), ref(p.neq);
    p.initial(y.data(), yp.data());
    EXPECT_LE(max_abs(residual(p, p.t0, y, yp)), 1e-12 * (1.0 + max_abs(yp)));
    ASSERT_TRUE(p.solution(p.t0, ref.data()));
    for (sim_int i = 0; i < p.neq; ++i) ASSERT_NEAR(y[i], ref[i], 1e-13) << i;
    if (std::strncmp(p.name, "heat", 4) == 0) {
      EXPECT_TRUE(p.solution(p.tend, ref.data()));
    }
  }
}

}  // namespace
