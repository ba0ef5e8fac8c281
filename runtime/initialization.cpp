// Start values the model leaves free are found by minimising the sum of
// squared initial residuals over them with one of the two derivative-free
// minimisers of the numerics library.
#include "initialization.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <vector>

#include "events.h"
#include "interrupt.h"
#include "minimisers.h"
#include "relations.h"

namespace {

// Where in the init_fixed table the parameter marks begin: after the
// states, the derivatives and the real, Integer and Boolean algebraics.
sim_int parameterMarksStart(const sim_DATA* d) {
  return 2 * d->nStates + d->nAlgebraic + d->intVariables.nAlgebraic + d->boolVariables.nAlgebraic;
}

// Truncation toward zero into the 32-bit integer range; trial points of a
// minimiser may lie anywhere (NaN gives 0).
sim_int truncateToInt(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return static_cast<sim_int>(-2147483647 - 1);
  return static_cast<sim_int>(std::trunc(v));
}

// The places of the free values in vector order: free states, free real,
// Integer and Boolean parameters, each group in index order. Held as
// indices, so that the values are reached through the record each time.
struct FreeSlots {
  std::vector<sim_int> states, reals, ints, bools;
};

FreeSlots findFreeSlots(const sim_DATA* d) {
  FreeSlots s;
  const char* fixed = d->initFixed;
  for (sim_int i = 0; i < d->nStates; ++i)
    if (fixed[i] == 0) s.states.push_back(i);
  sim_int pos = parameterMarksStart(d);
  for (sim_int i = 0; i < d->nParameters; ++i, ++pos)
    if (fixed[pos] == 0) s.reals.push_back(i);
  for (sim_int i = 0; i < d->intVariables.nParameters; ++i, ++pos)
    if (fixed[pos] == 0) s.ints.push_back(i);
  for (sim_int i = 0; i < d->boolVariables.nParameters; ++i, ++pos)
    if (fixed[pos] == 0) s.bools.push_back(i);
  return s;
}

// The places found once for a search (FreeSlotsScope): the minimisers
// evaluate the model thousands of times, and each evaluation would otherwise
// walk every state and parameter with its fixed mark again.
const FreeSlots* activeSlots = nullptr;

class FreeSlotsScope {
 public:
  explicit FreeSlotsScope(const sim_DATA* d) : slots_(findFreeSlots(d)) { activeSlots = &slots_; }
  ~FreeSlotsScope() { activeSlots = nullptr; }
  FreeSlotsScope(const FreeSlotsScope&) = delete;
  FreeSlotsScope& operator=(const FreeSlotsScope&) = delete;

 private:
  FreeSlots slots_;
};

// Visits the free values in vector order (k counts them), with the places
// of the current search or, outside one, those found now.
template <class RealFn, class IntFn, class BoolFn>
void forEachFree(sim_DATA* d, RealFn real, IntFn integer, BoolFn boolean) {
  FreeSlots found;
  if (activeSlots == nullptr) found = findFreeSlots(d);
  const FreeSlots& s = activeSlots != nullptr ? *activeSlots : found;
  sim_int k = 0;
  for (sim_int i : s.states) real(k++, d->states[i]);
  for (sim_int i : s.reals) real(k++, d->parameters[i]);
  for (sim_int i : s.ints) integer(k++, d->intVariables.parameters[i]);
  for (sim_int i : s.bools) boolean(k++, d->boolVariables.parameters[i]);
}

sim_int countFree(sim_DATA* d) {
  sim_int n = 0;
  forEachFree(
      d, [&n](sim_int, double&) { ++n; }, [&n](sim_int, sim_int&) { ++n; }, [&n](sim_int, signed char&) { ++n; });
  return n;
}

void reportUnknownMethod(const char* name) {
  std::cerr << "unrecognized option -im " << name << std::endl;
  std::cerr << "current options are: simplex or newuoa" << std::endl;
}

// Writes the vector z into the free values.
void scatter(const double* z) {
  forEachFree(
      globalData, [z](sim_int k, double& v) { v = z[k]; },
      [z](sim_int k, sim_int& v) { v = truncateToInt(z[k]); },
      [z](sim_int k, signed char& v) { v = static_cast<signed char>(truncateToInt(z[k])); });
}

double sumOfSquaredResiduals() {
  sim_DATA* d = globalData;
  double f = 0;
  for (sim_int i = 0; i < d->nInitialResiduals; ++i) f += d->initialResiduals[i] * d->initialResiduals[i];
  if (sim_verbose) std::cout << "initial residual: " << f << std::endl;
  return f;
}

}  // namespace

// Each evaluation of the objective first looks for SIGINT, SIGTERM and SIGHUP: the
// search can take tens of thousands of evaluations, and an interrupted one
// ends the run before its first output point.
int leastSquare(sim_int*, double* z, double* f) {
  kvc::stopIfInterrupted();
  scatter(z);
  functionODE();
  functionDAE_output();
  functionDAE_output2();
  initial_residual();
  *f = sumOfSquaredResiduals();
  return 0;
}

int leastSquare2(sim_int*, double* z, double* f) {
  kvc::stopIfInterrupted();
  scatter(z);
  int needToIterate = 0;
  functionDAE(&needToIterate);
  if (sim_verbose) emitOutputPoint();
  initialDiscreteIteration(needToIterate);
  initial_residual();
  *f = sumOfSquaredResiduals();
  return 0;
}

void initialDiscreteIteration(int& needToIterate) {
  int count = 0;
  while (checkForDiscreteChanges() != 0 || needToIterate != 0) {
    kvc::stopIfInterrupted();
    saveall();
    functionDAE(&needToIterate);
    count += 1;
    if (count > kMaxEventIterations) {
      throw TerminateSimulationException(globalData->timeValue,
                                         "ERROR: Too many Iteration. System is not consistent!\n");
    }
  }
}

int reportResidualValue(double f) {
  if (f > 1e-5) {
    sim_DATA* d = globalData;
    std::cerr << "Error in initialization. System of initial equations are not consistent." << std::endl;
    std::cerr << "(Least Square function value is " << f << ")" << std::endl;
    for (sim_int i = 0; i < d->nInitialResiduals; ++i) {
      if (std::fabs(d->initialResiduals[i]) > 1e-6)
        std::cout << "residual[" << i << "] = " << d->initialResiduals[i] << std::endl;
    }
  }
  return 0;
}

int simplex_initialization(sim_int& n, double* z) {
  std::vector<double> step(static_cast<size_t>(n), 0.5);
  std::vector<double> var(static_cast<size_t>(n), 0.0);
  sim_int nop = n;
  double func = 0;
  sim_int maxEvaluations = 50000;
  sim_int iprint = sim_verbose ? 100 : -1;
  double stopcr = 0.001;
  sim_int nloop = 6000;
  sim_int iquad = 0;
  double simp = 1e-6;
  sim_int ifault = 0;
  fflush(stdout);
  nelmead_(z, step.data(), &nop, &func, &maxEvaluations, &iprint, &stopcr, &nloop, &iquad, &simp,
           var.data(), leastSquare, &ifault);
  fflush(stdout);
  switch (ifault) {
    case NELMEAD_MAX_EXCEEDED:
      printf("Error in initialization. Solver iterated %d times without finding a solution\n",
             static_cast<int>(maxEvaluations));
      return -1;
    case NELMEAD_NOT_POSITIVE:
      printf("Error in initialization. Inconsistent initial conditions.\n");
      return -1;
    case NELMEAD_NOP_BELOW_ONE:
      printf("Error in initialization. Number of initial values to calculate < 1\n");
      return -1;
    case NELMEAD_NLOOP_BELOW_ONE:
      printf("Error in initialization. Internal error, NLOOP < 1.\n");
      return -1;
    case NELMEAD_NO_STORAGE:
      printf("Error in initialization. Not enough memory for %d initial values to calculate.\n",
             static_cast<int>(n));
      return -1;
    default:
      return reportResidualValue(func);
  }
}

int newuoa_initialization(sim_int& n, double* z) {
  sim_int nn = n;
  sim_int npt = 2 * nn + 1;
  double rhobeg = 10.0;
  double rhoend = 1e-6;
  sim_int iprint = sim_verbose ? 2 : 0;
  sim_int maxfun = 50000;
  const size_t wsize = static_cast<size_t>(npt + 13) * static_cast<size_t>(npt + nn) +
                       3 * static_cast<size_t>(nn) * static_cast<size_t>(nn + 3) / 2;
  std::vector<double> w(wsize, 0.0);
  fflush(stdout);
  newuoa_(&nn, &npt, z, &rhobeg, &rhoend, &iprint, &maxfun, w.data(), leastSquare);
  fflush(stdout);
  // One more evaluation at the point returned leaves the model data there.
  double f = 0;
  if (euler_in_use)
    leastSquare2(&nn, z, &f);
  else
    leastSquare(&nn, z, &f);
  return reportResidualValue(f);
}

int initialize(const char* method) {
  sim_DATA* d = globalData;
  const char* name = method != nullptr ? method : "simplex";

  sim_int n = countFree(d);

  if (sim_verbose) {
    std::cout << "Initialization by method: " << name << std::endl;
    std::cout << "fixed attribute for states:" << std::endl;
    for (sim_int i = 0; i < d->nStates; ++i) {
      std::cout << d->statesNames[i].name << "(fixed=" << (d->initFixed[i] ? "true" : "false") << ")"
                << std::endl;
    }
    std::cout << "number of non-fixed variables: " << n << std::endl;
  }
  if (n == 0) {
    if (sim_verbose) std::cout << "No initial values to calculate" << std::endl;
    return 0;
  }

  std::vector<double> z(static_cast<size_t>(n));
  forEachFree(
      d, [&z](sim_int k, double& v) { z[k] = v; }, [&z](sim_int k, sim_int& v) { z[k] = v; },
      [&z](sim_int k, signed char& v) { z[k] = v; });

  const FreeSlotsScope slots(d);
  if (std::strcmp(name, "simplex") == 0) return simplex_initialization(n, z.data());
  if (std::strcmp(name, "newuoa") == 0) return newuoa_initialization(n, z.data());
  reportUnknownMethod(name);
  return -1;
}

int refuseStartValueMethod(const char* method) {
  if (method == nullptr || std::strcmp(method, "simplex") == 0 || std::strcmp(method, "newuoa") == 0) return 0;
  // Without start values to calculate the method is never used.
  if (countFree(globalData) == 0) return 0;
  reportUnknownMethod(method);
  return 1;
}
