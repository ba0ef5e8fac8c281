// Derivative-free minimisers of the numerical solver library.
//
//  - nelmead_: Nelder-Mead simplex search with an optional quadratic surface
//    fitted about the minimum found (companions chola_ and syminv_: Cholesky
//    factor and (generalised) inverse of a packed symmetric matrix).
//  - newuoa_: Powell's NEWUOA, trust-region minimisation on quadratic models
//    updated by least change of the Frobenius norm of their Hessian
//    (newuob_ and its sub-steps trsapp_, biglag_, bigden_, update_).
//
// Calling convention: every argument by address, sim_int for every integer,
// column-major arrays with 1-based index formulas in the documentation,
// packed symmetric matrices hold the lower triangle row by row (element (i,j),
// j <= i, at position i(i-1)/2 + j). Every routine returns 0. Progress and
// result texts go to standard output (Fortran unit 6 of libf2c).
//
// The routines keep their scalars in static storage: one minimisation per
// process at a time, and the objective must not call the minimiser again.
#ifndef KVC_MINIMISERS_H
#define KVC_MINIMISERS_H

#include "sim_int.h"

#ifdef __cplusplus
extern "C" {
#endif

// Objective of nelmead_: FUNCTN(NOP, X, F) stores the value at the point X
// (NOP reals) in *F. Its result is ignored.
typedef int (*nelmead_functn)(sim_int* nop, double* x, double* f);

// Objective of newuoa_: CALFUN(N, X, F) stores the value at X (N reals) in *F.
// Its result is ignored.
typedef int (*newuoa_calfun)(sim_int* n, double* x, double* f);

// Fault codes of nelmead_ (IFAULT).
enum {
  NELMEAD_OK = 0,
  NELMEAD_MAX_EXCEEDED = 1,      // more than MAX evaluations
  NELMEAD_NOT_POSITIVE = 2,      // fitted second derivatives not positive definite
  NELMEAD_NOP_BELOW_ONE = 3,     // NOP < 1
  NELMEAD_NLOOP_BELOW_ONE = 4,   // NLOOP < 1 (wins over 3)
  NELMEAD_NO_STORAGE = 5         // working storage for NOP parameters unavailable
};

// Minimises FUNCTN from P. STEP(i) = 0 holds parameter i fixed. On return P
// is the centroid of the final simplex and FUNC its value; VAR receives the
// diagonal of the inverse Hessian when the quadratic fit (IQUAD >= 1) succeeds.
// Storage is sized by NOP (no fixed upper limit on the number of parameters).
// A search whose values are not finite never counts as converged: it ends
// with IFAULT 1 when MAX is exhausted.
int nelmead_(double* p, double* step, sim_int* nop, double* func, sim_int* max,
             sim_int* iprint, double* stopcr, sim_int* nloop, sim_int* iquad,
             double* simp, double* var, nelmead_functn functn, sim_int* ifault);

// Cholesky factor U (packed, U U' = A) of the packed positive semi-definite
// matrix A of order N; U may be A. NULLTY = rank deficiency, RMAX and R(N)
// accuracy bounds. IFAULT: 1 N < 1, 2 A not positive semi-definite.
int chola_(double* a, sim_int* n, double* u, sim_int* nullty, sim_int* ifault,
           double* rmax, double* r);

// C (packed) = inverse of the packed symmetric matrix A of order N, a
// generalised inverse when A is singular; C may be A; W work of N reals.
int syminv_(double* a, sim_int* n, double* c, double* w, sim_int* nullty,
            sim_int* ifault, double* rmax);

// Minimises CALFUN of N variables from X with NPT interpolation conditions
// (N + 2 <= NPT <= (N + 1)(N + 2)/2; NPT = 2N + 1 is recommended). W needs
// (NPT + 13)(NPT + N) + 3N(N + 3)/2 reals. IPRINT 0..3 controls the texts.
int newuoa_(sim_int* n, sim_int* npt, double* x, double* rhobeg, double* rhoend,
            sim_int* iprint, sim_int* maxfun, double* w, newuoa_calfun calfun);

int newuob_(sim_int* n, sim_int* npt, double* x, double* rhobeg, double* rhoend,
            sim_int* iprint, sim_int* maxfun, double* xbase, double* xopt,
            double* xnew, double* xpt, double* fval, double* gq, double* hq,
            double* pq, double* bmat, double* zmat, sim_int* ndim, double* d,
            double* vlag, double* w, newuoa_calfun calfun);

int trsapp_(sim_int* n, sim_int* npt, double* xopt, double* xpt, double* gq,
            double* hq, double* pq, double* delta, double* step, double* d,
            double* g, double* hd, double* hs, double* crvmin);

int biglag_(sim_int* n, sim_int* npt, double* xopt, double* xpt, double* bmat,
            double* zmat, sim_int* idz, sim_int* ndim, sim_int* knew,
            double* delta, double* d, double* alpha, double* hcol, double* gc,
            double* gd, double* s, double* w);

int bigden_(sim_int* n, sim_int* npt, double* xopt, double* xpt, double* bmat,
            double* zmat, sim_int* idz, sim_int* ndim, sim_int* kopt,
            sim_int* knew, double* d, double* w, double* vlag, double* beta,
            double* s, double* wvec, double* prod);

int update_(sim_int* n, sim_int* npt, double* bmat, double* zmat, sim_int* idz,
            sim_int* ndim, double* vlag, double* beta, sim_int* knew, double* w);

#ifdef __cplusplus
}
#endif

#endif
