// A test-only model module that interrupts its own run from inside a step,
// to follow SIGINT and SIGTERM through every method to the end of the
// program at a known moment: x' = cos(time), x(0) = 0 (x = sin(time)), so
// that the DASSL methods need many internal steps for a long output
// interval.
//
// The environment variable KVC_INTERRUPT_AT=<n> makes the n-th evaluation
// of the model (any of its bodies) raise KVC_INTERRUPT_SIGNAL ("SIGINT";
// anything else SIGTERM) itself. From then on the model counts its further
// evaluations in the file "evaluations_after_signal" of the working
// directory (the count as decimal text, rewritten at each one), so that a
// test can tell how much the run computed after the signal.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "one_state_tables.h"

KVC_ONE_STATE_MODEL_TABLES("Interrupting");

namespace {

long evaluations = 0;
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

kvc_model_definition makeModel() {
  kvc_model_definition m{};
  m.assertSource = "Interrupting";
  m.nStates = 1;
  m.nEquations = 1;
  m.ode = ode;
  m.odeFrozen = ode;
  m.dae = all;
  m.updateDependents = ode;
  return m;
}

}  // namespace

const kvc_model_definition kvc_model = makeModel();
