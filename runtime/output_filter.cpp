// The variable output filter, the stored points used by relation tie-breaks
// and the output-time grid of the legacy DASSL driver.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "relations.h"
#include "simulation_runtime.h"
#include "stored_points.h"
#include "variable_filter.h"

namespace {

// Marks every variable of one group whose mark is still 0 and whose name
// the filter does not match.
void filterGroup(const kvc::VariableFilter& filter, const kvc_varInfo* names, char* marks,
                 sim_int count) {
  if (names == nullptr || marks == nullptr) return;
  for (sim_int i = 0; i < count; ++i) {
    if (marks[i] != 0) continue;  // already left out: not tested again
    if (!filter.matches(names[i].name)) marks[i] = 1;
  }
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
    // A very long filter is shown by its start only.
    const size_t shown = 200;
    const std::string& pattern = filter.pattern();
    const std::string text =
        pattern.size() > shown ? pattern.substr(0, shown) + "..." : pattern;
    std::fprintf(stderr,
                 "Failed to compile regular expression: %s with error: %s. Defaulting to outputting "
                 "all variables.\n",
                 text.c_str(), filter.error().c_str());
    std::fflush(stderr);
    return;
  }
  filterGroup(filter, data->statesNames, data->statesFilterOutput, data->nStates);
  filterGroup(filter, data->stateDerivativesNames, data->statesDerivativesFilterOutput,
              data->nStates);
  filterGroup(filter, data->algebraicsNames, data->algebraicsFilterOutput, data->nAlgebraic);
  filterGroup(filter, data->intAlgebraicsNames, data->intVariables.algebraicsFilterOutput,
              data->intVariables.nAlgebraic);
  filterGroup(filter, data->boolAlgebraicsNames, data->boolVariables.algebraicsFilterOutput,
              data->boolVariables.nAlgebraic);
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
