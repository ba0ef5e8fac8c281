// Global-data services of the interactive road: every access of the
// interactive threads to the model data goes through the global-data lock.
#include <string>

#include "interactive.h"
#include "simulation_runtime.h"

namespace kvc {
namespace interactive {

Mutex gdMutex;

namespace {

int argcTEMP = 0;
char** argvTEMP = nullptr;
double global_stepSize = 0;  // under gdMutex

// Holds gdMutex for one scope.
class GlobalDataLock {
 public:
  GlobalDataLock() { gdMutex.Lock(); }
  ~GlobalDataLock() { gdMutex.Unlock(); }
  GlobalDataLock(const GlobalDataLock&) = delete;
  GlobalDataLock& operator=(const GlobalDataLock&) = delete;
};

void copyArray(double* to, const std::vector<double>& from, sim_int n) {
  for (sim_int i = 0; i < n && static_cast<size_t>(i) < from.size(); ++i) to[i] = from[i];
}

void copyArray(std::vector<double>& to, const double* from, sim_int n) {
  for (sim_int i = 0; i < n && static_cast<size_t>(i) < to.size(); ++i) to[i] = from[i];
}

}  // namespace

sim_int initServiceInterfaceData(int argc, char** argv) {
  argcTEMP = argc;
  argvTEMP = argv;
  return 1;
}

int savedArgc() { return argcTEMP; }
char** savedArgv() { return argvTEMP; }

void set_stepSize(double h) {
  GlobalDataLock hold;
  global_stepSize = h;
}

double get_stepSize() {
  GlobalDataLock hold;
  return global_stepSize;
}

void getSimulationStartData(double* stepSize, sim_int* outputSteps, double* tolerance,
                            std::string* method, std::string* outputFormat) {
  double start = 0;
  double stop = 1;
  std::string filter;
  GlobalDataLock hold;
  read_input(argcTEMP, argvTEMP, globalData, &start, &stop, stepSize, outputSteps, tolerance, method,
             outputFormat, &filter);
  callExternalObjectConstructors(globalData);
}

void setGlobalSimulationValuesFromSimulationStepData(const ssd& r) {
  GlobalDataLock hold;
  sim_DATA* d = globalData;
  d->lastEmittedTime = r.forTimeStep;
  copyArray(d->states, r.states, d->nStates);
  copyArray(d->statesDerivatives, r.statesDerivatives, d->nStates);
  copyArray(d->algebraics, r.algebraics, d->nAlgebraic);
  copyArray(d->parameters, r.parameters, d->nParameters);
}

void fillSimulationStepDataLocked(ssd* r) {
  const sim_DATA* d = globalData;
  r->forTimeStep = d->lastEmittedTime;
  copyArray(r->states, d->states, d->nStates);
  copyArray(r->statesDerivatives, d->statesDerivatives, d->nStates);
  copyArray(r->algebraics, d->algebraics, d->nAlgebraic);
  copyArray(r->parameters, d->parameters, d->nParameters);
}

}  // namespace interactive
}  // namespace kvc
