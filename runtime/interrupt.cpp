// Interruption of a batch run by SIGINT, SIGTERM or SIGHUP.
#include "interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "ddasrt.h"

namespace {

// The signals a run defers, in the order of their numbers (the order in
// which the system delivers pending ones).
const int kDeferredSignals[] = {SIGHUP, SIGINT, SIGTERM};

// What the handler does with a signal.
enum Mode : int {
  kAtOnce = 0,          // end the process at once, as the default action does
  kDeferred = 1,        // record it for the run's next check
  kAfterLastCheck = 2,  // no check comes any more: report it and end the process
};

// Shared between the handler (in whichever thread the system picks) and the
// run: lock-free atomics, which a handler may use.
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs lock-free atomics");
std::atomic<int> mode{kAtOnce};
// The first signal received; a later one leaves it as it is, so the message
// and the way the process ends name the same signal.
std::atomic<int> receivedSignal{0};
// A check has thrown for the received signal (its message is written).
std::atomic<bool> reported{false};
// Set by whoever ends the process after the last check (the check itself or
// the handler), so that the signal is reported once.
std::atomic<int> ending{0};
// The time the run reached, as the report prints it; written before the
// handler is told that the last check has come.
char lastTimeText[32] = "0";

const char* signalName(int sig) {
  switch (sig) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "a signal";
  }
}

std::string interruptionText(int sig, const char* timeText) {
  return std::string("Interrupted by ") + signalName(sig) + " at time " + timeText + ".";
}

std::string formatTime(double t) {
  char text[sizeof lastTimeText];
  std::snprintf(text, sizeof text, "%.10g", t);
  return text;
}

void writeAll(int fd, const char* text, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, text, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere to write (a closed terminal): nothing to do
    text += n;
    size -= static_cast<size_t>(n);
  }
}

// The report of a signal that no check reported, on standard output and
// standard error. Async-signal-safe (the handler calls it too): the line is
// put together without the C library's formatting.
void reportAfterLastCheck(int sig) {
  if (reported.load()) return;
  char line[96];
  size_t n = 0;
  const char* const parts[] = {"Interrupted by ", signalName(sig), " at time ", lastTimeText, ".\n"};
  for (const char* part : parts) {
    const size_t len = std::strlen(part);
    if (n + len > sizeof line) return;
    std::memcpy(line + n, part, len);
    n += len;
  }
  writeAll(STDOUT_FILENO, line, n);
  writeAll(STDERR_FILENO, line, n);
}

// The line of a signal that ends the process before the run is under way
// (nothing was touched yet), on standard error: a closed terminal or a
// Ctrl-C at start-up still says why the program ended. Async-signal-safe.
void reportBeforeTheRun(int sig) {
  char line[96];
  size_t n = 0;
  for (const char* part : {"Interrupted by ", signalName(sig), " before the run started.\n"}) {
    const size_t len = std::strlen(part);
    std::memcpy(line + n, part, len);  // 56 bytes at most
    n += len;
  }
  writeAll(STDERR_FILENO, line, n);
}

// Ends the process by sig with its default action. Async-signal-safe.
[[noreturn]] void endBy(int sig) {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
  // Raised while blocked (in a handler) it waits for the unblocking.
  raise(sig);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  _exit(128 + sig);  // not reached: the default action of each signal ends the process
}

extern "C" void onSignal(int sig) {
  const int saved = errno;
  int none = 0;
  const bool first = receivedSignal.compare_exchange_strong(none, sig);
  const int m = mode.load();
  if (m == kAtOnce) {
    if (first) reportBeforeTheRun(sig);
    endBy(sig);
  }
  // After the last check the handler ends the process itself, unless the
  // check saw an earlier signal (then the record was not this one's) or
  // someone is already ending it. The check sets the mode before it reads
  // the record, the handler sets the record before it reads the mode: one
  // of the two always sees the other's signal.
  if (m == kAfterLastCheck && first && ending.exchange(1) == 0) {
    reportAfterLastCheck(sig);
    endBy(sig);
  }
  errno = saved;
}

void install(int sig) {
  struct sigaction old;
  if (sigaction(sig, nullptr, &old) != 0) return;
  if (old.sa_handler == SIG_IGN) return;  // e.g. a background job or nohup: keep ignoring it
  struct sigaction action = {};
  action.sa_handler = onSignal;
  // One handler at a time in a thread: a second signal waits for the first
  // one's handler.
  sigemptyset(&action.sa_mask);
  for (int s : kDeferredSignals) sigaddset(&action.sa_mask, s);
  // Interrupted system calls are restarted: the run notices the signal at
  // its next check, not as a failed read or write.
  action.sa_flags = SA_RESTART;
  sigaction(sig, &action, nullptr);
}

// The integrator's stop check: a recorded signal stops it between steps.
extern "C" int integratorShouldStop() {
  return receivedSignal.load(std::memory_order_relaxed) != 0 ? 1 : 0;
}

}  // namespace

namespace kvc {

void installInterruptHandlers() {
  for (int s : kDeferredSignals) install(s);
  ddasrt_set_stop_check(integratorShouldStop);
}

void deferInterrupts() { mode.store(kDeferred); }

int pendingInterrupt() {
  const int sig = receivedSignal.load();
  if (sig != 0) return sig;
  // A signal this thread blocks waits in its pending set; the first of them
  // is the one the handler records when it is unblocked.
  sigset_t pending;
  if (sigpending(&pending) != 0) return 0;
  for (int s : kDeferredSignals)
    if (sigismember(&pending, s) == 1) return s;
  return 0;
}

void stopIfInterrupted() {
  const int sig = receivedSignal.load(std::memory_order_relaxed);
  if (sig == 0) return;
  const double t = globalData != nullptr ? globalData->timeValue : 0.0;
  reported.store(true);
  throw RunInterrupted(t, interruptionText(sig, formatTime(t).c_str()));
}

void endByPendingInterrupt(double lastTime) {
  const std::string timeText = formatTime(lastTime);
  std::memcpy(lastTimeText, timeText.c_str(), timeText.size() + 1);
  std::fflush(nullptr);
  mode.store(kAfterLastCheck);
  const int sig = pendingInterrupt();
  if (sig == 0) return;
  if (ending.exchange(1) != 0) {
    // A handler in another thread is ending the process by the signal.
    for (;;) pause();
  }
  reportAfterLastCheck(sig);
  endBy(sig);
}

}  // namespace kvc
