// The legacy DASSL driver (method "dasslold"): the DDASRT integrator runs the
// model's residual with intermediate output and locates the roots of the
// model's zero-crossing functions itself; events are handled through an
// event queue fed by the model (AddEvent). Output times come from the output
// grid (newTime). euler_in_use stays 0 on this road, so the model's relations
// use their tie-break and zero-crossing values carry their directions.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <list>
#include <vector>

#include "dassl_step.h"
#include "ddasrt.h"
#include "events.h"
#include "initialization.h"
#include "interrupt.h"
#include "relations.h"
#include "simulation_runtime.h"
#include "solver_main.h"

extern "C" double dlamch_(const char* cmach, size_t len);

// Queued event ids: -1 discrete variables changed, 0 .. nZeroCrossings-1 a
// zero crossing, nZeroCrossings + k when-clause k. No duplicates.
std::list<sim_int> EventQueue;

namespace {

// Bound of the repeated event passes at one instant, as for the event
// iteration of the solver loop: a model whose events never settle ends the
// run instead of hanging.
const int kMaxEventPasses = 200;

int signOf(double v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

void evaluateZeroCrossings() {
  sim_DATA* d = globalData;
  function_zeroCrossing(&d->nStates, &d->timeValue, d->states, &d->nZeroCrossings, gout, nullptr,
                        nullptr);
}

}  // namespace

void AddEvent(sim_int id) {
  for (sim_int queued : EventQueue)
    if (queued == id) return;
  EventQueue.push_back(id);
}

bool ExecuteNextEvent(double* t) {
  sim_DATA* d = globalData;
  if (sim_verbose) {
    std::cout << "Events in the queue:";
    for (sim_int id : EventQueue) std::cout << id << ", ";
    std::cout << std::endl;
  }
  if (EventQueue.empty()) return false;
  sim_int id = EventQueue.front();
  if (sim_verbose) {
    std::fflush(stdout);
    std::printf("Executing event id:%ld\n", static_cast<long>(id));
    std::fflush(stdout);
  }
  if (id >= d->nZeroCrossings) {
    d->timeValue = *t;
    function_when(id - d->nZeroCrossings);
  } else if (id >= 0) {
    d->timeValue = *t;
    handleZeroCrossing(id);
    function_updateDependents();
    functionDAE_output();
  }
  function_updateDependents();
  EventQueue.pop_front();
  return true;
}

void CheckForNewEvents(double* t) {
  sim_DATA* d = globalData;
  d->timeValue = *t;
  if (checkForDiscreteVarChanges()) AddEvent(-1);
  evaluateZeroCrossings();
  for (sim_int i = 0; i < d->nZeroCrossings; ++i)
    if (gout[i] < 0) AddEvent(i);
}

void StartEventIteration(double* t) {
  sim_DATA* d = globalData;
  int passes = 0;
  while (!EventQueue.empty()) {
    // At the start a signal ends the run before its first point; later
    // the run stops only at accepted points (whose values are consistent).
    if (d->inInitialization) kvc::stopIfInterrupted();
    if (++passes > kMaxEventPasses) {
      EventQueue.clear();
      throw TerminateSimulationException(d->timeValue,
                                         "ERROR: Too many Iteration. System is not consistent!\n");
    }
    for (sim_int i = 0; i < d->nZeroCrossings; ++i) zeroCrossingEnabled[i] = 1;
    evaluateZeroCrossings();
    for (sim_int i = 0; i < d->nZeroCrossings; ++i) zeroCrossingEnabled[i] = signOf(gout[i]);
    while (ExecuteNextEvent(t)) {
    }
    saveall();
    d->timeValue = *t;
    function_updateDependents();
    CheckForNewEvents(t);
  }
}

void CheckForInitialEvents(double* t) {
  sim_DATA* d = globalData;
  d->timeValue = *t;
  if (sim_verbose) std::cout << "Check for initial events." << std::endl;
  int passes = 0;
  while (checkForDiscreteVarChanges()) {
    kvc::stopIfInterrupted();
    if (++passes > kMaxEventPasses) {
      throw TerminateSimulationException(d->timeValue,
                                         "ERROR: Too many Iteration. System is not consistent!\n");
    }
    saveall();
    function_updateDependents();
  }
  evaluateZeroCrossings();
  for (sim_int i = 0; i < d->nZeroCrossings; ++i) {
    if (sim_verbose) {
      std::fflush(stdout);
      std::printf("gout[%ld]=%f\n", static_cast<long>(i), gout[i]);
      std::fflush(stdout);
    }
    if (gout[i] < 0 || zeroCrossingEnabled[i] == 0) {
      if (sim_verbose) std::cout << "adding event " << i << " at initialization" << std::endl;
      AddEvent(i);
    }
  }
}

void checkForInitialZeroCrossings(sim_int* /*jroot*/) {
  sim_DATA* d = globalData;
  if (sim_verbose) std::cout << "checkForIntialZeroCrossings" << std::endl;
  for (sim_int i = 0; i < d->nZeroCrossings; ++i)
    zeroCrossingEnabled[i] = zeroCrossingEnabled[i] == 0 ? 1 : 0;
  evaluateZeroCrossings();
  for (sim_int i = 0; i < d->nZeroCrossings; ++i) {
    if (zeroCrossingEnabled[i] == 1 && gout[i] != 0) {
      handleZeroCrossing(i);
      function_updateDependents();
      functionDAE_output();
    }
  }
  emitOutputPoint();
  if (checkForDiscreteVarChanges()) AddEvent(-1);
  evaluateZeroCrossings();
  for (sim_int i = 0; i < d->nZeroCrossings; ++i)
    if (gout[i] < 0) AddEvent(i);
  StartEventIteration(&d->timeValue);
  saveall();
  for (sim_int i = 0; i < d->nZeroCrossings; ++i) zeroCrossingEnabled[i] = 1;
  evaluateZeroCrossings();
  for (sim_int i = 0; i < d->nZeroCrossings; ++i) zeroCrossingEnabled[i] = signOf(gout[i]);
  if (sim_verbose) std::cout << "checkForIntialZeroCrossings done." << std::endl;
}

void StateEventHandler(sim_int* jroot, double* t) {
  sim_DATA* d = globalData;
  for (sim_int i = 0; i < d->nZeroCrossings; ++i) {
    if (jroot[i] != 0) {
      handleZeroCrossing(i);
      function_updateDependents();
      functionDAE_output();
    }
  }
}

// Same table and behaviour as continue_MINE, with a retry counter of its own.
bool continue_with_dassl(sim_int* idid, double* atol, double* rtol) {
  static int atolZeroIterations = 0;
  if (*idid == -3) {
    if (atolZeroIterations > 10) {
      std::cerr << "DDASRT: The local error test cannot be satisfied because you specified a zero "
                   "component in ATOL and the corresponding computed solution component is zero. "
                   "Thus, a pure relative error test is impossible for this component."
                << std::endl;
      return false;
    }
    atolZeroIterations++;
    *atol = 1e-6;
    return true;
  }
  return continue_MINE(idid, atol, rtol);
}

int dummyJacobianDASSL(double*, double*, double*, double*, double*, double*, sim_int*) {
  return 0;
}

double calcTinyStep(double start, double stop) {
  double uround = dlamch_("P", 1);
  return start == stop ? 1000.0 * uround : 1000.0 * uround * std::fabs(stop - start);
}

int activeEvent(int n, sim_int* jroot) {
  for (int i = 0; i < n; ++i)
    if (jroot[i] != 0) return i;
  return -1;
}

int dassl_main(int argc, char** argv, double& start, double& stop, double& step,
               sim_int& outputSteps, double& tolerance) {
  sim_DATA* d = globalData;
  const bool verbose = sim_verbose != 0;
  double rtol = 1e-05, atol = 1e-05;
  const double uround = dlamch_("P", 1);
  const sim_int nx = d->nStates, nzc = d->nZeroCrossings;
  sim_int lrwLocal = 52 + (nx + 9) * nx + 3 * nzc;
  sim_int liwLocal = nx + 20;
  sim_int infoLocal[15] = {0};
  std::vector<double> rworkLocal(static_cast<size_t>(lrwLocal), 0.0);
  std::vector<sim_int> iworkLocal(static_cast<size_t>(liwLocal), 0);
  std::vector<sim_int> jrootLocal(static_cast<size_t>(nzc > 0 ? nzc : 1), 0);
  std::vector<double> residual(static_cast<size_t>(nx > 0 ? nx : 1), 0.0);
  sim_int ididLocal = 0, iparLocal = 0;
  for (sim_int i = 0; i < d->nHelpVars; ++i) d->helpVars[i] = 0.0;
  char* im = getFlagValue("im", argc, argv);
  inUpdate = 0;
  euler_in_use = 0;
  if (tolerance != 0) rtol = atol = tolerance;

  bool everyStep = false;
  if (outputSteps > 0) {
    step = (stop - start) / outputSteps;
  } else if (outputSteps < 0) {
    step = stop - start;
    everyStep = true;
  } else if (step == 0) {
    step = 0.001;
  }
  infoLocal[2] = 1;
  d->timeValue = start;

  if (initializeEventData() != 0) {
    std::cout << "Internal error, allocating event data structures" << std::endl;
    std::free(im);
    return -1;
  }
  if (bound_parameters() != 0) {
    std::cout << "Error calculating bound parameters" << std::endl;
    deinitializeEventData();
    std::free(im);
    return -1;
  }
  if (verbose) std::cout << "Calculated bound parameters" << std::endl;
  if (measure_time_flag) rt_tick(CLOCK_INIT);

  auto integrateTo = [&](double target) {
    double tout = target;
    ddasrt_(functionDAE_res, &d->nStates, &d->timeValue, d->states, d->statesDerivatives, &tout,
            infoLocal, &rtol, &atol, &ididLocal, rworkLocal.data(), &lrwLocal, iworkLocal.data(),
            &liwLocal, d->algebraics, &iparLocal, dummyJacobianDASSL, function_zeroCrossing,
            &d->nZeroCrossings, jrootLocal.data());
    // A signal stopped the integrator before a step: the run ends at the
    // point reached, which the last call returned and the end writes.
    if (ididLocal == DDASRT_IDID_STOPPED) kvc::stopIfInterrupted();
  };
  auto acceptPoint = [&]() {
    functionDAE_res(&d->timeValue, d->states, d->statesDerivatives, residual.data(), nullptr,
                    nullptr, nullptr);
    functionDAE_output();
    checkTermination();
    function_storeDelayed();
  };
  auto refuseUnlessContinuable = [&]() {
    if (ididLocal < 0) {
      std::fflush(stderr);
      std::fflush(stdout);
      if (ididLocal == -1) infoLocal[0] = 1;
      sim_int code = ididLocal;
      if (!continue_with_dassl(&ididLocal, &atol, &rtol))
        throw TerminateSimulationException(d->timeValue, "");
      // A lowered absolute tolerance takes effect on a fresh start.
      if (code == -3) infoLocal[0] = 0;
    }
  };
  const double runTiny = start == stop ? 1000.0 * uround : 1000.0 * uround * std::fabs(stop - start);
  // The tiny step at time t: the first step of the run, and the step just
  // past a root. A call that goes on with an interactive run covers one
  // output step, and its times soon lie more than 250 such steps from 0,
  // where 1000 rounding units of the call's length are shorter than the
  // integrator takes at t (4 rounding units of t: "TOUT TOO CLOSE TO T").
  // Its tiny step is therefore at least 8 rounding units of t, as the
  // restart after an event is; a whole run keeps its own.
  const auto tiny = [&](double t) {
    return continueSolverRun ? std::fmax(runTiny, 8.0 * uround * std::fabs(t)) : runTiny;
  };
  // The next time to integrate to, from the output grid. The grid point it
  // was aimed at before is kept, so that a root found short of a grid point
  // can give that grid point back (below). A target that does not lie
  // ahead would leave the time where it is.
  double gridBefore = d->lastEmittedTime;
  double gridSums = 0;  // grid points aimed at: each is a sum or a multiple of the step
  auto nextOutputTime = [&](double t) {
    gridBefore = d->lastEmittedTime;
    double next = newTime(t, step, stop);
    if (d->forceEmit) gridSums += 1;
    if (d->forceEmit && next < stop && stop - next < stopSlack(start, stop, step, gridSums)) {
      // A grid point a rounding error short of the stop time is the stop
      // time (one row there, not two).
      next = stop;
      d->lastEmittedTime = stop;
      d->stepSize = next - t;
    }
    if (d->timeValue < stop && !(next > d->timeValue)) refuseStandingStep(d->timeValue, next - d->timeValue);
    return next;
  };

  bool failedRun = false;
  bool endedAtStop = false;
  bool startEmitted = false;  // the first output point was emitted
  try {
    d->inInitialization = 1;
    // Another call of the same interactive run goes on from the current
    // values: no initial function, no start values.
    if (!continueSolverRun) initial_function();
    saveall();
    storeExtrapolationData();
    storeExtrapolationData();
    // No point is written before the start values: nothing is stored.
    if (!continueSolverRun && initialize(im) != 0)
      throw TerminateSimulationException(d->timeValue, initializationFailedText(false));
    if (verbose) std::cout << "Checking events at initialization (at time " << d->timeValue << ")." << std::endl;
    function_updateDependents();
    CheckForInitialEvents(&d->timeValue);
    StartEventIteration(&d->timeValue);
    if (verbose) std::cout << "Starting numerical solver at time " << start << std::endl;
    if (functionODE() != 0 || functionDAE_output() != 0 || functionDAE_output2() != 0) {
      throw TerminateSimulationException(d->timeValue, "Error calculating initial derivatives\n");
    }

    double tout = d->timeValue + tiny(d->timeValue);
    function_updateDependents();
    saveall();
    checkTermination();
    function_storeDelayed();
    // A signal during the initialisation ends the run before its first
    // point: the writer then leaves an earlier result file as it was.
    kvc::stopIfInterrupted();
    emitOutputPoint();
    startEmitted = true;
    calcEnabledZeroCrossings();
    if (measure_time_flag) rt_accumulate(CLOCK_INIT);
    d->inInitialization = 0;
    if (verbose) std::cout << "calling DDASRT from " << d->timeValue << " to " << tout << std::endl;
    infoLocal[0] = 0;
    integrateTo(tout);
    checkForInitialZeroCrossings(jrootLocal.data());
    if (ididLocal < 0 && !continue_with_dassl(&ididLocal, &atol, &rtol))
      throw TerminateSimulationException(d->timeValue, "");

    infoLocal[0] = 1;
    acceptPoint();
    tout = nextOutputTime(tout);

    bool skipHeadTest = false;
    while (skipHeadTest || (d->timeValue < stop && (ididLocal > 0 || ididLocal == -1))) {
      skipHeadTest = false;
      if (ididLocal == 4) {
        if (verbose) {
          std::cout << "Found event " << activeEvent(nzc, jrootLocal.data()) << " at time "
                    << std::setprecision(20) << d->timeValue << std::endl;
          std::cout << std::setprecision(6);
        }
        emitOutputPoint();
        saveall();
        infoLocal[0] = 1;
        std::vector<sim_int> rootFlags(jrootLocal);
        integrateTo(d->timeValue + tiny(d->timeValue));
        jrootLocal = rootFlags;
        if (verbose) std::cout << "Checking events at time " << d->timeValue << std::endl;
        calcEnabledZeroCrossings();
        StateEventHandler(jrootLocal.data(), &d->timeValue);
        CheckForNewEvents(&d->timeValue);
        StartEventIteration(&d->timeValue);
        checkTermination();
        function_storeDelayed();
        emitOutputPoint();
        if (verbose) std::cout << "Done checking events at time " << d->timeValue << std::endl;
        saveall();
        infoLocal[0] = 0;
        tout = d->timeValue + 8.0 * uround * std::fabs(d->timeValue);
        if (d->timeValue >= stop) {
          // An event at the stop time ends the run normally (through the
          // handler, as every end of this loop but the last does).
          endedAtStop = true;
          throw TerminateSimulationException(d->timeValue, "");
        }
        calcEnabledZeroCrossings();
        do {
          integrateTo(tout);
          refuseUnlessContinuable();
          acceptPoint();
          // Interrupted at an accepted point: the point written last holds
          // the values of its own time.
          kvc::stopIfInterrupted();
        } while (outputSteps >= 0 && ididLocal == 1 && tout > d->timeValue);
        infoLocal[0] = 1;
        skipHeadTest = true;
        // The root lay before the grid point the interrupted integration
        // was aimed at: that point is still to come and gets its row, and
        // the point after the event is no grid row.
        if (d->forceEmit && d->timeValue < d->lastEmittedTime) {
          d->forceEmit = 0;
          d->lastEmittedTime = gridBefore;
        }
      } else {
        if (everyStep || d->forceEmit) {
          d->forceEmit = 0;
          emitOutputPoint();
        }
        saveall();
        tout = nextOutputTime(d->timeValue);
        calcEnabledZeroCrossings();
        do {
          integrateTo(tout);
          refuseUnlessContinuable();
          acceptPoint();
          // Interrupted at an accepted point: the point written last holds
          // the values of its own time.
          kvc::stopIfInterrupted();
        } while (outputSteps >= 0 && ididLocal == 1 && tout > d->timeValue);
      }
    }
    functionDAE_output2();
    checkTermination();
    if (verbose) std::cout << "Simulation stopped at time " << d->timeValue << std::endl;
  } catch (TerminateSimulationException& e) {
    std::cout << e.message << std::endl;
    // The line above is the legacy driver's own report. An interruption is
    // also reported on standard error, as every other method reports it, so
    // that a caller that reads only the errors learns why the run ended.
    if (kvc::pendingInterrupt() != 0) reportSimulationEnded(e);
    // Only a terminate() of the model ends a run normally; failed start
    // values, an event iteration that does not settle or a failed assert
    // are failures and are not reported as success.
    if (!endedAtStop && (!terminationTerminate || (terminationAssert && !warningLevelAssert)))
      failedRun = true;
  }

  int result = failedRun ? 1 : 0;
  // The point reached. A run that ended before its first point (failed
  // start values, an interruption) writes none, so that an earlier result
  // stays as it was, as with the other methods: its values were never
  // made consistent.
  if (startEmitted) emitOutputPoint();
  if (ididLocal < 0 && ididLocal != DDASRT_IDID_STOPPED) {
    sim_int code = ididLocal;
    continue_with_dassl(&code, &atol, &rtol);
    std::cerr << "Error, simulation stopped at time: " << d->timeValue << " with idid: " << ididLocal
              << std::endl;
    std::cerr << "Result written to file." << std::endl;
    result = 1;
  }
  deinitializeEventData();
  EventQueue.clear();
  std::free(im);
  return result;
}
