// The counters of one integration of ddasrt_ or ddassl_ and its last step,
// read by name from the work arrays in which the integrator keeps them, and
// printed all at once.
#ifndef KVC_INTEGRATOR_STATISTICS_H
#define KVC_INTEGRATOR_STATISTICS_H

#include <cstdio>

#include "sim_int.h"

namespace kvc_dassl {

// Counters since the start (or the last restart) of the problem; the
// work-array cells (1-based) they come from in brackets.
struct Statistics {
  sim_int steps = 0;                    // IWORK(11) NST
  sim_int residualEvaluations = 0;      // IWORK(12) NRE, those of difference matrices included
  sim_int jacobianEvaluations = 0;      // IWORK(13) NJE, iteration matrices formed
  sim_int errorTestFailures = 0;        // IWORK(14) NETF
  sim_int convergenceFailures = 0;      // IWORK(15) NCFN
  sim_int rootFunctionEvaluations = 0;  // IWORK(16) NGE (ddasrt_ only)
  sim_int returnedAtRoot = 0;           // IWORK(18) IRFND: 1 after a return at a root (ddasrt_ only)
  double lastStepSize = 0.0;            // RWORK(7) HOLD, of the last successful step
  sim_int lastOrder = 0;                // IWORK(8) KOLD, of the last successful step
  double nextStepSize = 0.0;            // RWORK(3) H, to be tried next
  sim_int nextOrder = 0;                // IWORK(7) K, to be tried next
  double reachedTime = 0.0;             // RWORK(4) TN, the point the integration reached
};

// The statistics in the work arrays of ddasrt_ (rootFinding true) or of
// ddassl_ (false: it keeps no root cells, and its IWORK(16) is a length).
Statistics statistics(const sim_int* iwork, const double* rwork, bool rootFinding = true);

// Writes every field, one "name = value" line each, numbers in the C locale
// (step sizes and time with 17 significant digits).
void printStatistics(std::FILE* out, const Statistics& s);

}  // namespace kvc_dassl

#endif
