// Interruption of a batch run by SIGINT, SIGTERM or SIGHUP (a terminal that
// closes). The handler only records the signal once the run is under way
// (deferInterrupts); the run looks at the record at its checks
// (stopIfInterrupted): once per step of the solver loops, at each
// evaluation of the start-value search and each pass of the event iteration
// at the start, and just before the first output point.
// A check that finds a signal ends the run the way a failed run ends: the
// result writer is deleted, which finishes the file with the points so far,
// or, when no point was emitted yet, leaves an earlier result as it was.
// The DAE integrator looks at the same record before each of its internal
// steps (its stop check) and returns early, so that a long output interval
// does not delay the end. After the run, main ends the process by the same
// signal, so that the caller sees the usual status (129, 130 or 143 in a
// shell). The first signal is the one recorded: a later one changes neither
// the message nor the status.
#ifndef KVC_INTERRUPT_H
#define KVC_INTERRUPT_H

#include <string>

#include "simulation_runtime.h"

namespace kvc {

// The exception of a check that found a signal (a TerminateSimulationException
// whose message is "Interrupted by <signal> at time <t>.").
class RunInterrupted : public TerminateSimulationException {
 public:
  RunInterrupted(double t, const std::string& msg) : TerminateSimulationException(t, msg) {}
};

// Installs the handler for SIGINT, SIGTERM and SIGHUP (a signal the process
// was started with ignored stays ignored, as under nohup) and the
// integrator's stop check. Until deferInterrupts() a signal ends the
// process at once, as it would without the handler (reading the init file,
// perhaps from a terminal, touches no file), after the line "Interrupted by
// <signal> before the run started." on standard error.
void installInterruptHandlers();

// From now on a signal is only recorded and waits for the next check. Called
// before the run creates its result writer.
void deferInterrupts();

// The signal received so far (SIGINT, SIGTERM or SIGHUP), or 0. A signal
// that is pending because the calling thread blocks it counts as received.
int pendingInterrupt();

// Throws RunInterrupted naming the signal and the current time when a signal
// was received; otherwise does nothing.
void stopIfInterrupted();

// The run's last check, just before the process exits. When a signal was
// received, a signal that no check reported (it came after the last one,
// e.g. while the result file was finished or the linear model written) is
// reported now, on standard output and standard error, with lastTime, the
// time the run reached; then the process ends by the signal with its
// default action. Returns only when no signal was received; from then on
// until the process has exited, a signal is reported the same way by the
// handler itself, which then ends the process by it: no signal is lost
// between this check and the exit.
void endByPendingInterrupt(double lastTime);

}  // namespace kvc

#endif
