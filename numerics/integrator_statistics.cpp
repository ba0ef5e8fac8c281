/*
 * Copies the integrator's counters and last-step values out of its work arrays into a Statistics
 * record, and prints such a record as name-value lines. Each index is the header's 1-based cell
 * minus one, so IWORK(11) is iwork[10].
 */
#include "integrator_statistics.h"

#include "fortran_write.h"

namespace kvc_dassl {

Statistics statistics(const sim_int* iwork, const double* rwork, bool rootFinding) {
  Statistics s;
  s.steps = iwork[10];
  s.residualEvaluations = iwork[11];
  s.jacobianEvaluations = iwork[12];
  s.errorTestFailures = iwork[13];
  s.convergenceFailures = iwork[14];
  // Only ddasrt_ keeps root cells; for ddassl_ both fields stay 0, since its iwork[15] holds a
  // length.
  if (rootFinding) {
    s.rootFunctionEvaluations = iwork[15];
    s.returnedAtRoot = iwork[17];
  }
  s.lastStepSize = rwork[6];
  s.lastOrder = iwork[7];
  s.nextStepSize = rwork[2];
  s.nextOrder = iwork[6];
  s.reachedTime = rwork[3];
  return s;
}

void printStatistics(std::FILE* out, const Statistics& s) {
  // Holds the C locale for the calling thread until return, so the doubles print with a decimal
  // point whatever locale the program set.
  kvc::fortran::CLocale cLocale;
  std::fprintf(out,
               "Steps                     = %d\n"
               "Residual evaluations      = %d\n"
               "Jacobian evaluations      = %d\n"
               "Error test failures       = %d\n"
               "Convergence failures      = %d\n"
               "Root function evaluations = %d\n"
               "Returned at a root        = %d\n"
               "Last step size            = %.17g\n"
               "Last order                = %d\n"
               "Next step size            = %.17g\n"
               "Next order                = %d\n"
               "Time reached              = %.17g\n",
               s.steps, s.residualEvaluations, s.jacobianEvaluations, s.errorTestFailures,
               s.convergenceFailures, s.rootFunctionEvaluations, s.returnedAtRoot, s.lastStepSize,
               s.lastOrder, s.nextStepSize, s.nextOrder, s.reachedTime);
}

}  // namespace kvc_dassl
