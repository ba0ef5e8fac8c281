// Interruption of a batch run by SIGINT or SIGTERM. The handler only records
// the signal; the solver loops call stopIfInterrupted() once per step, which
// ends the run the way a failed run ends (the result file is finished with
// the points so far). The DAE integrator looks at the same record before
// each of its internal steps (its stop check) and returns early, so that a
// long output interval does not delay the end. After the run, main ends the
// process by the same signal, so that the caller sees the usual status (130
// or 143 in a shell).
#ifndef KVC_INTERRUPT_H
#define KVC_INTERRUPT_H

namespace kvc {

// Installs the handler for SIGINT and SIGTERM (a signal the process was
// started with ignored stays ignored) and the integrator's stop check.
void installInterruptHandlers();

// The signal received so far (SIGINT or SIGTERM), or 0.
int pendingInterrupt();

// Throws TerminateSimulationException naming the signal and the current
// time when a signal was received; otherwise does nothing. From its first
// call on, a signal waits for the next check; before it (reading the init
// file, setting up the run) a signal ends the process at once.
void stopIfInterrupted();

// When a signal was received: restores its default action and raises it
// again, so that the process ends by it. Returns only when none was.
void endByPendingInterrupt();

}  // namespace kvc

#endif
