// The DASSL integration step of the solver loop (methods "dassl" and
// "dassl2"): the model is handed to the DDASRT integrator as an explicit ODE
// in residual form, delta = f(t, x) - x', with the relations frozen between
// events; root finding is not used (the solver loop finds events itself) and
// the integrator is restarted after every event. The iteration matrix comes
// from the integrator's own differences, from the model's analytic Jacobian
// (-jac) or from the forward-difference Jacobian below (-numjac).
#include "dassl_step.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <vector>

#include "ddasrt.h"
#include "integrator_statistics.h"
#include "interrupt.h"
#include "model_template.h"
#include "simulation_runtime.h"

// Integrator work data, created at the first step of a run.
sim_int info[15];
static std::vector<double> rworkStore;
static std::vector<sim_int> iworkStore;
static std::vector<sim_int> jrootStore;
double* rwork = nullptr;
sim_int lrw = 0;
sim_int* iwork = nullptr;
sim_int liw = 0;
sim_int idid = 0;
sim_int ipar = 0;
sim_int* jroot = nullptr;
sim_int NG_var = 0;

namespace {

bool modelHasAnalyticJacobian() { return kvc_model.jacA != nullptr; }

// A step that fails ends the run; verbose runs show all the integrator's
// counters first.
[[noreturn]] void failStep(double time) {
  if (sim_verbose) {
    std::cout << " integrator statistics of the failed step:" << std::endl;
    kvc_dassl::printStatistics(stdout, kvc_dassl::statistics(iwork, rwork));
    std::fflush(stdout);
  }
  throw TerminateSimulationException(time, "");
}

}  // namespace

// PD = A - CJ*I from the model's analytic Jacobian A (row-major, n x n), into
// the column-major iteration matrix PD. When the model provides no analytic
// Jacobian, the forward-difference one is used instead: a matrix of zeros
// would make every Newton iteration of the integrator wrong.
int Jacobian(double* t, double* y, double* yprime, double* pd, double* cj, double* rpar,
             sim_int* ipar) {
  if (!modelHasAnalyticJacobian()) return Jacobian_num(t, y, yprime, pd, cj, rpar, ipar);
  const sim_int n = globalData->nStates;
  static std::vector<double> A;
  A.assign(static_cast<size_t>(n) * n > 0 ? static_cast<size_t>(n) * n : 1, 0.0);
  functionJacA(A.data());
  for (sim_int i = 0; i < n; ++i) {
    for (sim_int j = 0; j < n; ++j) {
      pd[i + j * n] = A[static_cast<size_t>(i) * n + j] - (i == j ? *cj : 0.0);
    }
  }
  return 0;
}

// Forward-difference Jacobian of the state derivatives at (t, y): column i
// of the column-major matrix is (f(x + d e_i) - f(x)) / d with
// d = max(|x_i| * 1e-8, 1e-8). The model is evaluated at the time t of the
// integrator's Newton iteration (timeValue when t is null) and left at
// (timeValue, y) with consistent derivatives and algebraics.
int JacA_num(double* t, double* y, double* matrix) {
  sim_DATA* d = globalData;
  const sim_int n = d->nStates;
  // Kept between calls: the iteration matrix is formed often in a stiff run.
  static std::vector<double> f0, f1;
  f0.resize(n > 0 ? n : 1);
  f1.resize(n > 0 ? n : 1);
  const double savedTime = d->timeValue;
  if (t) d->timeValue = *t;
  if (y != d->states) std::memcpy(d->states, y, sizeof(double) * n);
  functionODE_new();
  std::copy(d->statesDerivatives, d->statesDerivatives + n, f0.begin());
  for (sim_int i = 0; i < n; ++i) {
    double xi = d->states[i];
    double delta = std::max(std::fabs(xi) * 1e-8, 1e-8);
    d->states[i] = xi + delta;
    functionODE_new();
    std::copy(d->statesDerivatives, d->statesDerivatives + n, f1.begin());
    d->states[i] = xi;
    for (sim_int j = 0; j < n; ++j) {
      matrix[static_cast<size_t>(i) * n + j] = (f1[j] - f0[j]) / delta;
    }
  }
  d->timeValue = savedTime;
  if (n > 0) functionODE_new();
  return 0;
}

int Jacobian_num(double* t, double* y, double* yprime, double* pd, double* cj, double* rpar,
                 sim_int* ipar) {
  if (JacA_num(t, y, pd) != 0) {
    std::cerr << "Error, can not get Matrix A " << std::endl;
    return 1;
  }
  const sim_int n = globalData->nStates;
  for (sim_int i = 0; i < n; ++i) pd[i + i * n] -= *cj;
  return 0;
}

int dummy_Jacobian(double*, double*, double*, double*, double*, double*, sim_int*) { return 0; }

int dummy_zeroCrossing(sim_int*, double*, double*, sim_int*, double*, double*, sim_int*) {
  return 0;
}

// Reports a negative result code of the integrator on standard error and
// decides whether the integration may go on.
bool continue_MINE(sim_int* idid, double* atol, double* rtol) {
  static int atolZeroIterations = 0;
  const char* msg = nullptr;
  bool goOn = false;
  switch (*idid) {
    case -1:
      msg = "DDASRT: A large amount of work has been expended.(About 500 steps). Trying to continue ...";
      goOn = true;
      break;
    case -2: msg = "DDASRT: The error tolerances are too stringent."; break;
    case -3:
      if (atolZeroIterations > 10) {
        msg = "DDASRT: The local error test cannot be satisfied because you specified a zero "
              "component in ATOL and the corresponding computed solution component is zero. "
              "Thus, a pure relative error test is impossible for this component.";
      } else {
        atolZeroIterations++;
        *atol = 1e-6;
        goOn = true;
      }
      break;
    case -6: msg = "DDASRT: DDASSL had repeated error test failures on the last attempted step."; break;
    case -7: msg = "DDASRT: The corrector could not converge."; break;
    case -8: msg = "DDASRT: The matrix of partial derivatives is singular."; break;
    case -9:
      msg = "DDASRT: The corrector could not converge. There were repeated error test failures in this step.";
      break;
    case -10: msg = "DDASRT: The corrector could not converge because IRES was equal to minus one."; break;
    case -11:
      msg = "DDASRT: IRES equal to -2 was encountered and control is being returned to the calling program.";
      break;
    case -12: msg = "DDASRT: DDASSL failed to compute the initial YPRIME."; break;
    case -33: msg = "DDASRT: The code has encountered trouble from which it cannot recover. "; break;
    default: goOn = true; break;
  }
  if (msg) std::cerr << msg << std::endl;
  return goOn;
}

int dasrt_step(double* h, double& start, double& stop, bool& trigger) {
  sim_DATA* d = globalData;
  const bool verbose = sim_verbose != 0;
  // The last output point, where an interrupted step ends the run.
  const double stepStart = d->timeValue;
  bool interrupted = false;
  try {
    if (d->timeValue == start) {
      if (verbose) std::cout << "**Calling DDASRT the first time..." << std::endl;
      liw = d->nStates + 20;
      lrw = 52 + (d->nStates + 9) * d->nStates + 3 * d->nZeroCrossings;
      rworkStore.assign(static_cast<size_t>(lrw), 0.0);
      iworkStore.assign(static_cast<size_t>(liw), 0);
      jrootStore.assign(static_cast<size_t>(d->nZeroCrossings > 0 ? d->nZeroCrossings : 1), 0);
      rwork = rworkStore.data();
      iwork = iworkStore.data();
      jroot = jrootStore.data();
      std::fill(info, info + 15, 0);
      if (jac_flag || num_jac_flag) info[4] = 1;
    }
    if (trigger) {
      if (verbose) std::cout << "Event-management forced reset of DDASRT... " << std::endl;
      info[0] = 0;
    }
    ddasrt_jac_fn jac = jac_flag ? Jacobian : (num_jac_flag ? Jacobian_num : dummy_Jacobian);

    // The end of this output interval. A call that stops early (500 steps,
    // or a retry with a lowered absolute tolerance) continues towards the
    // same target, so the step never runs past the output grid, a sample
    // instant or the stop time.
    const double tout = d->timeValue + *h;
    if (d->timeValue - tout >= -1e-13) {
      if (verbose) std::cout << "**Desired step to small try next one. " << std::endl;
      d->timeValue = tout;
      return 0;
    }
    for (;;) {
      if (verbose) {
        std::cout << "**Calling DDASRT from " << d->timeValue << " to " << tout << "..."
                  << std::endl;
      }
      std::memcpy(d->statesDerivativesBackup, d->statesDerivatives, sizeof(double) * d->nStates);
      double toutArg = tout;
      const double timeBeforeCall = d->timeValue;
      sim_int code = 0;
      ddasrt_(functionODE_residual, &d->nStates, &d->timeValue, d->states,
              d->statesDerivativesBackup, &toutArg, info, &reltol, &abstol, &idid, rwork, &lrw,
              iwork, &liw, d->algebraics, &ipar, jac, dummy_zeroCrossing, &NG_var, jroot);
      if (idid == DDASRT_IDID_STOPPED) {
        // A signal stopped the integrator between two of its steps.
        interrupted = true;
        break;
      }
      if (verbose) {
        const kvc_dassl::Statistics stats = kvc_dassl::statistics(iwork, rwork);
        std::cout << " value of idid: " << idid << std::endl;
        std::cout << " step size H to be attempted on next step: " << stats.nextStepSize << std::endl;
        std::cout << " current value of independent variable: " << stats.reachedTime << std::endl;
        std::cout << " stepsize used on last successful step : " << stats.lastStepSize << std::endl;
        std::cout << " number of steps taken so far: " << stats.steps << std::endl << std::endl;
        std::cout << " actual time point outputed: " << tout << std::endl << std::endl;
      }
      if (idid < 0) {
        std::fflush(stderr);
        std::fflush(stdout);
        if (idid == -1) {
          if (verbose) std::cout << "DDASRT will try again..." << std::endl;
          info[0] = 1;
        }
        code = idid;
        if (!continue_MINE(&idid, &abstol, &reltol)) failStep(d->timeValue);
        if (code == -3) {
          // The absolute tolerance was lowered: start the integrator anew from
          // the point reached (a call with INFO(1) = -1 would do nothing).
          info[0] = 0;
        }
      }
      functionODE_new();
      if (idid >= 0) break;
      // Continue towards the same target while the integrator makes
      // progress (or was restarted with a lowered tolerance); a call that
      // neither advanced nor restarted would repeat itself for ever.
      if (tout > d->timeValue && stop >= d->timeValue &&
          (code == -3 || d->timeValue > timeBeforeCall)) {
        continue;
      }
      // The target was not reached: never report such a step as success.
      failStep(d->timeValue);
    }
    if (!interrupted && tout > stop && verbose) {
      std::cout << "**Deleting work arrays after last DDASRT call..." << std::endl;
    }
  } catch (TerminateSimulationException& e) {
    std::cout << e.message << std::endl;
    return 1;
  }
  if (interrupted) {
    // The run ends as at the solver loop's own check, with the points so
    // far: the values part of the way into this output interval are not
    // written, and the message names the time of the last point.
    d->timeValue = stepStart;
    kvc::stopIfInterrupted();
  }
  return 0;
}
