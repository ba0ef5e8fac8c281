// Dense and banded LU factorisation and solve with partial pivoting, in the
// LINPACK calling convention: every argument by address, 32-bit integers,
// column-major arrays addressed with 1-based index formulas.
//
// Full matrix: A(LDA, N), element (i, j) at a[(j-1)*LDA + (i-1)], LDA >= N.
// Band matrix with ML sub- and MU super-diagonals: ABD(LDA, N) with
// LDA >= 2*ML + MU + 1; with M = ML + MU + 1, element (i, j) is stored at
// ABD(i - j + M, j). Rows 1..ML are work space for the fill-in of the upper
// factor and need not be set by the caller.
//
// INFO = 0 when every pivot is non-zero, otherwise the index k of the last
// elimination step whose pivot U(k, k) is exactly zero; a solve with such
// factors would divide by zero, so callers test INFO before solving.
// JOB = 0 solves A x = b, any other value the transposed system trans(A) x = b.
// The routines write no messages.
#ifndef KVC_LINPACK_H
#define KVC_LINPACK_H

#include "sim_int.h"

#ifdef __cplusplus
extern "C" {
#endif

void dgefa_(double* a, sim_int* lda, sim_int* n, sim_int* ipvt, sim_int* info);
void dgesl_(double* a, sim_int* lda, sim_int* n, sim_int* ipvt, double* b,
            sim_int* job);
void dgbfa_(double* abd, sim_int* lda, sim_int* n, sim_int* ml, sim_int* mu,
            sim_int* ipvt, sim_int* info);
void dgbsl_(double* abd, sim_int* lda, sim_int* n, sim_int* ml, sim_int* mu,
            sim_int* ipvt, double* b, sim_int* job);

#ifdef __cplusplus
}
#endif

#endif
