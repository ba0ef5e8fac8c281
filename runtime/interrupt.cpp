// Interruption of a batch run by SIGINT or SIGTERM.
#include "interrupt.h"

#include <signal.h>

#include <cstdio>
#include <string>

#include "simulation_runtime.h"

namespace {

volatile sig_atomic_t receivedSignal = 0;

// Only an assignment to a sig_atomic_t: async-signal-safe.
extern "C" void recordSignal(int sig) { receivedSignal = sig; }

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

const char* signalName(int sig) { return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "a signal"; }

}  // namespace

namespace kvc {

void installInterruptHandlers() {
  install(SIGINT);
  install(SIGTERM);
}

int pendingInterrupt() { return receivedSignal; }

void stopIfInterrupted() {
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
