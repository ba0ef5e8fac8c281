// DDASRT driver: input checks, first step, TOUT/TSTOP handling, the step
// loop with the 500-step limit, root checks of the constraint functions
// (drchek_, droots_) and the "DASSL--" messages. The same driver, with
// another work-array layout and message writer, serves ddassl_.
//
// Nothing is caught here: an exception thrown by RES, JAC or G leaves the
// integrator as it was thrown.
#include "ddasrt.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "xerror.h"

// Integrates a DAE system from T toward TOUT, one ddastp_ step at a time, optionally finding sign
// changes of NG constraint functions along the way. drive checks the input on a first call
// (INFO(1) = 0), sets the weights, the first step and the starting history, then steps until it
// reaches TOUT or TSTOP, finds a root, hits a failure or the caller stops it. All state that must
// survive between calls lives in RWORK and IWORK cells, so a continuation call (INFO(1) = 1) must
// pass the same arrays back unchanged. drchek_ brackets roots over the last step by interpolation
// and repeatedly calls droots_, which keeps some of its state in file-static flags between calls.
extern "C" double dlamch_(const char* cmach, size_t cmach_len);

namespace {

// RWORK cells (1-based).
constexpr int LTSTOP = 1, LHMAX = 2, LH = 3, LTN = 4, LCJ = 5, LCJOLD = 6, LHOLD = 7, LS = 8,
              LROUND = 9, LALPHA = 11, LBETA = 17, LGAMMA = 23, LPSI = 29, LSIGMA = 35, LT0 = 41,
              LTLAST = 42, LALPHR = 43, LX2 = 44;
// IWORK cells (1-based).
constexpr int LML = 1, LMU = 2, LMXORD = 3, LMTYPE = 4, LJCALC = 5, LPHASE = 6, LK = 7, LKOLD = 8,
              LNS = 9, LNSTL = 10, LNST = 11, LNRE = 12, LNJE = 13, LNGE = 16, LIRFND = 18,
              LLAST = 19, LIMAX = 20;

// Returns the magnitude of A with the sign of B; a B of zero, including -0.0, counts as positive.
inline double fsign(double a, double b) { return b >= 0.0 ? std::fabs(a) : -std::fabs(a); }

// One message line through xerrwv_: the text in a blank-padded 80-character
// buffer, then the value line(s).
void line(const char* text, sim_int ni = 0, sim_int i1 = 0, sim_int i2 = 0, sim_int nr = 0,
          double r1 = 0.0, double r2 = 0.0) {
  char buf[80];
  std::memset(buf, ' ', sizeof buf);
  size_t len = std::strlen(text);
  // Text longer than the buffer is cut to 80 characters; NMES carries the text length, so the
  // trailing padding is not counted.
  if (len > sizeof buf) len = sizeof buf;
  std::memcpy(buf, text, len);
  sim_int nmes = (sim_int)len, nerr = 1, level = 0;
  xerrwv_(buf, &nmes, &nerr, &level, &ni, &i1, &i2, &nr, &r1, &r2, (sim_int)sizeof buf);
}

// The LAPACK 'P' query returns the machine precision (epsilon times the base), used as the unit
// roundoff.
double lapack_uround() { return dlamch_("P", 1); }

// Writes the message for one refused-input code; only the codes whose text names I1, I2, R1 or R2
// pass those values on, with NI or NR giving how many.
void ddasrt_input_error(kvc_dassl::InputError code, sim_int i1, sim_int i2, double r1, double r2) {
  using namespace kvc_dassl;
  switch (code) {
    case E_INFO: line("DASSL--  SOME ELEMENT OF INFO VECTOR IS NOT ZERO OR ONE"); break;
    case E_NEQ: line("DASSL--  NEQ (=I1) .LE. 0", 1, i1); break;
    case E_MAXORD: line("DASSL--  MAXORD (=I1) NOT IN RANGE", 1, i1); break;
    case E_LENRW: line("DASSL--  RWORK LENGTH NEEDED, LENRW (=I1), EXCEEDS LRW (=I2)", 2, i1, i2); break;
    case E_LENIW: line("DASSL--  IWORK LENGTH NEEDED, LENIW (=I1), EXCEEDS LIW (=I2)", 2, i1, i2); break;
    case E_RTOL: line("DASSL--  SOME ELEMENT OF RTOL IS .LT. 0"); break;
    case E_ATOL: line("DASSL--  SOME ELEMENT OF ATOL IS .LT. 0"); break;
    case E_ZEROTOL: line("DASSL--  ALL ELEMENTS OF RTOL AND ATOL ARE ZERO"); break;
    case E_TSTOP_TOUT:
      line("DASSL--  INFO(4) = 1 AND TSTOP (=R1) BEHIND TOUT (=R2)", 0, 0, 0, 2, r1, r2);
      break;
    case E_HMAX: line("DASSL--  HMAX (=R1) .LT. 0.0", 0, 0, 0, 1, r1); break;
    case E_TOUT_BEHIND: line("DASSL--  TOUT (=R1) BEHIND T (=R2)", 0, 0, 0, 2, r1, r2); break;
    case E_H0: line("DASSL--  INFO(8)=1 AND H0=0.0"); break;
    case E_WT: line("DASSL--  SOME ELEMENT OF WT IS .LE. 0.0"); break;
    case E_TOUT_CLOSE:
      line("DASSL-- TOUT (=R1) TOO CLOSE TO T (=R2) TO START INTEGRATION", 0, 0, 0, 2, r1, r2);
      break;
    case E_TSTOP_T: line("DASSL--  INFO(4)=1 AND TSTOP (=R1) BEHIND T (=R2)", 0, 0, 0, 2, r1, r2); break;
    case E_ML: line("DASSL--  ML (=I1) ILLEGAL. EITHER .LT. 0 OR .GT. NEQ", 1, i1); break;
    case E_MU: line("DASSL--  MU (=I1) ILLEGAL. EITHER .LT. 0 OR .GT. NEQ", 1, i1); break;
    case E_TOUT_EQ: line("DASSL--  TOUT (=R1) IS EQUAL TO T (=R2)", 0, 0, 0, 2, r1, r2); break;
    case E_NG: line("DASSL--  NG (=I1) .LT. 0", 1, i1); break;
    case E_GROOT:
      line("DASSL--  ONE OR MORE COMPONENTS OF G HAS A ROOT");
      line("         TOO NEAR TO THE INITIAL POINT");
      break;
    case E_LAST_NEGATIVE:
      line("DASSL--  THE LAST STEP TERMINATED WITH A NEGATIVE");
      line("DASSL--  VALUE (=I1) OF IDID AND NO APPROPRIATE", 1, i1);
      line("DASSL--  ACTION WAS TAKEN. RUN TERMINATED");
      break;
  }
}

// Writes the message for a negative IDID; codes not listed here, such as -4 or -5, write nothing.
void ddasrt_step_failure(sim_int idid, double tn, double h) {
  const char* first = "DASSL--  AT T (=R1) AND STEPSIZE H (=R2) THE";
  switch (idid) {
    case -1:
      line("DASSL--  AT CURRENT T (=R1)  500 STEPS", 0, 0, 0, 1, tn);
      line("DASSL--  TAKEN ON THIS CALL BEFORE REACHING TOUT");
      break;
    case -2:
      line("DASSL--  AT T (=R1) TOO MUCH ACCURACY REQUESTED", 0, 0, 0, 1, tn);
      line("DASSL--  FOR PRECISION OF MACHINE. RTOL AND ATOL");
      line("DASSL--  WERE INCREASED TO APPROPRIATE VALUES");
      break;
    case -3:
      line("DASSL--  AT T (=R1) SOME ELEMENT OF WT", 0, 0, 0, 1, tn);
      line("DASSL--  HAS BECOME .LE. 0.0");
      break;
    case -6:
      line(first, 0, 0, 0, 2, tn, h);
      line("DASSL--  ERROR TEST FAILED REPEATEDLY OR WITH ABS(H)=HMIN");
      break;
    case -7:
      line(first, 0, 0, 0, 2, tn, h);
      line("DASSL--  CORRECTOR FAILED TO CONVERGE REPEATEDLY");
      line("DASSL--  OR WITH ABS(H)=HMIN");
      break;
    case -8:
      line(first, 0, 0, 0, 2, tn, h);
      line("DASSL--  ITERATION MATRIX IS SINGULAR");
      break;
    case -9:
      line(first, 0, 0, 0, 2, tn, h);
      line("DASSL--  CORRECTOR COULD NOT CONVERGE.  ALSO, THE");
      line("DASSL--  ERROR TEST FAILED REPEATEDLY.");
      break;
    case -10:
      line(first, 0, 0, 0, 2, tn, h);
      line("DASSL--  CORRECTOR COULD NOT CONVERGE BECAUSE");
      line("DASSL--  IRES WAS EQUAL TO MINUS ONE");
      break;
    case -11:
      line("DASSL--  AT T (=R1) AND STEPSIZE H (=R2)", 0, 0, 0, 2, tn, h);
      line("DASSL--  IRES WAS EQUAL TO MINUS TWO");
      break;
    case -12:
      line(first, 0, 0, 0, 2, tn, h);
      line("DASSL--  INITIAL YPRIME COULD NOT BE COMPUTED");
      break;
    default:
      break;
  }
}

// Binds this driver's work-array constants, its root flag, the LAPACK unit roundoff and the two
// message writers into the Layout that drive reads.
const kvc_dassl::Layout kDdasrtLayout = {51, 17, 50, true, lapack_uround, ddasrt_input_error,
                                         ddasrt_step_failure};

// The caller's stop check (ddasrt_set_stop_check), polled before each step.
ddasrt_stop_fn s_stop_check = nullptr;

// Clamp a length computed in 64 bits to what a sim_int can report.
inline sim_int clamp_len(int64_t v) { return v > INT32_MAX ? INT32_MAX : (sim_int)v; }

}  // namespace

namespace kvc_dassl {

// Returns through IDID: 1, 2 or 3 for a reached intermediate point, TSTOP or TOUT, 4 for a root, a
// negative value for a step failure, -33 for refused input, and DDASRT_IDID_STOPPED when the
// caller's stop check fires.
void drive(const Layout& L, ddasrt_res_fn res, sim_int* neq, double* t, double* y,
           double* yprime, double* tout, sim_int* info, double* rtol, double* atol, sim_int* idid,
           double* rwork, sim_int* lrw, sim_int* iwork, sim_int* liw, double* rpar, sim_int* ipar,
           ddasrt_jac_fn jac, ddasrt_g_fn g, sim_int* ng, sim_int* jroot) {
// Fortran-style 1-based access, so the cell constants above index RWORK, IWORK and INFO directly.
#define RW(i) rwork[(i) - 1]
#define IW(i) iwork[(i) - 1]
#define INFO(i) info[(i) - 1]
  // Refused input: message, INFO(1) = -1, IDID = -33.
  auto refuse = [&](InputError code, sim_int i1 = 0, sim_int i2 = 0, double r1 = 0.0,
                    double r2 = 0.0) {
    L.input_error(code, i1, i2, r1, r2);
    // INFO(1) = -1 marks the problem dead; the next call only reports it, until the caller resets
    // INFO(1).
    INFO(1) = -1;
    *idid = -33;
  };

  if (INFO(1) == -1) {
    // The caller ignored a failure: say so and change nothing.
    L.input_error(E_LAST_NEGATIVE, *idid, 0, 0.0, 0.0);
    return;
  }
  if (INFO(1) != 0 && INFO(1) != 1) return refuse(E_INFO);

  const sim_int n = *neq;
  // With a layout that has no root finding, NG is never read and every root check below is
  // skipped.
  const sim_int nroots = L.roots ? *ng : 0;
  sim_int mxord, lenpd;
  if (INFO(1) == 0) {
    // INFO(2) to INFO(11) are only checked on a first call; a continuation trusts the values
    // accepted then.
    for (int i = 2; i <= 11; ++i)
      if (INFO(i) != 0 && INFO(i) != 1) return refuse(E_INFO);
    if (n <= 0) return refuse(E_NEQ, n);
    mxord = 5;
    if (INFO(9) == 1) {
      mxord = IW(LMXORD);
      if (mxord < 1 || mxord > 5) return refuse(E_MAXORD, mxord);
    }
    IW(LMXORD) = mxord;
    int64_t lenpd64, extra = 0;
    sim_int mtype;
    // Full matrix: N*N cells. Banded: (2*ML+MU+1)*N cells; for N = 10, ML = 1, MU = 2 that is 5*10
    // = 50. The matrix type is chosen by INFO(5).
    if (INFO(6) == 0) {
      lenpd64 = (int64_t)n * n;
      mtype = INFO(5) == 0 ? 2 : 1;
    } else {
      const sim_int ml = IW(LML), mu = IW(LMU);
      if (ml < 0 || ml >= n) return refuse(E_ML, ml);
      if (mu < 0 || mu >= n) return refuse(E_MU, mu);
      lenpd64 = (int64_t)(2 * ml + mu + 1) * n;
      mtype = INFO(5) == 0 ? 5 : 4;
      // For the same example, EXTRA = 2*(10/4 + 1) = 6 more cells.
      if (mtype == 5) extra = 2 * ((int64_t)n / (ml + mu + 1) + 1);
    }
    IW(LMTYPE) = mtype;
    // The stored length is clamped to fit a sim_int, but the size test below compares the
    // unclamped 64-bit value, so an overflowing requirement is still refused.
    lenpd = clamp_len(lenpd64);
    IW(L.lnpd) = lenpd;
    const int64_t lenrw64 =
        L.lenrw_base + (int64_t)(mxord + 4) * n + 3 * (int64_t)(L.roots ? *ng : 0) + lenpd64 + extra;
    const sim_int lenrw = clamp_len(lenrw64);
    const sim_int leniw = clamp_len(20 + (int64_t)n);
    if ((int64_t)*lrw < lenrw64) return refuse(E_LENRW, lenrw, *lrw);
    if (*liw < leniw) return refuse(E_LENIW, leniw, *liw);
    if (*tout == *t) return refuse(E_TOUT_EQ, 0, 0, *tout, *t);
    if (L.roots && *ng < 0) return refuse(E_NG, *ng);
    // Written as a negated test so that a NaN HMAX is refused too.
    if (INFO(7) == 1 && !(RW(LHMAX) > 0.0)) return refuse(E_HMAX, 0, 0, RW(LHMAX));
    IW(LNST) = 0;
    IW(LNRE) = 0;
    IW(LNJE) = 0;
    if (L.roots) IW(LNGE) = 0;
    IW(LNSTL) = 0;
    IW(LK) = 0;  // no step attempted yet
    *idid = 1;
  } else {
    // Records the step count at the start of this call, so the 500-step limit in the loop counts
    // only this call's steps.
    IW(LNSTL) = IW(LNST);
    mxord = IW(LMXORD);
    lenpd = IW(L.lnpd);
  }

  // Tolerances, on every call.
  {
    bool positive = false;
    // With INFO(2) = 0 only the scalar RTOL(1) and ATOL(1) are used, for every component.
    double rtoli = rtol[0], atoli = atol[0];
    for (sim_int i = 0; i < n; ++i) {
      if (INFO(2) == 1) {
        rtoli = rtol[i];
        atoli = atol[i];
      }
      if (rtoli > 0.0 || atoli > 0.0) positive = true;
      if (rtoli < 0.0) return refuse(E_RTOL);
      if (atoli < 0.0) return refuse(E_ATOL);
    }
    if (!positive) return refuse(E_ZEROTOL);
  }

  // Work-array layout.
  const sim_int ldelta = L.ldelta;
  // Cells after DELTA: G0, G1 and GX (NG each, root layout only), then E, WT and PHI (MXORD+1
  // columns of N), then WM. For N = 3, NG = 2, MXORD = 5: E starts at LDELTA+9, WT at LDELTA+12,
  // PHI at LDELTA+15 and WM at LDELTA+33.
  const sim_int lg0 = ldelta + n, lg1 = lg0 + nroots, lgx = lg1 + nroots;
  const sim_int le = L.roots ? lgx + nroots : ldelta + n;
  const sim_int lwt = le + n, lphi = lwt + n;
  const size_t lwm = (size_t)lphi + (size_t)(mxord + 1) * n;
  double* delta = &RW(ldelta);
  double* e = &RW(le);
  double* wt = &RW(lwt);
  double* phi = &RW(lphi);
  double* wm = rwork + (lwm - 1);
  sim_int ntemp = 1 + lenpd;
  double* psi = &RW(LPSI);

  double tn, h, uround, hmin, tstop = 0.0;
  const double hmax = RW(LHMAX);

  // Root check: IRT 1 sends to the root return.
  auto rchek = [&](sim_int job, sim_int& irt) {
    drchek_(&job, g, ng, neq, &tn, tout, y, e, phi, psi, &IW(LKOLD), &RW(lg0), &RW(lg1), &RW(lgx),
            jroot, &irt, &uround, &INFO(3), rwork, iwork, rpar, ipar);
  };
  enum class Exit { Normal, Failure };
  // Fills Y and YPRIME at AT from the PHI history of order KOLD, reading PSI for the step spacing.
  auto interp = [&](double at) { ddatrp_(&tn, &at, y, yprime, neq, &IW(LKOLD), phi, psi); };

  Exit outcome = Exit::Normal;
  bool to_loop = true;

  if (INFO(1) == 1) {
    // Continuation call.
    uround = RW(LROUND);
    tn = RW(LTN);
    h = RW(LH);
    if (nroots > 0) {
      sim_int irt = 0;
      // A root returned by the previous call is looked at again before any new step, so a root
      // that is still exact is reported again without stepping.
      rchek(2, irt);
      if (irt == 1) {
        *idid = 4;
        to_loop = false;
      }
    }
    if (to_loop) {
      if (INFO(7) == 1) {
        // Scales H down to magnitude HMAX and keeps its sign: H = 0.5 with HMAX = 0.2 gives RH =
        // 2.5 and H = 0.2.
        const double rh = std::fabs(h) / hmax;
        if (rh > 1.0) h /= rh;
      }
      if (*t == *tout) return refuse(E_TOUT_EQ, 0, 0, *tout, *t);
      // Direction tests multiply by H, so they hold for integration both forward and backward in
      // time.
      if ((*t - *tout) * h > 0.0) return refuse(E_TOUT_BEHIND, 0, 0, *tout, *t);
      if (INFO(4) == 1) {
        tstop = RW(LTSTOP);
        if ((tn - tstop) * h > 0.0) return refuse(E_TSTOP_T, 0, 0, tstop, tn);
        if ((tstop - *tout) * h < 0.0) return refuse(E_TSTOP_TOUT, 0, 0, tstop, *tout);
      }
      // Output only at TOUT: if an earlier step already passed TOUT, interpolate there without
      // stepping.
      if (INFO(3) == 0) {
        if ((tn - *tout) * h >= 0.0) {
          interp(*tout);
          *t = *tout;
          *idid = 3;
          to_loop = false;
        }
      } else if ((tn - *t) * h > 0.0) {
        // Steps were taken beyond the last output point.
        if ((tn - *tout) * h > 0.0) {
          interp(*tout);
          *t = *tout;
          *idid = 3;
        } else {
          interp(tn);
          *t = tn;
          *idid = 1;
        }
        to_loop = false;
      }
      if (to_loop && INFO(4) == 1) {
        // Within 100 unit roundoffs of TSTOP counts as reaching it; otherwise H is cut so that the
        // next step ends exactly at TSTOP.
        if (std::fabs(tn - tstop) <= 100.0 * uround * (std::fabs(tn) + std::fabs(h))) {
          interp(tstop);
          *t = tstop;
          *idid = 2;
          to_loop = false;
        } else if ((tn + h - tstop) * h > 0.0) {
          h = tstop - tn;
          RW(LH) = h;
        }
      }
    }
  } else {
    // First call of a problem (or a restart).
    tn = *t;
    *idid = 1;
    // Weights come from the initial Y; a weight that is not positive (or is NaN) refuses the
    // problem.
    ddawts_(neq, &INFO(2), rtol, atol, y, wt);
    for (sim_int i = 0; i < n; ++i)
      if (!(wt[i] > 0.0)) return refuse(E_WT);
    uround = L.uround();
    RW(LROUND) = uround;
    // For T = 0 and TOUT = 1 with unit roundoff near 2.2e-16, HMIN is about 8.9e-16, and TOUT must
    // lie at least that far from T.
    hmin = 4.0 * uround * std::fmax(std::fabs(*t), std::fabs(*tout));
    const double tdist = std::fabs(*tout - *t);
    if (tdist < hmin) return refuse(E_TOUT_CLOSE, 0, 0, *tout, *t);
    double h0;
    if (INFO(8) == 1) {
      h0 = RW(LH);
      if ((*tout - *t) * h0 < 0.0) return refuse(E_TOUT_BEHIND, 0, 0, *tout, *t);
      if (h0 == 0.0) return refuse(E_H0);
    } else {
      // Default first step: 0.1% of the distance, reduced so that H0 times the weighted norm of
      // YPRIME stays at or below 0.5. For a distance of 10, H0 = 0.01; if the norm is 100 (above
      // 50), H0 becomes 0.005.
      h0 = 0.001 * tdist;
      const double ypnorm = ddanrm_(neq, yprime, wt);
      if (ypnorm > 0.5 / h0) h0 = 0.5 / ypnorm;
      h0 = fsign(h0, *tout - *t);
    }
    if (INFO(7) == 1) {
      const double rh = std::fabs(h0) / hmax;
      if (rh > 1.0) h0 /= rh;
    }
    if (INFO(4) == 1) {
      tstop = RW(LTSTOP);
      // TSTOP is checked against T before H0 is clipped to it, and against TOUT after, using the
      // sign of the clipped H0.
      if ((tstop - *t) * h0 < 0.0) return refuse(E_TSTOP_T, 0, 0, tstop, *t);
      if ((*t + h0 - tstop) * h0 > 0.0) h0 = tstop - *t;
      if ((tstop - *tout) * h0 < 0.0) return refuse(E_TSTOP_TOUT, 0, 0, tstop, *tout);
    }
    h = h0;
    if (INFO(11) == 1) {
      // ddaini_ computes initial values consistent with RES and may change H0; a negative IDID
      // from it ends the call as a step failure.
      ddaini_(&tn, y, yprime, neq, res, jac, &h0, wt, idid, rpar, ipar, phi, delta, e, wm, iwork,
              &hmin, &uround, &INFO(10), &ntemp);
      h = h0;
      if (*idid < 0) {
        outcome = Exit::Failure;
        to_loop = false;
      }
    }
    if (outcome == Exit::Normal) {
      RW(LH) = h;
      double* phi2 = phi + n;
      // Starts the history at order 1: column 1 holds Y, column 2 holds H*YPRIME.
      for (sim_int i = 0; i < n; ++i) {
        phi[i] = y[i];
        phi2[i] = h * yprime[i];
      }
      IW(LKOLD) = 1;
      psi[0] = h;
      psi[1] = 2.0 * h;
      if (L.roots) {
        IW(LIRFND) = 0;
        // Root searches start from T0, which drchek_ moves forward as each part of the interval is
        // searched.
        RW(LT0) = *t;
      }
      if (nroots > 0) {
        sim_int irt = 0;
        rchek(1, irt);
        // IRT -1 from JOB 1 means some G component is zero at T and still zero just after it.
        if (irt != 0) return refuse(E_GROOT);
        if (INFO(11) == 1) {
          // After ddaini_, the root search runs once before the first step.
          rchek(3, irt);
          if (irt == 1) {
            *idid = 4;
            to_loop = false;
          }
        }
      }
    }
  }

  // Step loop.
  while (to_loop) {
    if (s_stop_check != nullptr && s_stop_check() != 0) {
      // Stopped by the caller between two steps: return at the point
      // reached, as an intermediate output would, and keep the problem
      // going for a later call.
      if (*t != tn) {
        interp(tn);
        *t = tn;
      }
      *idid = DDASRT_IDID_STOPPED;
      break;
    }
    // The limit covers only steps taken since this call began, as recorded in LNSTL.
    if (IW(LNST) - IW(LNSTL) >= 500) {
      *idid = -1;
      outcome = Exit::Failure;
      break;
    }
    // Weights are recomputed from PHI column 1, the current solution, before each step.
    ddawts_(neq, &INFO(2), rtol, atol, phi, wt);
    bool bad_wt = false;
    for (sim_int i = 0; i < n; ++i)
      if (!(wt[i] > 0.0)) bad_wt = true;
    if (bad_wt) {
      *idid = -3;
      outcome = Exit::Failure;
      break;
    }
    // If the solution norm times 100 unit roundoffs exceeds 1, the tolerances cannot be met; for R
    // = 4 every tolerance in use is multiplied by 4 before returning IDID = -2.
    const double r = ddanrm_(neq, phi, wt) * 100.0 * uround;
    if (!(r <= 1.0)) {
      // Tolerances below what the machine can resolve: enlarge them (a
      // non-finite solution leaves them as they are).
      if (std::isfinite(r)) {
        if (INFO(2) == 1) {
          for (sim_int i = 0; i < n; ++i) {
            rtol[i] *= r;
            atol[i] *= r;
          }
        } else {
          rtol[0] *= r;
          atol[0] *= r;
        }
      }
      *idid = -2;
      outcome = Exit::Failure;
      break;
    }
    // HMIN follows the current TN, so it grows with |T|.
    hmin = 4.0 * uround * std::fmax(std::fabs(tn), std::fabs(*tout));
    if (INFO(7) == 1) {
      const double rh = std::fabs(h) / hmax;
      if (rh > 1.0) h /= rh;
    }
    // K stays 0 from the first call of a problem until its first step is
    // attempted: a continuation after a failure that came before any step
    // (IDID = -2 on the first call) must still start the step machinery.
    if (IW(LK) == 0) INFO(1) = 0;
    // Takes one step, advancing TN, updating H, the order and the PHI history, and setting IDID.
    ddastp_(&tn, y, yprime, neq, res, jac, &h, wt, &INFO(1), idid, rpar, ipar, phi, delta, e, wm,
            iwork, &RW(LALPHA), &RW(LBETA), &RW(LGAMMA), psi, &RW(LSIGMA), &RW(LCJ), &RW(LCJOLD),
            &RW(LHOLD), &RW(LS), &hmin, &uround, &IW(LPHASE), &IW(LJCALC), &IW(LK), &IW(LKOLD),
            &IW(LNS), &INFO(10), &ntemp);
    if (*idid < 0) {
      outcome = Exit::Failure;
      break;
    }
    if (nroots > 0) {
      sim_int irt = 0;
      // A root found in the step just taken ends the call before any output decision.
      rchek(3, irt);
      if (irt == 1) {
        *idid = 4;
        break;
      }
    }
    // Output decision.
    if ((tn - *tout) * h >= 0.0) {
      interp(*tout);
      *t = *tout;
      *idid = 3;
      break;
    }
    if (INFO(4) == 1 && std::fabs(tn - tstop) <= 100.0 * uround * (std::fabs(tn) + std::fabs(h))) {
      interp(tstop);
      *t = tstop;
      *idid = 2;
      break;
    }
    if (INFO(3) == 1) {
      *t = tn;
      *idid = 1;
      break;
    }
    if (INFO(4) == 1 && (tn + h - tstop) * h > 0.0) h = tstop - tn;
  }

  // On failure T is set to the last point reached and TN and H are saved; INFO(1) = -1 makes the
  // next call refuse until the caller acts.
  if (outcome == Exit::Failure) {
    L.step_failure(*idid, tn, h);
    INFO(1) = -1;
    *t = tn;
    RW(LTN) = tn;
    RW(LH) = h;
    return;
  }
  // Normal return.
  if (*idid == 4) {
    *t = RW(LT0);
    for (sim_int i = 0; i < n; ++i) yprime[i] = e[i];
  }
  RW(LTN) = tn;
  RW(LH) = h;
  if (L.roots) {
    // TLAST and the root flag let the next call's JOB 2 check skip the search when no step has
    // been taken since this return.
    RW(LTLAST) = *t;
    IW(LIRFND) = *idid == 4 ? 1 : 0;
  }
#undef RW
#undef IW
#undef INFO
}

}  // namespace kvc_dassl

namespace {

// Values of droots_ that live from one reverse-communication call to the next.
bool s_xroot = false, s_sgnchg = false, s_zroot = false;
// File-static, so one droots_ search must finish before another one, for any problem, begins.
sim_int s_nxlast = 0;

// Zero counts as positive, so a change from 0 to a negative value is treated as a sign change.
inline double sign1(double v) { return v >= 0.0 ? 1.0 : -1.0; }

}  // namespace

extern "C" {

// The stop check applies to every later call of the driver until it is replaced; a null pointer
// turns it off.
void ddasrt_set_stop_check(ddasrt_stop_fn check) { s_stop_check = check; }

void ddasrt_(ddasrt_res_fn res, sim_int* neq, double* t, double* y, double* yprime, double* tout,
             sim_int* info, double* rtol, double* atol, sim_int* idid, double* rwork, sim_int* lrw,
             sim_int* iwork, sim_int* liw, double* rpar, sim_int* ipar, ddasrt_jac_fn jac,
             ddasrt_g_fn g, sim_int* ng, sim_int* jroot) {
  // Runs the shared driver with root finding enabled.
  kvc_dassl::drive(kDdasrtLayout, res, neq, t, y, yprime, tout, info, rtol, atol, idid, rwork, lrw,
                   iwork, liw, rpar, ipar, jac, g, ng, jroot);
}

void drchek_(sim_int* job, ddasrt_g_fn g, sim_int* ng, sim_int* neq, double* tn, double* tout,
             double* y, double* yp, double* phi, double* psi, sim_int* kold, double* g0,
             double* g1, double* gx, sim_int* jroot, sim_int* irt, double* uround, sim_int* info3,
             double* rwork, sim_int* iwork, double* rpar, sim_int* ipar) {
  const sim_int n = *neq, m = *ng;
  // PSI(1) holds the size of the last step, so it also gives the direction of integration.
  const double h = psi[0];
  *irt = 0;
  for (sim_int i = 0; i < m; ++i) jroot[i] = 0;
  const double hming = (std::fabs(*tn) + std::fabs(h)) * *uround * 100.0;
  double& t0 = rwork[LT0 - 1];
  sim_int& nge = iwork[LNGE - 1];
  auto any_zero = [&](const double* v) {
    for (sim_int i = 0; i < m; ++i)
      if (v[i] == 0.0) return true;
    return false;
  };
  // Advance Y by a first-order step of length HMING in the direction of H.
  auto nudge_y = [&](double dt) {
    // PHI column 2 is about H times Y', so this adds DT*Y' to Y.
    const double f = dt / h;
    const double* phi2 = phi + n;
    for (sim_int i = 0; i < n; ++i) y[i] += f * phi2[i];
  };

  if (*job == 1) {
    ddatrp_(tn, &t0, y, yp, neq, kold, phi, psi);
    g(neq, &t0, y, ng, g0, rpar, ipar);
    nge = 1;
    if (!any_zero(g0)) return;
    const double temp1 = std::copysign(hming, h);
    t0 += temp1;
    nudge_y(temp1);
    g(neq, &t0, y, ng, g0, rpar, ipar);
    nge += 1;
    if (any_zero(g0)) *irt = -1;
    return;
  }

  if (*job == 2) {
    if (iwork[LIRFND - 1] == 1) {
      // Re-examine the root returned last time.
      ddatrp_(tn, &t0, y, yp, neq, kold, phi, psi);
      g(neq, &t0, y, ng, g0, rpar, ipar);
      nge += 1;
      if (any_zero(g0)) {
        const double temp1 = std::copysign(hming, h);
        t0 += temp1;
        // Interpolates while the nudged T0 is still inside the last step and extrapolates linearly
        // beyond it.
        if ((t0 - *tn) * h < 0.0)
          ddatrp_(tn, &t0, y, yp, neq, kold, phi, psi);
        else
          nudge_y(temp1);
        g(neq, &t0, y, ng, g0, rpar, ipar);
        nge += 1;
        bool still = false;
        for (sim_int i = 0; i < m; ++i)
          if (g0[i] == 0.0) {
            jroot[i] = 1;
            still = true;
          }
        if (still) {
          *irt = 1;
          return;
        }
      }
    }
    // With no step since the last return there is no new interval to search.
    if (*tn == rwork[LTLAST - 1]) return;  // no step since the last return
  }

  // JOB 3 (or the rest of JOB 2): search (T0, T1] with T1 = TN or TOUT.
  double t1;
  // If TOUT is at or beyond TN, the whole step is searched up to TN, using PHI column 1 as Y
  // there; otherwise only up to TOUT, and nothing is searched if TOUT does not lie past T0.
  if ((*tout - *tn) * h >= 0.0) {
    t1 = *tn;
    for (sim_int i = 0; i < n; ++i) y[i] = phi[i];
  } else {
    t1 = *tout;
    if ((t1 - t0) * h <= 0.0) return;
    ddatrp_(tn, &t1, y, yp, neq, kold, phi, psi);
  }
  g(neq, &t1, y, ng, g1, rpar, ipar);
  nge += 1;
  sim_int jflag = 0;
  double x = 0.0;
  double hm = hming;
  // Reverse communication: JFLAG 1 asks for G at X; 2 reports a root, 3 an exact zero at the right
  // end, 4 no root.
  for (;;) {
    droots_(ng, &hm, &jflag, &t0, &t1, g0, g1, gx, &x, jroot, &iwork[LIMAX - 1], &iwork[LLAST - 1],
            &rwork[LALPHR - 1], &rwork[LX2 - 1]);
    if (jflag > 1) break;
    ddatrp_(tn, &x, y, yp, neq, kold, phi, psi);
    g(neq, &x, y, ng, gx, rpar, ipar);
    nge += 1;
  }
  // The searched part is consumed: the next search starts at X with G0 = g(X).
  t0 = x;
  for (sim_int i = 0; i < m; ++i) g0[i] = gx[i];
  if (jflag == 4) return;
  // Leaves Y at the root for the caller to return.
  ddatrp_(tn, &x, y, yp, neq, kold, phi, psi);
  *irt = 1;
}

// Finds the first root of G over [X0, X1] by an Illinois-weighted secant, one trial point per
// call: the caller evaluates GX at each X returned with JFLAG = 1 and calls again. IMAX picks the
// component that leads the secant, and LAST records which end of the interval moved last.
void droots_(sim_int* ng, double* hmin, sim_int* jflag, double* x0, double* x1, double* g0,
             double* g1, double* gx, double* x, sim_int* jroot, sim_int* imax, sim_int* last,
             double* alpha, double* x2) {
  const sim_int m = *ng;

  if (*jflag == 1) {
    // A new value GX = g(X2) is in: keep the subinterval with a sign change.
    sim_int imxold = *imax;
    *imax = 0;
    double tmax = 0.0;
    s_zroot = false;
    for (sim_int i = 0; i < m; ++i) {
      if (std::fabs(gx[i]) > 0.0) {
        if (sign1(g0[i]) == sign1(gx[i])) continue;
        // Among components that change sign, the one with the largest |GX/(GX-G0)| leads; G0 = -1,
        // GX = 3 gives 0.75.
        const double t2 = std::fabs(gx[i] / (gx[i] - g0[i]));
        if (t2 <= tmax) continue;
        tmax = t2;
        *imax = i + 1;
      } else {
        s_zroot = true;
      }
    }
    s_sgnchg = *imax > 0;
    // Without a sign change the previous leading component is kept.
    if (!s_sgnchg) *imax = imxold;
    s_nxlast = *last;
    // A sign change means the root lies in [X0, X2], so the right end moves in; an exact zero at
    // X2 with no sign change is taken as the root; otherwise the root lies in [X2, X1], so the
    // left end moves.
    if (s_sgnchg) {
      *x1 = *x2;
      for (sim_int i = 0; i < m; ++i) g1[i] = gx[i];
      *last = 1;
      s_xroot = false;
    } else if (s_zroot) {
      *x1 = *x2;
      for (sim_int i = 0; i < m; ++i) g1[i] = gx[i];
      s_xroot = true;
    } else {
      for (sim_int i = 0; i < m; ++i) g0[i] = gx[i];
      *x0 = *x2;
      *last = 0;
      s_xroot = false;
    }
    // Once the interval is no wider than HMIN, the search stops with X1 as the root.
    if (std::fabs(*x1 - *x0) <= *hmin) s_xroot = true;
  } else {
    // Start of a search over [X0, X1].
    *imax = 0;
    double tmax = 0.0;
    s_zroot = false;
    for (sim_int i = 0; i < m; ++i) {
      if (std::fabs(g1[i]) > 0.0) {
        if (sign1(g0[i]) == sign1(g1[i])) continue;
        const double t2 = std::fabs(g1[i] / (g1[i] - g0[i]));
        if (t2 <= tmax) continue;
        tmax = t2;
        *imax = i + 1;
      } else {
        s_zroot = true;
      }
    }
    // No sign change over the whole interval: X1 is returned, as a root only if some component is
    // exactly zero there.
    if (*imax == 0) {
      *x = *x1;
      for (sim_int i = 0; i < m; ++i) gx[i] = g1[i];
      if (s_zroot) {
        // An exact zero at the right end and no sign change before it.
        for (sim_int i = 0; i < m; ++i) jroot[i] = g1[i] == 0.0 ? 1 : 0;
        *jflag = 3;
      } else {
        *jflag = 4;
      }
      return;
    }
    s_xroot = false;
    s_nxlast = 0;
    *last = 1;
  }

  if (s_xroot) {
    *jflag = 2;
    *x = *x1;
    for (sim_int i = 0; i < m; ++i) {
      gx[i] = g1[i];
      // Marks each component that is zero at X1 or changed sign over the final interval.
      jroot[i] = (g1[i] == 0.0 || sign1(g0[i]) != sign1(g1[i])) ? 1 : 0;
    }
    return;
  }
  // Next trial point by the Illinois-weighted secant.
  if (s_nxlast != *last)
    *alpha = 1.0;
  else if (*last == 0)
    *alpha *= 2.0;
  else
    *alpha *= 0.5;
  const sim_int k = *imax - 1;
  *x2 = *x1 - (*x1 - *x0) * g1[k] / (g1[k] - *alpha * g0[k]);
  // A trial point within HMIN of X0 while the interval is still over 10*HMIN wide is moved to 10%
  // of the way in, so progress is not made in tiny steps.
  if (std::fabs(*x2 - *x0) < *hmin && std::fabs(*x1 - *x0) > 10.0 * *hmin)
    *x2 = *x0 + 0.1 * (*x1 - *x0);
  *jflag = 1;
  *x = *x2;
}

}  // extern "C"
