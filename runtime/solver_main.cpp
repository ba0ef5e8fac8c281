// The solver loop: consistent start values, then one step per output
// interval with explicit Euler, classical Runge-Kutta, the DASSL step or an
// inline method, each step followed by state and sample event handling and
// one output point. A model built for time measurement also gets a binary
// profiling record per step.
#include "solver_main.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "c_locale.h"
#include "dassl_step.h"
#include "events.h"
#include "initialization.h"
#include "interrupt.h"
#include "model_info.h"
#include "relations.h"
#include "stored_points.h"
#include "time_resolution.h"

double** work_states = nullptr;
bool continueSolverRun = false;
const double rungekutta_c[4] = {0.0, 0.5, 0.5, 1.0};
const double rungekutta_b[4] = {0.16666666666666666, 0.3333333333333333, 0.3333333333333333,
                                0.16666666666666666};

namespace {

sim_int workStatesCount = 0;

void releaseWorkStates() {
  if (work_states != nullptr) {
    for (sim_int i = 0; i < workStatesCount; ++i) free(work_states[i]);
    free(work_states);
  }
  work_states = nullptr;
  workStatesCount = 0;
}

bool createWorkStates(sim_int count, sim_int nStates) {
  releaseWorkStates();
  if (count <= 0) return true;
  work_states = static_cast<double**>(calloc(static_cast<size_t>(count), sizeof(double*)));
  if (work_states == nullptr) return false;
  workStatesCount = count;
  size_t n = nStates > 0 ? static_cast<size_t>(nStates) : 1;
  for (sim_int i = 0; i < count; ++i) {
    work_states[i] = static_cast<double*>(calloc(n, sizeof(double)));
    if (work_states[i] == nullptr) return false;
  }
  return true;
}

// Everything a run creates is released on every way out of solver_main,
// the early returns and an exception of the initialisation included (the
// interactive road calls solver_main once per step).
class RunResources {
 public:
  explicit RunResources(char* im) : im_(im) {}
  const char* im() const { return im_; }
  ~RunResources() {
    // The profiling records so far are written out; the data file takes
    // its name with the report.
    if (measure_time_flag == 1) kvc::profilingData().endRun();
    deinitializeEventData();
    releaseWorkStates();
    free(im_);
    globalData->inInitialization = 0;
  }
  RunResources(const RunResources&) = delete;
  RunResources& operator=(const RunResources&) = delete;

 private:
  char* im_;
};

// A state or derivative that is no longer a finite number ends the run:
// every later point would be NaN or infinite.
void refuseNonFiniteStates() {
  const sim_DATA* d = globalData;
  struct Group {
    const char* kind;
    const double* values;
    const kvc_varInfo* names;
  };
  for (const Group& g : {Group{"state", d->states, d->statesNames},
                         Group{"derivative", d->statesDerivatives, d->stateDerivativesNames}}) {
    for (sim_int i = 0; i < d->nStates; ++i) {
      if (std::isfinite(g.values[i])) continue;
      const double v = g.values[i];
      std::ostringstream text;
      text.imbue(std::locale::classic());
      text << "Error: the " << g.kind << " " << (g.names != nullptr && g.names[i].name ? g.names[i].name : "?")
           << " became " << (std::isnan(v) ? "NaN" : (v > 0 ? "inf" : "-inf")) << " at time " << d->timeValue
           << "; the simulation cannot go on.\n";
      throw TerminateSimulationException(d->timeValue, text.str());
    }
  }
}

// Whether every state and derivative is a finite number, in one pass (the
// check above finds the one to name).
bool statesAreFinite(const sim_DATA* d) {
  const double* x = d->states;
  const double* xd = d->statesDerivatives;
  for (sim_int i = 0, n = d->nStates; i < n; ++i)
    if (!std::isfinite(x[i]) || !std::isfinite(xd[i])) return false;
  return true;
}

}  // namespace

double stopSlack(double start, double stop, double step, double additions) {
  const double rounding = (additions + 4) * DBL_EPSILON * std::max(std::fabs(start), std::fabs(stop));
  return std::max(kStopRemainderFraction * step, std::min(step, rounding));
}

double stepWithinStop(double time, double length, double stop, double slack) {
  return time + length > stop || stop - (time + length) < slack ? stop - time : length;
}

void refuseStandingStep(double time, double step) {
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << "Error: a step of " << step << " from time " << time
       << " does not advance the time; the simulation cannot go on.\n";
  throw TerminateSimulationException(time, text.str());
}

const char* initializationFailedText(bool pointsWritten) {
  return pointsWritten ? "Error in initialization. Storing results and exiting.\n"
                       : "Error in initialization. Exiting without storing results.\n";
}

void reportSimulationEnded(const TerminateSimulationException& e) {
  std::string reason = e.message;
  while (!reason.empty() && reason.back() == '\n') reason.pop_back();
  std::fflush(stdout);
  std::fprintf(stderr, "Simulation ended at time %g%s%s\n", e.time, reason.empty() ? "." : ": ",
               reason.c_str());
  std::fflush(stderr);
}

namespace {
// The classical Runge-Kutta step from the states x0 and derivatives xd0 (the
// current ones, or those of the last stored point).
int rungekuttaStepFrom(sim_DATA* d, double* h, int (*f)(), const double* x0, const double* xd0) {
  const sim_int n = d->nStates;
  double** W = work_states;
  for (sim_int j = 0; j < n; ++j) {
    W[0][j] = xd0[j];
    W[4][j] = x0[j];
  }
  for (int i = 1; i < 4; ++i) {
    d->timeValue = d->timeValue_old + rungekutta_c[i] * *h;
    for (sim_int j = 0; j < n; ++j) d->states[j] = W[4][j] + *h * rungekutta_c[i] * W[i - 1][j];
    f();
    for (sim_int j = 0; j < n; ++j) W[i][j] = d->statesDerivatives[j];
  }
  for (sim_int j = 0; j < n; ++j) {
    double sum = 0;
    for (int k = 0; k < 4; ++k) sum += W[k][j] * rungekutta_b[k];
    d->states[j] = W[4][j] + *h * sum;
  }
  f();
  return 0;
}
}  // namespace

int rungekutta_step(double* h, int (*f)()) {
  sim_DATA* d = globalData;
  return rungekuttaStepFrom(d, h, f, d->states, d->statesDerivatives);
}

namespace {
// The explicit Euler step of euler_ex_step, for the loop to take it without
// the calls.
inline int eulerStep(sim_DATA* d, double h, int (*f)()) {
  d->timeValue += h;
  double* __restrict x = d->states;
  const double* __restrict xd = d->statesDerivatives;
  for (sim_int i = 0, n = d->nStates; i < n; ++i) x[i] += h * xd[i];
  f();
  return 0;
}

// The same step from a pending point (stored_points.h): the current point
// takes the spare arrays with the held values, and the states are the last
// stored ones moved on (the arithmetic of the step above).
inline int eulerStepFromStoredPoint(sim_DATA* d, double h, int (*f)(), kvc::SpareArrays& spare,
                                    const kvc_heldValues& held) {
  kvc::takeSpareArrays(d, spare, held);
  d->timeValue += h;
  double* __restrict x = d->states;
  const double* __restrict x0 = d->states_old;
  const double* __restrict xd = d->statesDerivatives_old;
  for (sim_int i = 0, n = d->nStates; i < n; ++i) x[i] = x0[i] + h * xd[i];
  f();
  return 0;
}

// The same Runge-Kutta step from a pending point.
inline int rungekuttaStepFromStoredPoint(sim_DATA* d, double* h, int (*f)(), kvc::SpareArrays& spare,
                                         const kvc_heldValues& held) {
  kvc::takeSpareArrays(d, spare, held);
  return rungekuttaStepFrom(d, h, f, d->states_old, d->statesDerivatives_old);
}

// Gives the spare arrays back on every way out of the loop (see
// giveBackSpareArrays).
class SpareArraysOfRun {
 public:
  explicit SpareArraysOfRun(sim_DATA* d) : d_(d) {}
  ~SpareArraysOfRun() { kvc::giveBackSpareArrays(d_, arrays); }
  SpareArraysOfRun(const SpareArraysOfRun&) = delete;
  SpareArraysOfRun& operator=(const SpareArraysOfRun&) = delete;
  kvc::SpareArrays arrays;

 private:
  sim_DATA* d_;
};
}  // namespace

int euler_ex_step(double* h, int (*f)()) { return eulerStep(globalData, *h, f); }

int solver_main_step(int flag, double& start, double& stop, bool& trigger) {
  sim_DATA* d = globalData;
  switch (flag) {
    case 3:
      return dasrt_step(&d->stepSize, start, stop, trigger);
    case 2:
      return rungekutta_step(&d->stepSize, functionODE_new);
    case 4:
      return functionODE_inline();
    default:
      return euler_ex_step(&d->stepSize, functionODE_new);
  }
}

int solver_main(int argc, char** argv, double& start, double& stop, double& step, sim_int& outputSteps,
                double& tolerance, int flag) {
  kvc::CLocaleScope cLocale;
  sim_DATA* d = globalData;
  const bool measuring = measure_time_flag == 1;
  const sim_int nProfiled = d->nFunctions + d->nProfileBlocks;

  // Set-up.
  euler_in_use = 1;
  d->timeValue_old = d->timeValue = start;
  if (outputSteps > 0)
    step = (stop - start) / outputSteps;
  else if (step == 0)
    step = 0.001;
  const double uround = DBL_EPSILON;  // relative machine precision, 2^-52
  RunResources run(getFlagValue("im", argc, argv));

  bool workOk = true;
  if (flag == 2) workOk = createWorkStates(5, d->nStates);
  if (flag == 4) workOk = createWorkStates(inline_work_states_ndims, d->nStates);
  if (!workOk) {
    std::cout << "Internal error, allocating work vectors of the solver" << std::endl;
    return -1;
  }
  if (initializeEventData() != 0) {
    std::cout << "Internal error, allocating event data structures" << std::endl;
    return -1;
  }
  if (bound_parameters() != 0) {
    std::cout << "Error calculating bound parameters" << std::endl;
    return -1;
  }
  if (sim_verbose) std::cout << "Calculated bound parameters" << std::endl;
  if (measuring) {
    rt_accumulate(CLOCK_PREINIT);
    rt_tick(CLOCK_INIT);
    // Opened before the initialisation: a run that ends in it, or at the
    // start time, still gets a data file (without records) that agrees
    // with its report.
    kvc::profilingData().open(std::string(d->modelFilePrefix) + "_prof.data");
  }

  // Initialisation. An exception here leaves solver_main (the driver reports
  // it); the resources above are released on the way out.
  d->inInitialization = 1;
  int sampleEvent = 0;
  if (continueSolverRun) {
    // Another call of the same run: relations, derivatives and algebraics
    // are brought in line with the current values (a changed parameter
    // included) without firing events or recomputing start values.
    saveall();
    int needToIterate = 0;
    functionDAE(&needToIterate);
    functionAliasEquations();
    SaveZeroCrossings();
  } else {
    initial_function();
    saveall();
    storeExtrapolationData();
    storeExtrapolationData();
    int needToIterate = 0;
    functionDAE(&needToIterate);
    functionAliasEquations();
    if (sim_verbose) emitOutputPoint();
    initialDiscreteIteration(needToIterate);
    if (initialize(run.im()) != 0) {
      // Only a verbose run has written points by now (above), and only a
      // file writer keeps them.
      const bool stored = sim_verbose && sim_result != nullptr &&
                          std::strcmp(sim_result->result_type(), "no result file") != 0;
      throw TerminateSimulationException(d->timeValue, initializationFailedText(stored));
    }
    SaveZeroCrossings();
    saveall();
    if (sim_verbose) emitOutputPoint();
    if (d->sampleTimeIndex < d->nSampleTimes) {
      // Samples at the start time fire during the initialisation.
      sampleEvent = checkForSampleEvent();
      activateSampleEvents();
    }
    needToIterate = 0;
    functionDAE(&needToIterate);
    if (sim_verbose) emitOutputPoint();
    initialDiscreteIteration(needToIterate);
    functionAliasEquations();
    SaveZeroCrossings();
    if (sampleEvent) {
      deactivateSampleEventsandEquations();
      sampleEvent = 0;
    }
  }
  // Crossings are judged from the side the consistent start point is on.
  resetZeroCrossingDirections();
  saveall();
  // The start point is the first entry of the delay buffers: delay(x, D)
  // gives x at the start time until D has passed.
  function_storeDelayed();
  // A signal during the initialisation ends the run before its first
  // point: the writer then leaves an earlier result file as it was.
  kvc::stopIfInterrupted();
  emitOutputPoint();
  if (measuring) rt_accumulate(CLOCK_INIT);
  d->inInitialization = 0;

  if (d->timeValue >= stop) {
    if (sim_verbose) std::cout << "Simulation done!" << std::endl;
    return 0;
  }
  if (sim_verbose) {
    std::cout << "Performed initial value calculation." << std::endl;
    std::cout << "Start numerical solver from " << d->timeValue << " to " << stop << std::endl;
  }

  // Stepping loop.
  int stateEvents = 0, sampleEvents = 0;
  bool eventOccurred = false;
  double lastGridTime = start;
  bool trigger = false;
  int status = 0;
  bool endedByModel = false;  // a terminate() of the model: a normal end
  // Steps taken: each has added its length to the time once.
  double passes = 0;
  // Where the model declares what its step leaves alone, the loop of the
  // explicit methods stores an accepted point without copying it
  // (stored_points.h).
  const kvc_heldValues* held = flag == 1 || flag == 2 ? stepHeldValues() : nullptr;
  SpareArraysOfRun spare(d);
  const bool rotating = held != nullptr && kvc::startSpareArrays(d, *held, spare.arrays);
  try {
    while (d->timeValue < stop) {
      kvc::stopIfInterrupted();
      if (measuring) {
        for (sim_int i = 0; i < nProfiled; ++i) rt_clear(CLOCK_FIRST_FUNCTION + i);
        rt_clear(CLOCK_STEP);
        rt_tick(CLOCK_STEP);
      }
      // After an event the step ends on the output grid again, unless the
      // event lies on that grid point within the time's resolution (16
      // uround, or a few ulps of a larger time): then a full step follows.
      double offset = 0;
      if (eventOccurred) {
        eventOccurred = false;
        double o = d->timeValue - lastGridTime;
        if (kvc::timeResolution(d->timeValue, 16 * uround) + o <= step) offset = o;
      }
      // The output times are sums of steps: their rounding must not leave a
      // last step of a few ulps and an extra point just before the stop time.
      d->stepSize = stepWithinStop(d->timeValue, step - offset, stop, stopSlack(start, stop, step, passes));
      ++passes;
      if (d->sampleTimeIndex < d->nSampleTimes)
        sampleEvent = !sim_verbose && nextSampleClearlyAfterStep(d) ? 0 : checkForSampleEvent();
      // Every pass moves the time on or handles a sample instant due now;
      // a step below the rounding of the time would repeat for ever.
      const double timeBefore = d->timeValue;
      const sim_int sampleIndexBefore = d->sampleTimeIndex;
      if (!(d->timeValue + d->stepSize > d->timeValue) && !sampleEvent)
        refuseStandingStep(d->timeValue, d->stepSize);
      if (sim_verbose)
        std::cout << "Call Solver from " << d->timeValue << " to " << d->timeValue + d->stepSize << std::endl;

      // (solver_main_step; the explicit steps without its calls)
      int r;
      if (flag == 1)
        r = spare.arrays.pending ? eulerStepFromStoredPoint(d, d->stepSize, functionODE_new, spare.arrays, *held)
                                 : eulerStep(d, d->stepSize, functionODE_new);
      else if (flag == 2 && spare.arrays.pending)
        r = rungekuttaStepFromStoredPoint(d, &d->stepSize, functionODE_new, spare.arrays, *held);
      else
        r = solver_main_step(flag, start, stop, trigger);
      // The explicit methods carry a NaN or an infinity on to every later
      // point; the DASSL step reports such a failure itself.
      if (flag != 3 && !statesAreFinite(d)) refuseNonFiniteStates();

      functionAlgebraics();
      functionAliasEquations();
      function_storeDelayed();
      SaveZeroCrossings();
      trigger = false;

      if (measuring) rt_tick(CLOCK_EVENT);
      // gout was evaluated at this point just above; the full check is
      // needed only where a crossing changed (and to print it when verbose).
      if ((sim_verbose || !zeroCrossingsUnchanged(d->nZeroCrossings)) &&
          checkForNewEventEvaluated(&sampleEvent) == 1) {
        stateEvents += 1;
        trigger = true;
        eventOccurred = true;
      } else if (sampleEvent) {
        EventHandle(1);
        sampleEvents += 1;
        trigger = true;
        eventOccurred = true;
        sampleEvent = 0;
      } else {
        lastGridTime = d->timeValue;
      }
      if (measuring) rt_accumulate(CLOCK_EVENT);

      if (eventOccurred) {
        // The point written after an event shows aliases consistent with
        // the values the event iteration left.
        functionAliasEquations();
        saveall();
      } else {
        // Nothing changes the values before the emit below: the point is
        // stored now and also serves as the pre values (one copy, or none
        // where the arrays rotate).
        if (rotating)
          saveallBeforeEmit(spare.arrays);
        else
          saveallBeforeEmit();
      }
      if (measuring) kvc::profilingData().writeRecord(d->timeValue, nProfiled);
      // Without an event gout still holds the values of this point (nothing
      // has moved since it was evaluated), which the next step's
      // SaveZeroCrossings makes the previous ones.
      if (eventOccurred)
        SaveZeroCrossings();
      else if (sim_verbose)
        std::cout << "Save ZeroCrossings" << std::endl;
      emitOutputPoint();

      if (terminationAssert || terminationTerminate) {
        // A terminate request stands on its own: it is kept across the
        // re-evaluation of the asserts, which sets only their flags again.
        // The asserts are model code outside the step.
        kvc::giveBackSpareArrays(d, spare.arrays);
        const int terminateRequested = terminationTerminate;
        terminationAssert = 0;
        terminationTerminate = 0;
        checkForAsserts();
        if (terminateRequested) terminationTerminate = 1;
        const bool assertError = terminationAssert && !warningLevelAssert;
        try {
          checkTermination();
        } catch (TerminateSimulationException&) {
          endedByModel = !assertError;
          throw;
        }
      }
      if (r != 0) throw TerminateSimulationException(d->timeValue, "Error in Simulation. Solver exit with error.\n");
      if (!(d->timeValue > timeBefore) && d->sampleTimeIndex == sampleIndexBefore)
        refuseStandingStep(timeBefore, d->stepSize);
      if (sim_verbose) std::cout << "** Step to " << d->timeValue << " Done!" << std::endl;
    }
  } catch (TerminateSimulationException& e) {
    std::cout << e.message << std::endl;
    if (!endedByModel) {
      status = 1;
      reportSimulationEnded(e);
    }
  }

  if (sim_verbose) {
    std::cout << "\t*** Statistics ***" << std::endl;
    std::cout << "Events: " << stateEvents + sampleEvents << std::endl;
    std::cout << "State Events: " << stateEvents << std::endl;
    std::cout << "Sample Events: " << sampleEvents << std::endl;
  }
  (void)tolerance;
  return status;
}
