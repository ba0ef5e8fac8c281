// Standard DAE/ODE test problems for the integrator, written as residuals
// F(t, y, y') = 0 in the integrator's callback convention, with analytic
// iteration matrices dF/dy + CJ*dF/dy' (full layout, and the band layout
// where the problem is banded) and exact or reference solutions.
//
// Every problem is a record of `Problem`; `all_problems()` lists them. The
// values a test compares against come from outside the integrator:
//   - closed forms (y' = -y, Prothero-Robinson, the index-1 DAE),
//   - the exact solution of the semi-discrete heat equation by the
//     eigen-decomposition of its tridiagonal matrix,
//   - for Robertson and Van der Pol, reference values that agree with the
//     literature where it gives them and were computed independently by
//     two different stiff codes (an implicit Runge-Kutta method, Radau IIA
//     order 5, at rtol 1e-13, and an Adams/BDF switching code at rtol 1e-13,
//     both with analytic Jacobians); `reference_accuracy` states a bound
//     well above their observed disagreement (given at each problem).
//     Robertson at t = 40 also matches the 7 digits 0.7158271, 9.185535e-06,
//     0.2841637 printed by the classical demonstration runs of this problem
//     in the stiff-solver literature.
#ifndef KVC_TEST_PROBLEMS_H
#define KVC_TEST_PROBLEMS_H

#include <cmath>
#include <cstring>
#include <vector>

#include "ddasrt.h"
#include "sim_int.h"

namespace kvc_problems {

// Full-matrix element (i, j), 1-based, leading dimension ld.
inline double& full_at(double* pd, sim_int ld, sim_int i, sim_int j) {
  return pd[(j - 1) * ld + (i - 1)];
}
// Band-matrix element (i, j), 1-based, band layout of the integrator:
// row i - j + ML + MU + 1 of column j, leading dimension 2*ML + MU + 1.
inline double& band_at(double* pd, sim_int ml, sim_int mu, sim_int i, sim_int j) {
  return pd[(j - 1) * (2 * ml + mu + 1) + (i - j + ml + mu + 1) - 1];
}

struct Problem {
  const char* name;
  sim_int neq;
  double t0;
  double tend;               // the usual end point of the problem
  ddasrt_res_fn res;
  ddasrt_jac_fn jac;         // full layout (MTYPE 1)
  ddasrt_jac_fn jac_band;    // band layout (MTYPE 4), nullptr when not banded
  sim_int ml, mu;            // half band widths for the band layout
  bool dae;                  // has algebraic equations
  // Consistent y, y' at t0.
  void (*initial)(double* y, double* yp);
  // y given, y' (and the algebraic components of y) not consistent: for
  // starts that compute consistent values (INFO(11) = 1); nullptr if none.
  void (*inconsistent)(double* y, double* yp);
  // Solution at t into y; false when no value is known at that t (reference
  // problems know only their listed points).
  bool (*solution)(double t, double* y);
  // Relative accuracy of `solution` (closed forms: rounding only).
  double reference_accuracy;
};

// ---------------------------------------------------------------------------
// y' = -y, y(0) = 1: y = exp(-t).
namespace decay {
inline int res(double* t, double* y, double* yp, double* delta, sim_int* ires, double*, sim_int*) {
  delta[0] = yp[0] + y[0];
  return 0;
}
inline int jac(double*, double*, double*, double* pd, double* cj, double*, sim_int*) {
  pd[0] = 1.0 + *cj;
  return 0;
}
inline void initial(double* y, double* yp) { y[0] = 1.0; yp[0] = -1.0; }
inline bool solution(double t, double* y) { y[0] = std::exp(-t); return true; }
}  // namespace decay

// ---------------------------------------------------------------------------
// Prothero-Robinson: y' = L (y - cos t) - sin t, L = -1e6, y(0) = 1:
// y = cos t. Stiff with a smooth solution: a stable method's step size is
// set by cos t, not by |L|.
namespace prothero {
constexpr double L = -1.0e6;
inline int res(double* t, double* y, double* yp, double* delta, sim_int*, double*, sim_int*) {
  delta[0] = yp[0] - (L * (y[0] - std::cos(*t)) - std::sin(*t));
  return 0;
}
inline int jac(double*, double*, double*, double* pd, double* cj, double*, sim_int*) {
  pd[0] = -L + *cj;
  return 0;
}
inline void initial(double* y, double* yp) { y[0] = 1.0; yp[0] = 0.0; }
inline bool solution(double t, double* y) { y[0] = std::cos(t); return true; }
}  // namespace prothero

// ---------------------------------------------------------------------------
// Semi-explicit index-1 DAE: y1' = y2, 0 = y2 - cos t; y1(0) = 1:
// y1 = 1 + sin t, y2 = cos t.
namespace index1 {
constexpr double y1_0 = 1.0;
inline int res(double* t, double* y, double* yp, double* delta, sim_int*, double*, sim_int*) {
  delta[0] = yp[0] - y[1];
  delta[1] = y[1] - std::cos(*t);
  return 0;
}
inline int jac(double*, double*, double*, double* pd, double* cj, double*, sim_int*) {
  full_at(pd, 2, 1, 1) = *cj;
  full_at(pd, 2, 1, 2) = -1.0;
  full_at(pd, 2, 2, 1) = 0.0;
  full_at(pd, 2, 2, 2) = 1.0;
  return 0;
}
inline void initial(double* y, double* yp) {
  y[0] = y1_0; y[1] = 1.0;
  yp[0] = 1.0; yp[1] = 0.0;  // y2' = -sin 0
}
inline void inconsistent(double* y, double* yp) {
  y[0] = y1_0; y[1] = 0.5;   // algebraic component off by 0.5
  yp[0] = 0.0; yp[1] = 0.0;
}
inline bool solution(double t, double* y) {
  y[0] = y1_0 + std::sin(t);
  y[1] = std::cos(t);
  return true;
}
}  // namespace index1

// ---------------------------------------------------------------------------
// Robertson chemical kinetics, y(0) = (1, 0, 0):
//   y1' = -0.04 y1 + 1e4 y2 y3
//   y2' =  0.04 y1 - 1e4 y2 y3 - 3e7 y2^2
//   y3' =  3e7 y2^2                      (ODE form)
//   0   =  y1 + y2 + y3 - 1              (DAE form, replaces the third)
namespace robertson {
constexpr double k1 = 0.04, k2 = 1.0e4, k3 = 3.0e7;
// Reference values (see the head of this file).
constexpr double t_a = 40.0;
constexpr double y_a[3] = {0.7158270687194085, 9.185534764557808e-06, 0.2841637457458306};
constexpr double t_b = 4.0e10;
constexpr double y_b[3] = {5.2083451767978534e-08, 2.0833381779249261e-13, 0.9999999479163442};

inline void rates(const double* y, double* f) {
  f[0] = -k1 * y[0] + k2 * y[1] * y[2];
  f[1] = k1 * y[0] - k2 * y[1] * y[2] - k3 * y[1] * y[1];
  f[2] = k3 * y[1] * y[1];
}
inline int res_ode(double*, double* y, double* yp, double* delta, sim_int*, double*, sim_int*) {
  double f[3];
  rates(y, f);
  for (int i = 0; i < 3; ++i) delta[i] = yp[i] - f[i];
  return 0;
}
inline int res_dae(double*, double* y, double* yp, double* delta, sim_int*, double*, sim_int*) {
  double f[3];
  rates(y, f);
  delta[0] = yp[0] - f[0];
  delta[1] = yp[1] - f[1];
  delta[2] = y[0] + y[1] + y[2] - 1.0;
  return 0;
}
// Rows 1 and 2: -df/dy + CJ*I (shared by both forms).
inline void jac_rows12(const double* y, double cj, double* pd) {
  full_at(pd, 3, 1, 1) = k1 + cj;
  full_at(pd, 3, 1, 2) = -k2 * y[2];
  full_at(pd, 3, 1, 3) = -k2 * y[1];
  full_at(pd, 3, 2, 1) = -k1;
  full_at(pd, 3, 2, 2) = k2 * y[2] + 2.0 * k3 * y[1] + cj;
  full_at(pd, 3, 2, 3) = k2 * y[1];
}
inline int jac_ode(double*, double* y, double*, double* pd, double* cj, double*, sim_int*) {
  jac_rows12(y, *cj, pd);
  full_at(pd, 3, 3, 1) = 0.0;
  full_at(pd, 3, 3, 2) = -2.0 * k3 * y[1];
  full_at(pd, 3, 3, 3) = *cj;
  return 0;
}
inline int jac_dae(double*, double* y, double*, double* pd, double* cj, double*, sim_int*) {
  jac_rows12(y, *cj, pd);
  full_at(pd, 3, 3, 1) = 1.0;
  full_at(pd, 3, 3, 2) = 1.0;
  full_at(pd, 3, 3, 3) = 1.0;
  return 0;
}
inline void initial(double* y, double* yp) {
  y[0] = 1.0; y[1] = 0.0; y[2] = 0.0;
  yp[0] = -k1; yp[1] = k1; yp[2] = 0.0;
}
inline void inconsistent(double* y, double* yp) {
  y[0] = 1.0; y[1] = 0.0; y[2] = 0.0;
  yp[0] = 0.0; yp[1] = 0.0; yp[2] = 0.0;
}
inline bool solution(double t, double* y) {
  const double* v = t == t_a ? y_a : t == t_b ? y_b : nullptr;
  if (t == 0.0) {
    y[0] = 1.0; y[1] = 0.0; y[2] = 0.0;
    return true;
  }
  if (!v) return false;
  std::memcpy(y, v, 3 * sizeof(double));
  return true;
}
}  // namespace robertson

// ---------------------------------------------------------------------------
// Heat equation u_t = u_xx on (0, 1), u = 0 at both ends, by the method of
// lines on N interior points x_j = j/(N+1):
//   y' = A y,  A = (N+1)^2 tridiag(1, -2, 1),  y_j(0) = 4 x_j (1 - x_j).
// A has the eigenvectors v_k(j) = sin(k pi x_j) with eigenvalues
// lambda_k = -4 (N+1)^2 sin^2(k pi / (2 (N+1))), k = 1..N, orthogonal with
// sum_j v_k(j) v_l(j) = (N+1)/2 delta_kl, so the semi-discrete system is
// solved exactly by
//   y(t) = sum_k c_k exp(lambda_k t) v_k,  c_k = 2/(N+1) sum_j y_j(0) v_k(j).
// Stiffness ratio lambda_N/lambda_1 is about 0.4 N^2; ML = MU = 1.
template <sim_int N>
struct HeatGrid {
  static constexpr double pi = 3.14159265358979323846;
  static double inv_dx2() { return double(N + 1) * double(N + 1); }
  static double x(sim_int j) { return double(j) / double(N + 1); }
  static int res(double*, double* y, double* yp, double* delta, sim_int*, double*, sim_int*) {
    const double s = inv_dx2();
    for (sim_int i = 0; i < N; ++i) {
      double left = i > 0 ? y[i - 1] : 0.0;
      double right = i < N - 1 ? y[i + 1] : 0.0;
      delta[i] = yp[i] - s * (left - 2.0 * y[i] + right);
    }
    return 0;
  }
  static int jac(double*, double*, double*, double* pd, double* cj, double*, sim_int*) {
    const double s = inv_dx2();
    for (sim_int i = 1; i <= N; ++i) {
      full_at(pd, N, i, i) = 2.0 * s + *cj;
      if (i > 1) full_at(pd, N, i, i - 1) = -s;
      if (i < N) full_at(pd, N, i, i + 1) = -s;
    }
    return 0;
  }
  static int jac_band(double*, double*, double*, double* pd, double* cj, double*, sim_int*) {
    const double s = inv_dx2();
    for (sim_int i = 1; i <= N; ++i) {
      band_at(pd, 1, 1, i, i) = 2.0 * s + *cj;
      if (i > 1) band_at(pd, 1, 1, i, i - 1) = -s;
      if (i < N) band_at(pd, 1, 1, i, i + 1) = -s;
    }
    return 0;
  }
  static double y0(sim_int j) { return 4.0 * x(j) * (1.0 - x(j)); }
  static void initial(double* y, double* yp) {
    for (sim_int j = 1; j <= N; ++j) y[j - 1] = y0(j);
    // y' = A y(0) computed with the residual at y' = 0: delta = -A y.
    std::vector<double> zero(N, 0.0), delta(N);
    double t = 0.0;
    sim_int ires = 0;
    res(&t, y, zero.data(), delta.data(), &ires, nullptr, nullptr);
    for (sim_int j = 0; j < N; ++j) yp[j] = -delta[j];
  }
  static double eigenvalue(sim_int k) {
    double s = std::sin(k * pi / (2.0 * (N + 1)));
    return -4.0 * inv_dx2() * s * s;
  }
  // sin(k pi x_j) = sin(m pi / (N+1)) with m = k j mod 2(N+1): one table of
  // 2(N+1) sines serves every mode and point.
  static bool solution(double t, double* y) {
    const sim_int period = 2 * (N + 1);
    std::vector<double> sines(period);
    for (sim_int m = 0; m < period; ++m) sines[m] = std::sin(m * pi / double(N + 1));
    for (sim_int j = 0; j < N; ++j) y[j] = 0.0;
    for (sim_int k = 1; k <= N; ++k) {
      double decay = std::exp(eigenvalue(k) * t);
      if (decay == 0.0) continue;  // mode gone below the smallest double
      double c = 0.0;
      for (sim_int j = 1; j <= N; ++j) c += y0(j) * sines[(k * j) % period];
      c *= 2.0 / (N + 1) * decay;
      for (sim_int j = 1; j <= N; ++j) y[j - 1] += c * sines[(k * j) % period];
    }
    return true;
  }
};

namespace heat {
constexpr sim_int N = 50;
using Grid = HeatGrid<N>;
constexpr double pi = Grid::pi;
inline double x(sim_int j) { return Grid::x(j); }
inline double y0(sim_int j) { return Grid::y0(j); }
inline bool solution(double t, double* y) { return Grid::solution(t, y); }
}  // namespace heat

// ---------------------------------------------------------------------------
// Brusselator reaction-diffusion system in one space dimension (the classical
// stiff test problem of the method-of-lines literature), A = 1, B = 3,
// alpha = 1/50, on N interior points x_i = i/(N+1):
//   u_i' = 1 + u_i^2 v_i - 4 u_i + alpha (N+1)^2 (u_{i-1} - 2 u_i + u_{i+1})
//   v_i' = 3 u_i - u_i^2 v_i     + alpha (N+1)^2 (v_{i-1} - 2 v_i + v_{i+1})
// with u = 1, v = 3 at both ends, u(x, 0) = 1 + sin(2 pi x), v(x, 0) = 3,
// t in [0, 10]. The unknowns are interleaved (u_1, v_1, u_2, v_2, ...), so the
// iteration matrix is banded with ML = MU = 2. No closed form: `solution`
// knows only t = 0, and a benchmark measures the error against a run at a
// far tighter tolerance.
template <sim_int N>
struct Brusselator {
  static constexpr sim_int neq = 2 * N;
  static constexpr double alpha = 1.0 / 50.0;
  static constexpr double pi = 3.14159265358979323846;
  static double diffusion() { return alpha * double(N + 1) * double(N + 1); }
  static void rates(const double* y, double* f) {
    const double c = diffusion();
    for (sim_int i = 0; i < N; ++i) {
      const double u = y[2 * i], v = y[2 * i + 1];
      const double ul = i > 0 ? y[2 * i - 2] : 1.0, vl = i > 0 ? y[2 * i - 1] : 3.0;
      const double ur = i < N - 1 ? y[2 * i + 2] : 1.0, vr = i < N - 1 ? y[2 * i + 3] : 3.0;
      const double uuv = u * u * v;
      f[2 * i] = 1.0 + uuv - 4.0 * u + c * (ul - 2.0 * u + ur);
      f[2 * i + 1] = 3.0 * u - uuv + c * (vl - 2.0 * v + vr);
    }
  }
  static int res(double*, double* y, double* yp, double* delta, sim_int*, double*, sim_int*) {
    rates(y, delta);
    for (sim_int i = 0; i < neq; ++i) delta[i] = yp[i] - delta[i];
    return 0;
  }
  // Sets every element of -df/dy + CJ*I through `at(i, j)` (1-based).
  template <class At>
  static void fill(const double* y, double cj, At at) {
    const double c = diffusion();
    for (sim_int i = 0; i < N; ++i) {
      const double u = y[2 * i], v = y[2 * i + 1];
      const sim_int ru = 2 * i + 1, rv = 2 * i + 2;  // 1-based rows of u_i, v_i
      at(ru, ru) = -(2.0 * u * v - 4.0 - 2.0 * c) + cj;
      at(ru, rv) = -(u * u);
      at(rv, ru) = -(3.0 - 2.0 * u * v);
      at(rv, rv) = -(-u * u - 2.0 * c) + cj;
      if (i > 0) {
        at(ru, ru - 2) = -c;
        at(rv, rv - 2) = -c;
      }
      if (i < N - 1) {
        at(ru, ru + 2) = -c;
        at(rv, rv + 2) = -c;
      }
    }
  }
  static int jac(double*, double* y, double*, double* pd, double* cj, double*, sim_int*) {
    fill(y, *cj, [pd](sim_int i, sim_int j) -> double& { return full_at(pd, neq, i, j); });
    return 0;
  }
  static int jac_band(double*, double* y, double*, double* pd, double* cj, double*, sim_int*) {
    fill(y, *cj, [pd](sim_int i, sim_int j) -> double& { return band_at(pd, 2, 2, i, j); });
    return 0;
  }
  static void initial(double* y, double* yp) {
    for (sim_int i = 0; i < N; ++i) {
      y[2 * i] = 1.0 + std::sin(2.0 * pi * double(i + 1) / double(N + 1));
      y[2 * i + 1] = 3.0;
    }
    rates(y, yp);
  }
  static bool solution(double t, double* y) {
    if (t != 0.0) return false;
    std::vector<double> yp(neq);
    initial(y, yp.data());
    return true;
  }
};

// ---------------------------------------------------------------------------
// Van der Pol oscillator with mu = 1000 (stiff relaxation oscillation):
//   y1' = y2,  y2' = mu (1 - y1^2) y2 - y1,  y(0) = (2, 0),  t in [0, 3000].
// The period is about (3 - 2 ln 2) mu = 1614; t = 3000 lies on a slow branch,
// far from the fast jumps near t = 807, 2421 and 3228, so the end value is
// well conditioned.
namespace vanderpol {
constexpr double mu = 1000.0;
constexpr double t_ref = 3000.0;
constexpr double y_ref[2] = {-1.5106069367448103, 0.0011783800007295045};
inline int res(double*, double* y, double* yp, double* delta, sim_int*, double*, sim_int*) {
  delta[0] = yp[0] - y[1];
  delta[1] = yp[1] - (mu * (1.0 - y[0] * y[0]) * y[1] - y[0]);
  return 0;
}
inline int jac(double*, double* y, double*, double* pd, double* cj, double*, sim_int*) {
  full_at(pd, 2, 1, 1) = *cj;
  full_at(pd, 2, 1, 2) = -1.0;
  full_at(pd, 2, 2, 1) = 2.0 * mu * y[0] * y[1] + 1.0;
  full_at(pd, 2, 2, 2) = *cj - mu * (1.0 - y[0] * y[0]);
  return 0;
}
inline void initial(double* y, double* yp) {
  y[0] = 2.0; y[1] = 0.0;
  yp[0] = 0.0; yp[1] = -2.0;
}
inline bool solution(double t, double* y) {
  if (t == 0.0) {
    y[0] = 2.0; y[1] = 0.0;
    return true;
  }
  if (t != t_ref) return false;
  y[0] = y_ref[0]; y[1] = y_ref[1];
  return true;
}
}  // namespace vanderpol

// ---------------------------------------------------------------------------
inline const std::vector<Problem>& all_problems() {
  static const std::vector<Problem> list = {
      {"decay", 1, 0.0, 10.0, decay::res, decay::jac, nullptr, 0, 0, false, decay::initial,
       nullptr, decay::solution, 1e-15},
      {"prothero_robinson", 1, 0.0, 10.0, prothero::res, prothero::jac, nullptr, 0, 0, false,
       prothero::initial, nullptr, prothero::solution, 1e-15},
      {"index1_dae", 2, 0.0, 10.0, index1::res, index1::jac, nullptr, 0, 0, true, index1::initial,
       index1::inconsistent, index1::solution, 1e-15},
      // The two reference codes agree to 3e-12 relative in every component
      // at t = 40 and to 2e-11 at t = 4e10; 1e-9 is stated.
      {"robertson_ode_40", 3, 0.0, robertson::t_a, robertson::res_ode, robertson::jac_ode,
       nullptr, 0, 0, false, robertson::initial, nullptr, robertson::solution, 1e-9},
      {"robertson_dae_40", 3, 0.0, robertson::t_a, robertson::res_dae, robertson::jac_dae,
       nullptr, 0, 0, true, robertson::initial, robertson::inconsistent, robertson::solution,
       1e-9},
      {"robertson_ode_4e10", 3, 0.0, robertson::t_b, robertson::res_ode, robertson::jac_ode,
       nullptr, 0, 0, false, robertson::initial, nullptr, robertson::solution, 1e-9},
      {"robertson_dae_4e10", 3, 0.0, robertson::t_b, robertson::res_dae, robertson::jac_dae,
       nullptr, 0, 0, true, robertson::initial, robertson::inconsistent, robertson::solution,
       1e-9},
      // Closed form summed over 50 modes: rounding of a few 1e-15.
      {"heat_50", heat::N, 0.0, 0.1, heat::Grid::res, heat::Grid::jac, heat::Grid::jac_band, 1, 1,
       false, heat::Grid::initial, nullptr, heat::Grid::solution, 1e-13},
      // The two reference codes agree to 2e-10 relative at t = 3000.
      {"vanderpol_1000", 2, 0.0, vanderpol::t_ref, vanderpol::res, vanderpol::jac, nullptr, 0, 0,
       false, vanderpol::initial, nullptr, vanderpol::solution, 1e-9},
  };
  return list;
}

// The heat equation on N points (full and band layout).
template <sim_int N>
Problem heat_problem(const char* name) {
  using H = HeatGrid<N>;
  return {name, N, 0.0, 0.1, H::res, H::jac, H::jac_band, 1, 1, false, H::initial, nullptr,
          H::solution, 1e-13};
}
// The Brusselator on N points, 2N equations; only t = 0 is known exactly.
template <sim_int N>
Problem brusselator_problem(const char* name) {
  using B = Brusselator<N>;
  return {name, B::neq, 0.0, 10.0, B::res, B::jac, B::jac_band, 2, 2, false, B::initial,
          nullptr, B::solution, 1e-15};
}

// Larger problems for the benchmark: the heat equation with 200 to 5,000
// points and the Brusselator with 1,000 and 5,000 equations. Their full
// matrices are used only up to a few hundred equations.
inline const std::vector<Problem>& large_problems() {
  static const std::vector<Problem> list = {
      heat_problem<200>("heat_200"),
      heat_problem<400>("heat_400"),
      heat_problem<1000>("heat_1000"),
      heat_problem<5000>("heat_5000"),
      brusselator_problem<500>("brusselator_1000"),
      brusselator_problem<2500>("brusselator_5000"),
  };
  return list;
}

inline const Problem* find_problem(const char* name) {
  for (const Problem& p : all_problems())
    if (std::strcmp(p.name, name) == 0) return &p;
  return nullptr;
}

// Largest absolute difference between y and the problem's solution at t;
// NaN when the solution is not known there (or y holds a NaN).
inline double max_abs_error(const Problem& p, double t, const double* y) {
  std::vector<double> ref(p.neq);
  if (!p.solution(t, ref.data())) return std::nan("");
  double e = 0.0;
  for (sim_int i = 0; i < p.neq; ++i) {
    double d = std::fabs(y[i] - ref[i]);
    if (!(d <= e)) e = d;  // keeps a NaN
  }
  return e;
}

}  // namespace kvc_problems

#endif
