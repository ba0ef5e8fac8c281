// Step machinery of the DAE integrator: one step of the variable-order,
// variable-step BDF method in fixed-leading-coefficient form (ddastp_), the
// start-up step that makes YPRIME consistent (ddaini_), the iteration matrix
// (ddajac_, ddaslv_), error weights and norm (ddawts_, ddanrm_) and the
// interpolant of the last step (ddatrp_).
//
// Arrays follow the column-major, 1-based formulas of the library; the
// macros below translate them. IWM is the caller's integer work array:
//   IWM(1) ML, IWM(2) MU, IWM(4) MTYPE, IWM(12) NRE, IWM(13) NJE,
//   IWM(14) NETF, IWM(15) NCFN, IWM(21..) pivot indices.
//
// No callback exception is caught here: a throwing RES, JAC leaves through
// these routines unchanged.
#include "ddasrt.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "linpack.h"

namespace {

// Cells of the integer work array (1-based indices into IWM).
constexpr int LML = 1, LMU = 2, LMTYPE = 4, LNRE = 12, LNJE = 13, LETF = 14, LCTF = 15,
              LIPVT = 21;

inline sim_int& iw(sim_int* iwm, int i) { return iwm[i - 1]; }

// Fortran SIGN(a, b): |a| with the sign of b, a zero b counting as positive.
inline double fsign(double a, double b) { return b >= 0.0 || std::isnan(b) ? std::fabs(a) : -std::fabs(a); }

// The corrector is counted as diverged whenever a norm is not a finite
// number (NaN from a residual, overflow): such a value must never satisfy a
// convergence or error test.
inline bool is_finite_value(double v) { return std::isfinite(v); }

// The rate of the corrector, ratio^(1/m); after the first correction (m = 1)
// that is the ratio itself, which pow would return unchanged.
inline double convergence_rate(double ratio, sim_int m) {
  return m == 1 ? ratio : std::pow(ratio, 1.0 / m);
}

// After a successful step the step size changes only when
// R = base^(-1/(k+1)) is at least 2 or at most 1, that is when base is at most
// 2^-(k+1) or at least 1. Well inside those bounds (by a relative margin of
// 1e-9, far above the rounding of pow) the step size stays, and the pow need
// not be computed; near them, and outside, it is computed as always.
inline bool keeps_step_size(double base, sim_int kp1) {
  static const double half_powers[] = {1.0, 0.5, 0.25, 0.125, 0.0625, 0.03125, 0.015625};
  if (kp1 < 1 || kp1 > 6) return false;  // orders 1 to 5 only
  return base > half_powers[kp1] * (1.0 + 1e-9) && base < 1.0 - 1e-9;
}

}  // namespace

extern "C" {

void ddawts_(sim_int* neq, sim_int* iwt, double* rtol, double* atol, double* y, double* wt) {
  const sim_int n = *neq;
  double rtoli = rtol[0], atoli = atol[0];
  if (*iwt == 0) {
    for (sim_int i = 0; i < n; ++i) wt[i] = rtoli * std::fabs(y[i]) + atoli;
  } else {
    for (sim_int i = 0; i < n; ++i) wt[i] = rtol[i] * std::fabs(y[i]) + atol[i];
  }
}

// The scaled two-pass form: every ratio divided by the largest before it is
// squared, so no square overflows or underflows. Used when the one-pass sum
// below cannot be trusted.
static double scaled_norm(sim_int n, const double* v, const double* wt) {
  double vmax = 0.0;
  for (sim_int i = 0; i < n; ++i) {
    double r = std::fabs(v[i] / wt[i]);
    if (std::isnan(r)) return r;  // a NaN component makes the whole norm NaN
    if (r > vmax) vmax = r;
  }
  if (vmax <= 0.0) return 0.0;
  if (std::isinf(vmax)) return vmax;
  double sum = 0.0;
  for (sim_int i = 0; i < n; ++i) {
    double q = (v[i] / wt[i]) / vmax;
    sum += q * q;
  }
  return vmax * std::sqrt(sum / n);
}

// One pass over the ratios with four partial sums (independent additions,
// so the loop is not bound by the latency of one sum). The plain sum of
// squares is exact enough whenever it lies well inside the range of doubles:
// below 1e-250 squares may have lost digits to underflow, and an infinite
// or NaN sum may come from an overflowing square or a non-finite ratio. Those
// rare cases are done again by the scaled two-pass form, which also gives
// the NaN or infinity of a non-finite vector.
double ddanrm_(sim_int* neq, double* v, double* wt) {
  const sim_int n = *neq;
  if (n <= 0) return 0.0;
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  sim_int i = 0;
  for (; i + 4 <= n; i += 4) {
    const double r0 = v[i] / wt[i], r1 = v[i + 1] / wt[i + 1];
    const double r2 = v[i + 2] / wt[i + 2], r3 = v[i + 3] / wt[i + 3];
    s0 += r0 * r0;
    s1 += r1 * r1;
    s2 += r2 * r2;
    s3 += r3 * r3;
  }
  for (; i < n; ++i) {
    const double r = v[i] / wt[i];
    s0 += r * r;
  }
  // Below four elements the other partial sums are zero.
  const double sum = n < 4 ? s0 : (s0 + s1) + (s2 + s3);
  if (sum >= 1e-250 && sum <= std::numeric_limits<double>::max()) return std::sqrt(sum / n);
  return scaled_norm(n, v, wt);
}

void ddatrp_(double* x, double* xout, double* yout, double* ypout, sim_int* neq, sim_int* kold,
             double* phi, double* psi) {
  const sim_int n = *neq;
  const sim_int koldp1 = *kold + 1;
  const double temp1 = *xout - *x;
  for (sim_int i = 0; i < n; ++i) {
    yout[i] = phi[i];
    ypout[i] = 0.0;
  }
  double c = 1.0, d = 0.0;
  double gamma = temp1 / psi[0];
  for (sim_int j = 2; j <= koldp1; ++j) {
    d = d * gamma + c / psi[j - 2];
    c = c * gamma;
    gamma = (temp1 + psi[j - 2]) / psi[j - 1];
    const double* pj = phi + (size_t)(j - 1) * n;
    for (sim_int i = 0; i < n; ++i) {
      yout[i] += c * pj[i];
      ypout[i] += d * pj[i];
    }
  }
}

void ddaslv_(sim_int* neq, double* delta, double* wm, sim_int* iwm) {
  sim_int mtype = iw(iwm, LMTYPE);
  sim_int job = 0;
  switch (mtype) {
    case 1:
    case 2:
      dgesl_(wm, neq, neq, &iw(iwm, LIPVT), delta, &job);
      return;
    case 4:
    case 5: {
      sim_int meband = 2 * iw(iwm, LML) + iw(iwm, LMU) + 1;
      dgbsl_(wm, &meband, neq, &iw(iwm, LML), &iw(iwm, LMU), &iw(iwm, LIPVT), delta, &job);
      return;
    }
    default:
      return;  // MTYPE 3: no matrix
  }
}

void ddajac_(sim_int* neq, double* x, double* y, double* yprime, double* delta, double* cj,
             double* h, sim_int* ier, double* wt, double* e, double* wm, sim_int* iwm,
             ddasrt_res_fn res, sim_int* ires, double* uround, ddasrt_jac_fn jac, double* rpar,
             sim_int* ipar, sim_int* ntemp) {
  const sim_int n = *neq;
  const sim_int mtype = iw(iwm, LMTYPE);
  const sim_int ml = iw(iwm, LML), mu = iw(iwm, LMU);
  *ier = 0;
  switch (mtype) {
    case 1: {
      const size_t lenpd = (size_t)n * n;
      for (size_t i = 0; i < lenpd; ++i) wm[i] = 0.0;
      jac(x, y, yprime, wm, cj, rpar, ipar);
      break;
    }
    case 2: {
      // Forward differences, one residual evaluation per column.
      *ires = 0;
      const double squr = std::sqrt(*uround);
      double* col = wm;
      for (sim_int i = 0; i < n; ++i, col += n) {
        double del = squr * std::fmax(std::fabs(y[i]), std::fmax(std::fabs(*h * yprime[i]), std::fabs(wt[i])));
        del = fsign(del, *h * yprime[i]);
        del = (y[i] + del) - y[i];
        const double ysave = y[i], ypsave = yprime[i];
        y[i] += del;
        yprime[i] += *cj * del;
        res(x, y, yprime, e, ires, rpar, ipar);
        y[i] = ysave;
        yprime[i] = ypsave;
        if (*ires < 0) return;
        const double delinv = 1.0 / del;
        for (sim_int l = 0; l < n; ++l) col[l] = (e[l] - delta[l]) * delinv;
      }
      break;
    }
    case 3:
      return;
    case 4: {
      const size_t lenpd = (size_t)(2 * ml + mu + 1) * n;
      for (size_t i = 0; i < lenpd; ++i) wm[i] = 0.0;
      jac(x, y, yprime, wm, cj, rpar, ipar);
      break;
    }
    case 5: {
      // Banded differences: columns that do not share a row are perturbed
      // together, MBAND residual evaluations in all. Their values are saved
      // behind the matrix.
      *ires = 0;
      const sim_int mband = ml + mu + 1;
      const sim_int mba = mband < n ? mband : n;
      const sim_int meb1 = mband + ml - 1;
      const sim_int msave = n / mband + 1;
      double* ysv = wm + (*ntemp - 1);  // WM(NTEMP) onwards
      double* ypsv = ysv + msave;
      const double squr = std::sqrt(*uround);
      for (sim_int j = 1; j <= mba; ++j) {
        for (sim_int nn = j; nn <= n; nn += mband) {
          const sim_int k = (nn - j) / mband;
          ysv[k] = y[nn - 1];
          ypsv[k] = yprime[nn - 1];
          double del = squr * std::fmax(std::fabs(y[nn - 1]),
                                        std::fmax(std::fabs(*h * yprime[nn - 1]), std::fabs(wt[nn - 1])));
          del = fsign(del, *h * yprime[nn - 1]);
          del = (y[nn - 1] + del) - y[nn - 1];
          y[nn - 1] += del;
          yprime[nn - 1] += *cj * del;
        }
        res(x, y, yprime, e, ires, rpar, ipar);
        for (sim_int nn = j; nn <= n; nn += mband) {
          const sim_int k = (nn - j) / mband;
          y[nn - 1] = ysv[k];
          yprime[nn - 1] = ypsv[k];
        }
        if (*ires < 0) return;
        for (sim_int nn = j; nn <= n; nn += mband) {
          double del = squr * std::fmax(std::fabs(y[nn - 1]),
                                        std::fmax(std::fabs(*h * yprime[nn - 1]), std::fabs(wt[nn - 1])));
          del = fsign(del, *h * yprime[nn - 1]);
          del = (y[nn - 1] + del) - y[nn - 1];
          const double delinv = 1.0 / del;
          const sim_int i1 = nn - mu > 1 ? nn - mu : 1;
          const sim_int i2 = nn + ml < n ? nn + ml : n;
          // Element (i, nn) lives at WM(nn*MEB1 - ML + i).
          const ptrdiff_t ii = (ptrdiff_t)nn * meb1 - ml;
          for (sim_int i = i1; i <= i2; ++i) wm[ii + i - 1] = (e[i - 1] - delta[i - 1]) * delinv;
        }
      }
      break;
    }
    default:
      return;
  }
  if (mtype <= 2) {
    dgefa_(wm, neq, neq, &iw(iwm, LIPVT), ier);
  } else {
    sim_int meband = 2 * ml + mu + 1;
    sim_int mlv = ml, muv = mu;
    dgbfa_(wm, &meband, neq, &mlv, &muv, &iw(iwm, LIPVT), ier);
  }
}

void ddaini_(double* x, double* y, double* yprime, sim_int* neq, ddasrt_res_fn res,
             ddasrt_jac_fn jac, double* h, double* wt, sim_int* idid, double* rpar,
             sim_int* ipar, double* phi, double* delta, double* e, double* wm, sim_int* iwm,
             double* hmin, double* uround, sim_int* nonneg, sim_int* ntemp) {
  constexpr int MAXIT = 10, MJAC = 5;
  constexpr double DAMP = 0.75;
  const sim_int n = *neq;
  double* phi1 = phi;
  double* phi2 = phi + n;

  *idid = 1;
  int nef = 0, ncf = 0, nsf = 0;
  const double xold = *x;
  const double ynorm = ddanrm_(neq, y, wt);
  for (sim_int i = 0; i < n; ++i) {
    phi1[i] = y[i];
    phi2[i] = yprime[i];
  }

  for (;;) {
    // One backward Euler step of size H from the saved point.
    double cj = 1.0 / *h;
    *x = xold + *h;
    for (sim_int i = 0; i < n; ++i) y[i] = phi1[i] + *h * phi2[i];
    for (sim_int i = 0; i < n; ++i) yprime[i] = phi2[i];
    int jcalc = -1;
    int m = 0;
    bool convgd = true;
    sim_int ier = 0;
    sim_int ires = 0;
    double s = 0.0, oldnrm = 0.0, err = 0.0;

    for (;;) {
      iw(iwm, LNRE) += 1;
      ires = 0;
      res(x, y, yprime, delta, &ires, rpar, ipar);
      if (ires < 0) {
        convgd = false;
        break;
      }
      if (jcalc == -1) {
        iw(iwm, LNJE) += 1;
        jcalc = 0;
        ddajac_(neq, x, y, yprime, delta, &cj, h, &ier, wt, e, wm, iwm, res, &ires, uround, jac, rpar,
                ipar, ntemp);
        s = 1000000.0;
        if (ires < 0 || ier != 0) {
          convgd = false;
          break;
        }
        nsf = 0;
      }
      for (sim_int i = 0; i < n; ++i) delta[i] *= DAMP;
      ddaslv_(neq, delta, wm, iwm);
      for (sim_int i = 0; i < n; ++i) {
        y[i] -= delta[i];
        yprime[i] -= cj * delta[i];
      }
      const double delnrm = ddanrm_(neq, delta, wt);
      if (!is_finite_value(delnrm)) {
        convgd = false;
        break;
      }
      if (delnrm <= 100.0 * *uround * ynorm) break;
      if (m == 0) {
        oldnrm = delnrm;
      } else {
        const double rate = convergence_rate(delnrm / oldnrm, m);
        if (!(rate <= 0.9)) {
          convgd = false;
          break;
        }
        s = rate / (1.0 - rate);
      }
      if (s * delnrm <= 0.33) break;
      ++m;
      if (m >= MAXIT) {
        convgd = false;
        break;
      }
      if (m % MJAC == 0) jcalc = -1;
    }

    if (convgd && *nonneg != 0) {
      for (sim_int i = 0; i < n; ++i) delta[i] = std::fmin(y[i], 0.0);
      const double delnrm = ddanrm_(neq, delta, wt);
      if (!(delnrm <= 0.33)) {
        convgd = false;
      } else {
        for (sim_int i = 0; i < n; ++i) {
          y[i] -= delta[i];
          yprime[i] -= cj * delta[i];
        }
      }
    }

    bool errfail = false;
    if (convgd) {
      for (sim_int i = 0; i < n; ++i) e[i] = y[i] - phi1[i];
      err = ddanrm_(neq, e, wt);
      if (err <= 1.0) return;  // success: X, Y, YPRIME at the end of the step
      if (is_finite_value(err))
        errfail = true;
      else
        convgd = false;  // a non-finite error is a failed iteration
    }

    // Failure: back to the start point, smaller step.
    *x = xold;
    for (sim_int i = 0; i < n; ++i) {
      y[i] = phi1[i];
      yprime[i] = phi2[i];
    }
    if (errfail) {
      ++nef;
      double r = 0.9 / (2.0 * err + 0.0001);
      r = std::fmax(0.1, std::fmin(0.5, r));
      *h *= r;
      if (std::fabs(*h) < *hmin || nef >= 10) {
        *idid = -12;
        return;
      }
    } else if (ier != 0) {
      ++nsf;
      *h *= 0.25;
      if (nsf >= 3 || std::fabs(*h) < *hmin) {
        *idid = -12;
        return;
      }
    } else if (ires == -2) {
      *idid = -12;
      return;
    } else {
      ++ncf;
      *h *= 0.25;
      if (ncf >= 10 || std::fabs(*h) < *hmin) {
        *idid = -12;
        return;
      }
    }
  }
}

void ddastp_(double* x, double* y, double* yprime, sim_int* neq, ddasrt_res_fn res,
             ddasrt_jac_fn jac, double* h, double* wt, sim_int* jstart, sim_int* idid,
             double* rpar, sim_int* ipar, double* phi, double* delta, double* e, double* wm,
             sim_int* iwm, double* alpha, double* beta, double* gamma, double* psi,
             double* sigma, double* cj, double* cjold, double* hold, double* s, double* hmin,
             double* uround, sim_int* iphase, sim_int* jcalc, sim_int* k, sim_int* kold,
             sim_int* ns, sim_int* nonneg, sim_int* ntemp) {
  constexpr int MAXIT = 4;
  constexpr double XRATE = 0.25;
  const sim_int n = *neq;
  const sim_int maxord = iwm[2];  // IWM(3)
#define PHI(j) (phi + (size_t)((j) - 1) * n)

  *idid = 1;
  const double xold = *x;
  int ncf = 0, nsf = 0, nef = 0;

  if (*jstart == 0) {
    // First step of the problem: order 1, matrix to be formed.
    iw(iwm, LETF) = 0;
    iw(iwm, LCTF) = 0;
    *k = 1;
    *kold = 0;
    *hold = 0.0;
    *jstart = 1;
    psi[0] = *h;
    *cjold = 1.0 / *h;
    *cj = *cjold;
    *s = 100.0;
    *jcalc = -1;
    *iphase = 0;
    *ns = 0;
  }

  for (;;) {
    // Coefficients of the formulas for the current order and step size.
    const sim_int kp1 = *k + 1, kp2 = *k + 2, km1 = *k - 1;
    *x = xold;
    if (*h != *hold || *k != *kold) *ns = 0;
    *ns = std::min<sim_int>(*ns + 1, *kold + 2);
    const sim_int nsp1 = *ns + 1;
    if (kp1 >= *ns) {
      beta[0] = 1.0;
      alpha[0] = 1.0;
      double temp1 = *h;
      gamma[0] = 0.0;
      sigma[0] = 1.0;
      for (sim_int i = 2; i <= kp1; ++i) {
        const double temp2 = psi[i - 2];
        psi[i - 2] = temp1;
        beta[i - 1] = beta[i - 2] * psi[i - 2] / temp2;
        temp1 = temp2 + *h;
        alpha[i - 1] = *h / temp1;
        sigma[i - 1] = (i - 1) * sigma[i - 2] * alpha[i - 1];
        gamma[i - 1] = gamma[i - 2] + alpha[i - 2] / *h;
      }
      psi[kp1 - 1] = temp1;
    }
    double alphas = 0.0, alpha0 = 0.0;
    for (sim_int i = 1; i <= *k; ++i) {
      alphas -= 1.0 / i;
      alpha0 -= alpha[i - 1];
    }
    const double cjlast = *cj;
    *cj = -alphas / *h;
    double ck = std::fabs(alpha[kp1 - 1] + alphas - alpha0);
    ck = std::fmax(ck, alpha[kp1 - 1]);
    {
      const double lo = (1.0 - XRATE) / (1.0 + XRATE), hi = 1.0 / lo;
      const double ratio = *cj / *cjold;
      if (ratio < lo || ratio > hi) *jcalc = -1;
    }
    if (*cj != cjlast) *s = 100.0;
    if (kp1 >= nsp1) {
      for (sim_int j = nsp1; j <= kp1; ++j) {
        double* pj = PHI(j);
        const double b = beta[j - 1];
        for (sim_int i = 0; i < n; ++i) pj[i] *= b;
      }
    }
    *x = xold + *h;

    // Predictor and corrector; a failed iteration with a matrix from an
    // earlier step is repeated once with a fresh matrix.
    bool convgd;
    sim_int ier = 0;
    sim_int ires = 0;
    bool matrix_failed = false;
    double pnorm = 0.0;
    for (;;) {
      for (sim_int i = 0; i < n; ++i) {
        y[i] = phi[i];
        yprime[i] = 0.0;
      }
      for (sim_int j = 2; j <= kp1; ++j) {
        const double* pj = PHI(j);
        const double g = gamma[j - 1];
        for (sim_int i = 0; i < n; ++i) {
          y[i] += pj[i];
          yprime[i] += g * pj[i];
        }
      }
      pnorm = ddanrm_(neq, y, wt);

      convgd = true;
      bool retryable = false;  // failure of the iteration itself (not of RES or the matrix)
      int m = 0;
      double oldnrm = 0.0;
      ier = 0;
      iw(iwm, LNRE) += 1;
      ires = 0;
      res(x, y, yprime, delta, &ires, rpar, ipar);
      if (ires < 0) {
        convgd = false;
      } else {
        if (*jcalc == -1) {
          iw(iwm, LNJE) += 1;
          *jcalc = 0;
          ddajac_(neq, x, y, yprime, delta, cj, h, &ier, wt, e, wm, iwm, res, &ires, uround, jac, rpar,
                  ipar, ntemp);
          *cjold = *cj;
          *s = 100.0;
          if (ires < 0 || ier != 0) {
            convgd = false;
            matrix_failed = true;
          } else {
            nsf = 0;
          }
        }
      }
      if (convgd) {
        for (sim_int i = 0; i < n; ++i) e[i] = 0.0;
        const double temp1 = 2.0 / (1.0 + *cj / *cjold);
        for (;;) {
          for (sim_int i = 0; i < n; ++i) delta[i] *= temp1;
          ddaslv_(neq, delta, wm, iwm);
          for (sim_int i = 0; i < n; ++i) {
            y[i] -= delta[i];
            e[i] -= delta[i];
            yprime[i] -= *cj * delta[i];
          }
          const double delnrm = ddanrm_(neq, delta, wt);
          if (!is_finite_value(delnrm)) {
            convgd = false;
            retryable = true;
            break;
          }
          if (delnrm <= 100.0 * *uround * pnorm) break;
          if (m > 0) {
            const double rate = convergence_rate(delnrm / oldnrm, m);
            if (!(rate <= 0.9)) {
              convgd = false;
              retryable = true;
              break;
            }
            *s = rate / (1.0 - rate);
          } else {
            oldnrm = delnrm;
          }
          if (*s * delnrm <= 0.33) break;
          ++m;
          if (m >= MAXIT) {
            convgd = false;
            retryable = true;
            break;
          }
          iw(iwm, LNRE) += 1;
          ires = 0;
          res(x, y, yprime, delta, &ires, rpar, ipar);
          if (ires < 0) {
            convgd = false;
            break;
          }
        }
        if (convgd && *nonneg != 0) {
          for (sim_int i = 0; i < n; ++i) delta[i] = std::fmin(y[i], 0.0);
          const double delnrm = ddanrm_(neq, delta, wt);
          if (!(delnrm <= 0.33)) {
            convgd = false;
            retryable = true;
          } else {
            for (sim_int i = 0; i < n; ++i) e[i] -= delta[i];
          }
        }
      }
      if (!convgd && retryable && *jcalc != 0) {
        *jcalc = -1;
        continue;
      }
      break;
    }
    // A matrix whose evaluation failed is not usable on a later attempt.
    *jcalc = matrix_failed ? -1 : 1;

    // Local error estimate at orders K, K-1, K-2 and the order decision.
    double enorm = 0.0, erk = 0.0, terk = 0.0, est = 0.0, erkm1 = 0.0, terkm1 = 0.0;
    sim_int knew = *k;
    bool errok = false;
    if (convgd) {
      enorm = ddanrm_(neq, e, wt);
      if (!is_finite_value(enorm)) {
        convgd = false;
      } else {
        erk = sigma[*k] * enorm;
        terk = (*k + 1) * erk;
        est = erk;
        if (*k > 1) {
          const double* pk1 = PHI(kp1);
          for (sim_int i = 0; i < n; ++i) delta[i] = pk1[i] + e[i];
          erkm1 = sigma[*k - 1] * ddanrm_(neq, delta, wt);
          terkm1 = *k * erkm1;
          if (*k > 2) {
            const double* pk = PHI(*k);
            for (sim_int i = 0; i < n; ++i) delta[i] += pk[i];
            const double erkm2 = sigma[*k - 2] * ddanrm_(neq, delta, wt);
            const double terkm2 = (*k - 1) * erkm2;
            if (std::fmax(terkm1, terkm2) <= terk) {
              knew = km1;
              est = erkm1;
            }
          } else if (terkm1 <= 0.5 * terk) {
            knew = km1;
            est = erkm1;
          }
        }
        errok = ck * enorm <= 1.0;
      }
    }

    if (convgd && errok) {
      // Successful step: choose the order and step size of the next one.
      iw(iwm, 11) += 1;  // NST
      const sim_int kdiff = *k - *kold;
      *kold = *k;
      *hold = *h;
      if (knew == km1 || *k == maxord) *iphase = 1;
      if (*iphase == 0) {
        // Start-up phase: raise the order and double the step.
        *k = kp1;
        *h *= 2.0;
      } else {
        bool decided = false;
        if (knew == km1) {
          *k = km1;
          est = erkm1;
          decided = true;
        } else if (*k == maxord || kp1 >= *ns || kdiff == 1) {
          decided = true;  // keep the order
        }
        if (!decided) {
          const double* pk2 = PHI(kp2);
          for (sim_int i = 0; i < n; ++i) delta[i] = e[i] - pk2[i];
          const double erkp1 = ddanrm_(neq, delta, wt) / (*k + 2);
          const double terkp1 = (*k + 2) * erkp1;
          if (*k == 1) {
            if (!(terkp1 >= 0.5 * terk)) {
              *k = kp1;
              est = erkp1;
            }
          } else if (terkm1 <= std::fmin(terk, terkp1)) {
            *k = km1;
            est = erkm1;
          } else if (!(terkp1 >= terk)) {
            *k = kp1;
            est = erkp1;
          }
        }
        const double base = 2.0 * est + 0.0001;
        if (!keeps_step_size(base, *k + 1)) {
          double r = std::pow(base, -1.0 / (*k + 1));
          if (r >= 2.0) {
            *h *= 2.0;
          } else if (r <= 1.0) {
            r = std::fmax(0.5, std::fmin(0.9, r));
            *h *= r;
          }
        }
      }
      // Update the modified divided differences for the next step.
      const sim_int ko = *kold;
      if (ko != maxord) {
        double* pk = PHI(ko + 2);
        for (sim_int i = 0; i < n; ++i) pk[i] = e[i];
      }
      {
        double* pk = PHI(ko + 1);
        for (sim_int i = 0; i < n; ++i) pk[i] += e[i];
      }
      for (sim_int j = ko; j >= 1; --j) {
        double* pj = PHI(j);
        const double* pj1 = PHI(j + 1);
        for (sim_int i = 0; i < n; ++i) pj[i] += pj1[i];
      }
      return;
    }

    // Failed step: restore X, PHI and PSI, then reduce H (and maybe K).
    *iphase = 1;
    *x = xold;
    if (kp1 >= nsp1) {
      for (sim_int j = nsp1; j <= kp1; ++j) {
        double* pj = PHI(j);
        const double b = 1.0 / beta[j - 1];
        for (sim_int i = 0; i < n; ++i) pj[i] *= b;
      }
    }
    for (sim_int i = 2; i <= kp1; ++i) psi[i - 2] = psi[i - 1] - *h;

    if (!convgd) {
      iw(iwm, LCTF) += 1;
      if (ier != 0) {
        ++nsf;
        *h *= 0.25;
        if (nsf >= 3 || std::fabs(*h) < *hmin) *idid = -8;
      } else if (ires == -2) {
        *idid = -11;
      } else {
        ++ncf;
        *h *= 0.25;
        if (ncf >= 10 || std::fabs(*h) < *hmin) {
          *idid = -7;
          if (ires < 0) *idid = -10;
          if (nef >= 3) *idid = -9;
        }
      }
    } else {
      ++nef;
      iw(iwm, LETF) += 1;
      if (nef == 1) {
        *k = knew;
        double r = 0.9 * std::pow(2.0 * est + 0.0001, -1.0 / (*k + 1));
        r = std::fmax(0.25, std::fmin(0.9, r));
        *h *= r;
      } else if (nef == 2) {
        *k = knew;
        *h *= 0.25;
      } else {
        *k = 1;
        *h *= 0.25;
      }
      if (std::fabs(*h) < *hmin) *idid = -6;
    }
    if (*idid < 0) {
      ddatrp_(x, x, y, yprime, neq, k, phi, psi);
      return;
    }
  }
#undef PHI
}

}  // extern "C"
