// NEWUOA: unconstrained minimisation without derivatives (M.J.D. Powell's
// method). A quadratic model Q interpolates the objective at NPT points; after
// each new value the model changes by the least Frobenius norm of the change
// of its second-derivative matrix. Steps are taken in a trust region of
// radius DELTA >= RHO; RHO falls from RHOBEG to RHOEND.
//
// Notation (points are held relative to XBASE):
//  - XPT(k, .) the interpolation points, FVAL(k) their values, KOPT the best.
//  - The model is Q(x) = const + GQ'x + x'Hx/2 with
//    H = HQ (packed, explicit) + sum_k PQ(k) XPT(k,.) XPT(k,.)' (implicit).
//  - With W the matrix of the interpolation equations of the least Frobenius
//    norm problem, its inverse is held as Omega = ZMAT S ZMAT' (S(j) = -1 for
//    j < IDZ, +1 otherwise; Omega is NPT x NPT) and BMAT (NDIM x N): rows
//    1..NPT the gradient parts of the Lagrange functions, rows NPT+1..NDIM
//    the symmetric N x N block of the inverse.
//
// Index formulas are 1-based as in the documentation of the routines.
#include "minimisers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fortran_write.h"

namespace {

// One formatted WRITE to standard output (Fortran unit 6).
using UnitSixWrite = kvc::fortran::Write;

// The D edit descriptor under a 1P scale factor: libf2c edits it like E, so
// the number is edited into a field of WIDTH characters by an internal WRITE
// and the exponent letter is then turned into D.
std::string d_field(double value, int width, int digits) {
  std::string out(width, ' ');
  char format[32];
  std::snprintf(format, sizeof format, "(1pd%d.%d)", width, digits);
  std::vector<char> buffer(width + 1, ' ');
  {
    kvc::fortran::CLocale cLocale;
    icilist io = {1, buffer.data(), 0, format, (ftnint)width, 1};
    ftnint one = 1;
    if (s_wsfi(&io) == 0) {
      do_fio(&one, reinterpret_cast<char*>(&value), (ftnlen)sizeof value);
      e_wsfi();
    }
  }
  out.assign(buffer.data(), width);
  std::string::size_type e = out.rfind('E');
  if (e != std::string::npos) out[e] = 'D';
  return out;
}

// The N values as consecutive 15-character 1PD15.6 fields.
std::string d_fields15(const double* values, sim_int count) {
  std::string all;
  for (sim_int i = 0; i < count; ++i) all += d_field(values[i], 15, 6);
  return all;
}

const char* const kNptText =
    "(/4x,'Return from NEWUOA because NPT is not in',' the required interval')";
const char* const kMaxfunText =
    "(/4x,'Return from NEWUOA because CALFUN has been',' called MAXFUN times.')";
const char* const kTrustText =
    "(/4x,'Return from NEWUOA because a trust',"
    "' region step has failed to reduce Q.')";
const char* const kEvalText =
    "(/4x,'Function number',i6,'    F =',a18,'    The corresponding X is:'/"
    "(2x,5a15))";
// A line of five blanks (libf2c drops the trailing blanks of "(5x)").
const char* const kBlankText = "('     ')";
const char* const kRhoText =
    "(/4x,'New RHO =',a11,5x,'Number of',' function values =',i6)";
const char* const kLeastText =
    "(4x,'Least value of F =',a23,9x,'The corresponding X is:'/(2x,5a15))";
const char* const kReturnText =
    "(/4x,'At the return from NEWUOA',5x,'Number of function values =',i6)";

void print_least(double f, const double* x, sim_int n) {
  const std::string fs = d_field(f, 23, 15);
  const std::string xs = d_fields15(x, n);
  UnitSixWrite(kLeastText).a(fs.data(), 1, 23).a(xs.data(), n, 15);
}

// For the step D from XOPT: W(1..NPT) receives the first NPT components of
// w(XOPT+D) - w(XOPT) (w the vector of the interpolation equations), VLAG the
// values of the Lagrange functions at XOPT+D (first NPT) and the product of
// the lower blocks of the inverse with that vector (last N), and BETA the
// quantity of the updating formula.
void lagrange_values(sim_int n, sim_int npt, const double* xopt,
                     const double* xpt, const double* bmat, const double* zmat,
                     sim_int idz, sim_int ndim, sim_int kopt, const double* d,
                     double* w, double* vlag, double* beta) {
  const sim_int nptm = npt - n - 1;
  auto XPT = [&](sim_int k, sim_int j) { return xpt[(k - 1) + (size_t)(j - 1) * npt]; };
  auto BMAT = [&](sim_int k, sim_int j) { return bmat[(k - 1) + (size_t)(j - 1) * ndim]; };
  auto ZMAT = [&](sim_int k, sim_int j) { return zmat[(k - 1) + (size_t)(j - 1) * npt]; };

  for (sim_int k = 1; k <= npt; ++k) {
    double suma = 0.0, sumb = 0.0, sum = 0.0;
    for (sim_int j = 1; j <= n; ++j) {
      suma += XPT(k, j) * d[j - 1];
      sumb += XPT(k, j) * xopt[j - 1];
      sum += BMAT(k, j) * d[j - 1];
    }
    w[k - 1] = suma * (0.5 * suma + sumb);
    vlag[k - 1] = sum;
  }
  double b = 0.0;
  for (sim_int k = 1; k <= nptm; ++k) {
    double sum = 0.0;
    for (sim_int i = 1; i <= npt; ++i) sum += ZMAT(i, k) * w[i - 1];
    if (k < idz) {
      b += sum * sum;
      sum = -sum;
    } else {
      b -= sum * sum;
    }
    for (sim_int i = 1; i <= npt; ++i) vlag[i - 1] += sum * ZMAT(i, k);
  }
  double bsum = 0.0, dx = 0.0, dsq = 0.0, xoptsq = 0.0;
  for (sim_int j = 1; j <= n; ++j) {
    double sum = 0.0;
    for (sim_int i = 1; i <= npt; ++i) sum += w[i - 1] * BMAT(i, j);
    bsum += sum * d[j - 1];
    const sim_int jp = npt + j;
    for (sim_int k = 1; k <= n; ++k) sum += BMAT(jp, k) * d[k - 1];
    vlag[jp - 1] = sum;
    bsum += sum * d[j - 1];
    dx += d[j - 1] * xopt[j - 1];
    dsq += d[j - 1] * d[j - 1];
    xoptsq += xopt[j - 1] * xopt[j - 1];
  }
  *beta = dx * dx + dsq * (xoptsq + dx + dx + 0.5 * dsq) + b - bsum;
  vlag[kopt - 1] += 1.0;
}

}  // namespace

extern "C" int newuoa_(sim_int* n, sim_int* npt, double* x, double* rhobeg,
                       double* rhoend, sim_int* iprint, sim_int* maxfun,
                       double* w, newuoa_calfun calfun) {
  const sim_int N = *n, NPT = *npt;
  const sim_int np = N + 1;
  if (N < 1 || NPT < N + 2 || NPT > ((N + 2) * np) / 2) {
    UnitSixWrite u(kNptText);
    return 0;
  }
  sim_int ndim = NPT + N;
  // Partition of the working space (0-based offsets).
  const size_t ixb = 0;
  const size_t ixo = ixb + N;
  const size_t ixn = ixo + N;
  const size_t ixp = ixn + N;
  const size_t ifv = ixp + (size_t)N * NPT;
  const size_t igq = ifv + NPT;
  const size_t ihq = igq + N;
  const size_t ipq = ihq + (size_t)N * np / 2;
  const size_t ibmat = ipq + NPT;
  const size_t izmat = ibmat + (size_t)ndim * N;
  const size_t id = izmat + (size_t)NPT * (NPT - np);
  const size_t ivl = id + N;
  const size_t iw = ivl + ndim;
  newuob_(n, npt, x, rhobeg, rhoend, iprint, maxfun, w + ixb, w + ixo, w + ixn,
          w + ixp, w + ifv, w + igq, w + ihq, w + ipq, w + ibmat, w + izmat,
          &ndim, w + id, w + ivl, w + iw, calfun);
  return 0;
}

#define XPT(k, j) xpt[((k)-1) + (size_t)((j)-1) * NPT]
#define BMAT(k, j) bmat[((k)-1) + (size_t)((j)-1) * NDIM]
#define ZMAT(k, j) zmat[((k)-1) + (size_t)((j)-1) * NPT]

extern "C" int newuob_(sim_int* n, sim_int* npt, double* x, double* rhobeg,
                       double* rhoend, sim_int* iprint, sim_int* maxfun,
                       double* xbase, double* xopt, double* xnew, double* xpt,
                       double* fval, double* gq, double* hq, double* pq,
                       double* bmat, double* zmat, sim_int* ndim, double* d,
                       double* vlag, double* w, newuoa_calfun calfun) {
  const sim_int N = *n, NPT = *npt, NDIM = *ndim, IPRINT = *iprint;
  const double RHOBEG = *rhobeg, RHOEND = *rhoend;
  const sim_int NP = N + 1, NH = N * NP / 2, NPTM = NPT - NP;
  const sim_int NFTEST = std::max<sim_int>(*maxfun, 1);

  // 1-based views of the vectors.
  double* X = x - 1;
  double* XBASE = xbase - 1;
  double* XOPT = xopt - 1;
  double* XNEW = xnew - 1;
  double* FVAL = fval - 1;
  double* GQ = gq - 1;
  double* HQ = hq - 1;
  double* PQ = pq - 1;
  double* D = d - 1;
  double* VLAG = vlag - 1;
  double* W = w - 1;

  sim_int nf = 0, nfm = 0, nfmm = 0, ipt = 0, jpt = 0, kopt = 1, knew = 0,
          ksave = 0, idz = 1, itest = 0, nfsav = 0;
  double xipt = 0.0, xjpt = 0.0, fbeg = 0.0, fopt = 0.0, f = 0.0, rho = RHOBEG,
         delta = RHOBEG, diffa = 0.0, diffb = 0.0, diffc = 0.0, ratio = 0.0,
         xoptsq = 0.0, dsq = 0.0, dnorm = 0.0, crvmin = 0.0, dstep = 0.0,
         alpha = 0.0, beta = 0.0, vquad = 0.0, diff = 0.0, fsave = 0.0;

  // Set the initial elements of XPT, BMAT, HQ, PQ and ZMAT to zero.
  for (sim_int j = 1; j <= N; ++j) {
    XBASE[j] = X[j];
    XOPT[j] = 0.0;
    for (sim_int k = 1; k <= NPT; ++k) XPT(k, j) = 0.0;
    for (sim_int i = 1; i <= NDIM; ++i) BMAT(i, j) = 0.0;
  }
  for (sim_int ih = 1; ih <= NH; ++ih) HQ[ih] = 0.0;
  for (sim_int k = 1; k <= NPT; ++k) {
    PQ[k] = 0.0;
    for (sim_int j = 1; j <= NPTM; ++j) ZMAT(k, j) = 0.0;
  }

  const double rhosq = RHOBEG * RHOBEG;
  const double recip = 1.0 / rhosq;
  const double reciq = std::sqrt(0.5) / rhosq;

  // ---- Initial interpolation points: XBASE, XBASE +- RHOBEG e_i, then pairs
  // of co-ordinate steps on the side of the lower known value.
next_initial_point:
  nfm = nf;
  nfmm = nf - N;
  ++nf;
  if (nfm <= 2 * N) {
    if (nfm >= 1 && nfm <= N) {
      XPT(nf, nfm) = RHOBEG;
    } else if (nfm > N) {
      XPT(nf, nfmm) = -RHOBEG;
    }
  } else {
    sim_int itemp = (nfmm - 1) / N;
    jpt = nfm - itemp * N - N;
    ipt = jpt + itemp;
    if (ipt > N) {
      itemp = jpt;
      jpt = ipt - N;
      ipt = itemp;
    }
    xipt = RHOBEG;
    if (FVAL[ipt + NP] < FVAL[ipt + 1]) xipt = -xipt;
    xjpt = RHOBEG;
    if (FVAL[jpt + NP] < FVAL[jpt + 1]) xjpt = -xjpt;
    XPT(nf, ipt) = xipt;
    XPT(nf, jpt) = xjpt;
  }
  for (sim_int j = 1; j <= N; ++j) X[j] = XPT(nf, j) + XBASE[j];
  goto evaluate;

initial_value:
  FVAL[nf] = f;
  if (nf == 1) {
    fbeg = f;
    fopt = f;
    kopt = 1;
  } else if (f < fopt) {
    fopt = f;
    kopt = nf;
    for (sim_int j = 1; j <= N; ++j) XOPT[j] = XPT(kopt, j);
  }
  // Initial model and inverse matrix from the values known so far.
  if (nfm <= 2 * N) {
    if (nfm >= 1 && nfm <= N) {
      GQ[nfm] = (f - fbeg) / RHOBEG;
      if (NPT < nf + N) {
        // No point on the other side: forward difference.
        BMAT(1, nfm) = -1.0 / RHOBEG;
        BMAT(nf, nfm) = 1.0 / RHOBEG;
        BMAT(NPT + nfm, nfm) = -0.5 * rhosq;
      }
    } else if (nfm > N) {
      BMAT(nf - N, nfmm) = 0.5 / RHOBEG;
      BMAT(nf, nfmm) = -0.5 / RHOBEG;
      ZMAT(1, nfmm) = -reciq - reciq;
      ZMAT(nf - N, nfmm) = reciq;
      ZMAT(nf, nfmm) = reciq;
      const sim_int ih = (nfmm * (nfmm + 1)) / 2;
      const double temp = (fbeg - f) / RHOBEG;
      HQ[ih] = (GQ[nfmm] - temp) / RHOBEG;
      GQ[nfmm] = 0.5 * (GQ[nfmm] + temp);
    }
  } else {
    const sim_int ih = (ipt * (ipt - 1)) / 2 + jpt;
    if (xipt < 0.0) ipt += N;
    if (xjpt < 0.0) jpt += N;
    ZMAT(1, nfmm) = recip;
    ZMAT(nf, nfmm) = recip;
    ZMAT(ipt + 1, nfmm) = -recip;
    ZMAT(jpt + 1, nfmm) = -recip;
    HQ[ih] = (fbeg - FVAL[ipt + 1] - FVAL[jpt + 1] + f) / (xipt * xjpt);
  }
  if (nf < NPT) goto next_initial_point;

  // ---- The iterations.
  rho = RHOBEG;
  delta = rho;
  idz = 1;
  diffa = diffb = diffc = 0.0;
  itest = 0;
  xoptsq = 0.0;
  for (sim_int i = 1; i <= N; ++i) {
    XOPT[i] = XPT(kopt, i);
    xoptsq += XOPT[i] * XOPT[i];
  }

new_rho:
  nfsav = nf;

trust_region_step:
  knew = 0;
  trsapp_(n, npt, xopt, xpt, gq, hq, pq, &delta, d, w, w + N, w + 2 * N,
          w + 3 * N, &crvmin);
  dsq = 0.0;
  for (sim_int i = 1; i <= N; ++i) dsq += D[i] * D[i];
  dnorm = std::min(delta, std::sqrt(dsq));
  if (dnorm < 0.5 * rho) {
    knew = -1;
    delta = 0.1 * delta;
    ratio = -1.0;
    if (delta <= 1.5 * rho) delta = rho;
    if (nf <= nfsav + 2) goto far_points;
    const double temp = 0.125 * crvmin * rho * rho;
    if (temp <= std::max(diffa, std::max(diffb, diffc))) goto far_points;
    goto reduce_rho;
  }

shift_test:
  // Shift XBASE to the best point when the step is small compared with the
  // distance of the best point from XBASE; this keeps the numbers of the
  // updating formulas well scaled.
  if (dsq <= 1.0e-3 * xoptsq) {
    const double tempq = 0.25 * xoptsq;
    // Gradient at the new base: GQ + H XOPT (explicit part first).
    {
      sim_int ih = 0;
      for (sim_int j = 1; j <= N; ++j)
        for (sim_int i = 1; i <= j; ++i) {
          ++ih;
          if (i < j) GQ[j] += HQ[ih] * XOPT[i];
          GQ[i] += HQ[ih] * XOPT[j];
        }
    }
    for (sim_int k = 1; k <= NPT; ++k) {
      double sum = 0.0;
      for (sim_int i = 1; i <= N; ++i) sum += XPT(k, i) * XOPT[i];
      const double temp = PQ[k] * sum;
      sum -= 0.5 * xoptsq;
      W[NPT + k] = sum;
      for (sim_int i = 1; i <= N; ++i) {
        GQ[i] += temp * XPT(k, i);
        XPT(k, i) -= 0.5 * XOPT[i];
        VLAG[i] = BMAT(k, i);
        W[i] = sum * XPT(k, i) + tempq * XOPT[i];
        const sim_int ip = NPT + i;
        for (sim_int j = 1; j <= i; ++j) BMAT(ip, j) += VLAG[i] * W[j] + W[i] * VLAG[j];
      }
    }
    for (sim_int k = 1; k <= NPTM; ++k) {
      double sumz = 0.0;
      for (sim_int i = 1; i <= NPT; ++i) {
        sumz += ZMAT(i, k);
        W[i] = W[NPT + i] * ZMAT(i, k);
      }
      for (sim_int j = 1; j <= N; ++j) {
        double sum = tempq * sumz * XOPT[j];
        for (sim_int i = 1; i <= NPT; ++i) sum += W[i] * XPT(i, j);
        VLAG[j] = sum;
        if (k < idz) sum = -sum;
        for (sim_int i = 1; i <= NPT; ++i) BMAT(i, j) += sum * ZMAT(i, k);
      }
      for (sim_int i = 1; i <= N; ++i) {
        const sim_int ip = i + NPT;
        double temp = VLAG[i];
        if (k < idz) temp = -temp;
        for (sim_int j = 1; j <= i; ++j) BMAT(ip, j) += temp * VLAG[j];
      }
    }
    // Second half of the shift of the points, the explicit second
    // derivatives, and the upper triangle of the symmetric block.
    sim_int ih = 0;
    for (sim_int j = 1; j <= N; ++j) {
      W[j] = 0.0;
      for (sim_int k = 1; k <= NPT; ++k) {
        W[j] += PQ[k] * XPT(k, j);
        XPT(k, j) -= 0.5 * XOPT[j];
      }
      for (sim_int i = 1; i <= j; ++i) {
        ++ih;
        if (i < j) BMAT(NPT + i, j) = BMAT(NPT + j, i);
        HQ[ih] += W[i] * XOPT[j] + XOPT[i] * W[j];
      }
    }
    for (sim_int j = 1; j <= N; ++j) {
      XBASE[j] += XOPT[j];
      XOPT[j] = 0.0;
    }
    xoptsq = 0.0;
  }

  // A model step when KNEW > 0: maximise the modulus of the KNEW-th Lagrange
  // function in the ball of radius DSTEP about XOPT.
  if (knew > 0) {
    biglag_(n, npt, xopt, xpt, bmat, zmat, &idz, ndim, &knew, &dstep, d, &alpha,
            vlag, vlag + NPT, w, w + N, w + 2 * N);
  }

  lagrange_values(N, NPT, xopt, xpt, bmat, zmat, idz, NDIM, kopt, d, w, vlag, &beta);

  // Too much cancellation in the denominator of the updating formula:
  // choose the model step that maximises the denominator instead.
  if (knew > 0) {
    const double temp = 1.0 + alpha * beta / (VLAG[knew] * VLAG[knew]);
    if (std::fabs(temp) <= 0.8) {
      bigden_(n, npt, xopt, xpt, bmat, zmat, &idz, ndim, &kopt, &knew, d, w,
              vlag, &beta, xnew, w + NDIM, w + 6 * NDIM);
    }
  }

new_point:
  for (sim_int i = 1; i <= N; ++i) {
    XNEW[i] = XOPT[i] + D[i];
    X[i] = XBASE[i] + XNEW[i];
  }
  ++nf;

evaluate:
  if (nf > NFTEST) {
    --nf;
    if (IPRINT > 0) {
      UnitSixWrite u(kMaxfunText);
    }
    goto finish;
  }
  calfun(n, x, &f);
  if (IPRINT == 3) {
    const std::string fs = d_field(f, 18, 10);
    const std::string xs = d_fields15(x, N);
    UnitSixWrite(kEvalText).i(nf).a(fs.data(), 1, 18).a(xs.data(), N, 15);
  }
  if (nf <= NPT) goto initial_value;
  if (knew == -1) goto finish;

  {
    // Change of the model predicted for the step D, and its error DIFF.
    vquad = 0.0;
    sim_int ih = 0;
    for (sim_int j = 1; j <= N; ++j) {
      vquad += D[j] * GQ[j];
      for (sim_int i = 1; i <= j; ++i) {
        ++ih;
        double temp = D[i] * XNEW[j] + D[j] * XOPT[i];
        if (i == j) temp = 0.5 * temp;
        vquad += temp * HQ[ih];
      }
    }
    for (sim_int k = 1; k <= NPT; ++k) vquad += PQ[k] * W[k];
    diff = f - fopt - vquad;
    diffc = diffb;
    diffb = diffa;
    diffa = std::fabs(diff);
    if (dnorm > rho) nfsav = nf;

    fsave = fopt;
    if (f < fopt) {
      fopt = f;
      xoptsq = 0.0;
      for (sim_int i = 1; i <= N; ++i) {
        XOPT[i] = XNEW[i];
        xoptsq += XOPT[i] * XOPT[i];
      }
    }
    ksave = knew;
    if (knew > 0) goto update_model;

    // New DELTA after a trust-region step.
    if (vquad >= 0.0) {
      if (IPRINT > 0) {
        UnitSixWrite u(kTrustText);
      }
      goto finish;
    }
    ratio = (f - fsave) / vquad;
    if (ratio <= 0.1) {
      delta = 0.5 * dnorm;
    } else if (ratio <= 0.7) {
      delta = std::max(0.5 * delta, dnorm);
    } else {
      delta = std::max(0.5 * delta, dnorm + dnorm);
    }
    if (delta <= 1.5 * rho) delta = rho;

    // The interpolation point to drop: the largest denominator, weighted
    // by the distance from the best point.
    const double rhosq_w = std::pow(std::max(0.1 * delta, rho), 2);
    sim_int ktemp = 0;
    double detrat = 0.0;
    if (f >= fsave) {
      ktemp = kopt;
      detrat = 1.0;
    }
    for (sim_int k = 1; k <= NPT; ++k) {
      double hdiag = 0.0;
      for (sim_int j = 1; j <= NPTM; ++j) {
        const double s = j < idz ? -1.0 : 1.0;
        hdiag += s * ZMAT(k, j) * ZMAT(k, j);
      }
      double temp = std::fabs(beta * hdiag + VLAG[k] * VLAG[k]);
      double distsq = 0.0;
      for (sim_int j = 1; j <= N; ++j) distsq += (XPT(k, j) - XOPT[j]) * (XPT(k, j) - XOPT[j]);
      if (distsq > rhosq_w) {
        const double q = distsq / rhosq_w;
        temp *= q * q * q;
      }
      if (temp > detrat && k != ktemp) {
        detrat = temp;
        knew = k;
      }
    }
    if (knew == 0) goto far_points;
  }

update_model:
  // Update the inverse matrix and the model for the new point XNEW in
  // place of point KNEW.
  update_(n, npt, bmat, zmat, &idz, ndim, vlag, &beta, &knew, w);
  FVAL[knew] = f;
  {
    sim_int ih = 0;
    for (sim_int i = 1; i <= N; ++i) {
      const double temp = PQ[knew] * XPT(knew, i);
      for (sim_int j = 1; j <= i; ++j) {
        ++ih;
        HQ[ih] += temp * XPT(knew, j);
      }
    }
  }
  PQ[knew] = 0.0;
  for (sim_int j = 1; j <= NPTM; ++j) {
    double temp = diff * ZMAT(knew, j);
    if (j < idz) temp = -temp;
    for (sim_int k = 1; k <= NPT; ++k) PQ[k] += temp * ZMAT(k, j);
  }
  {
    double gqsq = 0.0;
    for (sim_int i = 1; i <= N; ++i) {
      GQ[i] += diff * BMAT(knew, i);
      gqsq += GQ[i] * GQ[i];
      XPT(knew, i) = XNEW[i];
    }

    // After trust-region steps that change F little, compare the model's
    // gradient with that of the least Frobenius norm interpolant; after three
    // such steps where the model's is the larger by a factor of ten, the
    // interpolant replaces the model.
    if (ksave == 0 && delta == rho) {
      if (std::fabs(ratio) > 1.0e-2) {
        itest = 0;
      } else {
        for (sim_int k = 1; k <= NPT; ++k) VLAG[k] = FVAL[k] - FVAL[kopt];
        double gisq = 0.0;
        for (sim_int i = 1; i <= N; ++i) {
          double sum = 0.0;
          for (sim_int k = 1; k <= NPT; ++k) sum += BMAT(k, i) * VLAG[k];
          gisq += sum * sum;
          W[i] = sum;
        }
        ++itest;
        if (gqsq < 1.0e2 * gisq) itest = 0;
        if (itest >= 3) {
          for (sim_int i = 1; i <= N; ++i) GQ[i] = W[i];
          for (sim_int ih = 1; ih <= NH; ++ih) HQ[ih] = 0.0;
          for (sim_int j = 1; j <= NPTM; ++j) {
            W[j] = 0.0;
            for (sim_int k = 1; k <= NPT; ++k) W[j] += VLAG[k] * ZMAT(k, j);
            if (j < idz) W[j] = -W[j];
          }
          for (sim_int k = 1; k <= NPT; ++k) {
            PQ[k] = 0.0;
            for (sim_int j = 1; j <= NPTM; ++j) PQ[k] += ZMAT(k, j) * W[j];
          }
          itest = 0;
        }
      }
    }
  }
  if (f < fsave) kopt = knew;

  // Another trust-region step after a sufficient decrease or a model step.
  if (f <= fsave + 0.1 * vquad) goto trust_region_step;
  if (ksave > 0) goto trust_region_step;
  knew = 0;

far_points:
  // Is any interpolation point farther than 2 DELTA from the best point?
  {
    double distsq = 4.0 * delta * delta;
    for (sim_int k = 1; k <= NPT; ++k) {
      double sum = 0.0;
      for (sim_int j = 1; j <= N; ++j) sum += (XPT(k, j) - XOPT[j]) * (XPT(k, j) - XOPT[j]);
      if (sum > distsq) {
        knew = k;
        distsq = sum;
      }
    }
    if (knew > 0) {
      dstep = std::max(std::min(0.1 * std::sqrt(distsq), 0.5 * delta), rho);
      dsq = dstep * dstep;
      goto shift_test;
    }
  }
  if (ratio > 0.0) goto trust_region_step;
  if (std::max(delta, dnorm) > rho) goto trust_region_step;

reduce_rho:
  if (rho > RHOEND) {
    delta = 0.5 * rho;
    ratio = rho / RHOEND;
    if (ratio <= 16.0) {
      rho = RHOEND;
    } else if (ratio <= 250.0) {
      rho = std::sqrt(ratio) * RHOEND;
    } else {
      rho = 0.1 * rho;
    }
    delta = std::max(delta, rho);
    if (IPRINT >= 2) {
      if (IPRINT >= 3) {
        UnitSixWrite u(kBlankText);
      }
      const std::string rs = d_field(rho, 11, 4);
      UnitSixWrite(kRhoText).a(rs.data(), 1, 11).i(nf);
      std::vector<double> best(N);
      for (sim_int i = 1; i <= N; ++i) best[i - 1] = XBASE[i] + XOPT[i];
      print_least(fopt, best.data(), N);
    }
    goto new_rho;
  }
  // The last step was too short to be tried: try it before returning.
  if (knew == -1) goto new_point;

finish:
  if (fopt <= f) {
    for (sim_int i = 1; i <= N; ++i) X[i] = XBASE[i] + XOPT[i];
    f = fopt;
  }
  if (IPRINT >= 1) {
    UnitSixWrite(kReturnText).i(nf);
    print_least(f, x, N);
  }
  return 0;
}

extern "C" int trsapp_(sim_int* n, sim_int* npt, double* xopt, double* xpt,
                       double* gq, double* hq, double* pq, double* delta,
                       double* step, double* d, double* g, double* hd,
                       double* hs, double* crvmin) {
  const sim_int N = *n, NPT = *npt;
  const double twopi = 6.283185307179586;
  double* XOPT = xopt - 1;
  double* GQ = gq - 1;
  double* HQ = hq - 1;
  double* PQ = pq - 1;
  double* STEP = step - 1;
  double* D = d - 1;
  double* G = g - 1;
  double* HD = hd - 1;
  double* HS = hs - 1;

  // HD = (second derivative matrix of the model) times D.
  auto hess_times_d = [&]() {
    for (sim_int i = 1; i <= N; ++i) HD[i] = 0.0;
    for (sim_int k = 1; k <= NPT; ++k) {
      double temp = 0.0;
      for (sim_int j = 1; j <= N; ++j) temp += XPT(k, j) * D[j];
      temp *= PQ[k];
      for (sim_int i = 1; i <= N; ++i) HD[i] += temp * XPT(k, i);
    }
    sim_int ih = 0;
    for (sim_int j = 1; j <= N; ++j)
      for (sim_int i = 1; i <= j; ++i) {
        ++ih;
        if (i < j) HD[j] += HQ[ih] * D[i];
        HD[i] += HQ[ih] * D[j];
      }
  };

  const double delsq = *delta * *delta;
  sim_int iterc = 0;
  const sim_int itermax = N;
  double qred = 0.0, dd = 0.0, ds = 0.0, ss = 0.0, gg = 0.0, ggbeg = 0.0;
  double bstep = 0.0, dhd = 0.0, alpha = 0.0, qadd = 0.0, ggsav = 0.0;

  // Gradient of the model at XOPT.
  for (sim_int i = 1; i <= N; ++i) D[i] = XOPT[i];
  hess_times_d();
  for (sim_int i = 1; i <= N; ++i) {
    STEP[i] = 0.0;
    HS[i] = 0.0;
    G[i] = GQ[i] + HD[i];
    D[i] = -G[i];
    dd += D[i] * D[i];
  }
  *crvmin = 0.0;
  if (dd == 0.0) return 0;
  gg = dd;
  ggbeg = gg;

  // Truncated conjugate gradients inside the trust region.
  for (;;) {
    ++iterc;
    double temp = delsq - ss;
    bstep = temp / (ds + std::sqrt(ds * ds + dd * temp));
    hess_times_d();
    dhd = 0.0;
    for (sim_int j = 1; j <= N; ++j) dhd += D[j] * HD[j];
    alpha = bstep;
    if (dhd > 0.0) {
      temp = dhd / dd;
      if (iterc == 1) *crvmin = temp;
      *crvmin = std::min(*crvmin, temp);
      alpha = std::min(alpha, gg / dhd);
    }
    qadd = alpha * (gg - 0.5 * alpha * dhd);
    qred += qadd;
    ggsav = gg;
    gg = 0.0;
    for (sim_int i = 1; i <= N; ++i) {
      STEP[i] += alpha * D[i];
      HS[i] += alpha * HD[i];
      gg += (G[i] + HS[i]) * (G[i] + HS[i]);
    }
    if (alpha < bstep) {
      if (qadd <= 0.01 * qred) return 0;
      if (gg <= 1.0e-4 * ggbeg) return 0;
      if (iterc == itermax) return 0;
      temp = gg / ggsav;
      dd = ds = ss = 0.0;
      for (sim_int i = 1; i <= N; ++i) {
        D[i] = temp * D[i] - G[i] - HS[i];
        dd += D[i] * D[i];
        ds += D[i] * STEP[i];
        ss += STEP[i] * STEP[i];
      }
      if (ds <= 0.0) return 0;
      if (ss < delsq) continue;
    }
    break;
  }
  *crvmin = 0.0;

  // The step is on the boundary: rotate it in the plane of the step and the
  // gradient while that reduces the model enough.
  for (;;) {
    if (gg <= 1.0e-4 * ggbeg) return 0;
    double sg = 0.0, shs = 0.0;
    for (sim_int i = 1; i <= N; ++i) {
      sg += STEP[i] * G[i];
      shs += STEP[i] * HS[i];
    }
    const double sgk = sg + shs;
    const double angtest = sgk / std::sqrt(gg * delsq);
    if (angtest <= -0.99) return 0;
    ++iterc;
    double temp = std::sqrt(delsq * gg - sgk * sgk);
    double tempa = delsq / temp;
    double tempb = sgk / temp;
    for (sim_int i = 1; i <= N; ++i) D[i] = tempa * (G[i] + HS[i]) - tempb * STEP[i];
    hess_times_d();
    double dg = 0.0, dhd2 = 0.0, dhs = 0.0;
    for (sim_int i = 1; i <= N; ++i) {
      dg += D[i] * G[i];
      dhd2 += HD[i] * D[i];
      dhs += HD[i] * STEP[i];
    }
    // Q along the circle, up to a constant:
    // (SG + CF cos) cos + (DG + DHS cos) sin.
    const double cf = 0.5 * (shs - dhd2);
    const double qbeg = sg + cf;
    double qsav = qbeg, qmin = qbeg, qnew = qbeg;
    sim_int isave = 0;
    const sim_int iu = 49;
    temp = twopi / (double)(iu + 1);
    tempa = tempb = 0.0;
    for (sim_int i = 1; i <= iu; ++i) {
      const double angle = (double)i * temp;
      const double cth = std::cos(angle), sth = std::sin(angle);
      qnew = (sg + cf * cth) * cth + (dg + dhs * cth) * sth;
      if (qnew < qmin) {
        qmin = qnew;
        isave = i;
        tempa = qsav;
      } else if (i == isave + 1) {
        tempb = qnew;
      }
      qsav = qnew;
    }
    if (isave == 0) tempa = qnew;
    if (isave == iu) tempb = qbeg;
    double angle = 0.0;
    if (tempa != tempb) {
      tempa -= qmin;
      tempb -= qmin;
      angle = 0.5 * (tempa - tempb) / (tempa + tempb);
    }
    angle = temp * ((double)isave + angle);
    const double cth = std::cos(angle), sth = std::sin(angle);
    const double reduc = qbeg - (sg + cf * cth) * cth - (dg + dhs * cth) * sth;
    gg = 0.0;
    for (sim_int i = 1; i <= N; ++i) {
      STEP[i] = cth * STEP[i] + sth * D[i];
      HS[i] = cth * HS[i] + sth * HD[i];
      gg += (G[i] + HS[i]) * (G[i] + HS[i]);
    }
    qred += reduc;
    const double r = reduc / qred;
    if (!(iterc < itermax && r > 0.01)) return 0;
  }
}

extern "C" int biglag_(sim_int* n, sim_int* npt, double* xopt, double* xpt,
                       double* bmat, double* zmat, sim_int* idz, sim_int* ndim,
                       sim_int* knew, double* delta, double* d, double* alpha,
                       double* hcol, double* gc, double* gd, double* s,
                       double* w) {
  const sim_int N = *n, NPT = *npt, NDIM = *ndim, KNEW = *knew, IDZ = *idz;
  const sim_int NPTM = NPT - N - 1;
  const double twopi = 8.0 * std::atan(1.0);
  double* XOPT = xopt - 1;
  double* D = d - 1;
  double* HCOL = hcol - 1;
  double* GC = gc - 1;
  double* GD = gd - 1;
  double* S = s - 1;
  double* W = w - 1;
  const double delsq = *delta * *delta;

  // HCOL: the KNEW-th column of Omega, the second-derivative coefficients
  // of the KNEW-th Lagrange function.
  for (sim_int k = 1; k <= NPT; ++k) HCOL[k] = 0.0;
  for (sim_int j = 1; j <= NPTM; ++j) {
    double temp = ZMAT(KNEW, j);
    if (j < IDZ) temp = -temp;
    for (sim_int k = 1; k <= NPT; ++k) HCOL[k] += temp * ZMAT(k, j);
  }
  *alpha = HCOL[KNEW];

  // Initial direction towards the KNEW-th point; GC the gradient of the
  // Lagrange function at XOPT, GD its second derivatives times D.
  double dd = 0.0;
  for (sim_int i = 1; i <= N; ++i) {
    D[i] = XPT(KNEW, i) - XOPT[i];
    GC[i] = BMAT(KNEW, i);
    GD[i] = 0.0;
    dd += D[i] * D[i];
  }
  for (sim_int k = 1; k <= NPT; ++k) {
    double temp = 0.0, sum = 0.0;
    for (sim_int j = 1; j <= N; ++j) {
      temp += XPT(k, j) * XOPT[j];
      sum += XPT(k, j) * D[j];
    }
    temp *= HCOL[k];
    sum *= HCOL[k];
    for (sim_int i = 1; i <= N; ++i) {
      GC[i] += temp * XPT(k, i);
      GD[i] += sum * XPT(k, i);
    }
  }

  // Scale D to the radius, with the sign that makes the Lagrange function
  // large; S another vector of the first two-dimensional search space.
  double gg = 0.0, sp = 0.0, dhd = 0.0;
  for (sim_int i = 1; i <= N; ++i) {
    gg += GC[i] * GC[i];
    sp += D[i] * GC[i];
    dhd += D[i] * GD[i];
  }
  double scale = *delta / std::sqrt(dd);
  if (sp * dhd < 0.0) scale = -scale;
  double temp = 0.0;
  if (sp * sp > 0.99 * dd * gg) temp = 1.0;
  double tau = scale * (std::fabs(sp) + 0.5 * scale * std::fabs(dhd));
  if (gg * delsq < 0.01 * tau * tau) temp = 1.0;
  for (sim_int i = 1; i <= N; ++i) {
    D[i] = scale * D[i];
    GD[i] = scale * GD[i];
    S[i] = GC[i] + temp * GD[i];
  }

  for (sim_int iterc = 1;; ++iterc) {
    // S orthogonal to D with the same length; stop when they are parallel.
    dd = sp = 0.0;
    double ss = 0.0;
    for (sim_int i = 1; i <= N; ++i) {
      dd += D[i] * D[i];
      sp += D[i] * S[i];
      ss += S[i] * S[i];
    }
    temp = dd * ss - sp * sp;
    if (temp <= 1.0e-8 * dd * ss) return 0;
    const double denom = std::sqrt(temp);
    for (sim_int i = 1; i <= N; ++i) {
      S[i] = (dd * S[i] - sp * D[i]) / denom;
      W[i] = 0.0;
    }
    // W = second derivatives of the Lagrange function times S.
    for (sim_int k = 1; k <= NPT; ++k) {
      double sum = 0.0;
      for (sim_int j = 1; j <= N; ++j) sum += XPT(k, j) * S[j];
      sum *= HCOL[k];
      for (sim_int i = 1; i <= N; ++i) W[i] += sum * XPT(k, i);
    }
    // The Lagrange function on the circle cos(t) D + sin(t) S, up to the
    // value at XOPT: CF1 + (CF2 + CF4 cos) cos + (CF3 + CF5 cos) sin.
    double cf1 = 0.0, cf2 = 0.0, cf3 = 0.0, cf4 = 0.0, cf5 = 0.0;
    for (sim_int i = 1; i <= N; ++i) {
      cf1 += S[i] * W[i];
      cf2 += D[i] * GC[i];
      cf3 += S[i] * GC[i];
      cf4 += D[i] * GD[i];
      cf5 += S[i] * GD[i];
    }
    cf1 = 0.5 * cf1;
    cf4 = 0.5 * cf4 - cf1;
    const double taubeg = cf1 + cf2 + cf4;
    double taumax = taubeg, tauold = taubeg, tempa = 0.0, tempb = 0.0;
    sim_int isave = 0;
    const sim_int iu = 49;
    temp = twopi / (double)(iu + 1);
    for (sim_int i = 1; i <= iu; ++i) {
      const double angle = (double)i * temp;
      const double cth = std::cos(angle), sth = std::sin(angle);
      tau = cf1 + (cf2 + cf4 * cth) * cth + (cf3 + cf5 * cth) * sth;
      if (std::fabs(tau) > std::fabs(taumax)) {
        taumax = tau;
        isave = i;
        tempa = tauold;
      } else if (i == isave + 1) {
        tempb = tau;
      }
      tauold = tau;
    }
    if (isave == 0) tempa = tau;
    if (isave == iu) tempb = taubeg;
    double step = 0.0;
    if (tempa != tempb) {
      tempa -= taumax;
      tempb -= taumax;
      step = 0.5 * (tempa - tempb) / (tempa + tempb);
    }
    const double angle = temp * ((double)isave + step);
    const double cth = std::cos(angle), sth = std::sin(angle);
    tau = cf1 + (cf2 + cf4 * cth) * cth + (cf3 + cf5 * cth) * sth;
    for (sim_int i = 1; i <= N; ++i) {
      D[i] = cth * D[i] + sth * S[i];
      GD[i] = cth * GD[i] + sth * W[i];
      S[i] = GC[i] + GD[i];
    }
    if (std::fabs(tau) <= 1.1 * std::fabs(taubeg)) return 0;
    if (iterc >= N) return 0;
  }
}

extern "C" int bigden_(sim_int* n, sim_int* npt, double* xopt, double* xpt,
                       double* bmat, double* zmat, sim_int* idz, sim_int* ndim,
                       sim_int* kopt, sim_int* knew, double* d, double* w,
                       double* vlag, double* beta, double* s, double* wvec,
                       double* prod) {
  // Maximises the modulus of the denominator SIGMA = ALPHA BETA + TAU^2 of
  // the updating formula over steps D of the present length, by searches
  // along circles cos(t) D + sin(t) S. Along a circle the vector of the
  // interpolation equations is a trigonometric polynomial of degree two,
  // w(t) = sum_j WVEC(.,j) b_j(t) with b = (1, cos t, sin t, cos 2t, sin 2t),
  // so SIGMA(t) follows from the 5 x 5 products of WVEC with H WVEC (PROD).
  // On return D is the new step and W (first NPT), VLAG and BETA belong to it.
  const sim_int N = *n, NPT = *npt, NDIM = *ndim, KNEW = *knew, KOPT = *kopt,
                IDZ = *idz;
  const sim_int NPTM = NPT - N - 1;
  const double twopi = 8.0 * std::atan(1.0);
  double* XOPT = xopt - 1;
  double* D = d - 1;
  double* W = w - 1;
  double* VLAG = vlag - 1;
  double* S = s - 1;
  auto WVEC = [&](sim_int k, sim_int j) -> double& { return wvec[(k - 1) + (size_t)(j - 1) * NDIM]; };
  auto PROD = [&](sim_int k, sim_int j) -> double& { return prod[(k - 1) + (size_t)(j - 1) * NDIM]; };

  // W(1..NPT): the KNEW-th column of Omega (second-derivative coefficients
  // of the KNEW-th Lagrange function); ALPHA its diagonal element.
  for (sim_int k = 1; k <= NPT; ++k) W[k] = 0.0;
  for (sim_int j = 1; j <= NPTM; ++j) {
    double temp = ZMAT(KNEW, j);
    if (j < IDZ) temp = -temp;
    for (sim_int k = 1; k <= NPT; ++k) W[k] += temp * ZMAT(k, j);
  }
  const double alpha = W[KNEW];
  std::vector<double> hcol(W + 1, W + 1 + NPT);
  std::vector<double> grad(N + 1, 0.0);

  double xoptsq = 0.0, dd = 0.0;
  for (sim_int i = 1; i <= N; ++i) {
    xoptsq += XOPT[i] * XOPT[i];
    dd += D[i] * D[i];
  }

  // First S: towards the interpolation point KNEW, or, when that is nearly
  // parallel to D, the point whose direction is the least parallel to D.
  {
    sim_int ksav = KNEW;
    double ds = 0.0, ss = 0.0;
    for (sim_int i = 1; i <= N; ++i) {
      const double t = XPT(KNEW, i) - XOPT[i];
      ds += D[i] * t;
      ss += t * t;
    }
    if (ds * ds > 0.99 * dd * ss) {
      double dtest = ss > 0.0 ? ds * ds / ss : dd;
      for (sim_int k = 1; k <= NPT; ++k) {
        if (k == KOPT) continue;
        double dstemp = 0.0, sstemp = 0.0;
        for (sim_int i = 1; i <= N; ++i) {
          const double t = XPT(k, i) - XOPT[i];
          dstemp += D[i] * t;
          sstemp += t * t;
        }
        if (sstemp > 0.0 && dstemp * dstemp / sstemp < dtest) {
          ksav = k;
          dtest = dstemp * dstemp / sstemp;
        }
      }
    }
    for (sim_int i = 1; i <= N; ++i) S[i] = XPT(ksav, i) - XOPT[i];
  }

  double sigma_old = 0.0;
  for (sim_int iterc = 1;; ++iterc) {
    // S orthogonal to D with the same length; stop when they are parallel.
    double sp = 0.0, ss = 0.0;
    dd = 0.0;
    for (sim_int i = 1; i <= N; ++i) {
      dd += D[i] * D[i];
      sp += D[i] * S[i];
      ss += S[i] * S[i];
    }
    const double temp = dd * ss - sp * sp;
    if (!(temp > 1.0e-8 * dd * ss)) break;
    const double denom = std::sqrt(temp);
    for (sim_int i = 1; i <= N; ++i) S[i] = (dd * S[i] - sp * D[i]) / denom;

    // Coefficients of w(t) and of H w(t).
    double xd = 0.0, xs = 0.0;
    for (sim_int i = 1; i <= N; ++i) {
      xd += XOPT[i] * D[i];
      xs += XOPT[i] * S[i];
    }
    for (sim_int k = 1; k <= NPT; ++k) {
      double a = 0.0, b = 0.0, xk = 0.0;
      for (sim_int i = 1; i <= N; ++i) {
        a += XPT(k, i) * D[i];
        b += XPT(k, i) * S[i];
        xk += XPT(k, i) * XOPT[i];
      }
      WVEC(k, 1) = 0.25 * (a * a + b * b);
      WVEC(k, 2) = a * xk;
      WVEC(k, 3) = b * xk;
      WVEC(k, 4) = 0.25 * (a * a - b * b);
      WVEC(k, 5) = 0.5 * a * b;
    }
    for (sim_int i = 1; i <= N; ++i) {
      const sim_int ip = NPT + i;
      WVEC(ip, 1) = 0.0;
      WVEC(ip, 2) = D[i];
      WVEC(ip, 3) = S[i];
      WVEC(ip, 4) = 0.0;
      WVEC(ip, 5) = 0.0;
    }
    for (sim_int jc = 1; jc <= 5; ++jc) {
      for (sim_int k = 1; k <= NDIM; ++k) PROD(k, jc) = 0.0;
      for (sim_int j = 1; j <= NPTM; ++j) {
        double sum = 0.0;
        for (sim_int k = 1; k <= NPT; ++k) sum += ZMAT(k, j) * WVEC(k, jc);
        if (j < IDZ) sum = -sum;
        for (sim_int k = 1; k <= NPT; ++k) PROD(k, jc) += sum * ZMAT(k, j);
      }
      for (sim_int i = 1; i <= N; ++i) {
        const sim_int ip = NPT + i;
        double sum = 0.0;
        for (sim_int k = 1; k <= NPT; ++k) {
          PROD(k, jc) += BMAT(k, i) * WVEC(ip, jc);
          sum += BMAT(k, i) * WVEC(k, jc);
        }
        for (sim_int j = 1; j <= N; ++j) sum += BMAT(ip, j) * WVEC(NPT + j, jc);
        PROD(ip, jc) = sum;
      }
    }
    double m[5][5];
    for (sim_int i = 0; i < 5; ++i)
      for (sim_int j = 0; j < 5; ++j) {
        double sum = 0.0;
        for (sim_int k = 1; k <= NDIM; ++k) sum += WVEC(k, i + 1) * PROD(k, j + 1);
        m[i][j] = sum;
      }
    for (sim_int i = 0; i < 5; ++i)
      for (sim_int j = 0; j < i; ++j) m[i][j] = m[j][i] = 0.5 * (m[i][j] + m[j][i]);
    const double tau0 = KNEW == KOPT ? 1.0 : 0.0;
    auto sigma_at = [&](double angle) {
      const double b[5] = {1.0, std::cos(angle), std::sin(angle),
                           std::cos(2.0 * angle), std::sin(2.0 * angle)};
      double q = 0.0, tau = tau0;
      for (sim_int i = 0; i < 5; ++i) {
        tau += PROD(KNEW, i + 1) * b[i];
        for (sim_int j = 0; j < 5; ++j) q += b[i] * m[i][j] * b[j];
      }
      const double bx = xd * b[1] + xs * b[2];
      const double bet = bx * bx + dd * (xoptsq + bx + bx + 0.5 * dd) - q;
      return alpha * bet + tau * tau;
    };

    const double sigbeg = sigma_at(0.0);
    double sigmax = sigbeg, sigold = sigbeg, sig = sigbeg, tempa = 0.0, tempb = 0.0;
    sim_int isave = 0;
    const sim_int iu = 49;
    const double tstep = twopi / (double)(iu + 1);
    for (sim_int i = 1; i <= iu; ++i) {
      sig = sigma_at((double)i * tstep);
      if (std::fabs(sig) > std::fabs(sigmax)) {
        sigmax = sig;
        isave = i;
        tempa = sigold;
      } else if (i == isave + 1) {
        tempb = sig;
      }
      sigold = sig;
    }
    if (isave == 0) tempa = sig;
    if (isave == iu) tempb = sigbeg;
    double step = 0.0;
    if (tempa != tempb) {
      tempa -= sigmax;
      tempb -= sigmax;
      step = 0.5 * (tempa - tempb) / (tempa + tempb);
    }
    const double angle = tstep * ((double)isave + step);
    const double cth = std::cos(angle), sth = std::sin(angle);
    for (sim_int i = 1; i <= N; ++i) D[i] = cth * D[i] + sth * S[i];
    const double signew = sigma_at(angle);
    if (iterc == 1) sigma_old = sigbeg;
    if (std::fabs(signew) <= 1.1 * std::fabs(sigbeg)) break;
    if (iterc >= N) break;
    sigma_old = signew;

    // Next S: the gradient of SIGMA at the new D, made orthogonal to D.
    // grad SIGMA = ALPHA grad BETA + 2 TAU grad TAU, with x = XOPT + D:
    // grad TAU  = BMAT(KNEW,.) + sum_k HCOL(k) (XPT(k).x) XPT(k,.),
    // grad BETA = 2 |x|^2 x - 2 (sum_k (XPT(k).x) VLAG(k) XPT(k,.) + VLAG(NPT+.)).
    double bet = 0.0;
    lagrange_values(N, NPT, xopt, xpt, bmat, zmat, IDZ, NDIM, KOPT, d, w, vlag, &bet);
    const double tau = VLAG[KNEW];
    double xsq = 0.0;
    for (sim_int i = 1; i <= N; ++i) xsq += (XOPT[i] + D[i]) * (XOPT[i] + D[i]);
    for (sim_int i = 1; i <= N; ++i) {
      const double xi = XOPT[i] + D[i];
      grad[i] = alpha * (2.0 * xsq * xi - 2.0 * VLAG[NPT + i]) + 2.0 * tau * BMAT(KNEW, i);
    }
    for (sim_int k = 1; k <= NPT; ++k) {
      double yx = 0.0;
      for (sim_int i = 1; i <= N; ++i) yx += XPT(k, i) * (XOPT[i] + D[i]);
      const double coef = yx * (2.0 * tau * hcol[k - 1] - 2.0 * alpha * VLAG[k]);
      for (sim_int i = 1; i <= N; ++i) grad[i] += coef * XPT(k, i);
    }
    for (sim_int i = 1; i <= N; ++i) S[i] = grad[i];
  }
  (void)sigma_old;

  lagrange_values(N, NPT, xopt, xpt, bmat, zmat, IDZ, NDIM, KOPT, d, w, vlag, beta);
  return 0;
}

extern "C" int update_(sim_int* n, sim_int* npt, double* bmat, double* zmat,
                       sim_int* idz, sim_int* ndim, double* vlag, double* beta,
                       sim_int* knew, double* w) {
  // Updates BMAT, ZMAT and IDZ for the replacement of interpolation point
  // KNEW by the point whose VLAG and BETA are given (VLAG(KNEW) is reduced
  // by one on the way).
  const sim_int N = *n, NPT = *npt, NDIM = *ndim, KNEW = *knew;
  const sim_int NPTM = NPT - N - 1;
  double* VLAG = vlag - 1;
  double* W = w - 1;
  const double BETA = *beta;

  // Rotations within the columns of each sign so that row KNEW of ZMAT has
  // at most two non-zero elements: in column 1 and in column IDZ.
  sim_int jl = 1;
  for (sim_int j = 2; j <= NPTM; ++j) {
    if (j == *idz) {
      jl = *idz;
    } else if (ZMAT(KNEW, j) != 0.0) {
      const double temp = std::hypot(ZMAT(KNEW, jl), ZMAT(KNEW, j));
      const double tempa = ZMAT(KNEW, jl) / temp;
      const double tempb = ZMAT(KNEW, j) / temp;
      for (sim_int i = 1; i <= NPT; ++i) {
        const double t = tempa * ZMAT(i, jl) + tempb * ZMAT(i, j);
        ZMAT(i, j) = tempa * ZMAT(i, j) - tempb * ZMAT(i, jl);
        ZMAT(i, jl) = t;
      }
      ZMAT(KNEW, j) = 0.0;
    }
  }

  // W(1..NPT) = Omega e_KNEW, the second-derivative part of the KNEW-th
  // column of the inverse.
  const double sign1 = *idz >= 2 ? -1.0 : 1.0;
  const double z1 = ZMAT(KNEW, 1);
  const double zl = jl > 1 ? ZMAT(KNEW, jl) : 0.0;
  for (sim_int i = 1; i <= NPT; ++i) {
    W[i] = sign1 * z1 * ZMAT(i, 1);
    if (jl > 1) W[i] += zl * ZMAT(i, jl);
  }
  const double alpha = W[KNEW];
  const double tau = VLAG[KNEW];
  const double tausq = tau * tau;
  const double denom = alpha * BETA + tausq;
  VLAG[KNEW] -= 1.0;

  // New ZMAT columns for the rank-two change of Omega.
  bool flip = false;
  if (jl == 1) {
    const double temp = std::sqrt(std::fabs(denom));
    for (sim_int i = 1; i <= NPT; ++i) ZMAT(i, 1) = (tau * ZMAT(i, 1) - z1 * VLAG[i]) / temp;
    if (denom < 0.0) {
      if (*idz == 1)
        *idz = 2;
      else
        flip = true;
    }
  } else {
    const sim_int ja = BETA >= 0.0 ? jl : 1;
    const sim_int jb = jl + 1 - ja;
    double temp = ZMAT(KNEW, jb) / denom;
    const double tempa = temp * BETA;
    const double tempb = temp * tau;
    temp = ZMAT(KNEW, ja);
    const double scala = 1.0 / std::sqrt(std::fabs(BETA) * temp * temp + tausq);
    const double scalb = scala * std::sqrt(std::fabs(denom));
    for (sim_int i = 1; i <= NPT; ++i) {
      ZMAT(i, ja) = scala * (tau * ZMAT(i, ja) - temp * VLAG[i]);
      ZMAT(i, jb) = scalb * (ZMAT(i, jb) - tempa * W[i] - tempb * VLAG[i]);
    }
    if (denom <= 0.0) {
      if (BETA < 0.0) *idz += 1;
      if (BETA >= 0.0) flip = true;
    }
  }
  // Column 1 has become positive while it should lead the negative ones.
  if (flip) {
    *idz -= 1;
    if (*idz > 1) {
      for (sim_int i = 1; i <= NPT; ++i) std::swap(ZMAT(i, 1), ZMAT(i, *idz));
    }
  }

  // BMAT.
  for (sim_int j = 1; j <= N; ++j) {
    const sim_int jp = NPT + j;
    W[jp] = BMAT(KNEW, j);
    const double tempa = (alpha * VLAG[jp] - tau * W[jp]) / denom;
    const double tempb = (-BETA * W[jp] - tau * VLAG[jp]) / denom;
    for (sim_int i = 1; i <= jp; ++i) {
      BMAT(i, j) += tempa * VLAG[i] + tempb * W[i];
      if (i > NPT) BMAT(jp, i - NPT) = BMAT(i, j);
    }
  }
  return 0;
}

#undef XPT
#undef BMAT
#undef ZMAT
