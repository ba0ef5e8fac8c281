// A test-only model module that interrupts its own run from inside a step,
// to follow SIGINT and SIGTERM through every method to the end of the
// program at a known moment: x' = cos(time), x(0) = 0 (x = sin(time)), so
// that the DASSL methods need many internal steps for a long output
// interval.
//
// Built a second time with KVC_INTERRUPTING_FREE_START defined: then the
// start value of x is free and the initial equation x = 0 fixes it, so that
// the run begins with a start-value search of thousands of evaluations
// (the init file's start value 1 is not the solution).
//
// The environment variable KVC_INTERRUPT_AT=<n> makes the n-th evaluation
// of the model (any of its bodies) raise KVC_INTERRUPT_SIGNAL ("SIGINT";
// anything else SIGTERM) itself. From then on the model counts its further
// evaluations in the file "evaluations_after_signal" of the working
// directory (the count as decimal text, rewritten at each one), so that a
// test can tell how much the run computed after the signal.
//
// With KVC_EVALUATION_COUNTS=<file>, a run that ends normally writes into
// that file the number of the last evaluation of the initial residual (the
// end of the start-value search; 0 without one) and the number of all
// evaluations, as "<search end> <all>\n", so that a test can aim
// KVC_INTERRUPT_AT at the end of the search or at the last evaluation of
// the run.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "one_state_tables.h"

#ifdef KVC_INTERRUPTING_FREE_START
KVC_ONE_STATE_MODEL_TABLES("Interrupting", 0);
#else
KVC_ONE_STATE_MODEL_TABLES("Interrupting", 1);
#endif

namespace {

long evaluations = 0;
long lastResidualEvaluation = 0;
long evaluationsAfterSignal = 0;
int countFile = -1;

long raiseAt() {
  static const long at = [] {
    const char* text = std::getenv("KVC_INTERRUPT_AT");
    return text != nullptr ? std::atol(text) : 0L;
  }();
  return at;
}

void writeCount() {
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%12ld\n", evaluationsAfterSignal);
  if (pwrite(countFile, text, static_cast<size_t>(n), 0) != n) std::abort();
}

// The counts of a run that ended normally (static destruction at exit).
struct CountsAtExit {
  ~CountsAtExit() {
    const char* name = std::getenv("KVC_EVALUATION_COUNTS");
    if (name == nullptr) return;
    if (std::FILE* f = std::fopen(name, "w")) {
      std::fprintf(f, "%ld %ld\n", lastResidualEvaluation, evaluations);
      std::fclose(f);
    }
  }
} countsAtExit;

// Every body of the model counts as one evaluation.
void evaluated() {
  ++evaluations;
  if (countFile >= 0) {
    ++evaluationsAfterSignal;
    writeCount();
  } else if (evaluations == raiseAt()) {
    countFile = open("evaluations_after_signal", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (countFile < 0) std::abort();
    writeCount();
    const char* name = std::getenv("KVC_INTERRUPT_SIGNAL");
    raise(name != nullptr && std::strcmp(name, "SIGINT") == 0 ? SIGINT : SIGTERM);
  }
}

void ode() {
  evaluated();
  kvc::localData->statesDerivatives[0] = std::cos(kvc::localData->timeValue);
}

void all(int*) { ode(); }

#ifdef KVC_INTERRUPTING_FREE_START
void initialResidual() {
  evaluated();
  lastResidualEvaluation = evaluations;
  kvc::localData->initialResiduals[0] = kvc::localData->states[0];
}
#endif

kvc_model_definition makeModel() {
  kvc_model_definition m{};
  m.assertSource = "Interrupting";
  m.nStates = 1;
  m.nEquations = 1;
  m.ode = ode;
  m.odeFrozen = ode;
  m.dae = all;
  m.updateDependents = ode;
#ifdef KVC_INTERRUPTING_FREE_START
  m.nInitialResiduals = 1;
  m.initialResidual = initialResidual;
#endif
  return m;
}

}  // namespace

const kvc_model_definition kvc_model = makeModel();
