// DDASRT: variable-order, variable-step BDF integrator for implicit
// differential-algebraic systems F(t, y, y') = 0 with a root finder for
// constraint functions g(t, y), and DDASSL, the same integrator without the
// root finder.
//
// Calling convention of the solver library: every argument by address,
// every integer a sim_int, arrays 1-based and column-major in the index
// formulas of the documentation below (a C caller passes the address of the
// first element). The routines keep temporaries in static storage: one
// integration at a time per process, and a callback must not call them again.
//
// The callbacks are called with the integrator's own Y and YPRIME arrays (or
// its interpolation buffers), so a callback may read the caller's arrays in
// place. Exceptions thrown by a callback pass through the integrator
// unchanged; the work arrays are then left as they were at the last
// completed step or in the middle of one, and the problem must be restarted
// with INFO(1) = 0.
//
// Work-array cells read by callers (1-based):
//   RWORK(3) H to be tried next, RWORK(4) TN reached, RWORK(7) HOLD,
//   IWORK(7) K next order, IWORK(8) KOLD last order, IWORK(11) NST steps,
//   IWORK(12) NRE residual evaluations, IWORK(13) NJE matrix evaluations,
//   IWORK(14) NETF error-test failures, IWORK(15) NCFN convergence failures,
//   IWORK(16) NGE constraint evaluations (DDASRT only);
//   integrator_statistics.h reads them by name.
// Lengths: LRW >= 50 + (MAXORD + 4)*NEQ + 3*NG + LENPD (+ 2*MSAVE for a band
// matrix by differences), LIW >= 20 + NEQ; see ddasrt_lenrw().
#ifndef KVC_DDASRT_H
#define KVC_DDASRT_H

#include "sim_int.h"

#ifdef __cplusplus
extern "C" {
#endif

// A stop check of the caller (see ddasrt_set_stop_check): non-zero asks the
// integrator to stop.
typedef int (*ddasrt_stop_fn)(void);

// IDID of a call that stopped because the stop check asked it to.
enum { DDASRT_IDID_STOPPED = -13 };

// Sets the stop check that ddasrt_ and ddassl_ call before each of their
// internal steps (null, the default: none). When it returns non-zero, the
// call returns at once, without a message, with IDID = DDASRT_IDID_STOPPED,
// T = TN (the point the last step reached, or T when none was taken), Y and
// YPRIME the solution there, and INFO(1) as the steps left it (1 once one
// was taken): a later call with the same arguments goes on from there as if
// the integration had not been stopped. Static storage, as the temporaries: one
// check for every integration of the process. Without a check, or while it
// returns 0, results are those of an integrator without it.
void ddasrt_set_stop_check(ddasrt_stop_fn check);

// RES(T, Y, YPRIME, DELTA, IRES, RPAR, IPAR): DELTA = F(T, Y, YPRIME).
// IRES is 0 on entry; set it to -1 when Y or YPRIME is not acceptable (the
// step is retried smaller), to -2 to stop the integration. The return value
// is not used.
typedef int (*ddasrt_res_fn)(double* t, double* y, double* yprime, double* delta, sim_int* ires,
                             double* rpar, sim_int* ipar);

// JAC(T, Y, YPRIME, PD, CJ, RPAR, IPAR): fill the zeroed PD with
// dF/dy + CJ*dF/dy'. Full matrix: element (i, j) at PD(i, j), leading
// dimension NEQ. Band matrix: element (i, j) at PD(i - j + ML + MU + 1, j),
// leading dimension 2*ML + MU + 1. The return value is not used.
typedef int (*ddasrt_jac_fn)(double* t, double* y, double* yprime, double* pd, double* cj,
                             double* rpar, sim_int* ipar);

// G(NEQ, T, Y, NG, GOUT, RPAR, IPAR): GOUT(1..NG) = g(T, Y). The return
// value is not used.
typedef int (*ddasrt_g_fn)(sim_int* neq, double* t, double* y, sim_int* ng, double* gout,
                           double* rpar, sim_int* ipar);

// The integrator with root finding. IDID on return: 1 step taken / output at
// TN, 2 TSTOP reached, 3 TOUT reached, 4 root found (JROOT marks the
// functions), -1 500 steps, -2 tolerances too small (enlarged), -3 a weight
// became <= 0, -6..-12 step and start-up failures, -33 invalid input,
// DDASRT_IDID_STOPPED the caller's stop check asked to stop (below).
void ddasrt_(ddasrt_res_fn res, sim_int* neq, double* t, double* y, double* yprime, double* tout,
             sim_int* info, double* rtol, double* atol, sim_int* idid, double* rwork, sim_int* lrw,
             sim_int* iwork, sim_int* liw, double* rpar, sim_int* ipar, ddasrt_jac_fn jac,
             ddasrt_g_fn g, sim_int* ng, sim_int* jroot);

// The integrator without root finding; DELTA starts at RWORK(41),
// LRW >= 40 + (MAXORD + 4)*NEQ + LENPD (+ 2*MSAVE), messages through xermsg_.
void ddassl_(ddasrt_res_fn res, sim_int* neq, double* t, double* y, double* yprime, double* tout,
             sim_int* info, double* rtol, double* atol, sim_int* idid, double* rwork, sim_int* lrw,
             sim_int* iwork, sim_int* liw, double* rpar, sim_int* ipar, ddasrt_jac_fn jac);

// Root check. JOB 1 at the initial point, 2 at the start of a continuation
// call, 3 after a step. IRT: 0 no root, 1 root at RWORK(41) (Y, YP there),
// -1 a function is zero at the initial point and just beyond it.
void drchek_(sim_int* job, ddasrt_g_fn g, sim_int* ng, sim_int* neq, double* tn, double* tout,
             double* y, double* yp, double* phi, double* psi, sim_int* kold, double* g0,
             double* g1, double* gx, sim_int* jroot, sim_int* irt, double* uround, sim_int* info3,
             double* rwork, sim_int* iwork, double* rpar, sim_int* ipar);

// Illinois root search by reverse communication. JFLAG 0 to start; on
// return 1: evaluate g at X into GX and call again; 2: root at X; 3: X = X1
// is an exact zero; 4: no sign change in the interval.
void droots_(sim_int* ng, double* hmin, sim_int* jflag, double* x0, double* x1, double* g0,
             double* g1, double* gx, double* x, sim_int* jroot, sim_int* imax, sim_int* last,
             double* alpha, double* x2);

// One BDF step from X (IDID 1 success, -6..-11 failure with X, Y, YPRIME
// back at the last accepted point). IWM is the integer work array (IWORK),
// WM the iteration-matrix area of RWORK, NTEMP the index in WM behind the
// matrix.
void ddastp_(double* x, double* y, double* yprime, sim_int* neq, ddasrt_res_fn res,
             ddasrt_jac_fn jac, double* h, double* wt, sim_int* jstart, sim_int* idid,
             double* rpar, sim_int* ipar, double* phi, double* delta, double* e, double* wm,
             sim_int* iwm, double* alpha, double* beta, double* gamma, double* psi,
             double* sigma, double* cj, double* cjold, double* hold, double* s, double* hmin,
             double* uround, sim_int* iphase, sim_int* jcalc, sim_int* k, sim_int* kold,
             sim_int* ns, sim_int* nonneg, sim_int* ntemp);

// Consistent initial YPRIME by a damped backward Euler step (IDID 1, or -12).
void ddaini_(double* x, double* y, double* yprime, sim_int* neq, ddasrt_res_fn res,
             ddasrt_jac_fn jac, double* h, double* wt, sim_int* idid, double* rpar,
             sim_int* ipar, double* phi, double* delta, double* e, double* wm, sim_int* iwm,
             double* hmin, double* uround, sim_int* nonneg, sim_int* ntemp);

// Forms and factorises the iteration matrix dF/dy + CJ*dF/dy'. IER: 0 or the
// index of a zero pivot; IRES: the last residual flag.
void ddajac_(sim_int* neq, double* x, double* y, double* yprime, double* delta, double* cj,
             double* h, sim_int* ier, double* wt, double* e, double* wm, sim_int* iwm,
             ddasrt_res_fn res, sim_int* ires, double* uround, ddasrt_jac_fn jac, double* rpar,
             sim_int* ipar, sim_int* ntemp);

// WT(i) = RTOL*|Y(i)| + ATOL (per component when IWT = 1).
void ddawts_(sim_int* neq, sim_int* iwt, double* rtol, double* atol, double* y, double* wt);

// Weighted root-mean-square norm of V. A NaN anywhere in V/WT gives NaN, so
// callers can tell a non-finite vector from a small one.
double ddanrm_(sim_int* neq, double* v, double* wt);

// Interpolated solution YOUT and derivative YPOUT at XOUT from the
// differences of the last step (order KOLD) ending at X.
void ddatrp_(double* x, double* xout, double* yout, double* ypout, sim_int* neq, sim_int* kold,
             double* phi, double* psi);

// DELTA := PD^-1 * DELTA with the stored factors.
void ddaslv_(sim_int* neq, double* delta, double* wm, sim_int* iwm);

#ifdef __cplusplus
}

// Required work-array lengths for the layout of ddasrt_ (MTYPE from INFO(5),
// INFO(6); maxord 1..5).
inline sim_int ddasrt_lenrw(sim_int neq, sim_int ng, sim_int maxord = 5, bool band = false,
                            sim_int ml = 0, sim_int mu = 0, bool band_by_differences = false) {
  sim_int lenpd = band ? (2 * ml + mu + 1) * neq : neq * neq;
  sim_int len = 50 + (maxord + 4) * neq + 3 * ng + lenpd;
  if (band && band_by_differences) len += 2 * (neq / (ml + mu + 1) + 1);
  return len;
}
inline sim_int ddasrt_leniw(sim_int neq) { return 20 + neq; }

// The driver shared by ddasrt_ and ddassl_; they differ only in the layout of
// RWORK/IWORK, the machine-precision source and how messages are written.
namespace kvc_dassl {

// Refused inputs and the notice after a negative IDID.
enum InputError {
  E_INFO = 1, E_NEQ, E_MAXORD, E_LENRW, E_LENIW, E_RTOL, E_ATOL, E_ZEROTOL, E_TSTOP_TOUT, E_HMAX,
  E_TOUT_BEHIND, E_H0, E_WT, E_TOUT_CLOSE, E_TSTOP_T, E_ML, E_MU, E_TOUT_EQ, E_NG, E_GROOT,
  E_LAST_NEGATIVE
};

struct Layout {
  sim_int ldelta;       // RWORK index of DELTA (51 with roots, 41 without)
  sim_int lnpd;         // IWORK index that keeps LENPD (17 / 16)
  sim_int lenrw_base;   // fixed part of LENRW (50 / 40)
  bool roots;           // the root-finding cells and G exist
  double (*uround)();   // machine precision
  // Writes the message of a refused input (values as the message needs).
  void (*input_error)(InputError code, sim_int i1, sim_int i2, double r1, double r2);
  // Writes the message of a failed step (IDID -1 .. -12) at TN with step H.
  void (*step_failure)(sim_int idid, double tn, double h);
};

void drive(const Layout& layout, ddasrt_res_fn res, sim_int* neq, double* t, double* y,
           double* yprime, double* tout, sim_int* info, double* rtol, double* atol, sim_int* idid,
           double* rwork, sim_int* lrw, sim_int* iwork, sim_int* liw, double* rpar, sim_int* ipar,
           ddasrt_jac_fn jac, ddasrt_g_fn g, sim_int* ng, sim_int* jroot);

}  // namespace kvc_dassl
#endif

#endif
