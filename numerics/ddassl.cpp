// DDASSL: the DAE integrator without constraint functions. It runs the same
// driver as ddasrt_ with the compact layout (DELTA from RWORK(41), LENPD in
// IWORK(16)), the machine precision of d1mach_ and messages framed by the
// SLATEC message package (library "SLATEC", routine "DDASSL").
#include <cstdio>
#include <cstring>
#include <string>

#include "ddasrt.h"
#include "machine.h"
#include "xerror.h"

namespace {

// Integer in the edit descriptor I8 (asterisks when it does not fit).
std::string i8(sim_int v) {
  // Holds the formatted integer; 32 bytes is more than any int needs in eight columns or more.
  char buf[32];
  // snprintf returns the length the whole output needs, not what was written, and %8d pads to at
  // least eight columns; for example 123456789 gives 9, which is what the next test looks for.
  int len = std::snprintf(buf, sizeof buf, "%8d", (int)v);
  if (len > 8) return std::string(8, '*');
  return buf;
}

// Real in the edit descriptors 1P,D15.6: one digit before the point, six
// after, exponent letter D (dropped for three-digit exponents), right-justified
// in 15 columns.
std::string d15(double v) {
  char buf[64];
  // %.6E gives one digit before the point and six after, with an exponent of at least two digits.
  // For example, 1234.5 becomes 1.234500E+03.
  std::snprintf(buf, sizeof buf, "%.6E", v);
  std::string s = buf;
  size_t pos = s.find('E');
  if (pos != std::string::npos) {
    std::string exp = s.substr(pos + 1);  // sign and digits
    // A sign and two digits (for example +03) gives 1.234500D+03. A three-digit exponent such as
    // -300 gives 1.000000-300, with no letter, as the D edit descriptor prints it.
    if (exp.size() <= 3)
      s = s.substr(0, pos) + "D" + exp;
    else
      s = s.substr(0, pos) + exp;
  }
  // Left padding right-justifies the field: 1.234500D+03 has twelve characters and gets three
  // spaces.
  if (s.size() < 15) s = std::string(15 - s.size(), ' ') + s;
  // Anything wider than fifteen columns is printed as asterisks, like i8 does.
  if (s.size() > 15) s = std::string(15, '*');
  return s;
}

// Every message is sent with the fixed library and routine names; the three lengths follow in the
// order lib, sub, text.
void xermsg(const std::string& text, sim_int nerr, sim_int level) {
  static const char lib[] = "SLATEC";
  static const char sub[] = "DDASSL";
  xermsg_(lib, sub, text.c_str(), &nerr, &level, (sim_int)std::strlen(lib), (sim_int)std::strlen(sub),
          (sim_int)text.size());
}

// Layout.uround takes no arguments, so the d1mach_ index is bound here and passed by address.
double d1mach_uround() {
  sim_int four = 4;
  return d1mach_(&four);
}

// The message number passed to xermsg is the one kept for each refused input, and number 16 is not
// used. The values i1, i2, r1 and r2 are read only by the cases that print them.
void ddassl_input_error(kvc_dassl::InputError code, sim_int i1, sim_int i2, double r1, double r2) {
  using namespace kvc_dassl;
  switch (code) {
    case E_INFO: xermsg("SOME ELEMENT OF INFO VECTOR IS NOT ZERO OR ONE", 1, 1); break;
    case E_NEQ: xermsg("NEQ = " + i8(i1) + " .LE. 0", 2, 1); break;
    case E_MAXORD: xermsg("MAXORD = " + i8(i1) + " NOT IN RANGE", 3, 1); break;
    case E_LENRW:
      xermsg("RWORK LENGTH NEEDED, LENRW = " + i8(i1) + ", EXCEEDS LRW = " + i8(i2), 4, 1);
      break;
    case E_LENIW:
      xermsg("IWORK LENGTH NEEDED, LENIW = " + i8(i1) + ", EXCEEDS LIW = " + i8(i2), 5, 1);
      break;
    case E_RTOL: xermsg("SOME ELEMENT OF RTOL IS .LT. 0", 6, 1); break;
    case E_ATOL: xermsg("SOME ELEMENT OF ATOL IS .LT. 0", 7, 1); break;
    case E_ZEROTOL: xermsg("ALL ELEMENTS OF RTOL AND ATOL ARE ZERO", 8, 1); break;
    case E_TSTOP_TOUT:
      xermsg("INFO(4) = 1 AND TSTOP = " + d15(r1) + " BEHIND TOUT = " + d15(r2), 9, 1);
      break;
    case E_HMAX: xermsg("HMAX = " + d15(r1) + " .LT. 0.0", 10, 1); break;
    case E_TOUT_BEHIND: xermsg("TOUT = " + d15(r1) + " BEHIND T = " + d15(r2), 11, 1); break;
    case E_H0: xermsg("INFO(8)=1 AND H0=0.0", 12, 1); break;
    case E_WT: xermsg("SOME ELEMENT OF WT IS .LE. 0.0", 13, 1); break;
    case E_TOUT_CLOSE:
      xermsg("TOUT = " + d15(r1) + " TOO CLOSE TO T = " + d15(r2) + " TO START INTEGRATION", 14, 1);
      break;
    case E_TSTOP_T: xermsg("INFO(4)=1 AND TSTOP = " + d15(r1) + " BEHIND T = " + d15(r2), 15, 1); break;
    case E_ML: xermsg("ML = " + i8(i1) + " ILLEGAL.  EITHER .LT. 0 OR .GT. NEQ", 17, 1); break;
    case E_MU: xermsg("MU = " + i8(i1) + " ILLEGAL.  EITHER .LT. 0 OR .GT. NEQ", 18, 1); break;
    case E_TOUT_EQ: xermsg("TOUT = T = " + d15(r1), 19, 1); break;
    case E_NG:
    // ddassl_ always passes NG = 0 and no G, so these two codes print no message.
    case E_GROOT:
      break;  // no constraint functions here
    case E_LAST_NEGATIVE:
      // In the message text, $$ starts a new line in the message package's output.
      xermsg("THE LAST STEP TERMINATED WITH A NEGATIVE VALUE OF IDID = " + i8(i1) +
                 "$$AND NO APPROPRIATE ACTION WAS TAKEN.$$RUN TERMINATED",
             -998, 1);
      break;
  }
}

// IDID itself is the message number, so each failure has its own. IDID -4, -5 and any other value
// not listed write nothing.
void ddassl_step_failure(sim_int idid, double tn, double h) {
  const std::string at = "AT T = " + d15(tn);
  // The step-failure messages (-6 to -12) report both TN and H; -1 to -3 report only TN.
  const std::string ath = at + " AND STEPSIZE H = " + d15(h);
  switch (idid) {
    case -1:
      xermsg("AT CURRENT T = " + d15(tn) + " 500 STEPS TAKEN ON THIS " + "CALL BEFORE REACHING TOUT", idid, 1);
      break;
    case -2:
      xermsg(at + " TOO MUCH ACCURACY REQUESTED FOR PRECISION OF MACHINE. " +
                 "RTOL AND ATOL WERE INCREASED TO APPROPRIATE VALUES",
             idid, 1);
      break;
    case -3: xermsg(at + " SOME ELEMENT OF WT HAS BECOME .LE. 0.0", idid, 1); break;
    case -6: xermsg(ath + " THE ERROR TEST FAILED REPEATEDLY OR WITH ABS(H)=HMIN", idid, 1); break;
    case -7:
      xermsg(ath + " THE CORRECTOR FAILED TO CONVERGE REPEATEDLY OR WITH ABS(H)=HMIN", idid, 1);
      break;
    case -8: xermsg(ath + " THE ITERATION MATRIX IS SINGULAR", idid, 1); break;
    case -9:
      xermsg(ath + " THE CORRECTOR COULD NOT CONVERGE.  ALSO, THE ERROR TEST FAILED REPEATEDLY.", idid, 1);
      break;
    case -10:
      xermsg(ath + " THE CORRECTOR COULD NOT CONVERGE BECAUSE IRES WAS EQUAL TO MINUS ONE", idid, 1);
      break;
    case -11: xermsg(ath + " IRES WAS EQUAL TO MINUS TWO", idid, 1); break;
    case -12: xermsg(ath + " THE INITIAL YPRIME COULD NOT BE COMPUTED", idid, 1); break;
    default: break;
  }
}

// The fields are in Layout order: DELTA at RWORK(41), LENPD in IWORK(16), a LENRW base of 40, no
// root cells, then the precision and message functions.
const kvc_dassl::Layout kDdasslLayout = {41, 16, 40, false, d1mach_uround, ddassl_input_error,
                                         ddassl_step_failure};

}  // namespace

extern "C" void ddassl_(ddasrt_res_fn res, sim_int* neq, double* t, double* y, double* yprime,
                        double* tout, sim_int* info, double* rtol, double* atol, sim_int* idid,
                        double* rwork, sim_int* lrw, sim_int* iwork, sim_int* liw, double* rpar,
                        sim_int* ipar, ddasrt_jac_fn jac) {
  // The driver takes NG by address, so it is a local set to zero. Together with the null G and
  // JROOT, this turns off every use of constraint functions in drive.
  sim_int ng = 0;
  kvc_dassl::drive(kDdasslLayout, res, neq, t, y, yprime, tout, info, rtol, atol, idid, rwork, lrw,
                   iwork, liw, rpar, ipar, jac, nullptr, &ng, nullptr);
}
