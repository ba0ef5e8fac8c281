// The integrator's driver: refused inputs and their messages, step failures
// and their return codes, TOUT/TSTOP/HMAX/H0 handling, restarts, the callback
// contract (caller's arrays, exceptions pass through) and non-finite
// residuals. Messages are compared with the exact texts, the value lines
// with the Fortran edit descriptors written out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_ddasrt_support.h"

using namespace ddasrt_test;

namespace {

// Wraps one message line as printed: a leading blank, the text, then a newline.
std::string line(const std::string& text) { return " " + text + "\n"; }
// Builds the single-integer value line, with I1 right-justified in ten columns; for example,
// i1(-33) gives "I1 =" followed by seven blanks and -33.
std::string i1(int v) {
  char b[64];
  std::snprintf(b, sizeof b, "      In above message,  I1 =%10d\n", v);
  return b;
}
// Builds the two-integer value line, with each integer right-justified in ten columns and three
// blanks before I2, as used by the work-length messages.
std::string i12(int a, int b) {
  char s[96];
  std::snprintf(s, sizeof s, "      In above message,  I1 =%10d   I2 =%10d\n", a, b);
  return s;
}
// E21.13 values are written out literally in the cases.
std::string r1(const char* e21) { return std::string("      In above message,  R1 =") + e21 + "\n"; }
// The two-real value line has the shorter prefix "In above," rather than "In above message,"; each
// real is passed in already formatted as E21.13.
std::string r12(const char* a, const char* b) {
  return std::string("      In above,  R1 =") + a + "   R2 =" + b + "\n";
}

// y' = -y on one equation (or NEQ copies of it).
Problem decay(sim_int neq = 1) {
  // The residual is yp + y for each component, so it vanishes exactly when y' = -y; the components
  // are independent of one another.
  Problem p;
  p.neq = neq;
  p.res = [neq](double, const double* y, const double* yp, double* d, sim_int*) {
    for (sim_int i = 0; i < neq; ++i) d[i] = yp[i] + y[i];
  };
  return p;
}

// Sets y = 1 and y' = -1 in every component, which makes the decay residual zero at the start, so
// the initial values are consistent at any T.
void start_decay(Integration& r) {
  for (size_t i = 0; i < r.y.size(); ++i) {
    r.y[i] = 1.0;
    r.yp[i] = -1.0;
  }
}

// Output lines without the value lines ("      In above...").
std::string texts_only(const std::string& out) {
  // rfind(prefix, 0) tests whether the line starts with the prefix; the integer and real value
  // lines are dropped, and every other line is kept with its newline restored.
  std::istringstream in(out);
  std::string l, res;
  while (std::getline(in, l))
    if (l.rfind("      In above", 0) != 0) res += l + "\n";
  return res;
}

// The reals of the first value line.
std::vector<double> values(const std::string& out) {
  // Returns the reals only from the first line that starts with the value prefix, so a first value
  // line that holds only integers gives an empty vector.
  std::istringstream in(out);
  std::string l;
  std::vector<double> v;
  while (std::getline(in, l)) {
    if (l.rfind("      In above", 0) != 0) continue;
    // Each capital R starts a name such as R1 or R2; strtod skips the blanks after '=' and reads
    // forms like ".5000000000000E+00", so "R1 =   .5...E+00   R2 =   .1...E+01" gives {0.5, 1.0}.
    for (size_t pos = 0; (pos = l.find("R", pos)) != std::string::npos;) {
      size_t eq = l.find('=', pos);
      if (eq == std::string::npos) break;
      v.push_back(std::strtod(l.c_str() + eq + 1, nullptr));
      // Restarting the search from '=' moves past the R just read, so the next find stops at R2.
      pos = eq;
    }
    break;
  }
  return v;
}

}  // namespace

// ---------------------------------------------------------------------------
// Refused inputs: IDID = -33, INFO(1) = -1, the exact message; then the next
// call (INFO(1) = -1) writes the three-line notice and changes nothing.
TEST(DdasrtInput, RefusedInputsTable) {
  // setup may change the integration and TOUT before the first call, and expected is the complete
  // stdout text of that call.
  struct Case {
    const char* name;
    sim_int neq, ng;
    std::function<void(Integration&, double& tout)> setup;
    std::string expected;
  };
  // These are the E21.13 renderings of 1.0 and 0.0 that the value lines must contain.
  const char* one = "   .1000000000000E+01";
  const char* zero = "   .0000000000000E+00";
  const Case cases[] = {
      {"INFO(2) = 2", 1, 0, [](Integration& r, double&) { r.info[1] = 2; },
       line("DASSL--  SOME ELEMENT OF INFO VECTOR IS NOT ZERO OR ONE")},
      {"INFO(11) = -1", 1, 0, [](Integration& r, double&) { r.info[10] = -1; },
       line("DASSL--  SOME ELEMENT OF INFO VECTOR IS NOT ZERO OR ONE")},
      {"INFO(1) = 2", 1, 0, [](Integration& r, double&) { r.info[0] = 2; },
       line("DASSL--  SOME ELEMENT OF INFO VECTOR IS NOT ZERO OR ONE")},
      {"NEQ = 0", 0, 0, [](Integration&, double&) {}, line("DASSL--  NEQ (=I1) .LE. 0") + i1(0)},
      {"MAXORD = 6", 1, 0,
       [](Integration& r, double&) {
         // INFO(9) = 1 makes the driver take MAXORD from IWORK(3); 6 and 0 (below) both lie
         // outside the accepted range.
         r.info[8] = 1;
         r.iwork[2] = 6;
       },
       line("DASSL--  MAXORD (=I1) NOT IN RANGE") + i1(6)},
      {"MAXORD = 0", 1, 0,
       [](Integration& r, double&) {
         r.info[8] = 1;
         r.iwork[2] = 0;
       },
       line("DASSL--  MAXORD (=I1) NOT IN RANGE") + i1(0)},
      {"ML = NEQ", 2, 0, [](Integration& r, double&) { r.band(2, 0); },
       line("DASSL--  ML (=I1) ILLEGAL. EITHER .LT. 0 OR .GT. NEQ") + i1(2)},
      {"MU < 0", 2, 0, [](Integration& r, double&) { r.band(0, -1); },
       line("DASSL--  MU (=I1) ILLEGAL. EITHER .LT. 0 OR .GT. NEQ") + i1(-1)},
      // NEQ = 1, NG = 2: LENRW = 50 + 9 + 6 + 1 = 66.
      {"LRW one short", 1, 2, [](Integration& r, double&) { r.lrw = 65; },
       line("DASSL--  RWORK LENGTH NEEDED, LENRW (=I1), EXCEEDS LRW (=I2)") + i12(66, 65)},
      {"LIW one short", 1, 0, [](Integration& r, double&) { r.liw = 20; },
       line("DASSL--  IWORK LENGTH NEEDED, LENIW (=I1), EXCEEDS LIW (=I2)") + i12(21, 20)},
      {"TOUT = T", 1, 0,
       [](Integration& r, double& tout) {
         // With T equal to TOUT, the value line shows both as 1.0.
         r.t = 1.0;
         tout = 1.0;
       },
       line("DASSL--  TOUT (=R1) IS EQUAL TO T (=R2)") + r12(one, one)},
      {"NG < 0", 1, -1, [](Integration&, double&) {}, line("DASSL--  NG (=I1) .LT. 0") + i1(-1)},
      {"HMAX = 0", 1, 0, [](Integration& r, double&) { r.info[6] = 1; },
       line("DASSL--  HMAX (=R1) .LT. 0.0") + r1(zero)},
      {"negative RTOL", 1, 0, [](Integration& r, double&) { r.rtol[0] = -1e-6; },
       line("DASSL--  SOME ELEMENT OF RTOL IS .LT. 0")},
      {"negative ATOL component", 2, 0,
       [](Integration& r, double&) {
         r.info[1] = 1;
         r.atol[1] = -1e-6;
       },
       line("DASSL--  SOME ELEMENT OF ATOL IS .LT. 0")},
      {"all tolerances zero", 1, 0,
       [](Integration& r, double&) {
         r.rtol[0] = 0.0;
         r.atol[0] = 0.0;
       },
       line("DASSL--  ALL ELEMENTS OF RTOL AND ATOL ARE ZERO")},
      {"H0 against TOUT", 1, 0,
       [](Integration& r, double&) {
         // INFO(8) = 1 supplies H0 in RWORK(3); -0.1 points backwards while TOUT = 1 lies ahead of
         // T = 0, so the refusal reports TOUT = 1 and T = 0.
         r.info[7] = 1;
         r.rwork[2] = -0.1;
       },
       line("DASSL--  TOUT (=R1) BEHIND T (=R2)") + r12(one, zero)},
      {"H0 = 0", 1, 0, [](Integration& r, double&) { r.info[7] = 1; },
       line("DASSL--  INFO(8)=1 AND H0=0.0")},
      {"zero weight", 2, 0,
       [](Integration& r, double&) {
         // INFO(2) = 1 selects vector tolerances; zeroing both tolerances of the second component
         // makes that component's weight zero, although the tolerances as a whole are not all
         // zero.
         r.info[1] = 1;
         r.rtol[1] = 0.0;
         r.atol[1] = 0.0;
       },
       line("DASSL--  SOME ELEMENT OF WT IS .LE. 0.0")},
      // HMIN = 4 UROUND max(|T|, |TOUT|) = 8.9e-16 exceeds two ulps of 1.
      {"TOUT too close", 1, 0,
       [](Integration& r, double& tout) {
         // TOUT exceeds T by only two ulps, which is smaller than the minimum step derived from T
         // and TOUT.
         r.t = 1.0;
         tout = 1.0 + 2.0 * std::numeric_limits<double>::epsilon();
       },
       line("DASSL-- TOUT (=R1) TOO CLOSE TO T (=R2) TO START INTEGRATION") + r12(one, one)},
      {"TSTOP behind T", 1, 0,
       [](Integration& r, double&) {
         // INFO(4) = 1 supplies TSTOP in RWORK(1); here it lies behind the start T = 0 when the
         // integration runs forward.
         r.info[3] = 1;
         r.rwork[0] = -1.0;
       },
       line("DASSL--  INFO(4)=1 AND TSTOP (=R1) BEHIND T (=R2)") + r12("  -.1000000000000E+01", zero)},
      {"TSTOP behind TOUT", 1, 0,
       [](Integration& r, double&) {
         // A TSTOP of 0.5 falls between T = 0 and TOUT = 1, so TOUT cannot be reached without
         // passing it.
         r.info[3] = 1;
         r.rwork[0] = 0.5;
       },
       line("DASSL--  INFO(4) = 1 AND TSTOP (=R1) BEHIND TOUT (=R2)") +
           r12("   .5000000000000E+00", one)},
      {"constraint zero at and after the start", 1, 1,
       [](Integration& r, double&) { r.p.g = [](double, const double*, double* g) { g[0] = 0.0; }; },
       line("DASSL--  ONE OR MORE COMPONENTS OF G HAS A ROOT") +
           line("         TOO NEAR TO THE INITIAL POINT")},
      {"TOUT behind T on continuation", 1, 0,
       [](Integration& r, double& tout) {
         // A first, successful call to 1.0 makes the refused call a continuation, so TOUT = 0.5 is
         // compared with the T that was reached.
         ASSERT_EQ(r.call(1.0), 3);
         tout = 0.5;
       },
       line("DASSL--  TOUT (=R1) BEHIND T (=R2)") + r12("   .5000000000000E+00", one)},
  };
  // For each case, any root functions are placed at t = 100, which [0, 1] never reaches; the
  // constraint case replaces them with a function that is zero everywhere.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Problem p = decay(c.neq);
    p.ng = c.ng;
    const sim_int ng = c.ng;
    if (c.ng > 0)
      p.g = [ng](double t, const double*, double* g) {
        for (sim_int i = 0; i < ng; ++i) g[i] = t - 100.0;
      };
    Integration r(p, 1e-6);
    start_decay(r);
    double tout = 1.0;
    // The setup runs after start_decay so that it can override T, the tolerances, the work lengths
    // or the root function.
    c.setup(r, tout);
    // A refused call must leave T where it was.
    const double t_before = r.t;
    testing::internal::CaptureStdout();
    sim_int idid = r.call(tout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(idid, -33);
    EXPECT_EQ(r.info[0], -1);
    EXPECT_EQ(out, c.expected);
    EXPECT_EQ(r.t, t_before);

    // The caller ignored the failure.
    const std::vector<double> y = r.y;
    testing::internal::CaptureStdout();
    idid = r.call(tout);
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(idid, -33);
    EXPECT_EQ(r.t, t_before);
    EXPECT_EQ(r.y, y);
    EXPECT_EQ(out, line("DASSL--  THE LAST STEP TERMINATED WITH A NEGATIVE") +
                       line("DASSL--  VALUE (=I1) OF IDID AND NO APPROPRIATE") + i1(-33) +
                       line("DASSL--  ACTION WAS TAKEN. RUN TERMINATED"));
  }
}

// The boundary of the length checks: exactly LENRW and LENIW are enough.
TEST(DdasrtInput, ExactWorkLengthsAccepted) {
  // Each case supplies its expected LENRW, so the driver's formula is checked against a layout
  // computed by hand.
  struct Case {
    sim_int neq, ng;
    bool band, by_differences;
    sim_int ml, mu;
    sim_int lenrw;  // by the layout: 50 + 9 NEQ + 3 NG + LENPD (+ 2 MSAVE)
  };
  // Worked LENPD values: dense NEQ = 4 gives 16; a band with ML = 1 and MU = 2 and a user matrix
  // gives (2*1+2+1)*6 = 30; a band with ML = MU = 1 by differences gives 4*6 = 24, plus the
  // 2*(6/3+1) = 6 saved cells.
  const Case cases[] = {
      {1, 2, false, false, 0, 0, 50 + 9 + 6 + 1},
      {4, 0, false, false, 0, 0, 50 + 36 + 16},
      {6, 1, true, false, 1, 2, 50 + 54 + 3 + 5 * 6},
      {6, 0, true, true, 1, 1, 50 + 54 + 4 * 6 + 2 * (6 / 3 + 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lenrw);
    Problem p = decay(c.neq);
    p.ng = c.ng;
    const sim_int ng = c.ng;
    if (c.ng > 0)
      p.g = [ng](double t, const double*, double* g) {
        for (sim_int i = 0; i < ng; ++i) g[i] = t - 100.0;
      };
    // Only the banded case with a user matrix needs jac; the other cases form the matrix by
    // differences.
    if (c.band && !c.by_differences) {
      // Band storage has leading dimension 2ML+MU+1, and the diagonal of column j sits in row
      // ML+MU; for ML = 1 and MU = 2 that is pd[j*5+3].
      const sim_int ld = 2 * c.ml + c.mu + 1, n = c.neq, ml = c.ml, mu = c.mu;
      p.jac = [ld, n, ml, mu](double, const double*, const double*, double* pd, double cj) {
        // The decay residual yp + y has the iteration-matrix entry dG/dy + cj dG/dy' = 1 + cj.
        for (sim_int j = 0; j < n; ++j) pd[j * ld + ml + mu] = 1.0 + cj;  // the diagonal
      };
    }
    Integration r(p, 1e-6);
    start_decay(r);
    if (c.band) r.band(c.ml, c.mu);
    // INFO(5) = 1 tells the driver to call the user's jac; 0 makes it form the matrix by
    // differences.
    r.info[4] = c.band && !c.by_differences ? 1 : 0;
    // MAXORD 5 is passed, matching the default that the hand-computed lengths assume.
    EXPECT_EQ(ddasrt_lenrw(c.neq, c.ng, 5, c.band, c.ml, c.mu, c.by_differences), c.lenrw);
    r.lrw = c.lenrw;
    // 20 + NEQ is the exact integer work length, as the LIW case above shows (21 needed for NEQ =
    // 1).
    r.liw = 20 + c.neq;
    EXPECT_EQ(r.call(1.0), 3);
    EXPECT_NEAR(r.y[0], std::exp(-1.0), 1e-5);
    // Resetting INFO(1), T and the initial values gives a fresh start, so the one-short length is
    // checked at input time rather than on a continuation.
    r.info[0] = 0;
    r.t = 0.0;
    start_decay(r);
    r.lrw = c.lenrw - 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(r.call(1.0), -33);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, line("DASSL--  RWORK LENGTH NEEDED, LENRW (=I1), EXCEEDS LRW (=I2)") +
                       i12(c.lenrw, c.lenrw - 1));
  }
}

// ---------------------------------------------------------------------------
// Step failures: return code, the message texts, the values (R1 = T reached,
// R2 = H), INFO(1) = -1 and T at the last accepted point.
TEST(DdasrtFailure, StepFailureTable) {
  // This is the first text line of every failure whose value line carries both T and H.
  const std::string at_h = "DASSL--  AT T (=R1) AND STEPSIZE H (=R2) THE";
  struct Case {
    const char* name;
    sim_int idid;
    std::function<Problem()> problem;
    std::function<void(Integration&)> setup;
    std::string texts;
    bool has_h;  // the value line carries R2 = H
  };
  const Case cases[] = {
      {"corrector diverges with a wrong matrix", -7,
       [] {
         Problem p = decay();
         // The sign is reversed from the true 1 + cj, so every Newton correction points the wrong
         // way and the corrector cannot converge.
         p.jac = [](double, const double*, const double*, double* pd, double cj) { pd[0] = -(1.0 + cj); };
         return p;
       },
       [](Integration& r) { r.info[4] = 1; },
       line(at_h) + line("DASSL--  CORRECTOR FAILED TO CONVERGE REPEATEDLY") +
           line("DASSL--  OR WITH ABS(H)=HMIN"),
       true},
      {"singular iteration matrix", -8,
       [] {
         Problem p = decay();
         // This jac writes nothing into PD, and the case expects the integrator to report the
         // matrix as singular (-8).
         p.jac = [](double, const double*, const double*, double*, double) {};
         return p;
       },
       [](Integration& r) { r.info[4] = 1; },
       line(at_h) + line("DASSL--  ITERATION MATRIX IS SINGULAR"), true},
      {"IRES = -1 always", -10,
       [] {
         Problem p = decay();
         // Every residual evaluation reports IRES = -1, so each retry with a smaller H fails too.
         p.res = [](double, const double*, const double*, double* d, sim_int* ires) {
           d[0] = 0.0;
           *ires = -1;
         };
         return p;
       },
       [](Integration&) {},
       line(at_h) + line("DASSL--  CORRECTOR COULD NOT CONVERGE BECAUSE") +
           line("DASSL--  IRES WAS EQUAL TO MINUS ONE"),
       true},
      {"IRES = -2", -11,
       [] {
         Problem p = decay();
         // IRES = -2 is reported as a stop request; its first text line lacks the trailing "THE"
         // and its second line differs.
         p.res = [](double, const double*, const double*, double* d, sim_int* ires) {
           d[0] = 0.0;
           *ires = -2;
         };
         return p;
       },
       [](Integration&) {},
       line("DASSL--  AT T (=R1) AND STEPSIZE H (=R2)") + line("DASSL--  IRES WAS EQUAL TO MINUS TWO"), true},
      {"IRES = -2 during start-up", -12,
       [] {
         // The same IRES = -2, but with INFO(11) = 1 it arises while the initial YPRIME is being
         // computed, which gives code -12.
         Problem p = decay();
         p.res = [](double, const double*, const double*, double* d, sim_int* ires) {
           d[0] = 0.0;
           *ires = -2;
         };
         return p;
       },
       [](Integration& r) { r.info[10] = 1; },
       line(at_h) + line("DASSL--  INITIAL YPRIME COULD NOT BE COMPUTED"), true},
      {"too much accuracy", -2, [] { return decay(); },
       [](Integration& r) {
         // Tolerances of 1e-20 are below what double precision can resolve at y = 1; this message
         // carries only R1 = T, with no H.
         r.rtol[0] = 1e-20;
         r.atol[0] = 1e-20;
       },
       line("DASSL--  AT T (=R1) TOO MUCH ACCURACY REQUESTED") +
           line("DASSL--  FOR PRECISION OF MACHINE. RTOL AND ATOL") +
           line("DASSL--  WERE INCREASED TO APPROPRIATE VALUES"),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Problem p = c.problem();
    Integration r(p, 1e-6);
    start_decay(r);
    c.setup(r);
    testing::internal::CaptureStdout();
    sim_int idid = r.call(1.0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(idid, c.idid);
    EXPECT_EQ(r.info[0], -1);
    EXPECT_EQ(texts_only(out), c.texts);
    // The first value line holds T and, when has_h is set, H; these are checked against the
    // integrator's state after the return.
    std::vector<double> v = values(out);
    ASSERT_EQ(v.size(), c.has_h ? 2u : 1u) << out;
    EXPECT_NEAR(v[0], r.t, 1e-12 * (1 + std::fabs(r.t)));
    // After a failure, T is left at the last accepted point TN and does not move toward TOUT.
    EXPECT_EQ(r.t, r.tn());
    if (c.has_h) {
      // The H that was printed is the step size the integrator was about to try next.
      const double h = r.stats().nextStepSize;
      EXPECT_NEAR(v[1], h, 1e-12 * std::fabs(h));
    }
  }
}

// The particular outcomes the codes promise.
TEST(DdasrtFailure, CodeSpecificOutcomes) {
  // First step H0 = 0.5/||YPRIME|| = 0.5/(1/(2e-6)) = 1e-6 for y' = -y,
  // y = 1, tolerances 1e-6.
  const double h0 = 1e-6;
  {
    SCOPED_TRACE("IRES = -2 stops at once, H not reduced");
    Problem p = decay();
    p.res = [](double, const double*, const double*, double* d, sim_int* ires) {
      d[0] = 0.0;
      *ires = -2;
    };
    Integration r(p, 1e-6);
    start_decay(r);
    testing::internal::CaptureStdout();
    // The first residual evaluation already returns -2, so exactly one evaluation happens, T stays
    // at 0 and H stays at the initial 1e-6.
    EXPECT_EQ(r.call(1.0), -11);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.stats().nextStepSize, h0);
    EXPECT_EQ(r.nre(), 1);
    EXPECT_EQ(r.t, 0.0);
  }
  {
    SCOPED_TRACE("IRES = -1: ten quarterings of H");
    Problem p = decay();
    p.res = [](double, const double*, const double*, double* d, sim_int* ires) {
      d[0] = 0.0;
      *ires = -1;
    };
    Integration r(p, 1e-6);
    start_decay(r);
    testing::internal::CaptureStdout();
    // Each IRES = -1 counts one convergence failure and one residual evaluation and quarters H;
    // after ten failures the code is -10.
    EXPECT_EQ(r.call(1.0), -10);
    testing::internal::GetCapturedStdout();
    // 1e-6 / 4^10 is about 9.54e-13.
    EXPECT_DOUBLE_EQ(r.stats().nextStepSize, h0 / std::pow(4.0, 10));
    EXPECT_EQ(r.ncfn(), 10);
    EXPECT_EQ(r.nre(), 10);
  }
  {
    SCOPED_TRACE("too much accuracy: tolerances scaled by R, then the run goes on");
    Problem p = decay();
    Integration r(p, 1e-20);
    start_decay(r);
    testing::internal::CaptureStdout();
    EXPECT_EQ(r.call(1.0), -2);
    testing::internal::GetCapturedStdout();
    // R = 100 UROUND ||y/wt|| = 100 * 2^-52 * 1/(2e-20).
    const double R = 100.0 * std::ldexp(1.0, -52) / 2e-20;
    EXPECT_NEAR(r.rtol[0], 1e-20 * R, 1e-12 * 1e-20 * R);
    EXPECT_NEAR(r.atol[0], 1e-20 * R, 1e-12 * 1e-20 * R);
    // No step was taken, so Y is still the initial value.
    EXPECT_EQ(r.y[0], 1.0);
    // After the tolerances are raised, a continuation call succeeds with them.
    r.info[0] = 1;
    EXPECT_EQ(r.call(1.0), 3);
    EXPECT_NEAR(r.y[0], std::exp(-1.0), 1e-10);
  }
  {
    SCOPED_TRACE("a weight that becomes zero on a later call");
    Problem p = decay(2);
    Integration r(p, 1e-6);
    start_decay(r);
    // Vector tolerances let the second component's weight be driven to zero alone, after the run
    // has already started.
    r.info[1] = 1;
    ASSERT_EQ(r.call(0.5), 3);
    r.rtol[1] = 0.0;
    r.atol[1] = 0.0;
    r.info[0] = 1;
    testing::internal::CaptureStdout();
    // The weight is checked again on a continuation call, which gives code -3 rather than the
    // input refusal -33.
    EXPECT_EQ(r.call(1.0), -3);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(texts_only(out), line("DASSL--  AT T (=R1) SOME ELEMENT OF WT") + line("DASSL--  HAS BECOME .LE. 0.0"));
  }
  {
    SCOPED_TRACE("500 steps a call, then the caller continues");
    // y'' = -w^2 y with w = 1000 needs thousands of steps on [0, 10].
    const double w = 1000.0;
    // With y0 = sin(wt) and y1 = cos(wt), the residuals y0' - w y1 and y1' + w y0 vanish, and (0,
    // 1) with (w, 0) is a consistent start.
    Problem p;
    p.neq = 2;
    p.res = [w](double, const double* y, const double* yp, double* d, sim_int*) {
      d[0] = yp[0] - w * y[1];
      d[1] = yp[1] + w * y[0];
    };
    Integration r(p, 1e-6);
    r.y = {0.0, 1.0};
    r.yp = {w, 0.0};
    testing::internal::CaptureStdout();
    EXPECT_EQ(r.call(10.0), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(texts_only(out), line("DASSL--  AT CURRENT T (=R1)  500 STEPS") +
                                   line("DASSL--  TAKEN ON THIS CALL BEFORE REACHING TOUT"));
    // The -1 return comes after exactly 500 steps on this call, with T at the last accepted point
    // TN.
    EXPECT_EQ(r.nst(), 500);
    EXPECT_LT(r.t, 10.0);
    EXPECT_EQ(r.t, r.tn());
    // Y is the solution at T (phase error of the accepted steps only).
    EXPECT_NEAR(r.y[0], std::sin(w * r.t), 1e-3);
    const double t1 = r.t;
    // A continuation gets another 500 steps; the step counter is cumulative, so it reaches 1000.
    r.info[0] = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(r.call(10.0), -1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.nst(), 1000);
    EXPECT_GT(r.t, t1);
  }
}

// ---------------------------------------------------------------------------
// TOUT, TSTOP, HMAX, H0 and intermediate output.
TEST(DdasrtOutput, StopTimeIsNeverPassed) {
  struct Case {
    const char* name;
    sim_int info3;
    std::vector<double> touts;  // successive calls; TSTOP = 1
  };
  const Case cases[] = {
      {"TOUT = TSTOP", 0, {1.0}},
      {"TOUT before TSTOP, then at it", 0, {0.5, 1.0}},
      {"intermediate output", 1, {1.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The wrapper records the largest t at which any residual is evaluated, then delegates to the
    // plain decay residual.
    Problem base = decay();
    double tmax = 0.0;
    Problem p = base;
    p.res = [&tmax, base](double t, const double* y, const double* yp, double* d, sim_int* ires) {
      tmax = std::max(tmax, t);
      base.res(t, y, yp, d, ires);
    };
    Integration r(p, 1e-6);
    start_decay(r);
    // TSTOP = 1 is set in every case; INFO(3) = 1 makes each call return after one step with code
    // 1.
    r.info[2] = c.info3;
    r.info[3] = 1;
    r.rwork[0] = 1.0;
    for (double tout : c.touts) {
      sim_int idid;
      // Code 1 marks an intermediate-output return, so the call is repeated until TOUT is reached;
      // every returned point must lie at or before TSTOP and match e^-t.
      do {
        idid = r.call(tout);
        ASSERT_GT(idid, 0);
        EXPECT_LE(r.t, 1.0);
        EXPECT_NEAR(r.y[0], std::exp(-r.t), 1e-5);
      } while (idid == 1);
      // The final code is 2 or 3, and T equals TOUT exactly.
      EXPECT_TRUE(idid == 3 || idid == 2) << idid;
      EXPECT_EQ(r.t, tout);
      // Later TOUTs are continuations of the same run.
      r.info[0] = 1;
    }
    EXPECT_LE(tmax, 1.0) << "a residual was evaluated beyond TSTOP";
  }
}

TEST(DdasrtOutput, StepControls) {
  {
    SCOPED_TRACE("HMAX bounds every step");
    Problem p = decay();
    Integration r(p, 1e-4);
    start_decay(r);
    // With intermediate output each call takes one step, so hold() can be checked after every step
    // against HMAX = 0.01 in RWORK(2).
    r.info[2] = 1;
    r.info[6] = 1;
    r.rwork[1] = 0.01;
    while (r.t < 1.0) {
      ASSERT_GT(r.call(1.0), 0);
      EXPECT_LE(std::fabs(r.hold()), 0.01);
    }
  }
  {
    SCOPED_TRACE("H0 is the first step");
    Problem p = decay();
    Integration r(p, 1e-4);
    start_decay(r);
    r.info[2] = 1;
    // INFO(8) = 1 takes H0 from RWORK(3); with intermediate output the first call returns right
    // after that step, at T = H0.
    r.info[7] = 1;
    r.rwork[2] = 1e-3;
    ASSERT_EQ(r.call(1.0), 1);
    EXPECT_EQ(r.hold(), 1e-3);
    EXPECT_EQ(r.t, 1e-3);
  }
  {
    SCOPED_TRACE("backwards in time");
    Problem p = decay();
    Integration r(p, 1e-8);
    // The run starts at T = 1 on the exact solution and integrates back to 0, where y should be 1.
    r.y = {std::exp(-1.0)};
    r.yp = {-std::exp(-1.0)};
    r.t = 1.0;
    ASSERT_EQ(r.to(0.0), 3);
    EXPECT_EQ(r.t, 0.0);
    // Backwards, y' = -y grows like e^(1 - t) and so do the local errors
    // (measured 14 tol).
    EXPECT_NEAR(r.y[0], 1.0, 50 * 1e-8);
  }
}

TEST(DdasrtOutput, InterpolationWithinTheLastStep) {
  Problem p = decay();
  Integration r(p, 1e-8);
  start_decay(r);
  // A tolerance of 1e-8 lets the integrator step past TOUT = 1 and return an interpolated value,
  // so TN > 1.
  ASSERT_EQ(r.call(1.0), 3);
  const double tn = r.tn();
  ASSERT_GT(tn, 1.0);
  const sim_int nst = r.nst();
  // A TOUT already passed by the integration: no new step.
  r.info[0] = 1;
  // TOUT lies between 1 and TN, so it can be served by interpolation in the last step without a
  // new step.
  const double tout = 0.5 * (1.0 + tn);
  ASSERT_EQ(r.call(tout), 3);
  EXPECT_EQ(r.t, tout);
  EXPECT_EQ(r.nst(), nst);
  EXPECT_NEAR(r.y[0], std::exp(-tout), 1e-7);
  EXPECT_NEAR(r.yp[0], -std::exp(-tout), 1e-5);
  // Intermediate output: the point TN reached earlier is returned first.
  r.info[2] = 1;
  // With intermediate output, the first return is at the already-reached TN with no new step; only
  // the second call steps.
  ASSERT_EQ(r.call(5.0), 1);
  EXPECT_EQ(r.t, tn);
  EXPECT_EQ(r.nst(), nst);
  ASSERT_EQ(r.call(5.0), 1);
  EXPECT_EQ(r.nst(), nst + 1);
}

TEST(DdasrtOutput, RestartStartsAgainAtOrderOne) {
  Problem p = decay();
  Integration r(p, 1e-6);
  start_decay(r);
  ASSERT_EQ(r.call(1.0), 3);
  ASSERT_GT(r.nst(), 10);
  ASSERT_GT(r.stats().nextOrder, 1);
  // Restart from the current point, as after an event.
  r.info[0] = 0;
  r.info[2] = 1;
  ASSERT_EQ(r.call(2.0), 1);
  EXPECT_EQ(r.nst(), 1);
  EXPECT_EQ(r.kold(), 1);
  EXPECT_LE(r.nre(), 3);
  EXPECT_NEAR(r.y[0], std::exp(-r.t), 1e-5);
}

// ---------------------------------------------------------------------------
// The callbacks work on the caller's arrays, RPAR and IPAR pass through, and
// an exception thrown by a callback leaves the integrator unchanged.
TEST(DdasrtCallbacks, CallerArraysAndParameters) {
  struct Seen {
    std::vector<const double*> res_y, res_yp, g_y;
    std::vector<const sim_int*> ipar;
  } seen;
  // The callbacks are captureless lambdas converted to C function pointers, so they reach the
  // record through a static pointer.
  static Seen* s = nullptr;
  s = &seen;
  ddasrt_res_fn res = [](double*, double* y, double* yp, double* d, sim_int*, double*, sim_int* ipar) {
    s->res_y.push_back(y);
    s->res_yp.push_back(yp);
    s->ipar.push_back(ipar);
    d[0] = yp[0] + y[0];
    return 0;
  };
  ddasrt_g_fn g = [](sim_int*, double* t, double* y, sim_int*, double* gout, double*, sim_int* ipar) {
    s->g_y.push_back(y);
    s->ipar.push_back(ipar);
    // G has a root at t = 0.5, so a call may stop there with a positive code; the loop allows up
    // to three calls to reach TOUT.
    gout[0] = *t - 0.5;
    return 0;
  };
  // LIW = 21 is 20 + NEQ; LRW = 100 is more than this problem needs.
  sim_int neq = 1, ng = 1, info[15] = {0}, idid = 0, liw = 21, iwork[21] = {0}, jroot[1] = {0};
  sim_int ipar[1] = {7};
  double rwork[100] = {0}, t = 0.0, tout = 1.0, y[1] = {1.0}, yp[1] = {-1.0}, rtol = 1e-6, atol = 1e-6;
  sim_int lrw = 100;
  info[1] = 0;  // scalar tolerances; difference matrix (MTYPE 2)
  for (int call = 0; call < 3 && idid != 3; ++call) {
    ddasrt_(res, &neq, &t, y, yp, &tout, info, &rtol, &atol, &idid, rwork, &lrw, iwork, &liw, nullptr,
            ipar, nullptr, g, &ng, jroot);
    ASSERT_GT(idid, 0);
  }
  EXPECT_EQ(idid, 3);
  ASSERT_FALSE(seen.res_y.empty());
  ASSERT_FALSE(seen.g_y.empty());
  // Every pointer the callbacks saw is the caller's own array, so no call got a copy of Y, YP or
  // IPAR.
  for (const double* a : seen.res_y) EXPECT_EQ(a, y);
  for (const double* a : seen.res_yp) EXPECT_EQ(a, yp);
  for (const double* a : seen.g_y) EXPECT_EQ(a, y);
  for (const sim_int* a : seen.ipar) EXPECT_EQ(a, ipar);
  EXPECT_EQ(ipar[0], 7);
}

TEST(DdasrtCallbacks, ExceptionsPassThrough) {
  struct Case {
    const char* name;
    int which;  // 0 RES, 1 JAC, 2 G
  };
  const Case cases[] = {{"RES", 0}, {"JAC", 1}, {"G", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Problem p = decay();
    const int which = c.which;
    // Each callback throws only in its own case and only past t = 0.5, so the integration first
    // makes some progress.
    p.res = [which](double t, const double* y, const double* yp, double* d, sim_int*) {
      if (which == 0 && t > 0.5) throw std::runtime_error("res");
      d[0] = yp[0] + y[0];
    };
    p.jac = [which](double t, const double*, const double*, double* pd, double cj) {
      if (which == 1 && t > 0.5) throw std::runtime_error("jac");
      pd[0] = 1.0 + cj;
    };
    p.ng = 1;
    p.g = [which](double t, const double*, double* g) {
      if (which == 2 && t > 0.5) throw std::runtime_error("g");
      g[0] = t - 100.0;
    };
    Integration r(p, 1e-6);
    start_decay(r);
    // INFO(5) = 1 makes the driver call jac, so the JAC case can throw.
    r.info[4] = 1;
    EXPECT_THROW(r.call(1.0), std::runtime_error);
    // The integrator can be started again afterwards.
    r.info[0] = 0;
    r.t = 0.0;
    start_decay(r);
    p.res = [](double, const double* y, const double* yp, double* d, sim_int*) { d[0] = yp[0] + y[0]; };
    p.jac = [](double, const double*, const double*, double* pd, double cj) { pd[0] = 1.0 + cj; };
    p.g = [](double t, const double*, double* g) { g[0] = t - 100.0; };
    EXPECT_EQ(r.call(1.0), 3);
    EXPECT_NEAR(r.y[0], std::exp(-1.0), 1e-5);
  }
}

// ---------------------------------------------------------------------------
// Non-finite residuals: never a converged iteration or a passed error test,
// never a NaN solution returned as success.
TEST(DdasrtNonFinite, NeverReturnedAsSuccess) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    double from_t;   // the bad value appears for t > from_t
    double value;    // NaN or inf in the residual (or the matrix)
    bool in_matrix;  // bad iteration matrix instead of residual
  };
  const Case cases[] = {
      {"NaN residual from the start", -1.0, nan, false},
      {"NaN residual after t = 0.5", 0.5, nan, false},
      {"infinite residual after t = 0.5", 0.5, inf, false},
      {"NaN iteration matrix after t = 0.5", 0.5, nan, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Problem p;
    p.neq = 1;
    // A from_t of -1 makes the bad value appear already at t = 0.
    p.res = [c](double t, const double* y, const double* yp, double* d, sim_int*) {
      d[0] = (!c.in_matrix && t > c.from_t) ? c.value : yp[0] + y[0];
    };
    p.jac = [c](double t, const double*, const double*, double* pd, double cj) {
      pd[0] = (c.in_matrix && t > c.from_t) ? c.value : 1.0 + cj;
    };
    Integration r(p, 1e-6);
    start_decay(r);
    r.info[4] = 1;
    testing::internal::CaptureStdout();
    sim_int idid = r.to(1.0);
    testing::internal::GetCapturedStdout();
    EXPECT_LT(idid, 0);
    // A bad residual stops the integration where it appears; a bad matrix
    // only when the next matrix is formed.
    if (!c.in_matrix) {
      // Besides the start, a bad residual may not let T advance beyond from_t (1e-9 slack); a bad
      // matrix takes effect only when the next matrix is formed, so no such bound is checked for
      // it.
      EXPECT_LE(r.t, std::max(c.from_t, 0.0) + 1e-9);
    }
    // Whatever the failure, the returned Y must be a finite, accepted solution that matches e^-T.
    EXPECT_TRUE(std::isfinite(r.y[0]));
    EXPECT_NEAR(r.y[0], std::exp(-r.t), 1e-5);
  }
}

TEST(DdasrtNonFinite, NormPropagatesNaN) {
  sim_int n = 3;
  double wt[3] = {1.0, 1.0, 1.0};
  double v[3] = {1.0, std::numeric_limits<double>::quiet_NaN(), 2.0};
  // A NaN component must make the weighted norm NaN, and an infinite one must make it non-finite.
  EXPECT_TRUE(std::isnan(ddanrm_(&n, v, wt)));
  double w[3] = {1.0, std::numeric_limits<double>::infinity(), 2.0};
  EXPECT_FALSE(std::isfinite(ddanrm_(&n, w, wt)));
}

// ---------------------------------------------------------------------------
// DDASSL: the same integrator without roots, compact layout, SLATEC-framed
// messages.
namespace {
// Scalar tolerances RTOL = ATOL = tol are passed; the Problem's address travels in the RPAR
// argument, cast to double*, for res_tramp.
void ddassl_call(Problem& p, double& t, std::vector<double>& y, std::vector<double>& yp, double tout,
                 sim_int* info, double tol, sim_int& idid, std::vector<double>& rwork,
                 std::vector<sim_int>& iwork, sim_int lrw) {
  sim_int n = p.neq, liw = (sim_int)iwork.size();
  double rtol = tol, atol = tol;
  ddassl_(res_tramp, &n, &t, y.data(), yp.data(), &tout, info, &rtol, &atol, &idid, rwork.data(), &lrw,
          iwork.data(), &liw, reinterpret_cast<double*>(&p), nullptr, nullptr);
}
}  // namespace

TEST(Ddassl, SameIntegrationAsDdasrt) {
  Problem p = decay();
  Integration r(p, 1e-7);
  start_decay(r);
  ASSERT_EQ(r.to(10.0), 3);

  Problem q = decay();
  sim_int info[15] = {0}, idid = 0;
  // For NEQ = 1 this is 40 + 9 + 1 = 50 cells.
  const sim_int lenrw = 40 + 9 + 1;  // 40 + (MAXORD + 4) NEQ + NEQ^2
  std::vector<double> rwork(lenrw, 0.0), y = {1.0}, yp = {-1.0};
  std::vector<sim_int> iwork(21, 0);
  double t = 0.0;
  // Code -1 (500 steps on one call) is answered by continuing with INFO(1) = 1 until TOUT is
  // reached.
  do {
    ddassl_call(q, t, y, yp, 10.0, info, 1e-7, idid, rwork, iwork, lenrw);
    info[0] = 1;
  } while (idid == -1);
  ASSERT_EQ(idid, 3);
  EXPECT_EQ(t, 10.0);
  // The comparison is exact: both drivers must produce bit-identical results and the same counts.
  EXPECT_EQ(y[0], r.y[0]);
  const kvc_dassl::Statistics stats = kvc_dassl::statistics(iwork.data(), rwork.data(), false);
  EXPECT_EQ(stats.steps, r.nst());
  EXPECT_EQ(stats.residualEvaluations, r.nre());
  // For a dense NEQ = 1 problem, LENPD is NEQ^2 = 1.
  EXPECT_EQ(iwork[15], 1) << "IWORK(16) keeps LENPD";
  EXPECT_EQ(stats.rootFunctionEvaluations, 0) << "ddassl_ keeps no root cells";
}

TEST(Ddassl, FramedMessages) {
  struct Case {
    const char* name;
    sim_int lrw;
    bool ires2;
    std::string text;  // the message line between the frame lines
  };
  // An LRW of 49 is one short of the 50 computed for NEQ = 1; in the IRES = -2 case, 50 is exactly
  // enough, so the failure comes from the first residual evaluation at T = 0 with H = 1e-6.
  const Case cases[] = {
      {"RWORK one short", 49, false, " *  RWORK LENGTH NEEDED, LENRW =       50, EXCEEDS LRW =       49"},
      // Reals in 1P,D15.6 (12 characters right-justified in 15), the text
      // wrapped at 72 columns.
      {"IRES = -2", 50, true,
       " *  AT T =    0.000000D+00 AND STEPSIZE H =    1.000000D-06 IRES WAS EQUAL\n"
       " *  TO MINUS TWO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Problem q = decay();
    if (c.ires2)
      q.res = [](double, const double*, const double*, double* d, sim_int* ires) {
        d[0] = 0.0;
        *ires = -2;
      };
    sim_int info[15] = {0}, idid = 0;
    std::vector<double> rwork(60, 0.0), y = {1.0}, yp = {-1.0};
    std::vector<sim_int> iwork(21, 0);
    double t = 0.0;
    testing::internal::CaptureStdout();
    ddassl_call(q, t, y, yp, 1.0, info, 1e-6, idid, rwork, iwork, c.lrw);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(idid, c.ires2 ? -11 : -33);
    // The header line and the message text are each searched for on their own, so the exact frame
    // lines around them are not compared.
    EXPECT_NE(out.find(" ***MESSAGE FROM ROUTINE DDASSL IN LIBRARY SLATEC."), std::string::npos) << out;
    EXPECT_NE(out.find(c.text + "\n"), std::string::npos) << out;
  }
}
