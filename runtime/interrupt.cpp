// Interruption of a batch run by SIGINT or SIGTERM.
#include "interrupt.h"

#include <signal.h>

#include <cstdio>
#include <string>

#include "ddasrt.h"

namespace {

volatile sig_atomic_t receivedSignal = 0;
// Set by deferInterrupts(): before it a signal ends the process at once.
volatile sig_atomic_t deferred = 0;
// A check has thrown for the received signal (its message is written).
bool reported = false;

// Async-signal-safe: assignments to sig_atomic_t, signal() and raise() (the
// raised signal stays blocked until the handler returns, then takes its
// default action).
extern "C" void recordSignal(int sig) {
  receivedSignal = sig;
  if (!deferred) {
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
  // its next check, not as a failed read or write.
  action.sa_flags = SA_RESTART;
  sigaction(sig, &action, nullptr);
}

// The integrator's stop check: a recorded signal stops it between steps.
extern "C" int integratorShouldStop() { return receivedSignal != 0 ? 1 : 0; }

const char* signalName(int sig) { return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "a signal"; }

std::string interruptionText(int sig, double t) {
  char text[96];
  std::snprintf(text, sizeof text, "Interrupted by %s at time %.10g.", signalName(sig), t);
  return text;
}

}  // namespace

namespace kvc {

void installInterruptHandlers() {
  install(SIGINT);
  install(SIGTERM);
  ddasrt_set_stop_check(integratorShouldStop);
}

void deferInterrupts() { deferred = 1; }

int pendingInterrupt() { return receivedSignal; }

void stopIfInterrupted() {
  const int sig = receivedSignal;
  if (sig == 0) return;
  const double t = globalData != nullptr ? globalData->timeValue : 0.0;
  reported = true;
  throw RunInterrupted(t, interruptionText(sig, t));
}

void endByPendingInterrupt(double lastTime) {
  const int sig = receivedSignal;
  if (sig == 0) return;
  if (!reported) {
    const std::string text = interruptionText(sig, lastTime);
    std::fflush(stdout);
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", text.c_str());
  }
  std::fflush(nullptr);
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
}

}  // namespace kvc
