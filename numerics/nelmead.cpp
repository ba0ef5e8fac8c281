// Nelder-Mead simplex minimisation with an optional quadratic surface fitted
// about the minimum found, and the packed symmetric Cholesky factorisation and
// (generalised) inversion the fit uses.
//
// Index formulas are 1-based as in the documentation of the routines: the
// accessors below take Fortran indices. The simplex G holds one vertex per row
// (NP1 rows of NOP co-ordinates); packed symmetric matrices hold the lower
// triangle row by row.
#include "minimisers.h"

#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include "fortran_write.h"

namespace {

// One formatted WRITE to standard output (Fortran unit 6).
using UnitSixWrite = kvc::fortran::Write;

// The texts of the simplex search and of the quadratic fit.
const char* const kHeading =
    "(' Progress Report every',i4,' function evaluations'/"
    "' EVAL.   FUNC.VALUE.',10x,'PARAMETER VALUES')";
const char* const kProgress = "(/1x,i4,2x,g12.5,2x,5g11.4,3(/21x,5g11.4))";
const char* const kMaxExceeded = "(' No. of function evaluations > ',i5)";
const char* const kRms = "(' RMS of function values of last simplex =',g14.6)";
const char* const kCentroid = "(' Centroid of last simplex =',/(1x,6g13.5))";
const char* const kCentroidValue = "(' Function value at centroid =',g14.6)";
const char* const kConvergence = "(/' EVIDENCE OF CONVERGENCE')";
const char* const kMinimumFound =
    "(//' Minimum found after',i5,' function evaluations')";
const char* const kMinimumAt = "(' Minimum at',/(1x,6g13.6))";
const char* const kMinimumValue = "(' Function value at minimum =',g14.6)";
const char* const kFitting =
    "(/' Fitting quadratic surface about supposed minimum'/)";
const char* const kNotPositive =
    "(/' MATRIX OF ESTIMATED SECOND DERIVATIVES NOT +VE DEFN.'/"
    "' MINIMUM PROBABLY NOT FOUND'/)";
const char* const kRestart = "(/10x,'Search restarting'/)";
const char* const kQuadMinimum =
    "(' Minimum of quadratic surface =',g14.6,' at',/(1x,6g13.5))";
const char* const kQuadWarning =
    "(' IF THIS DIFFERS BY MUCH FROM THE MINIMUM ESTIMATED',1x,"
    "'FROM THE MINIMIZATION,'/"
    "' THE MINIMUM MAY BE FALSE &/OR THE INFORMATION MATRIX MAY BE',1x,"
    "'INACCURATE'/)";
const char* const kRank =
    "(' Rank of information matrix =',i3/' Inverse of information matrix:-')";
const char* const kCovariance =
    "(/' If the function minimized was -LOG(LIKELIHOOD),'/"
    "' this is the covariance matrix of the parameters.'/"
    "' If the function was a sum of squares of residuals,'/"
    "' this matrix must be multiplied by twice the estimated',1x,"
    "'residual variance'/"
    "' to obtain the covariance matrix.'/)";
const char* const kInformation = "(' INFORMATION MATRIX:-'/)";
const char* const kCorrelation = "(//' CORRELATION MATRIX:-')";
const char* const kFurther =
    "(/' A further',i4,' function evaluations have been used'/)";
const char* const kMatrixLine = "(1x,6g13.5)";
const char* const kBlockEnd = "(/)";

// A vertex that keeps its value within SIMP of the minimum is pushed away
// from it at most this many times (each push doubles its distance); a
// function constant along the push direction would otherwise never let go.
const int kMaxPushes = 50;

// Packed position of element (i, j) of a symmetric matrix, either order.
inline sim_int packed(sim_int i, sim_int j) {
  return i >= j ? i * (i - 1) / 2 + j : j * (j - 1) / 2 + i;
}

// Prints the lower triangle of the packed symmetric matrix A of order N in
// blocks of six columns.
void print_packed(const double* a, sim_int n) {
  for (sim_int first = 1; first <= n; first += 6) {
    for (sim_int i = first; i <= n; ++i) {
      sim_int last = i < first + 5 ? i : first + 5;
      UnitSixWrite(kMatrixLine).d(&a[packed(i, first) - 1], last - first + 1);
    }
    UnitSixWrite w(kBlockEnd);
  }
}

}  // namespace

extern "C" int chola_(double* a, sim_int* n, double* u, sim_int* nullty,
                      sim_int* ifault, double* rmax, double* r) {
  // 1-based views.
  double* A = a - 1;
  double* U = u - 1;
  double* R = r - 1;
  const sim_int N = *n;

  if (N < 1) {
    *ifault = 1;
    return 0;
  }
  *ifault = 0;
  *nullty = 0;

  // Relative machine precision: the smallest power of two that still
  // changes 1.0 when added to it.
  volatile double eta = 0.5;
  for (;;) {
    volatile double sum = 1.0 + eta * 0.5;
    if (!(sum > 1.0)) break;
    eta = eta * 0.5;
  }

  *rmax = eta;
  R[1] = eta;
  for (sim_int icol = 1; icol <= N; ++icol) {
    const sim_int rowstart = icol * (icol - 1) / 2;  // U(icol, 0)
    for (sim_int irow = 1; irow < icol; ++irow) {
      const sim_int k = rowstart + irow;
      const sim_int other = irow * (irow - 1) / 2;  // U(irow, 0)
      const double a_k = A[k];
      double w = a_k;
      for (sim_int i = 1; i < irow; ++i) w -= U[rowstart + i] * U[other + i];
      const double diag = U[other + irow];
      if (diag != 0.0) {
        U[k] = w / diag;
      } else {
        U[k] = 0.0;
        if (std::fabs(w) > std::fabs(*rmax * a_k)) {
          *ifault = 2;
          return 0;
        }
      }
    }
    // Diagonal element with its accuracy bound.
    const sim_int k = rowstart + icol;
    const double a_k = A[k];
    double w = a_k;
    double rsq = (a_k * eta) * (a_k * eta);
    for (sim_int i = 1; i < icol; ++i) {
      const double ui = U[rowstart + i];
      w -= ui * ui;
      const double t = ui * ui * R[i];
      rsq += t * t;
    }
    rsq = std::sqrt(rsq);
    if (std::fabs(w) <= 5.0 * rsq) {
      U[k] = 0.0;
      *nullty += 1;
      if (icol > 1) R[icol] = eta;
    } else {
      if (w < 0.0) {
        *ifault = 2;
        return 0;
      }
      U[k] = std::sqrt(w);
      R[icol] = rsq / w;
      if (R[icol] > *rmax) *rmax = R[icol];
    }
  }
  return 0;
}

extern "C" int syminv_(double* a, sim_int* n, double* c, double* w,
                       sim_int* nullty, sim_int* ifault, double* rmax) {
  const sim_int N = *n;
  if (N < 1) {
    *ifault = 1;
    return 0;
  }
  *ifault = 0;
  chola_(a, n, c, nullty, ifault, rmax, w);
  if (*ifault != 0) return 0;

  double* C = c - 1;
  double* W = w - 1;
  // C holds the factor U (A = U U'). Row i of the inverse X = A^-1 satisfies
  // U' X = U^-1, so working upwards from the last row:
  //   X(i, j) = (delta_ij / U(i,i) - sum_{k>i} U(k,i) X(k,j)) / U(i,i), j >= i.
  // Row i of X (j >= i) occupies column i of the packed triangle, which is
  // where column i of U lives, so that column is saved in W first.
  for (sim_int irow = N; irow >= 1; --irow) {
    const double diag = C[packed(irow, irow)];
    if (diag == 0.0) {
      // Rank deficient: the generalised inverse has a zero row and column.
      for (sim_int j = irow; j <= N; ++j) C[packed(j, irow)] = 0.0;
      continue;
    }
    for (sim_int k = irow; k <= N; ++k) W[k] = C[packed(k, irow)];
    for (sim_int jcol = N; jcol >= irow; --jcol) {
      double x = (jcol == irow) ? 1.0 / diag : 0.0;
      for (sim_int k = N; k > irow; --k) x -= W[k] * C[packed(k, jcol)];
      C[packed(jcol, irow)] = x / diag;
    }
  }
  return 0;
}

extern "C" int nelmead_(double* p, double* step, sim_int* nop, double* func,
                        sim_int* max, sim_int* iprint, double* stopcr,
                        sim_int* nloop, sim_int* iquad, double* simp,
                        double* var, nelmead_functn functn, sim_int* ifault) {
  const double A = 1.0, B = 0.5, C = 2.0;  // reflection, contraction, expansion
  const sim_int NOP = *nop;
  const sim_int IPRINT = *iprint;
  const sim_int MAX = *max;

  if (IPRINT > 0) UnitSixWrite(kHeading).i(IPRINT);

  *ifault = 0;
  if (NOP < 1) *ifault = 3;
  if (*nloop < 1) *ifault = 4;
  if (*ifault != 0) return 0;

  // Working storage sized by the number of parameters.
  std::vector<double> g_store, h_store, pbar_store, pstar_store, pstst_store,
      pmin_store, aval_store, temp_store, bmat_store, vc_store;
  try {
    const size_t rows = (size_t)NOP + 1;
    const size_t tri = (size_t)NOP * ((size_t)NOP + 1) / 2;
    g_store.assign(rows * (size_t)NOP, 0.0);
    h_store.assign(rows, 0.0);
    pbar_store.assign(NOP, 0.0);
    pstar_store.assign(NOP, 0.0);
    pstst_store.assign(NOP, 0.0);
    pmin_store.assign(NOP, 0.0);
    aval_store.assign(NOP, 0.0);
    temp_store.assign(NOP, 0.0);
    bmat_store.assign(tri, 0.0);
    vc_store.assign(tri, 0.0);
  } catch (const std::bad_alloc&) {
    *ifault = NELMEAD_NO_STORAGE;
    return 0;
  }

  // 1-based views.
  double* P = p - 1;
  double* STEP = step - 1;
  double* VAR = var - 1;
  double* H = h_store.data() - 1;
  double* PBAR = pbar_store.data() - 1;
  double* PSTAR = pstar_store.data() - 1;
  double* PSTST = pstst_store.data() - 1;
  double* PMIN = pmin_store.data() - 1;
  double* AVAL = aval_store.data() - 1;
  double* BMAT = bmat_store.data() - 1;
  double* VC = vc_store.data() - 1;
  const sim_int ldg = NOP + 1;
  double* gbase = g_store.data();
  auto G = [gbase, ldg](sim_int i, sim_int j) -> double& {
    return gbase[(i - 1) + (size_t)(j - 1) * ldg];
  };

  sim_int NEVAL = 0, LOOP = 0, IFLAG = 0, NMORE = 0, NAP = 0, NP1 = 1;
  double SAVEMN = 0.0, HMEAN = 0.0, HSTD = 0.0;

  // Evaluates the point PT (all NOP co-ordinates) into *value.
  auto evaluate = [&](double* pt, double* value) {
    functn(nop, pt, value);
    ++NEVAL;
  };
  auto progress = [&](double value, const double* pt) {
    if (IPRINT > 0 && NEVAL % IPRINT == 0)
      UnitSixWrite(kProgress).i(NEVAL).d(value).d(pt, NOP);
  };
  // The search evaluates its points in P (the varied co-ordinates change,
  // the fixed ones keep their start value exactly). PT is a 1-based view.
  auto evaluate_in_p = [&](const double* pt, double* value) {
    for (sim_int j = 1; j <= NOP; ++j)
      if (STEP[j] != 0.0) P[j] = pt[j];
    evaluate(p, value);
    progress(*value, p);
  };
  // Vertex i becomes the point PT (1-based view) with the value VALUE.
  auto replace_vertex = [&](sim_int i, const double* pt, double value) {
    for (sim_int j = 1; j <= NOP; ++j)
      if (STEP[j] != 0.0) G(i, j) = pt[j];
    H[i] = value;
  };

start_search:
  NAP = 0;
  for (sim_int i = 1; i <= NOP; ++i)
    if (STEP[i] != 0.0) ++NAP;
  NP1 = NAP + 1;
  if (NAP == 0) {
    evaluate(p, func);
    return 0;
  }

  // Initial simplex: P and one step along each varied co-ordinate.
  for (sim_int j = 1; j <= NOP; ++j) G(1, j) = P[j];
  {
    sim_int irow = 2;
    for (sim_int i = 1; i <= NOP; ++i) {
      if (STEP[i] == 0.0) continue;
      for (sim_int j = 1; j <= NOP; ++j) G(irow, j) = P[j];
      G(irow, i) = P[i] + STEP[i];
      ++irow;
    }
  }
  for (sim_int i = 1; i <= NP1; ++i) {
    for (sim_int j = 1; j <= NOP; ++j) P[j] = G(i, j);
    evaluate(p, &H[i]);
    if (IPRINT > 0) UnitSixWrite(kProgress).i(NEVAL).d(H[i]).d(p, NOP);
  }

  for (;;) {
    // Main cycles until the next stopping test.
    for (;;) {
      ++LOOP;
      sim_int imax = 1, imin = 1;
      double hmax = H[1], hmin = H[1];
      for (sim_int i = 2; i <= NP1; ++i) {
        if (H[i] > hmax) {
          imax = i;
          hmax = H[i];
        } else if (H[i] < hmin) {
          imin = i;
          hmin = H[i];
        }
      }

      // Centroid of all vertices but the highest.
      for (sim_int j = 1; j <= NOP; ++j) {
        if (STEP[j] == 0.0) {
          PBAR[j] = P[j];
          continue;
        }
        double sum = 0.0;
        for (sim_int i = 1; i <= NP1; ++i)
          if (i != imax) sum += G(i, j);
        PBAR[j] = sum / NAP;
      }

      // Reflection.
      for (sim_int j = 1; j <= NOP; ++j)
        PSTAR[j] = STEP[j] != 0.0 ? (1.0 + A) * PBAR[j] - A * G(imax, j) : P[j];
      double hstar;
      evaluate_in_p(PSTAR, &hstar);

      if (hstar < hmin) {
        // Expansion.
        for (sim_int j = 1; j <= NOP; ++j)
          PSTST[j] = STEP[j] != 0.0 ? C * PSTAR[j] + (1.0 - C) * PBAR[j] : P[j];
        double hstst;
        evaluate_in_p(PSTST, &hstst);
        if (hstst < hmin)
          replace_vertex(imax, PSTST, hstst);
        else
          replace_vertex(imax, PSTAR, hstar);
      } else {
        bool lower_than_some = false;
        for (sim_int i = 1; i <= NP1; ++i)
          if (i != imax && hstar < H[i]) {
            lower_than_some = true;
            break;
          }
        if (lower_than_some) {
          replace_vertex(imax, PSTAR, hstar);
        } else {
          if (hstar <= hmax) {
            replace_vertex(imax, PSTAR, hstar);
            hmax = hstar;
          }
          // Contraction.
          for (sim_int j = 1; j <= NOP; ++j)
            PSTST[j] = STEP[j] != 0.0 ? B * G(imax, j) + (1.0 - B) * PBAR[j] : P[j];
          double hstst;
          evaluate_in_p(PSTST, &hstst);
          if (hstst <= hmax) {
            replace_vertex(imax, PSTST, hstst);
          } else {
            // Shrink towards the lowest vertex.
            for (sim_int i = 1; i <= NP1; ++i) {
              if (i == imin) continue;
              for (sim_int j = 1; j <= NOP; ++j)
                if (STEP[j] != 0.0) G(i, j) = (G(i, j) + G(imin, j)) * 0.5;
              for (sim_int j = 1; j <= NOP; ++j) P[j] = G(i, j);
              evaluate(p, &H[i]);
              progress(H[i], p);
            }
          }
        }
      }
      if (LOOP >= *nloop) break;
    }

    // Stopping test on the spread of the vertex values. A spread that is
    // not a number (values not finite) never passes it.
    HMEAN = 0.0;
    for (sim_int i = 1; i <= NP1; ++i) HMEAN += H[i];
    HMEAN /= NP1;
    HSTD = 0.0;
    for (sim_int i = 1; i <= NP1; ++i) HSTD += (H[i] - HMEAN) * (H[i] - HMEAN);
    HSTD = std::sqrt(HSTD / NP1);
    if ((HSTD > *stopcr || !std::isfinite(HSTD)) && NEVAL <= MAX) {
      IFLAG = 0;
      LOOP = 0;
      continue;
    }

    // Centroid of the whole simplex.
    for (sim_int j = 1; j <= NOP; ++j) {
      if (STEP[j] == 0.0) continue;
      double sum = 0.0;
      for (sim_int i = 1; i <= NP1; ++i) sum += G(i, j);
      P[j] = sum / NP1;
    }
    evaluate(p, func);
    progress(*func, p);

    if (NEVAL > MAX) {
      *ifault = 1;
      if (IPRINT >= 0) {
        UnitSixWrite(kMaxExceeded).i(MAX);
        UnitSixWrite(kRms).d(HSTD);
        UnitSixWrite(kCentroid).d(p, NOP);
        UnitSixWrite(kCentroidValue).d(*func);
      }
      return 0;
    }
    // A centroid value that is not finite is no evidence of convergence:
    // the search goes on until it succeeds or MAX is exhausted.
    if (!std::isfinite(*func)) {
      IFLAG = 0;
      LOOP = 0;
      continue;
    }
    if (IPRINT >= 0) {
      UnitSixWrite w(kConvergence);
    }
    if (IPRINT >= 0) {
      UnitSixWrite(kCentroid).d(p, NOP);
      UnitSixWrite(kCentroidValue).d(*func);
    }
    if (IFLAG == 0) {
      IFLAG = 1;
      SAVEMN = HMEAN;
      LOOP = 0;
      continue;
    }
    if (std::fabs(SAVEMN - HMEAN) >= *stopcr) {
      SAVEMN = HMEAN;
      LOOP = 0;
      continue;
    }
    break;
  }

  // The search is complete.
  if (IPRINT >= 0) {
    UnitSixWrite(kMinimumFound).i(NEVAL);
    UnitSixWrite(kMinimumAt).d(p, NOP);
    UnitSixWrite(kMinimumValue).d(*func);
  }
  if (*iquad <= 0) return 0;

  // Quadratic surface fitted about the minimum: the function is sampled at
  // the vertices and the midpoints of their edges.
  if (IPRINT >= 0) {
    UnitSixWrite w(kFitting);
  }
  double hmin = *func;
  NMORE = 0;

  // Vertices too close in value to the minimum are pushed away from it.
  for (sim_int i = 1; i <= NP1; ++i) {
    for (int pushes = 0; pushes < kMaxPushes && std::fabs(H[i] - *func) < *simp;
         ++pushes) {
      for (sim_int j = 1; j <= NOP; ++j) {
        if (STEP[j] != 0.0) G(i, j) = (G(i, j) - P[j]) + G(i, j);
        PSTST[j] = G(i, j);
      }
      evaluate(&PSTST[1], &H[i]);
      ++NMORE;
      if (H[i] < hmin) {
        hmin = H[i];
        if (IPRINT >= 0) UnitSixWrite(kProgress).i(NEVAL).d(H[i]).d(&PSTST[1], NOP);
      }
    }
  }

  // Function values at the midpoints: AVAL between vertex 1 and vertex i+1,
  // HSTST between vertices i+1 and j+1; they give the second derivatives
  // (BMAT) and the first derivatives (AVAL) in the simplex co-ordinates.
  const double a0 = H[1];
  for (sim_int i = 1; i <= NAP; ++i) {
    for (sim_int j = 1; j <= NOP; ++j) PSTAR[j] = (G(1, j) + G(i + 1, j)) * 0.5;
    evaluate(&PSTAR[1], &AVAL[i]);
    ++NMORE;
  }
  for (sim_int i = 2; i <= NAP; ++i) {
    for (sim_int j = 1; j < i; ++j) {
      for (sim_int k = 1; k <= NOP; ++k) PSTST[k] = (G(i + 1, k) + G(j + 1, k)) * 0.5;
      double hstst;
      evaluate(&PSTST[1], &hstst);
      ++NMORE;
      BMAT[i * (i - 1) / 2 + j] = 2.0 * (hstst + a0 - AVAL[i] - AVAL[j]);
    }
  }
  for (sim_int i = 1; i <= NAP; ++i)
    BMAT[i * (i + 1) / 2] = 2.0 * (H[i + 1] + a0 - 2.0 * AVAL[i]);
  for (sim_int i = 1; i <= NAP; ++i)
    AVAL[i] = 2.0 * AVAL[i] - (H[i + 1] + 3.0 * a0) * 0.5;

  // Q: rows 1..NAP of G become the edges from vertex 1.
  for (sim_int j = 1; j <= NOP; ++j) PMIN[j] = G(1, j);
  for (sim_int i = 1; i <= NAP; ++i)
    for (sim_int j = 1; j <= NOP; ++j) G(i, j) = G(i + 1, j) - PMIN[j];

  sim_int nullty = 0, fault = 0;
  double rmax = 0.0;
  syminv_(&BMAT[1], &NAP, &BMAT[1], temp_store.data(), &nullty, &fault, &rmax);
  if (fault != 0) {
    if (IPRINT >= 0) {
      UnitSixWrite w(kNotPositive);
    }
    *ifault = 2;
    if (NEVAL > MAX) return 0;
    {
      UnitSixWrite w(kRestart);
    }
    for (sim_int i = 1; i <= NOP; ++i) STEP[i] *= 0.5;
    goto start_search;
  }
  *ifault = 0;

  // Minimum of the fitted quadratic (reported only).
  const sim_int irank = NAP - nullty;
  double ymin = 0.0;
  for (sim_int i = 1; i <= NAP; ++i) {
    double sum = 0.0;
    for (sim_int j = 1; j <= NAP; ++j) sum += BMAT[packed(i, j)] * AVAL[j];
    H[i] = sum;
    ymin += H[i] * AVAL[i];
  }
  ymin = a0 - ymin;
  for (sim_int k = 1; k <= NOP; ++k) {
    double sum = 0.0;
    for (sim_int j = 1; j <= NAP; ++j) sum += H[j] * G(j, k);
    PMIN[k] -= sum;
  }
  if (IPRINT >= 0) {
    UnitSixWrite(kQuadMinimum).d(ymin).d(&PMIN[1], NOP);
    UnitSixWrite w(kQuadWarning);
  }

  // Inverse Hessian in the original co-ordinates: VC = Q' (BMAT/2) Q.
  {
    std::vector<double> t((size_t)NAP * NOP);  // T = BMAT Q (NAP x NOP)
    for (sim_int i = 1; i <= NAP; ++i)
      for (sim_int k = 1; k <= NOP; ++k) {
        double sum = 0.0;
        for (sim_int l = 1; l <= NAP; ++l) sum += BMAT[packed(i, l)] * G(l, k);
        t[(i - 1) + (size_t)(k - 1) * NAP] = sum;
      }
    for (sim_int i = 1; i <= NOP; ++i)
      for (sim_int j = 1; j <= i; ++j) {
        double sum = 0.0;
        for (sim_int k = 1; k <= NAP; ++k) sum += G(k, i) * t[(k - 1) + (size_t)(j - 1) * NAP];
        VC[packed(i, j)] = sum * 0.5;
      }
  }
  for (sim_int i = 1; i <= NOP; ++i) VAR[i] = VC[packed(i, i)];
  if (IPRINT < 0) return 0;

  UnitSixWrite(kRank).i(irank);
  print_packed(&VC[1], NOP);
  {
    UnitSixWrite w(kCovariance);
  }
  // The information matrix is printed for information only; a failure to
  // invert it leaves the outcome of the fit unchanged.
  sim_int info_fault = 0;
  syminv_(&VC[1], &NAP, &BMAT[1], temp_store.data(), &nullty, &info_fault, &rmax);
  {
    UnitSixWrite w(kInformation);
  }
  print_packed(&BMAT[1], NAP);

  // Correlation matrix.
  for (sim_int i = 1; i <= NOP; ++i) {
    const sim_int ii = packed(i, i);
    VC[ii] = VC[ii] > 0.0 ? 1.0 / std::sqrt(VC[ii]) : 0.0;
  }
  for (sim_int i = 2; i <= NOP; ++i)
    for (sim_int j = 1; j < i; ++j) VC[packed(i, j)] *= VC[packed(i, i)] * VC[packed(j, j)];
  for (sim_int i = 1; i <= NOP; ++i) {
    const sim_int ii = packed(i, i);
    if (VC[ii] != 0.0) VC[ii] = 1.0;
  }
  {
    UnitSixWrite w(kCorrelation);
  }
  print_packed(&VC[1], NOP);
  UnitSixWrite(kFurther).i(NMORE);
  return 0;
}
