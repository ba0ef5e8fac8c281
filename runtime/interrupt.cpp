// Interruption of a batch run by SIGINT or SIGTERM.
#include "interrupt.h"

#include <signal.h>

#include <cstdio>
#include <string>

#include "ddasrt.h"
#include "simulation_runtime.h"

namespace {

volatile sig_atomic_t receivedSignal = 0;
// Set once a solver loop checks for signals: before that (reading the init
// file, perhaps from a terminal, or setting up) a signal ends the process at
// once, as it would without the handler.
volatile sig_atomic_t loopsCheck = 0;

// Async-signal-safe: assignments to sig_atomic_t, signal() and raise() (the
// raised signal stays blocked until the handler returns, then takes its
// default action).
extern "C" void recordSignal(int sig) {
  receivedSignal = sig;
  if (!loopsCheck) {
    signal(sig, SIG_DFL);
    raise(sig);
  }
}

void install(int sig) {
  struct sigaction old;
  if (sigaction(sig, nullptr, &old) != 0) return;
  if (old.sa_handler == SIG_IGN) return;  // e.g. a background job: keep ignoring it
  struct sigaction action = {};
  action.sa_handler = recordSignal;
  sigemptyset(&action.sa_mask);
  // Interrupted system calls are restarted: the run notices the signal at
  // its next step, not as a failed read or write.
  action.sa_flags = SA_RESTART;
  sigaction(sig, &action, nullptr);
}

// The integrator's stop check: a recorded signal stops it between steps.
extern "C" int integratorShouldStop() { return receivedSignal != 0 ? 1 : 0; }

const char* signalName(int sig) { return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "a signal"; }

}  // namespace

namespace kvc {

void installInterruptHandlers() {
  install(SIGINT);
  install(SIGTERM);
  ddasrt_set_stop_check(integratorShouldStop);
}

int pendingInterrupt() { return receivedSignal; }

void stopIfInterrupted() {
  loopsCheck = 1;
  const int sig = receivedSignal;
  if (sig == 0) return;
  const double t = globalData != nullptr ? globalData->timeValue : 0.0;
  char text[96];
  std::snprintf(text, sizeof text, "Interrupted by %s at time %.10g.", signalName(sig), t);
  throw TerminateSimulationException(t, text);
}

void endByPendingInterrupt() {
  const int sig = receivedSignal;
  if (sig == 0) return;
  std::fflush(nullptr);
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
}

}  // namespace kvc
