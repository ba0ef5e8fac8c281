// The variable output filter, the stored points used by relation tie-breaks
// and the output-time grid of the legacy DASSL driver.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "relations.h"
#include "simulation_runtime.h"
#include "stored_points.h"
#include "variable_filter.h"

namespace {

// Collects the marks of one group that are still 0 and whose names the
// filter does not match. False when matching went over the filter's budget
// (it stops there).
bool filterGroup(const kvc::VariableFilter& filter, const kvc_varInfo* names, char* marks,
                 sim_int count, std::vector<char*>* leftOut) {
  if (names == nullptr || marks == nullptr) return true;
  for (sim_int i = 0; i < count; ++i) {
    if (marks[i] != 0) continue;  // already left out: not tested again
    if (!filter.matches(names[i].name)) leftOut->push_back(&marks[i]);
    if (filter.overBudget()) return false;
  }
  return true;
}

void reportRefusal(const kvc::VariableFilter& filter, const std::string& error) {
  // A very long filter is shown by its start only.
  const size_t shown = 200;
  const std::string& pattern = filter.pattern();
  const std::string text = pattern.size() > shown ? pattern.substr(0, shown) + "..." : pattern;
  std::fprintf(stderr,
               "Failed to compile regular expression: %s with error: %s. Defaulting to outputting "
               "all variables.\n",
               text.c_str(), error.c_str());
  std::fflush(stderr);
}

}  // namespace

void initializeOutputFilter(sim_DATA* data, std::string variableFilter) {
  // The dummy state of a model without states is never written.
  if (data->nStates > 0 && data->statesNames != nullptr && data->statesNames[0].name != nullptr &&
      std::strcmp(data->statesNames[0].name, "$dummy") == 0) {
    data->statesFilterOutput[0] = 1;
    if (data->statesDerivativesFilterOutput) data->statesDerivativesFilterOutput[0] = 1;
  }

  // The filter must match a whole name.
  const kvc::VariableFilter filter(variableFilter);
  if (!filter.ok()) {
    reportRefusal(filter, filter.error());
    return;
  }
  // The marks are set once every name is matched: a filter that goes over
  // its budget on the way is refused like one that does not compile.
  std::vector<char*> leftOut;
  const bool within =
      filterGroup(filter, data->statesNames, data->statesFilterOutput, data->nStates, &leftOut) &&
      filterGroup(filter, data->stateDerivativesNames, data->statesDerivativesFilterOutput,
                  data->nStates, &leftOut) &&
      filterGroup(filter, data->algebraicsNames, data->algebraicsFilterOutput, data->nAlgebraic,
                  &leftOut) &&
      filterGroup(filter, data->intAlgebraicsNames, data->intVariables.algebraicsFilterOutput,
                  data->intVariables.nAlgebraic, &leftOut) &&
      filterGroup(filter, data->boolAlgebraicsNames, data->boolVariables.algebraicsFilterOutput,
                  data->boolVariables.nAlgebraic, &leftOut);
  if (!within) {
    reportRefusal(filter, kvc::kFilterBudgetRefusal);
    return;
  }
  for (char* mark : leftOut) *mark = 1;
}

void storeExtrapolationData() {
  sim_DATA* d = globalData;
  if (d == nullptr) return;
  // A second point at the same time (an event point) does not move the
  // stored points, except during initialisation. A NaN time counts as moved.
  if (!(d->timeValue != d->timeValue_old || d->inInitialization == 1)) return;
  // Pre values read from the last stored point are kept before it moves.
  keepPreValuesOwn();
  kvc::shiftStoredPoints(d);
}

double newTime(double t, double step, double stop) {
  sim_DATA* d = globalData;
  double next;
  if (step > 0.001) {
    // Advance in small steps between grid points and land exactly on each.
    double n = t + 0.001;
    double g = d->lastEmittedTime + step;
    if (n - g >= -1e-10) {
      next = g;
      d->lastEmittedTime = g;
      d->forceEmit = 1;
    } else {
      next = n;
    }
  } else {
    // The first multiple of step after t (within 1e-10 below counts as it).
    next = (std::floor((t + 1e-10) / step) + 1.0) * step;
    d->lastEmittedTime = next;
    d->forceEmit = 1;
  }
  double result = stop < next ? stop : next;
  d->stepSize = result - t;
  return result;
}
