// Dense and banded LU factorisation by Gaussian elimination with partial
// pivoting, and the solves with its factors (the LINPACK routines DGEFA,
// DGESL, DGBFA, DGBSL). The vector kernels are BLAS level 1 with unit
// increments; short vectors are done inline (see `short_length`).
//
// Storage is column-major; the macros below translate the 1-based index
// formulas A(i, j) into C addresses. The multipliers kept below the diagonal
// carry reversed signs, so the forward elimination adds them with daxpy.
#include "linpack.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

extern "C" {
void daxpy_(const sim_int* n, const double* da, const double* dx, const sim_int* incx, double* dy,
            const sim_int* incy);
double ddot_(const sim_int* n, const double* dx, const sim_int* incx, const double* dy,
             const sim_int* incy);
void dscal_(const sim_int* n, const double* da, double* dx, const sim_int* incx);
sim_int idamax_(const sim_int* n, const double* dx, const sim_int* incx);
}

namespace {

const sim_int one = 1;

// Vectors shorter than this are handled by the loops below instead of a
// BLAS call: on banded matrices most vectors have one to a few elements, and
// the call costs more than the arithmetic. The loops compute exactly what the
// reference routines compute (the same products and sums in the same order),
// so the results do not depend on the length.
constexpr sim_int short_length = 8;

// y += a x. A zero a leaves y alone, as the BLAS routine does.
inline void axpy(sim_int n, double a, const double* x, double* y) {
  if (n <= 0 || a == 0.0) return;
  if (n < short_length) {
    for (sim_int i = 0; i < n; ++i) y[i] += a * x[i];
  } else {
    daxpy_(&n, &a, x, &one, y, &one);
  }
}
// Sum of x[i] y[i], added from the first element on.
inline double dot(sim_int n, const double* x, const double* y) {
  if (n <= 0) return 0.0;
  if (n < short_length) {
    double s = 0.0;
    for (sim_int i = 0; i < n; ++i) s += x[i] * y[i];
    return s;
  }
  return ddot_(&n, x, &one, y, &one);
}
inline void scal(sim_int n, double a, double* x) {
  if (n <= 0) return;
  if (n < short_length) {
    for (sim_int i = 0; i < n; ++i) x[i] *= a;
  } else {
    dscal_(&n, &a, x, &one);
  }
}
// 1-based index of the first element of largest magnitude among n >= 1.
inline sim_int iamax(sim_int n, const double* x) {
  if (n >= short_length) return idamax_(&n, x, &one);
  sim_int best = 1;
  double vmax = std::fabs(x[0]);
  for (sim_int i = 1; i < n; ++i) {
    if (std::fabs(x[i]) > vmax) {
      best = i + 1;
      vmax = std::fabs(x[i]);
    }
  }
  return best;
}

// Solve steps with short vectors (1-based k and l as in the routines below).
// Forward: exchange b(k) with b(l), then add the new b(k) times the `len`
// multipliers at `mult` to b(k+1), b(k+2), ...
inline void forward_step_short(double* __restrict b, sim_int k, sim_int l, sim_int len,
                               const double* __restrict mult) {
  const double t = b[l - 1];
  if (l != k) {
    b[l - 1] = b[k - 1];
    b[k - 1] = t;
  }
  if (t != 0.0) {
    for (sim_int i = 0; i < len; ++i) b[k + i] += t * mult[i];
  }
}
// Backward: b(k) /= diag, then subtract b(k) times the `len` elements at `u`
// from the `len` elements of b just above b(k).
inline void backward_step_short(double* __restrict b, sim_int k, double diag, sim_int len,
                                const double* __restrict u) {
  const double x = b[k - 1] / diag;
  b[k - 1] = x;
  if (x != 0.0) {
    const double t = -x;
    double* __restrict y = b + (k - 1 - len);
    for (sim_int i = 0; i < len; ++i) y[i] += t * u[i];
  }
}

// The band solve's two sweeps for a narrow band, with the few elements of b
// that the next steps update held in registers: a value passes from one step
// to the next without a store and a reload, which would lie on the chain of
// dependent operations that bounds these sweeps. The operations, their order
// and the zero tests are those of `forward_step_short` and
// `backward_step_short`.
//
// Forward steps k = 1 .. kend (kend + L <= N, so every step has L
// multipliers) with L = ML sub-diagonals; w[i] holds b(k + i) at step k.
template <int L>
void band_forward_window(double* __restrict b, const double* __restrict abd, sim_int ld,
                         sim_int m, const sim_int* __restrict ipvt, sim_int kend) {
  double w[L];
  for (int i = 0; i < L; ++i) w[i] = b[i];
  for (sim_int k = 1; k <= kend; ++k) {
    const double* __restrict mult = abd + static_cast<std::ptrdiff_t>(k - 1) * ld + m;
    const sim_int j = ipvt[k - 1] - k;  // pivot row relative to k: 0 .. L
    double next = b[k + L - 1];          // b(k + L), untouched so far
    double t = w[0];
    for (int i = 1; i < L; ++i) {
      if (j == i) {
        t = w[i];
        w[i] = w[0];
      }
    }
    if (j == L) {
      t = next;
      next = w[0];
    }
    b[k - 1] = t;
    if (t != 0.0) {
      for (int i = 0; i + 1 < L; ++i) w[i + 1] += t * mult[i];
      next += t * mult[L - 1];
    }
    for (int i = 0; i + 1 < L; ++i) w[i] = w[i + 1];
    w[L - 1] = next;
  }
  for (int i = 0; i < L; ++i) b[kend + i] = w[i];
}

// Backward steps k = N .. M (there column k holds W = M - 1 elements above
// the diagonal), N >= M; v[d] holds b(k - d) at step k.
template <int W>
void band_backward_window(double* __restrict b, const double* __restrict abd, sim_int ld,
                          sim_int nn) {
  const sim_int m = W + 1;
  double v[W + 1];
  for (int d = 0; d <= W; ++d) v[d] = b[nn - 1 - d];
  for (sim_int k = nn; k >= m; --k) {
    const double* __restrict col = abd + static_cast<std::ptrdiff_t>(k - 1) * ld;
    const double x = v[0] / col[m - 1];
    b[k - 1] = x;
    if (x != 0.0) {
      const double t = -x;
      for (int i = 0; i < W; ++i) v[W - i] += t * col[i];  // b(k - W + i)
    }
    for (int d = 0; d < W; ++d) v[d] = v[d + 1];
    if (k > m) v[W] = b[k - 2 - W];  // b(k - 1 - W), untouched so far
  }
  for (int d = 0; d < W; ++d) b[m - 2 - d] = v[d];  // b(m - 1 - d)
}

}  // namespace

// A(i, j) of a column-major array with leading dimension ld, 1-based.
#define ELEM(a, ld, i, j) ((a)[((j) - 1) * (ld) + ((i) - 1)])

extern "C" void dgefa_(double* a, sim_int* lda, sim_int* n, sim_int* ipvt, sim_int* info) {
  const sim_int ld = *lda;
  const sim_int nn = *n;
  *info = 0;
  for (sim_int k = 1; k <= nn - 1; ++k) {
    // Pivot: first row at or below k of largest magnitude in column k.
    sim_int l = iamax(nn - k + 1, &ELEM(a, ld, k, k)) + k - 1;
    ipvt[k - 1] = l;
    if (ELEM(a, ld, l, k) == 0.0) {
      // Column already zero below the diagonal: nothing to eliminate.
      *info = k;
      continue;
    }
    if (l != k) std::swap(ELEM(a, ld, l, k), ELEM(a, ld, k, k));
    scal(nn - k, -1.0 / ELEM(a, ld, k, k), &ELEM(a, ld, k + 1, k));
    for (sim_int j = k + 1; j <= nn; ++j) {
      double t = ELEM(a, ld, l, j);
      if (l != k) {
        ELEM(a, ld, l, j) = ELEM(a, ld, k, j);
        ELEM(a, ld, k, j) = t;
      }
      axpy(nn - k, t, &ELEM(a, ld, k + 1, k), &ELEM(a, ld, k + 1, j));
    }
  }
  if (nn >= 1) {
    ipvt[nn - 1] = nn;
    if (ELEM(a, ld, nn, nn) == 0.0) *info = nn;
  }
}

extern "C" void dgesl_(double* a, sim_int* lda, sim_int* n, sim_int* ipvt, double* b,
                       sim_int* job) {
  const sim_int ld = *lda;
  const sim_int nn = *n;
  if (*job == 0 && nn <= short_length) {
    // Small matrix: every vector is short, so the loops of `axpy` are written
    // out on local column pointers (same operations in the same order).
    for (sim_int k = 1; k <= nn - 1; ++k) {
      const double* col = a + static_cast<std::ptrdiff_t>(k - 1) * ld;
      forward_step_short(b, k, ipvt[k - 1], nn - k, col + k);
    }
    for (sim_int k = nn; k >= 1; --k) {
      const double* col = a + static_cast<std::ptrdiff_t>(k - 1) * ld;
      backward_step_short(b, k, col[k - 1], k - 1, col);
    }
    return;
  }
  if (*job == 0) {
    // L y = b: the row exchanges and elimination steps in order.
    for (sim_int k = 1; k <= nn - 1; ++k) {
      sim_int l = ipvt[k - 1];
      double t = b[l - 1];
      if (l != k) {
        b[l - 1] = b[k - 1];
        b[k - 1] = t;
      }
      axpy(nn - k, t, &ELEM(a, ld, k + 1, k), &b[k]);
    }
    // U x = y by columns from the bottom.
    for (sim_int k = nn; k >= 1; --k) {
      b[k - 1] /= ELEM(a, ld, k, k);
      axpy(k - 1, -b[k - 1], &ELEM(a, ld, 1, k), &b[0]);
    }
  } else {
    // trans(U) y = b from the top.
    for (sim_int k = 1; k <= nn; ++k) {
      double t = dot(k - 1, &ELEM(a, ld, 1, k), &b[0]);
      b[k - 1] = (b[k - 1] - t) / ELEM(a, ld, k, k);
    }
    // trans(L) x = y from the bottom, exchanges in reverse order.
    for (sim_int k = nn - 1; k >= 1; --k) {
      b[k - 1] += dot(nn - k, &ELEM(a, ld, k + 1, k), &b[k]);
      sim_int l = ipvt[k - 1];
      if (l != k) std::swap(b[l - 1], b[k - 1]);
    }
  }
}

extern "C" void dgbfa_(double* abd, sim_int* lda, sim_int* n, sim_int* ml, sim_int* mu,
                       sim_int* ipvt, sim_int* info) {
  const sim_int ld = *lda;
  const sim_int nn = *n;
  const sim_int l_ml = *ml;
  const sim_int l_mu = *mu;
  const sim_int m = l_ml + l_mu + 1;  // row of the diagonal
  *info = 0;

  // Zero the fill-in rows of the first columns that elimination reaches
  // before the per-step zeroing below takes over.
  const sim_int j0 = l_mu + 2;
  const sim_int j1 = std::min(nn, m) - 1;
  for (sim_int jz = j0; jz <= j1; ++jz) {
    for (sim_int i = m + 1 - jz; i <= l_ml; ++i) ELEM(abd, ld, i, jz) = 0.0;
  }
  sim_int jz = j1;
  sim_int ju = 0;  // last column reached by the upper factor so far

  for (sim_int k = 1; k <= nn - 1; ++k) {
    // Fill-in rows of the next column entering the band.
    ++jz;
    if (jz <= nn) {
      for (sim_int i = 1; i <= l_ml; ++i) ELEM(abd, ld, i, jz) = 0.0;
    }
    const sim_int lm = std::min(l_ml, nn - k);
    sim_int l = iamax(lm + 1, &ELEM(abd, ld, m, k)) + m - 1;  // band row of the pivot
    ipvt[k - 1] = l + k - m;                                  // matrix row of the pivot
    if (ELEM(abd, ld, l, k) == 0.0) {
      *info = k;
      continue;
    }
    if (l != m) std::swap(ELEM(abd, ld, l, k), ELEM(abd, ld, m, k));
    scal(lm, -1.0 / ELEM(abd, ld, m, k), &ELEM(abd, ld, m + 1, k));
    ju = std::min(std::max(ju, l_mu + ipvt[k - 1]), nn);
    // Column j holds matrix row r at band row r - j + m, so the pivot row and
    // the diagonal row move up by one per column.
    sim_int mm = m;
    for (sim_int j = k + 1; j <= ju; ++j) {
      --l;
      --mm;
      double t = ELEM(abd, ld, l, j);
      if (l != mm) {
        ELEM(abd, ld, l, j) = ELEM(abd, ld, mm, j);
        ELEM(abd, ld, mm, j) = t;
      }
      axpy(lm, t, &ELEM(abd, ld, m + 1, k), &ELEM(abd, ld, mm + 1, j));
    }
  }
  if (nn >= 1) {
    ipvt[nn - 1] = nn;
    if (ELEM(abd, ld, m, nn) == 0.0) *info = nn;
  }
}

extern "C" void dgbsl_(double* abd, sim_int* lda, sim_int* n, sim_int* ml, sim_int* mu,
                       sim_int* ipvt, double* b, sim_int* job) {
  const sim_int ld = *lda;
  const sim_int nn = *n;
  const sim_int l_ml = *ml;
  const sim_int m = *mu + l_ml + 1;
  if (*job == 0 && m - 1 < short_length) {
    // Narrow band: every vector below is short, so the loops of `axpy` are
    // written out here on local column pointers (same operations, same
    // order, and a zero multiplier skipped as before).
    sim_int kfirst = 1;  // first forward step left to the loop below
    if (l_ml > 0 && nn - l_ml >= 1) {
      const sim_int kend = nn - l_ml;
      switch (l_ml) {
        case 1: band_forward_window<1>(b, abd, ld, m, ipvt, kend); break;
        case 2: band_forward_window<2>(b, abd, ld, m, ipvt, kend); break;
        case 3: band_forward_window<3>(b, abd, ld, m, ipvt, kend); break;
        case 4: band_forward_window<4>(b, abd, ld, m, ipvt, kend); break;
        case 5: band_forward_window<5>(b, abd, ld, m, ipvt, kend); break;
        case 6: band_forward_window<6>(b, abd, ld, m, ipvt, kend); break;
        default: band_forward_window<7>(b, abd, ld, m, ipvt, kend); break;
      }
      kfirst = kend + 1;
    }
    if (l_ml > 0) {
      for (sim_int k = kfirst; k <= nn - 1; ++k) {
        const double* col = abd + static_cast<std::ptrdiff_t>(k - 1) * ld;
        forward_step_short(b, k, ipvt[k - 1], std::min(l_ml, nn - k), col + m);
      }
    }
    sim_int klast = nn;  // first backward step left to the loop below
    if (m >= 2 && nn >= m) {
      switch (m - 1) {
        case 1: band_backward_window<1>(b, abd, ld, nn); break;
        case 2: band_backward_window<2>(b, abd, ld, nn); break;
        case 3: band_backward_window<3>(b, abd, ld, nn); break;
        case 4: band_backward_window<4>(b, abd, ld, nn); break;
        case 5: band_backward_window<5>(b, abd, ld, nn); break;
        case 6: band_backward_window<6>(b, abd, ld, nn); break;
        default: band_backward_window<7>(b, abd, ld, nn); break;
      }
      klast = m - 1;
    }
    // Column k of U holds min(k, m) - 1 elements above the diagonal.
    for (sim_int k = klast; k >= 1; --k) {
      const double* col = abd + static_cast<std::ptrdiff_t>(k - 1) * ld;
      const sim_int lm = std::min(k, m) - 1;
      backward_step_short(b, k, col[m - 1], lm, col + (m - lm) - 1);
    }
    return;
  }
  if (*job == 0) {
    // L y = b.
    if (l_ml > 0) {
      for (sim_int k = 1; k <= nn - 1; ++k) {
        const sim_int lm = std::min(l_ml, nn - k);
        sim_int l = ipvt[k - 1];
        double t = b[l - 1];
        if (l != k) {
          b[l - 1] = b[k - 1];
          b[k - 1] = t;
        }
        axpy(lm, t, &ELEM(abd, ld, m + 1, k), &b[k]);
      }
    }
    // U x = y; column k of U holds min(k, m) - 1 elements above the diagonal.
    for (sim_int k = nn; k >= 1; --k) {
      b[k - 1] /= ELEM(abd, ld, m, k);
      const sim_int lm = std::min(k, m) - 1;
      const sim_int la = m - lm;
      const sim_int lb = k - lm;
      axpy(lm, -b[k - 1], &ELEM(abd, ld, la, k), &b[lb - 1]);
    }
  } else {
    // trans(U) y = b.
    for (sim_int k = 1; k <= nn; ++k) {
      const sim_int lm = std::min(k, m) - 1;
      const sim_int la = m - lm;
      const sim_int lb = k - lm;
      double t = dot(lm, &ELEM(abd, ld, la, k), &b[lb - 1]);
      b[k - 1] = (b[k - 1] - t) / ELEM(abd, ld, m, k);
    }
    // trans(L) x = y.
    if (l_ml > 0) {
      for (sim_int k = nn - 1; k >= 1; --k) {
        const sim_int lm = std::min(l_ml, nn - k);
        b[k - 1] += dot(lm, &ELEM(abd, ld, m + 1, k), &b[k]);
        sim_int l = ipvt[k - 1];
        if (l != k) std::swap(b[l - 1], b[k - 1]);
      }
    }
  }
}
