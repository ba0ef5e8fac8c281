// State events (zero crossings located by bisection), the event iteration,
// the sample-time table and the model's assert/terminate reporting. Used by
// the solver loops; the event data below is process-wide and used by one
// thread at a time.
#ifndef KVC_EVENTS_H
#define KVC_EVENTS_H

#include <algorithm>
#include <cmath>
#include <list>

#include "simulation_runtime.h"

// ---- Event data (created by initializeEventData) ----------------------------
extern double* gout;      // zero-crossing function values at the current point
extern double* gout_old;  // their values at the previous point
// Crossings detected in the current step; after root finding, the ones that
// happened first. Empty between steps.
extern std::list<sim_int> EventList;

// Limit of repeated model evaluations in one discrete event iteration.
const int kMaxEventIterations = 200;

// Shifts gout into gout_old and recomputes gout at the current point (the
// arrays exchange roles; see events.cpp).
void SaveZeroCrossings();
// Detection, root finding and event iteration after a step. Returns 1 when
// state events were found and handled. Clears *sampleEvent when a state event
// pre-empts a pending sample event.
int CheckForNewEvent(int* sampleEvent);
// The solver loop's form of CheckForNewEvent at a point whose gout is
// current already (SaveZeroCrossings evaluated it there and nothing has moved
// since): the same result without evaluating the functions again.
int checkForNewEventEvaluated(int* sampleEvent);

// True when checkForNewEventEvaluated would find nothing to do: every
// crossing kept its sign (both values non-zero, its direction known) or
// stayed exactly 0, so none is an event and no direction is set. One pass of
// comparisons; the loop calls the full check only when this is false.
inline bool zeroCrossingsUnchanged(sim_int n) {
  const double* now = gout;
  const double* before = gout_old;
  const sim_int* direction = zeroCrossingEnabled;
  for (sim_int i = 0; i < n; ++i) {
    const bool keptSign = before[i] * now[i] > 0 && direction[i] != 0;
    if (!keptSign && !(std::fabs(before[i]) + std::fabs(now[i]) == 0)) return false;
  }
  return true;
}

// Which candidates of EventList cross between the left point (gout_old,
// zeroCrossingEnabled) and the current point (gout).
bool CheckZeroCrossings(std::list<sim_int>* found);
// Bisects [*tLeft, *tRight] down to 1e-6; the four arguments are updated in
// place. Returns the midpoint of the final interval.
double BiSection(double* tLeft, double* tRight, double* statesLeft, double* statesRight,
                 std::list<sim_int>* found);
// Locates the crossings of EventList, emits the point just before them and
// leaves the model at the point just after them.
void FindRoot(double* eventTime);
// Event iteration: kind 0 state events of EventList, kind 1 the sample event
// at the current time.
int EventHandle(int kind);
// Gives entries of zeroCrossingEnabled that are still 0 the sign of the
// current function value.
void initializeZeroCrossings();
// After an event iteration: every crossing whose function value is non-zero
// takes the side it is on now, so later crossings are judged from there.
void resetZeroCrossingDirections();

// Records one output point with the active writer (or, without a writer,
// only shifts the stored points as every writer's emit does).
void emitOutputPoint();

// ---- Sample events ---------------------------------------------------------
// Largest number of sample instants one run may generate.
const sim_int kMaxSampleTimes = 10000000;

int checkForSampleEvent();

// A step end this close to a sample instant lands on the instant (or closer
// than the time's resolution, see checkForSampleEvent).
const double kSampleHitTolerance = 1e-14;

// Whether the next sample instant lies so far after the end of the coming
// step (timeValue + stepSize) that checkForSampleEvent() would return 0 and
// change nothing: the distance exceeds the tolerance plus 2^-49 of the larger
// time, more than the time's resolution (at most 4 ulps, each at most 2^-52
// of the time) and the tolerance together. The solver loop's test without
// the call in most steps; false (take the full test) for NaN times and
// whenever in doubt. Needs sampleTimeIndex < nSampleTimes.
inline bool nextSampleClearlyAfterStep(const sim_DATA* d) {
  const double end = d->timeValue + d->stepSize;
  const double next = d->sampleTimes[d->sampleTimeIndex].time;
  const double larger = std::max(std::fabs(end), std::fabs(next));
  return next - end > kSampleHitTolerance + larger * 0x1p-49;
}
void activateSampleEvents();
void deactivateSampleEvents();
void deactivateSampleEventsandEquations();
void debugPrintHelpVars();

#endif
