// A test-only model module that interrupts its own run from inside a step,
// to follow SIGINT, SIGTERM and SIGHUP through every method to the end of the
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
// of the model (any of its bodies) raise the signals KVC_INTERRUPT_SIGNAL
// names itself, one after the other: a comma-separated list of "SIGINT",
// "SIGHUP" and "SIGTERM" (any other name is SIGTERM). From then on the
// model counts its further evaluations in the file
// "evaluations_after_signal" of the working directory (the count as decimal
// text, rewritten at each one), so that a test can tell how much the run
// computed after the signal.
//
// With KVC_EVALUATION_COUNTS=<file>, a run that ends normally writes into
// that file the number of the last evaluation of the initial residual (the
// end of the start-value search; 0 without one) and the number of all
// evaluations, as "<search end> <all>\n", so that a test can aim
// KVC_INTERRUPT_AT at the end of the search or at the last evaluation of
// the run.
//
// KVC_INTERRUPT_AT_EXIT=<signals> raises the signals so named (as above)
// when the program exits after main has returned, past every check of the
// run, after creating the file "raised_at_exit" in the working directory.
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

// Raises each signal of a comma-separated list of names, in order.
void raiseSignals(const char* names) {
  if (names == nullptr) names = "";
  do {
    const char* end = std::strchr(names, ',');
    const size_t length = end != nullptr ? static_cast<size_t>(end - names) : std::strlen(names);
    auto is = [&](const char* name) {
      return length == std::strlen(name) && std::strncmp(names, name, length) == 0;
    };
    raise(is("SIGINT") ? SIGINT : is("SIGHUP") ? SIGHUP : SIGTERM);
    names = end != nullptr ? end + 1 : nullptr;
  } while (names != nullptr);
}

// At exit (static destruction, after main has returned): the counts of a
// run that ended normally, then the signals of KVC_INTERRUPT_AT_EXIT.
struct AtExit {
  ~AtExit() {
    if (const char* name = std::getenv("KVC_EVALUATION_COUNTS")) {
      if (std::FILE* f = std::fopen(name, "w")) {
        std::fprintf(f, "%ld %ld\n", lastResidualEvaluation, evaluations);
        std::fclose(f);
      }
    }
    if (const char* names = std::getenv("KVC_INTERRUPT_AT_EXIT")) {
      const int marker = open("raised_at_exit", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (marker < 0) std::abort();
      close(marker);
      raiseSignals(names);
    }
  }
} atExit;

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
    raiseSignals(std::getenv("KVC_INTERRUPT_SIGNAL"));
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
