// The solver loop of the methods euler, rungekutta, dassl/dassl2 and the
// inline methods: start values, then one step per output interval followed
// by state and sample event handling and one output point.
#ifndef KVC_SOLVER_MAIN_H
#define KVC_SOLVER_MAIN_H

#include "simulation_runtime.h"

// Work vectors of nStates reals: five for Runge-Kutta (slopes k0..k3, then
// the state at the step start), inline_work_states_ndims for the inline
// method. Created by solver_main and released when it returns.
extern double** work_states;

// Set by the interactive calculation thread for the solver calls that go on
// with its run: solver_main then starts from the model's current values and
// skips the initialisation (initial function, discrete iterations, start
// values); the model is only evaluated at the current point. Off otherwise.
extern bool continueSolverRun;

extern const double rungekutta_c[4];  // nodes 0, 1/2, 1/2, 1
extern const double rungekutta_b[4];  // weights 1/6, 1/3, 1/3, 1/6

// One classical Runge-Kutta step of length *h from (timeValue_old, states);
// f evaluates the derivatives. Needs the five work vectors. Returns 0.
int rungekutta_step(double* h, int (*f)());
// One explicit Euler step: timeValue += *h, states += *h * derivatives, f().
int euler_ex_step(double* h, int (*f)());
// The step of the given method on the record's stepSize: 1 (and any other
// value) explicit Euler, 2 Runge-Kutta, 3 DASSL, 4 inline. 0 on success.
int solver_main_step(int flag, double& start, double& stop, bool& trigger);

// A step that would end closer to the stop time than this fraction of the
// output step ends on the stop time: the output times are sums of steps, and
// their rounding must not leave a last step of a few ulps and an extra point
// just before the stop time. Long runs allow more (stopSlack).
const double kStopRemainderFraction = 1e-6;

// How far short of the stop time a grid point may lie and still be the stop
// time, after `additions` sums of a time and a step from start: the larger
// of kStopRemainderFraction of the step and the rounding those sums can
// carry, (additions + 4) * DBL_EPSILON * max(|start|, |stop|), but never a
// whole step. Each sum is rounded to within half an ulp, at most
// DBL_EPSILON / 2 of the larger end's magnitude M, and a step of (stop -
// start) / count is itself within about DBL_EPSILON of its value, which n
// steps carry up to DBL_EPSILON |stop - start| <= 2 DBL_EPSILON M: the bound
// is twice the sum of these worst cases, and never below four ulps of the
// stop time (an ulp of x is at most DBL_EPSILON |x|). The sums' errors do add
// up: within one binade every sum of the same step rounds the same way; half
// a million steps of 0.001 to 500 end about 5e-9 short, five millionths of a
// step.
double stopSlack(double start, double stop, double step, double additions);

// The length of the step from time: length (a whole output step, or what is
// left of one after an event), or the rest up to stop when the step would end
// past stop or less than slack short of it (one point at the stop time, not
// a last one a rounding error before it).
double stepWithinStop(double time, double length, double stop, double slack);

// Ends a run whose next step would leave the time where it is (a step
// below the rounding of the current time): throws TerminateSimulationException
// with a message naming the time and the step.
[[noreturn]] void refuseStandingStep(double time, double step);

// Writes "Simulation ended at time <t>." or "... at time <t>: <message>"
// (the message without its trailing line ends) on standard error, after
// flushing standard output: how a run that did not end normally says so.
void reportSimulationEnded(const TerminateSimulationException& e);

// The message of a run whose start values cannot be computed. It ends there:
// with the points written so far when there are any (a verbose run writes
// points during the initialisation), else without a result, an earlier
// result file of the same name left as it was.
const char* initializationFailedText(bool pointsWritten);

#endif
