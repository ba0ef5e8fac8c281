// Test support for the DAE integrator: a problem record whose residual,
// Jacobian and constraint functions are C++ callables, the trampolines that
// hand them to ddasrt_ through RPAR, and a small driver object that owns the
// work arrays of one problem.
#ifndef KVC_TEST_DDASRT_SUPPORT_H
#define KVC_TEST_DDASRT_SUPPORT_H

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "ddasrt.h"
#include "integrator_statistics.h"
#include "problems.h"

namespace ddasrt_test {

struct Problem {
  sim_int neq = 1;
  // DELTA = F(t, y, y'); may set *ires.
  std::function<void(double t, const double* y, const double* yp, double* delta, sim_int* ires)> res;
  // Fills PD (already zeroed) with dF/dy + cj dF/dy' in the layout the
  // integrator asks for (full or band, see ddasrt.h).
  std::function<void(double t, const double* y, const double* yp, double* pd, double cj)> jac;
  std::function<void(double t, const double* y, double* g)> g;
  sim_int ng = 0;
  long res_calls = 0;  // every call, including those for difference matrices
  long jac_calls = 0;
};

inline int res_tramp(double* t, double* y, double* yp, double* delta, sim_int* ires, double* rpar,
                     sim_int*) {
  Problem* p = reinterpret_cast<Problem*>(rpar);
  ++p->res_calls;
  p->res(*t, y, yp, delta, ires);
  return 0;
}
inline int jac_tramp(double* t, double* y, double* yp, double* pd, double* cj, double* rpar,
                     sim_int*) {
  Problem* p = reinterpret_cast<Problem*>(rpar);
  ++p->jac_calls;
  p->jac(*t, y, yp, pd, *cj);
  return 0;
}
inline int g_tramp(sim_int*, double* t, double* y, sim_int*, double* gout, double* rpar, sim_int*) {
  Problem* p = reinterpret_cast<Problem*>(rpar);
  p->g(*t, y, gout);
  return 0;
}

// Work arrays and options of one integration.
struct Integration {
  Problem& p;
  sim_int info[15] = {0};
  std::vector<double> rwork;
  std::vector<sim_int> iwork;
  std::vector<sim_int> jroot;
  sim_int lrw = 0, liw = 0, idid = 0;
  std::vector<double> rtol, atol;  // scalars unless INFO(2) = 1
  double t = 0.0;
  std::vector<double> y, yp;

  explicit Integration(Problem& prob, double tol = 1e-6, sim_int extra = 0) : p(prob) {
    const sim_int n = p.neq;
    lrw = n * (n + 9) + 3 * p.ng + 52 + extra;  // the size the runtime allocates
    liw = n + 20;
    rwork.assign(lrw, 0.0);
    iwork.assign(liw, 0);
    jroot.assign(std::max<sim_int>(p.ng, 1), 0);
    rtol.assign(n, tol);
    atol.assign(n, tol);
    y.assign(n, 0.0);
    yp.assign(n, 0.0);
  }
  // Band matrix (INFO(6) = 1); sizes the work array for it.
  void band(sim_int ml, sim_int mu) {
    info[5] = 1;
    iwork[0] = ml;
    iwork[1] = mu;
  }
  sim_int call(double tout) {
    sim_int n = p.neq, ng = p.ng;
    ddasrt_(res_tramp, &n, &t, y.data(), yp.data(), &tout, info, rtol.data(), atol.data(), &idid,
            rwork.data(), &lrw, iwork.data(), &liw, reinterpret_cast<double*>(&p), nullptr,
            p.jac ? jac_tramp : nullptr, p.g ? g_tramp : nullptr, &ng, jroot.data());
    return idid;
  }
  // Integrates to tout with INFO(3) = 0, continuing after IDID = -1.
  sim_int to(double tout) {
    for (;;) {
      call(tout);
      if (idid != -1) return idid;
      info[0] = 1;
    }
  }
  kvc_dassl::Statistics stats() const { return kvc_dassl::statistics(iwork.data(), rwork.data()); }
  sim_int nst() const { return stats().steps; }
  sim_int nre() const { return stats().residualEvaluations; }
  sim_int nje() const { return stats().jacobianEvaluations; }
  sim_int netf() const { return stats().errorTestFailures; }
  sim_int ncfn() const { return stats().convergenceFailures; }
  sim_int nge() const { return stats().rootFunctionEvaluations; }
  sim_int kold() const { return stats().lastOrder; }
  double hold() const { return stats().lastStepSize; }
  double tn() const { return stats().reachedTime; }
};

// One of the standard problems as a Problem record; band selects its band
// Jacobian.
inline Problem adapt(const kvc_problems::Problem& sp, bool band = false) {
  Problem p;
  p.neq = sp.neq;
  ddasrt_res_fn r = sp.res;
  p.res = [r](double t, const double* y, const double* yp, double* d, sim_int* ires) {
    r(&t, const_cast<double*>(y), const_cast<double*>(yp), d, ires, nullptr, nullptr);
  };
  ddasrt_jac_fn j = band ? sp.jac_band : sp.jac;
  if (j)
    p.jac = [j](double t, const double* y, const double* yp, double* pd, double cj) {
      j(&t, const_cast<double*>(y), const_cast<double*>(yp), pd, &cj, nullptr, nullptr);
    };
  return p;
}

// Largest |a_i - b_i| / (|b_i| + floor).
inline double rel_err(const std::vector<double>& a, const std::vector<double>& b, double floor) {
  double e = 0.0;
  for (size_t i = 0; i < a.size(); ++i) e = std::max(e, std::fabs(a[i] - b[i]) / (std::fabs(b[i]) + floor));
  return e;
}

}  // namespace ddasrt_test

#endif
