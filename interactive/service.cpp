// Global-data services of the interactive road: every access of the
// interactive threads (and of a program that embeds the runtime) to the
// model data goes through the global-data lock.
#include <algorithm>
#include <atomic>
#include <exception>
#include <string>
#include <thread>

#include "interactive.h"
#include "protocol.h"
#include "simulation_runtime.h"
#include "solver_main.h"

namespace kvc {
namespace interactive {

std::atomic<bool> forZero{true};

namespace {

// Guards every access of the interactive threads to the model data,
// including every solver call of the calculation thread.
Mutex gdMutex;

int argcTEMP = 0;
char** argvTEMP = nullptr;
double global_stepSize = 0;  // under gdMutex

// The thread that holds gdMutex through denied_work_on_GD (none: the default
// id), and how many of its calls are not yet matched by allow_work_on_GD.
// Only the holder writes either, so a thread that reads its own id there
// holds the lock.
std::atomic<std::thread::id> explicitHolder{std::thread::id()};
sim_int explicitDepth = 0;

bool heldByCaller() { return explicitHolder.load() == std::this_thread::get_id(); }

}  // namespace

ScopedLock lockGlobalData() { return ScopedLock(gdMutex, !heldByCaller()); }

namespace {

void copyArray(double* to, const std::vector<double>& from, sim_int n) {
  for (sim_int i = 0; i < n && static_cast<size_t>(i) < from.size(); ++i) to[i] = from[i];
}

void copyArray(std::vector<double>& to, const double* from, sim_int n) {
  for (sim_int i = 0; i < n && static_cast<size_t>(i) < to.size(); ++i) to[i] = from[i];
}

// ---- The value blocks of the model data ------------------------------------------------
enum Kind { kStates, kDerivatives, kAlgebraics, kParameters, kInputs, kOutputs };

struct Block {
  double* values;
  const kvc_varInfo* names;  // may be null (inputs and outputs)
  sim_int count;
  const char* what;
};

Block blockOf(const sim_DATA* d, Kind kind) {
  switch (kind) {
    case kStates:
      return {d->states, d->statesNames, d->nStates, "states"};
    case kDerivatives:
      return {d->statesDerivatives, d->stateDerivativesNames, d->nStates, "state derivatives"};
    case kAlgebraics:
      return {d->algebraics, d->algebraicsNames, d->nAlgebraic, "algebraic variables"};
    case kParameters:
      return {d->parameters, d->parametersNames, d->nParameters, "parameters"};
    case kInputs:
      return {d->inputVars, d->inputNames, d->nInputVars, "input variables"};
    case kOutputs:
      break;
  }
  return {d->outputVars, d->outputNames, d->nOutputVars, "output variables"};
}

void refuseWithoutData(const char* accessor) {
  complain(std::string("Error: ") + accessor + ": there is no model data; nothing is read or written");
}

// Whether variable i of kind exists, for a caller that holds the lock; a
// refusal is reported in the name of the accessor.
bool exists(Kind kind, sim_int i, const char* accessor) {
  if (globalData == nullptr) {
    refuseWithoutData(accessor);
    return false;
  }
  const Block b = blockOf(globalData, kind);
  if (i >= 0 && i < b.count && b.values != nullptr) return true;
  complain(std::string("Error: ") + accessor + ": index " + std::to_string(i) +
           " is out of range; the model has " + std::to_string(b.count) + " " + b.what +
           "; nothing is read or written");
  return false;
}

std::string nameIn(const Block& b, sim_int i) {
  return b.names != nullptr && b.names[i].name != nullptr ? std::string(b.names[i].name) : std::string();
}

sim_int countOf(Kind kind) {
  const ScopedLock hold = lockGlobalData();
  return globalData != nullptr ? blockOf(globalData, kind).count : 0;
}

double getValue(Kind kind, sim_int i, const char* accessor) {
  const ScopedLock hold = lockGlobalData();
  return exists(kind, i, accessor) ? blockOf(globalData, kind).values[i] : 0.0;
}

void setValue(Kind kind, sim_int i, double v, const char* accessor) {
  const ScopedLock hold = lockGlobalData();
  if (exists(kind, i, accessor)) blockOf(globalData, kind).values[i] = v;
}

std::string getName(Kind kind, sim_int i, const char* accessor) {
  const ScopedLock hold = lockGlobalData();
  return exists(kind, i, accessor) ? nameIn(blockOf(globalData, kind), i) : std::string();
}

template <class T>
T getField(T sim_DATA::*field, const char* accessor) {
  const ScopedLock hold = lockGlobalData();
  if (globalData == nullptr) {
    refuseWithoutData(accessor);
    return T();
  }
  return globalData->*field;
}

template <class T>
void setField(T sim_DATA::*field, T value, const char* accessor) {
  const ScopedLock hold = lockGlobalData();
  if (globalData == nullptr) {
    refuseWithoutData(accessor);
    return;
  }
  globalData->*field = value;
}

// ---- The sample table of an interactive run ---------------------------------------------
// Brings the sample table of the model up to the end of the coming call
// and sets its index to the first instant still to be handled: for a call
// that starts the run the instants from its start on (those at the start
// fire during the initialisation), else those after its start. An
// interactive run has no stop time, so the table is built ahead in growing
// stretches; after a time change the index moves back with the time.
double sampleHorizon = -1;

void prepareSampleTable(double start, double stop, bool initialising) {
  sim_DATA* d = globalData;
  if (d->nRawSamples <= 0) return;
  if (sampleHorizon < stop) {
    sampleHorizon = 2 * std::max(stop, sampleHorizon) + 1.0;
    initSample(0.0, sampleHorizon);
  }
  const double hit = 1e-14;
  sim_int index = 0;
  while (index < d->nSampleTimes &&
         (initialising ? d->sampleTimes[index].time < start - hit
                       : d->sampleTimes[index].time <= start + hit))
    ++index;
  for (sim_int i = index; i < d->nSampleTimes && d->sampleTimes[i].activated; ++i)
    d->sampleTimes[i].activated = 0;
  d->sampleTimeIndex = index;
}

}  // namespace

// ---- Start-up -------------------------------------------------------------------------
sim_int initServiceInterfaceData(int argc, char** argv) {
  argcTEMP = argc;
  argvTEMP = argv;
  return 1;
}

// ---- Locked accessors ---------------------------------------------------------------------
sim_int get_NStates() { return countOf(kStates); }
sim_int get_NAlgebraic() { return countOf(kAlgebraics); }
sim_int get_NParameters() { return countOf(kParameters); }
sim_int get_NInputVars() { return countOf(kInputs); }
sim_int get_NOutputVars() { return countOf(kOutputs); }

void set_StateValue(sim_int i, double v) { setValue(kStates, i, v, "set_StateValue"); }
double get_StateValue(sim_int i) { return getValue(kStates, i, "get_StateValue"); }
void set_StateDerivativesValue(sim_int i, double v) {
  setValue(kDerivatives, i, v, "set_StateDerivativesValue");
}
double get_StateDerivativesValue(sim_int i) {
  return getValue(kDerivatives, i, "get_StateDerivativesValue");
}
void set_AlgebraicValue(sim_int i, double v) { setValue(kAlgebraics, i, v, "set_AlgebraicValue"); }
double get_AlgebraicValue(sim_int i) { return getValue(kAlgebraics, i, "get_AlgebraicValue"); }
void set_ParameterValue(sim_int i, double v) { setValue(kParameters, i, v, "set_ParameterValue"); }
double get_ParameterValue(sim_int i) { return getValue(kParameters, i, "get_ParameterValue"); }
void set_InputVarValue(sim_int i, double v) { setValue(kInputs, i, v, "set_InputVarValue"); }
double get_InputVarValue(sim_int i) { return getValue(kInputs, i, "get_InputVarValue"); }
void set_OutputVarValue(sim_int i, double v) { setValue(kOutputs, i, v, "set_OutputVarValue"); }
double get_OutputVarValue(sim_int i) { return getValue(kOutputs, i, "get_OutputVarValue"); }

double get_timeValue() { return getField(&sim_DATA::timeValue, "get_timeValue"); }
void set_lastEmittedTime(double t) { setField(&sim_DATA::lastEmittedTime, t, "set_lastEmittedTime"); }
double get_lastEmittedTime() { return getField(&sim_DATA::lastEmittedTime, "get_lastEmittedTime"); }
void set_forceEmit(sim_int v) { setField(&sim_DATA::forceEmit, v, "set_forceEmit"); }
sim_int get_forceEmit() { return getField(&sim_DATA::forceEmit, "get_forceEmit"); }

void set_stepSize(double h) {
  const ScopedLock hold = lockGlobalData();
  global_stepSize = h;
}

double get_stepSize() {
  const ScopedLock hold = lockGlobalData();
  return global_stepSize;
}

std::string get_StateName(sim_int i) { return getName(kStates, i, "get_StateName"); }
std::string get_StateDerivativesName(sim_int i) {
  return getName(kDerivatives, i, "get_StateDerivativesName");
}
std::string get_AlgebraicName(sim_int i) { return getName(kAlgebraics, i, "get_AlgebraicName"); }
std::string get_ParameterName(sim_int i) { return getName(kParameters, i, "get_ParameterName"); }
std::string get_InputVarName(sim_int i) { return getName(kInputs, i, "get_InputVarName"); }
std::string get_OutputVarName(sim_int i) { return getName(kOutputs, i, "get_OutputVarName"); }

// ---- Explicit locking -----------------------------------------------------------------------
sim_int denied_work_on_GD() {
  if (heldByCaller()) {
    ++explicitDepth;
    return 1;
  }
  gdMutex.Lock();
  explicitDepth = 1;
  explicitHolder = std::this_thread::get_id();
  return 1;
}

sim_int allow_work_on_GD() {
  if (!heldByCaller()) {
    complain(
        "Error: allow_work_on_GD: this thread has not locked the model data with denied_work_on_GD; "
        "nothing is unlocked");
    return 0;
  }
  if (--explicitDepth == 0) {
    explicitHolder = std::thread::id();
    gdMutex.Unlock();
  }
  return 1;
}

// ---- Whole operations under the lock ----------------------------------------------------------
sim_int stepModelLocked(const std::string& method, const std::string& outputFormat, double start,
                        double stop, double stepSize, sim_int outputSteps, double tolerance,
                        bool initialising, std::string* failure) {
  sim_int status = 1;
  try {
    // A run that starts anew starts its delay buffers anew.
    if (initialising) initDelay(start);
    prepareSampleTable(start, stop, initialising);
    continueSolverRun = !initialising;
    status = callSolver(argcTEMP, argvTEMP, method, outputFormat, start, stop, stepSize, outputSteps,
                        tolerance);
    if (status == 0) globalData->lastEmittedTime = stop;
  } catch (const TerminateSimulationException& e) {
    *failure = e.message;
  } catch (const std::exception& e) {
    *failure = e.what();
  } catch (...) {
    *failure = "Error: the solver call ended by an unexpected exception";
  }
  continueSolverRun = false;
  while (!failure->empty() && failure->back() == '\n') failure->pop_back();
  return status;
}

sim_int callSolverFromKV(const std::string& method, const std::string& outputFormat, double start,
                         double stop, double stepSize, sim_int outputSteps, double tolerance) {
  std::string failure;
  sim_int status = 1;
  {
    const ScopedLock hold = lockGlobalData();
    if (globalData == nullptr) {
      refuseWithoutData("callSolverFromKV");
      return 1;
    }
    const bool initialising = forZero.exchange(false);
    status = stepModelLocked(method, outputFormat, start, stop, stepSize, outputSteps, tolerance,
                             initialising, &failure);
    // A run whose start failed starts again with the next call.
    if (status != 0 && initialising) forZero = true;
  }
  if (!failure.empty()) complain(failure);
  return status;
}

void getSimulationStartData(double* stepSize, sim_int* outputSteps, double* tolerance,
                            std::string* method, std::string* outputFormat) {
  double start = 0;
  double stop = 1;
  std::string filter;
  const ScopedLock hold = lockGlobalData();
  if (globalData == nullptr) {
    refuseWithoutData("getSimulationStartData");
    return;
  }
  read_input(argcTEMP, argvTEMP, globalData, &start, &stop, stepSize, outputSteps, tolerance, method,
             outputFormat, &filter);
  // The flag -s wins over the init file and -m, as in a batch run.
  applySolverFlag(argcTEMP, argvTEMP, false, method);
  callExternalObjectConstructors(globalData);
  // New start values: the next solver call starts the run.
  forZero = true;
}

void setGlobalSimulationValuesFromSimulationStepData(const ssd* r) {
  const ScopedLock hold = lockGlobalData();
  sim_DATA* d = globalData;
  if (d == nullptr) {
    refuseWithoutData("setGlobalSimulationValuesFromSimulationStepData");
    return;
  }
  d->lastEmittedTime = r->forTimeStep;
  copyArray(d->states, r->states, d->nStates);
  copyArray(d->statesDerivatives, r->statesDerivatives, d->nStates);
  copyArray(d->algebraics, r->algebraics, d->nAlgebraic);
  copyArray(d->parameters, r->parameters, d->nParameters);
}

void fillSimulationStepDataLocked(ssd* r) {
  const sim_DATA* d = globalData;
  r->forTimeStep = d->lastEmittedTime;
  copyArray(r->states, d->states, d->nStates);
  copyArray(r->statesDerivatives, d->statesDerivatives, d->nStates);
  copyArray(r->algebraics, d->algebraics, d->nAlgebraic);
  copyArray(r->parameters, d->parameters, d->nParameters);
}

void fillSimulationStepDataWithValuesFromGlobalData(ssd* r) {
  const ScopedLock hold = lockGlobalData();
  const sim_DATA* d = globalData;
  if (d == nullptr) {
    refuseWithoutData("fillSimulationStepDataWithValuesFromGlobalData");
    return;
  }
  r->states.resize(static_cast<size_t>(d->nStates));
  r->statesDerivatives.resize(static_cast<size_t>(d->nStates));
  r->algebraics.resize(static_cast<size_t>(d->nAlgebraic));
  r->parameters.resize(static_cast<size_t>(d->nParameters));
  fillSimulationStepDataLocked(r);
}

void fillSimDataNames_AND_SimDataNamesFilter_WithValuesFromGlobalData(sdNames* names,
                                                                      sdNamesForTransfer* filter) {
  const ScopedLock hold = lockGlobalData();
  const sim_DATA* d = globalData;
  if (d == nullptr) {
    refuseWithoutData("fillSimDataNames_AND_SimDataNamesFilter_WithValuesFromGlobalData");
    return;
  }
  const auto fill = [d](std::vector<std::string>& to, Kind kind) {
    const Block b = blockOf(d, kind);
    to.resize(static_cast<size_t>(b.count));
    for (sim_int i = 0; i < b.count; ++i) to[i] = nameIn(b, i);
  };
  fill(names->statesNames, kStates);
  fill(names->stateDerivativesNames, kDerivatives);
  fill(names->algebraicsNames, kAlgebraics);
  fill(names->parametersNames, kParameters);
  filter->variablesNames.assign(static_cast<size_t>(d->nStates) + static_cast<size_t>(d->nAlgebraic),
                                std::string());
  filter->parametersNames.assign(static_cast<size_t>(d->nParameters), std::string());
}

// ---- Diagnostics ----------------------------------------------------------------------------
void printGlobalData() {
  std::string text;
  {
    const ScopedLock hold = lockGlobalData();
    const sim_DATA* d = globalData;
    if (d == nullptr) {
      refuseWithoutData("printGlobalData");
      return;
    }
    text = "OutPutGlobalData***********\nlastEmittedTime: " + formatNumber(d->lastEmittedTime) +
           " --------------------";
    static const struct {
      Kind kind;
      const char* heading;
    } sections[] = {{kStates, "---States---"},
                    {kAlgebraics, "---Algebraics---"},
                    {kParameters, "---Parmeters--- "},
                    {kInputs, "---InputVars--- "},
                    {kOutputs, "---OutputVars--- "}};
    for (const auto& s : sections) {
      const Block b = blockOf(d, s.kind);
      if (b.count <= 0 || b.values == nullptr) continue;
      text += std::string("\n") + s.heading;
      for (sim_int i = 0; i < b.count; ++i)
        text += "\n" + std::to_string(i) + ": " + nameIn(b, i) + ": " + formatNumber(b.values[i]);
    }
  }
  // Printed after the lock is given back: a slow reader of standard output
  // never holds up a step.
  say(text);
}

}  // namespace interactive
}  // namespace kvc
