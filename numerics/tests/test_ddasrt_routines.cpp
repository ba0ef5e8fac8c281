// The integrator's building blocks on their own: weights and norm, the
// interpolant of the last step, the iteration matrix in its four kinds, and
// the Illinois root search by reverse communication.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "ddasrt.h"

namespace {
const double kUround = std::ldexp(1.0, -52);
}

// ---------------------------------------------------------------------------
TEST(DdasrtNorm, WeightsAndNormTable) {
  struct Case {
    const char* name;
    std::vector<double> v, wt;
    double expected;  // sqrt(mean((v/wt)^2)), worked by hand
  };
  const Case cases[] = {
      {"zero vector", {0.0, 0.0, 0.0}, {1.0, 2.0, 3.0}, 0.0},
      {"3-4", {3.0, 4.0}, {1.0, 1.0}, std::sqrt(12.5)},
      {"weights scale", {3.0, 4.0}, {0.5, 2.0}, std::sqrt((36.0 + 4.0) / 2.0)},
      // Squares of 1e200 overflow; the norm does not.
      {"no overflow", {1e200, 1e200}, {1.0, 1.0}, 1e200},
      {"no underflow", {1e-200, 0.0}, {1.0, 1.0}, 1e-200 / std::sqrt(2.0)},
      // Components at the largest double: scaled by the largest one, the
      // norm is DBL_MAX itself, not an overflow to infinity.
      {"largest double", {std::numeric_limits<double>::max(), -std::numeric_limits<double>::max()},
       {1.0, 1.0}, std::numeric_limits<double>::max()},
      {"largest double and a small one", {std::numeric_limits<double>::max(), 0.0, 0.0, 0.0},
       {1.0, 1.0, 1.0, 1.0}, std::numeric_limits<double>::max() / 2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim_int n = (sim_int)c.v.size();
    std::vector<double> v = c.v, wt = c.wt;
    EXPECT_NEAR(ddanrm_(&n, v.data(), wt.data()), c.expected, 1e-15 * c.expected);
  }
  // Long vectors (lengths not multiples of four, magnitudes spread over 1e-5
  // to 1e5) against the sum of squares in long double; a vector of ratios
  // near 1e-160 (squares below the normal range) and one near 1e160 (squares
  // past the largest double) keep their digits.
  for (sim_int n : {1, 3, 4, 7, 1001}) {
    for (double scale : {1.0, 1e-160, 1e160}) {
      SCOPED_TRACE(std::to_string(n) + " " + std::to_string(scale));
      std::vector<double> v(n), wt(n);
      long double sum = 0.0L;
      for (sim_int i = 0; i < n; ++i) {
        v[i] = scale * std::pow(10.0, (i % 11) - 5.0) * (i % 2 ? -1.0 : 1.0);
        wt[i] = 0.5 + 0.25 * (i % 3);
        long double r = static_cast<long double>(v[i] / scale) / wt[i];
        sum += r * r;
      }
      double expected = scale * static_cast<double>(std::sqrt(sum / n));
      // A recursive sum of n positive terms is within (n - 1) eps of the
      // exact sum, the square root halves that; a few eps for the ratios.
      EXPECT_NEAR(ddanrm_(&n, v.data(), wt.data()), expected, (n + 4) * 1.2e-16 * expected);
    }
  }
  // Weights: RTOL |y| + ATOL, per component or from the first elements.
  sim_int n = 2, scalar = 0, vector = 1;
  double rtol[2] = {1e-3, 1e-1}, atol[2] = {1e-6, 1.0}, y[2] = {-2.0, 10.0}, wt[2];
  ddawts_(&n, &scalar, rtol, atol, y, wt);
  EXPECT_DOUBLE_EQ(wt[0], 2e-3 + 1e-6);
  EXPECT_DOUBLE_EQ(wt[1], 1e-2 + 1e-6);
  ddawts_(&n, &vector, rtol, atol, y, wt);
  EXPECT_DOUBLE_EQ(wt[0], 2e-3 + 1e-6);
  EXPECT_DOUBLE_EQ(wt[1], 1.0 + 1.0);
}

// ---------------------------------------------------------------------------
// The interpolant through the last KOLD + 1 points, in modified divided
// differences PHI(:, j) = psi_1 ... psi_{j-1} [t_n, ..., t_{n-j+1}] y, is
// exact for a polynomial of degree KOLD, value and derivative, inside and
// outside the last step.
TEST(DdasrtInterpolation, ExactForPolynomialOfTheOrder) {
  auto p = [](double t) { return 2.0 - t + 0.5 * t * t + 0.25 * t * t * t; };
  auto dp = [](double t) { return -1.0 + t + 0.75 * t * t; };
  const std::vector<double> ts = {1.2, 0.5, 0.3, 0.0};  // t_n, t_{n-1}, ...
  const sim_int kold = 3, n = 1;
  // Newton divided differences [t_n, ..., t_{n-j}] by the usual table.
  std::vector<double> dd(ts.size());
  for (size_t i = 0; i < ts.size(); ++i) dd[i] = p(ts[i]);
  std::vector<double> phi(6, 0.0), psi(6, 0.0);
  double prod = 1.0;
  phi[0] = dd[0];
  for (size_t j = 1; j < ts.size(); ++j) {
    for (size_t i = ts.size() - 1; i >= j; --i) dd[i] = (dd[i] - dd[i - 1]) / (ts[i] - ts[i - j]);
    psi[j - 1] = ts[0] - ts[j];
    prod *= psi[j - 1];
    phi[j] = prod * dd[j];
  }
  struct Case {
    double xout;
  };
  const Case cases[] = {{1.2}, {0.9}, {0.4}, {0.0}, {1.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xout);
    double x = ts[0], xout = c.xout, yout, ypout;
    sim_int neq = n, k = kold;
    ddatrp_(&x, &xout, &yout, &ypout, &neq, &k, phi.data(), psi.data());
    EXPECT_NEAR(yout, p(c.xout), 1e-14);
    EXPECT_NEAR(ypout, dp(c.xout), 1e-13);
    if (c.xout == ts[0]) {
      EXPECT_EQ(yout, phi[0]);
    }
  }
}

// ---------------------------------------------------------------------------
// Iteration matrix PD = dF/dy + CJ dF/dy' for a nonlinear tridiagonal system
//   F_i = a_i y_i' + y_i^3 + y_{i-1} y_i - 2 y_{i+1},
// formed by JAC or by differences, full or band, factorised; solving with it
// must reproduce x from PD x computed with the exact derivatives.
namespace {
struct Tri {
  static constexpr sim_int n = 5;
  long res_calls = 0;
  double a(sim_int i) const { return 1.0 + 0.5 * i; }
  void f(const double* y, const double* yp, double* d) const {
    for (sim_int i = 0; i < n; ++i) {
      const double ym = i > 0 ? y[i - 1] : 0.0, yn = i + 1 < n ? y[i + 1] : 0.0;
      d[i] = a(i) * yp[i] + y[i] * y[i] * y[i] + ym * y[i] - 2.0 * yn;
    }
  }
  // Exact element (i, j) of PD, 0-based.
  double pd(const double* y, double cj, sim_int i, sim_int j) const {
    if (j == i) return 3.0 * y[i] * y[i] + (i > 0 ? y[i - 1] : 0.0) + cj * a(i);
    if (j == i - 1) return y[i];
    if (j == i + 1) return -2.0;
    return 0.0;
  }
};
Tri* g_tri = nullptr;
bool g_singular = false;
int tri_res(double*, double* y, double* yp, double* d, sim_int*, double*, sim_int*) {
  ++g_tri->res_calls;
  g_tri->f(y, yp, d);
  return 0;
}
int tri_jac_full(double*, double* y, double*, double* pd, double* cj, double*, sim_int*) {
  for (sim_int j = 0; j < Tri::n; ++j)
    for (sim_int i = 0; i < Tri::n; ++i) pd[j * Tri::n + i] = g_singular && j == 2 ? 0.0 : g_tri->pd(y, *cj, i, j);
  return 0;
}
int tri_jac_band(double*, double* y, double*, double* pd, double* cj, double*, sim_int*) {
  // ML = MU = 1: element (i, j) at row i - j + 3 (1-based) of columns of 4.
  for (sim_int j = 0; j < Tri::n; ++j)
    for (sim_int i = std::max<sim_int>(0, j - 1); i <= std::min<sim_int>(Tri::n - 1, j + 1); ++i)
      pd[j * 4 + (i - j + 2)] = g_singular && j == 2 ? 0.0 : g_tri->pd(y, *cj, i, j);
  return 0;
}
}  // namespace

TEST(DdasrtIterationMatrix, FourKindsSolveTheExactSystem) {
  struct Case {
    sim_int mtype;
    long res_calls;     // residual evaluations for one matrix
    double tolerance;   // on the solved x: differences are accurate to sqrt(UROUND)
  };
  const Case cases[] = {{1, 0, 1e-13}, {2, Tri::n, 1e-6}, {4, 0, 1e-13}, {5, 3, 1e-6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mtype);
    Tri tri;
    g_tri = &tri;
    g_singular = false;
    sim_int neq = Tri::n, ier = -1, ires = 0;
    double y[Tri::n] = {0.7, -1.1, 0.4, 2.0, -0.3}, yp[Tri::n] = {1.0, 0.5, -2.0, 0.1, 0.0};
    double x = 0.3, cj = 250.0, h = 0.004, uround = kUround;
    double delta[Tri::n], e[Tri::n], wt[Tri::n];
    tri.f(y, yp, delta);
    for (sim_int i = 0; i < Tri::n; ++i) wt[i] = 1e-6 * std::fabs(y[i]) + 1e-6;
    std::vector<double> wm(Tri::n * Tri::n + 20, 0.0);
    std::vector<sim_int> iwm(20 + Tri::n, 0);
    const bool band = c.mtype >= 4;
    iwm[0] = band ? 1 : 0;  // ML
    iwm[1] = band ? 1 : 0;  // MU
    iwm[3] = c.mtype;
    sim_int ntemp = 1 + (band ? 4 * Tri::n : Tri::n * Tri::n);
    const double y_before[Tri::n] = {y[0], y[1], y[2], y[3], y[4]};
    ddajac_(&neq, &x, y, yp, delta, &cj, &h, &ier, wt, e, wm.data(), iwm.data(), tri_res, &ires, &uround,
            band ? tri_jac_band : tri_jac_full, nullptr, nullptr, &ntemp);
    ASSERT_EQ(ier, 0);
    EXPECT_EQ(tri.res_calls, c.res_calls);
    for (sim_int i = 0; i < Tri::n; ++i) EXPECT_EQ(y[i], y_before[i]) << "Y restored";
    const double xs[Tri::n] = {1.0, -2.0, 3.0, 0.5, -0.25};
    double b[Tri::n];
    for (sim_int i = 0; i < Tri::n; ++i) {
      b[i] = 0.0;
      for (sim_int j = 0; j < Tri::n; ++j) b[i] += tri.pd(y, cj, i, j) * xs[j];
    }
    ddaslv_(&neq, b, wm.data(), iwm.data());
    for (sim_int i = 0; i < Tri::n; ++i) EXPECT_NEAR(b[i], xs[i], c.tolerance * std::fabs(xs[i]));
  }
}

// A band by differences with ML = MU = 0 perturbs every column at once: one
// residual evaluation for the whole (diagonal) matrix.
TEST(DdasrtIterationMatrix, DiagonalBandByDifferencesCostsOneResidual) {
  static long calls = 0;
  ddasrt_res_fn res = [](double*, double* y, double* yp, double* d, sim_int*, double*, sim_int*) {
    ++calls;
    for (int i = 0; i < 4; ++i) d[i] = yp[i] + (i + 1) * y[i] * y[i];
    return 0;
  };
  sim_int neq = 4, ier = -1, ires = 0;
  double y[4] = {1.0, 2.0, -1.0, 0.5}, yp[4] = {0.0, 0.0, 0.0, 0.0}, delta[4], e[4], wt[4];
  double x = 0.0, cj = 10.0, h = 0.1, uround = kUround;
  for (int i = 0; i < 4; ++i) {
    delta[i] = yp[i] + (i + 1) * y[i] * y[i];
    wt[i] = 1e-6;
  }
  std::vector<double> wm(4 + 2 * (4 / 1 + 1), 0.0);
  std::vector<sim_int> iwm(24, 0);
  iwm[3] = 5;
  sim_int ntemp = 1 + 4;
  calls = 0;  // counted per run of the test (it may be repeated)
  ddajac_(&neq, &x, y, yp, delta, &cj, &h, &ier, wt, e, wm.data(), iwm.data(), res, &ires, &uround, nullptr,
          nullptr, nullptr, &ntemp);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ier, 0);
  // Diagonal 2 (i + 1) y_i + CJ, solved element-wise.
  double b[4];
  for (int i = 0; i < 4; ++i) b[i] = 2.0 * (i + 1) * y[i] + cj;
  ddaslv_(&neq, b, wm.data(), iwm.data());
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(b[i], 1.0, 1e-6);
}

TEST(DdasrtIterationMatrix, SingularMatrixReportsPivot) {
  for (sim_int mtype : {1, 4}) {
    SCOPED_TRACE(mtype);
    Tri tri;
    g_tri = &tri;
    g_singular = true;  // column 3 is zero
    sim_int neq = Tri::n, ier = 0, ires = 0;
    double y[Tri::n] = {0.7, -1.1, 0.4, 2.0, -0.3}, yp[Tri::n] = {0, 0, 0, 0, 0};
    double x = 0.0, cj = 1.0, h = 1.0, uround = kUround, delta[Tri::n], e[Tri::n], wt[Tri::n];
    for (double& w : wt) w = 1.0;
    std::vector<double> wm(Tri::n * Tri::n, 0.0);
    std::vector<sim_int> iwm(20 + Tri::n, 0);
    iwm[0] = iwm[1] = mtype == 4 ? 1 : 0;
    iwm[3] = mtype;
    sim_int ntemp = 1 + Tri::n * Tri::n;
    ddajac_(&neq, &x, y, yp, delta, &cj, &h, &ier, wt, e, wm.data(), iwm.data(), tri_res, &ires, &uround,
            mtype == 4 ? tri_jac_band : tri_jac_full, nullptr, nullptr, &ntemp);
    EXPECT_EQ(ier, 3);
  }
  g_singular = false;
}

// ---------------------------------------------------------------------------
// Root search by reverse communication: the caller evaluates g at X for
// every JFLAG = 1.
namespace {
struct Search {
  sim_int jflag = 0, evaluations = 0;
  double x = 0.0;
  std::vector<sim_int> jroot;
};
Search run_roots(const std::function<void(double, double*)>& g, sim_int ng, double x0, double x1, double hmin) {
  Search s;
  std::vector<double> g0(ng), g1(ng), gx(ng);
  g(x0, g0.data());
  g(x1, g1.data());
  s.jroot.assign(ng, 0);
  sim_int imax = 0, last = 0;
  double alpha = 0.0, x2 = 0.0;
  for (int guard = 0; guard < 200; ++guard) {
    droots_(&ng, &hmin, &s.jflag, &x0, &x1, g0.data(), g1.data(), gx.data(), &s.x, s.jroot.data(), &imax,
            &last, &alpha, &x2);
    if (s.jflag != 1) break;
    g(s.x, gx.data());
    ++s.evaluations;
  }
  return s;
}
}  // namespace

TEST(DdasrtRootSearch, IllinoisCasesTable) {
  struct Case {
    const char* name;
    sim_int ng;
    std::function<void(double, double*)> g;
    double x0, x1;
    sim_int jflag;
    double root;
    std::vector<sim_int> jroot;
    sim_int max_evaluations;
  };
  const double hmin = 1e-10;
  const Case cases[] = {
      {"linear", 1, [](double x, double* g) { g[0] = x - 0.3; }, 0.0, 1.0, 2, 0.3, {1}, 4},
      {"linear, searched backwards", 1, [](double x, double* g) { g[0] = x - 0.3; }, 1.0, 0.0, 2, 0.3, {1}, 4},
      // cos on [0, 3] keeps one end for plain regula falsi; the Illinois
      // weighting converges superlinearly (measured 9 evaluations).
      {"cos", 1, [](double x, double* g) { g[0] = std::cos(x); }, 0.0, 3.0, 2, M_PI / 2, {1}, 14},
      {"two functions, leftmost", 2,
       [](double x, double* g) {
         g[0] = x - 0.6;
         g[1] = 0.3 - x;
       },
       0.0, 1.0, 2, 0.3, {0, 1}, 8},
      {"exact zero at the right end", 1, [](double x, double* g) { g[0] = x - 1.0; }, 0.0, 1.0, 3, 1.0, {1}, 0},
      {"no sign change", 1, [](double x, double* g) { g[0] = (x - 0.5) * (x - 0.5) + 0.1; }, 0.0, 1.0, 4, 1.0,
       {0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Search s = run_roots(c.g, c.ng, c.x0, c.x1, hmin);
    EXPECT_EQ(s.jflag, c.jflag);
    EXPECT_EQ(s.jroot, c.jroot);
    EXPECT_LE(s.evaluations, c.max_evaluations);
    // The root returned is at or just past the sign change, within HMIN.
    const double dir = c.x1 > c.x0 ? 1.0 : -1.0;
    EXPECT_GE(dir * (s.x - c.root), -1e-15);
    EXPECT_LE(dir * (s.x - c.root), hmin);
  }
}

TEST(DdasrtRootSearch, FirstTrialOfLinearFunctionIsTheRoot) {
  sim_int ng = 1, jflag = 0, imax = 0, last = 0, jroot[1] = {0};
  double hmin = 1e-12, x0 = 0.0, x1 = 2.0, g0[1] = {-0.75}, g1[1] = {1.25}, gx[1], x, alpha, x2;
  // g = x - 0.75 sampled at the ends.
  droots_(&ng, &hmin, &jflag, &x0, &x1, g0, g1, gx, &x, jroot, &imax, &last, &alpha, &x2);
  ASSERT_EQ(jflag, 1);
  EXPECT_NEAR(x, 0.75, 1e-15);
}
