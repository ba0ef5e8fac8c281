// State events: detection of sign changes of the model's zero-crossing
// functions after each step, location of the crossing by bisection, and the
// event iteration that makes the discrete variables consistent again (also
// used for sample events). Also the event data the generated model code
// reads and the reporting of model assert and terminate statements.
#include "events.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <utility>
#include <vector>

#include "relations.h"

double* gout = nullptr;
double* gout_old = nullptr;
std::list<sim_int> EventList;

namespace {

// Crossings found in the final bisection interval (private to FindRoot).
std::list<sim_int> tmpEventList;

const double kTimeTolerance = 1e-6;  // bisection stops at this interval length

int signOf(double v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// calloc of at least one element, so a count of 0 still gives an array.
template <class T>
T* zeroArray(sim_int n) {
  size_t count = n > 0 ? static_cast<size_t>(n) : 1;
  return static_cast<T*>(calloc(count, sizeof(T)));
}

template <class T>
void release(T*& p) {
  free(p);
  p = nullptr;
}

void printZeroCrossingLine(sim_int i) {
  std::cout << "ZeroCrossing ID: " << i << "\t old = " << gout_old[i] << "\t"
            << "current = " << gout[i] << "\t"
            << "Direction: " << zeroCrossingEnabled[i] << std::endl;
}

// One step of the discrete iteration: while the model reports a changed
// discrete variable or a reinit, refresh the pre values and evaluate the
// event equations again. The counter is shared by the caller's passes.
void discreteIteration(int& needToIterate, int& counter, bool withAliases) {
  while (needToIterate != 0 || checkForDiscreteChanges() != 0) {
    if (sim_verbose) {
      if (needToIterate)
        std::cout << "reinit call. Iteration needed!" << std::endl;
      else
        std::cout << "discrete Var changed. Iteration needed!" << std::endl;
    }
    saveall();
    functionDAE(&needToIterate);
    if (withAliases) functionAliasEquations();
    if (sim_verbose) emitOutputPoint();
    counter += 1;
    if (counter > kMaxEventIterations) {
      throw TerminateSimulationException(globalData->timeValue,
                                         "ERROR: Too many Iteration. System is not consistent!\n");
    }
  }
}

}  // namespace

void emitOutputPoint() {
  if (sim_result != nullptr)
    sim_result->emit();
  else
    storeExtrapolationData();
}

int initializeEventData() {
  sim_DATA* d = globalData;
  inUpdate = 0;
  // A previous run that ended early may have left its arrays: release them
  // first so they are not lost.
  deinitializeEventData();

  const sim_int nZC = d->nZeroCrossings;
  gout = zeroArray<double>(nZC);
  gout_old = zeroArray<double>(nZC);
  backuprelations = zeroArray<char>(nZC);
  h_saved = zeroArray<double>(d->nHelpVars);
  x_saved = zeroArray<double>(d->nStates);
  xd_saved = zeroArray<double>(d->nStates);
  y_saved = zeroArray<double>(d->nAlgebraic);
  int_saved = zeroArray<sim_int>(d->intVariables.nAlgebraic);
  bool_saved = zeroArray<signed char>(d->boolVariables.nAlgebraic);
  str_saved = zeroArray<const char*>(d->stringVariables.nAlgebraic);
  zeroCrossingEnabled = zeroArray<sim_int>(nZC);

  if (!gout || !gout_old || !backuprelations || !h_saved || !x_saved || !xd_saved || !y_saved ||
      !int_saved || !bool_saved || !str_saved || !zeroCrossingEnabled) {
    std::cerr << "Could not allocate memory for global event data structures" << std::endl;
    deinitializeEventData();
    return -1;
  }
  EventList.clear();
  tmpEventList.clear();
  preValuesAtStoredPoint = false;
  return 0;
}

void deinitializeEventData() {
  release(gout);
  release(gout_old);
  release(backuprelations);
  release(h_saved);
  release(x_saved);
  release(xd_saved);
  release(y_saved);
  release(int_saved);
  release(bool_saved);
  release(str_saved);
  release(zeroCrossingEnabled);
  EventList.clear();
  tmpEventList.clear();
  preValuesAtStoredPoint = false;
}

void SaveZeroCrossings() {
  if (sim_verbose) std::cout << "Save ZeroCrossings" << std::endl;
  // The arrays exchange roles instead of copying one into the other: gout_old
  // gets gout's values, and gout is filled anew. Under the solver loop the
  // model writes every entry but those of sample() crossings, which nothing
  // writes there: they keep the zero of initializeEventData in both arrays.
  std::swap(gout, gout_old);
  function_onlyZeroCrossings(gout, &globalData->timeValue);
}

int CheckForNewEvent(int* sampleEvent) {
  function_onlyZeroCrossings(gout, &globalData->timeValue);
  return checkForNewEventEvaluated(sampleEvent);
}

int checkForNewEventEvaluated(int* sampleEvent) {
  sim_DATA* d = globalData;
  const sim_int n = d->nZeroCrossings;
  const double* now = gout;
  const double* before = gout_old;
  sim_int* direction = zeroCrossingEnabled;
  if (sim_verbose) std::cout << "Check for events ..." << std::endl;
  for (sim_int i = 0; i < n; ++i) {
    const int s = signOf(now[i]);
    if (direction[i] == 0) direction[i] = s;  // the first check sets the side
    if (sim_verbose) printZeroCrossingLine(i);
    // From exactly 0 a crossing is a move to the side opposite to the
    // direction; otherwise a strict change of sign. A NaN never crosses.
    const bool crossed = before[i] == 0 ? (s > 0 && direction[i] < 0) || (s < 0 && direction[i] > 0)
                                        : signOf(before[i]) * s < 0;
    if (crossed) {
      EventList.push_back(i);
      if (sim_verbose) std::cout << "adding event " << i << " at time: " << d->timeValue << std::endl;
    }
  }
  if (EventList.empty()) return 0;

  if (*sampleEvent == 1) {
    // The state event comes first; the sample instant is reached again by a
    // later step.
    *sampleEvent = 0;
    deactivateSampleEvents();
  }
  double eventTime = 0;
  FindRoot(&eventTime);
  EventHandle(0);
  if (sim_verbose)
    std::cout << "Event Handling at EventTime: " << d->timeValue << " done!" << std::endl;
  return 1;
}

bool CheckZeroCrossings(std::list<sim_int>* found) {
  found->clear();
  for (sim_int id : EventList) {
    if (sim_verbose) printZeroCrossingLine(id);
    if ((gout[id] < 0 && gout_old[id] > 0) || (gout[id] > 0 && gout_old[id] < 0) ||
        (gout[id] > 0 && zeroCrossingEnabled[id] < 0) ||
        (gout[id] < 0 && zeroCrossingEnabled[id] > 0)) {
      found->push_back(id);
    }
  }
  return !found->empty();
}

double BiSection(double* tL, double* tR, double* xL, double* xR, std::list<sim_int>* found) {
  sim_DATA* d = globalData;
  const sim_int nZC = d->nZeroCrossings;
  const sim_int n = d->nStates;
  std::vector<double> goutRight(gout, gout + nZC);

  if (sim_verbose) {
    std::cout << "Check interval [" << *tL << "," << *tR << "]" << std::endl;
    std::cout << "TTOL is set to: " << kTimeTolerance << std::endl;
  }
  while (std::fabs(*tR - *tL) > kTimeTolerance) {
    const double middle = 0.5 * (*tL + *tR);
    // Beyond about 8.6e9 two neighbouring times are more than the tolerance
    // apart: once no time lies between the ends, halving cannot go on.
    if (!(middle > *tL && middle < *tR)) break;
    d->timeValue = middle;
    for (sim_int i = 0; i < n; ++i) d->states[i] = 0.5 * (xR[i] + xL[i]);
    functionODE_new();
    functionAlgebraics();
    function_onlyZeroCrossings(gout, &d->timeValue);
    if (CheckZeroCrossings(found)) {
      // The crossing lies in the left half.
      for (sim_int i = 0; i < n; ++i) xR[i] = d->states[i];
      *tR = d->timeValue;
      for (sim_int i = 0; i < nZC; ++i) goutRight[i] = gout[i];
    } else {
      for (sim_int i = 0; i < n; ++i) xL[i] = d->states[i];
      *tL = d->timeValue;
      for (sim_int i = 0; i < nZC; ++i) {
        gout_old[i] = gout[i];
        gout[i] = goutRight[i];
      }
    }
  }
  return 0.5 * (*tL + *tR);
}

void FindRoot(double* eventTime) {
  sim_DATA* d = globalData;
  const sim_int n = d->nStates;
  if (sim_verbose)
    for (sim_int id : EventList) std::cout << "Search for current event. Events in list:  " << id << std::endl;

  double tL = d->timeValue_old;
  double tR = d->timeValue;
  std::vector<double> xL(d->states_old, d->states_old + n);
  std::vector<double> xR(d->states, d->states + n);

  *eventTime = BiSection(&tL, &tR, xL.data(), xR.data(), &tmpEventList);

  if (tmpEventList.empty()) {
    // No crossing confirmed at the last midpoint: take the candidates whose
    // function is nearest to zero at the right end.
    double m = INFINITY;
    for (sim_int id : EventList) m = std::fmin(m, std::fabs(gout[id]));
    if (sim_verbose) std::cout << "Minimum value: " << m << std::endl;
    for (sim_int id : EventList) {
      if (std::fabs(gout[id]) == m) {
        tmpEventList.push_back(id);
        if (sim_verbose) std::cout << "added tmp event : " << id << std::endl;
      }
    }
  }
  EventList.clear();
  EventList.splice(EventList.end(), tmpEventList);

  if (sim_verbose) {
    std::cout << (EventList.size() >= 2 ? "Found events: " : "Found event: ");
    bool first = true;
    for (sim_int id : EventList) {
      if (!first) std::cout << ", ";
      std::cout << id;
      first = false;
    }
    std::cout.precision(10);
    std::cout << " at time: " << *eventTime << std::endl;
    std::cout << "Time at Point left: " << tL << std::endl;
    std::cout << "Time at Point right: " << tR << std::endl;
  }

  // The point just before the event.
  d->timeValue = tL;
  for (sim_int i = 0; i < n; ++i) d->states[i] = xL[i];
  functionODE_new();
  functionAlgebraics();
  functionAliasEquations();
  saveall();
  emitOutputPoint();

  // The point just after it; the event iteration evaluates the model there.
  d->timeValue = tR;
  for (sim_int i = 0; i < n; ++i) d->states[i] = xR[i];
}

int EventHandle(int kind) {
  sim_DATA* d = globalData;
  int needToIterate = 0;
  int counter = 0;
  if (kind == 0) {
    while (!EventList.empty()) {
      sim_int id = EventList.front();
      EventList.pop_front();
      if (sim_verbose) {
        std::cout << "Handle Event caused by ZeroCrossing: " << id << std::endl;
        if (!EventList.empty()) std::cout << ", ";
      }
      sim_int dir = zeroCrossingEnabled[id];
      double g = gout[id];
      if (dir == -1 || g > 0)
        zeroCrossingEnabled[id] = 1;
      else if (dir == 1 || g < 0)
        zeroCrossingEnabled[id] = -1;
    }
    functionDAE(&needToIterate);
    functionAliasEquations();
    if (sim_verbose) emitOutputPoint();
    discreteIteration(needToIterate, counter, true);
    resetZeroCrossingDirections();
    return 0;
  }
  if (kind == 1) {
    if (sim_verbose) std::cout << "Event Handling for Sample : " << d->timeValue << std::endl;
    functionDAE(&needToIterate);
    if (sim_verbose) emitOutputPoint();
    discreteIteration(needToIterate, counter, false);
    // The point at the sample instant before the sample fires.
    functionAliasEquations();
    saveall();
    emitOutputPoint();

    activateSampleEvents();
    functionDAE(&needToIterate);
    if (sim_verbose) emitOutputPoint();
    discreteIteration(needToIterate, counter, false);

    deactivateSampleEventsandEquations();
    resetZeroCrossingDirections();
    if (sim_verbose) std::cout << "Event Handling for Sample : " << d->timeValue << " DONE!" << std::endl;
    return 0;
  }
  return 0;
}

void resetZeroCrossingDirections() {
  sim_DATA* d = globalData;
  if (d->nZeroCrossings <= 0) return;
  std::vector<double> g(gout, gout + d->nZeroCrossings);
  function_onlyZeroCrossings(g.data(), &d->timeValue);
  for (sim_int i = 0; i < d->nZeroCrossings; ++i)
    if (g[i] != 0) zeroCrossingEnabled[i] = signOf(g[i]);
}

void checkTermination() {
  sim_DATA* d = globalData;
  if (terminationAssert || terminationTerminate) {
    printInfo(stdout, TermInfo);
    fputs(" ", stdout);
    fflush(stdout);
  }
  if (terminationAssert) {
    std::cout << "Simulation call assert() at time " << d->timeValue << std::endl;
    std::cout << (warningLevelAssert ? "Level : warning" : "Level : error") << std::endl;
    std::cout << "Message : " << TermMsg << std::endl;
    if (!warningLevelAssert) throw TerminateSimulationException(d->timeValue, "");
  }
  if (terminationTerminate) {
    std::cout << "Simulation call terminate() at time " << d->timeValue << std::endl;
    std::cout << "Message : " << TermMsg << std::endl;
    throw TerminateSimulationException(d->timeValue, "");
  }
}

void calcEnabledZeroCrossings() {
  sim_DATA* d = globalData;
  for (sim_int i = 0; i < d->nZeroCrossings; ++i) zeroCrossingEnabled[i] = 1;
  function_zeroCrossing(&d->nStates, &d->timeValue, d->states, &d->nZeroCrossings, gout, nullptr,
                        nullptr);
  for (sim_int i = 0; i < d->nZeroCrossings; ++i) zeroCrossingEnabled[i] = signOf(gout[i]);
}

void initializeZeroCrossings() {
  sim_DATA* d = globalData;
  function_onlyZeroCrossings(gout, &d->timeValue);
  for (sim_int i = 0; i < d->nZeroCrossings; ++i)
    if (zeroCrossingEnabled[i] == 0) zeroCrossingEnabled[i] = signOf(gout[i]);
}
