// What all result writers share: the column set and order, the column
// descriptions, the description of the time column and the writer that
// records nothing.
#include <cstdlib>

#include "recorded_columns.h"
#include "simulation_result_mat.h"
#include "simulation_runtime.h"

const kvc_varInfo timeValName = {0, "time", "Simulation time [s]", {"", -1, -1, -1, -1, 0}};

bool resultWriteFailed = false;

namespace kvc {

sim_int countZeroMarks(const char* marks, sim_int n) {
  if (marks == nullptr) return 0;
  sim_int zeros = 0;
  for (sim_int i = 0; i < n; ++i)
    if (marks[i] == 0) ++zeros;
  return zeros;
}

namespace {
void collect(const char* marks, sim_int n, std::vector<sim_int>& out) {
  out.clear();
  if (marks == nullptr) return;
  for (sim_int i = 0; i < n; ++i)
    if (marks[i] == 0) out.push_back(i);
}
}  // namespace

void RecordedColumns::resolve(const sim_DATA* d) {
  states_.clear();
  derivatives_.clear();
  algebraics_.clear();
  ints_.clear();
  bools_.clear();
  count_ = 1;
  if (d == nullptr) return;
  collect(d->statesFilterOutput, d->nStates, states_);
  collect(d->statesDerivativesFilterOutput, d->nStates, derivatives_);
  collect(d->algebraicsFilterOutput, d->nAlgebraic, algebraics_);
  collect(d->intVariables.algebraicsFilterOutput, d->intVariables.nAlgebraic, ints_);
  collect(d->boolVariables.algebraicsFilterOutput, d->boolVariables.nAlgebraic, bools_);
  count_ = static_cast<sim_int>(1 + states_.size() + derivatives_.size() + algebraics_.size() +
                                ints_.size() + bools_.size());
}

void RecordedColumns::fill(const sim_DATA* d, double* row) const {
  // The value arrays are read through the record every time: model entry
  // points swap these pointers.
  *row++ = d->timeValue;
  for (sim_int i : states_) *row++ = d->states[i];
  for (sim_int i : derivatives_) *row++ = d->statesDerivatives[i];
  for (sim_int i : algebraics_) *row++ = d->algebraics[i];
  for (sim_int i : ints_) *row++ = static_cast<double>(d->intVariables.algebraics[i]);
  for (sim_int i : bools_) *row++ = static_cast<double>(d->boolVariables.algebraics[i]);
}

void RecordedColumns::descriptions(const sim_DATA* d,
                                   std::vector<const kvc_varInfo*>& out) const {
  out.clear();
  for (sim_int i : states_) out.push_back(&d->statesNames[i]);
  for (sim_int i : derivatives_) out.push_back(&d->stateDerivativesNames[i]);
  for (sim_int i : algebraics_) out.push_back(&d->algebraicsNames[i]);
  for (sim_int i : ints_) out.push_back(&d->intAlgebraicsNames[i]);
  for (sim_int i : bools_) out.push_back(&d->boolAlgebraicsNames[i]);
}

}  // namespace kvc

sim_int countRecordedColumns(const sim_DATA* d) {
  if (d == nullptr) return 1;
  return 1 + kvc::countZeroMarks(d->statesFilterOutput, d->nStates) +
         kvc::countZeroMarks(d->statesDerivativesFilterOutput, d->nStates) +
         kvc::countZeroMarks(d->algebraicsFilterOutput, d->nAlgebraic) +
         kvc::countZeroMarks(d->intVariables.algebraicsFilterOutput, d->intVariables.nAlgebraic) +
         kvc::countZeroMarks(d->boolVariables.algebraicsFilterOutput, d->boolVariables.nAlgebraic);
}

namespace {

// Fills at most count entries of a new array with the column descriptions
// of globalData and, when withParameters is set, the descriptions of all
// real, Integer and Boolean parameters after them. Null when the array cannot
// be allocated. Never writes beyond count entries.
const kvc_varInfo** buildNames(int count, bool withParameters) {
  size_t n = count > 0 ? static_cast<size_t>(count) : 1;
  const kvc_varInfo** names = static_cast<const kvc_varInfo**>(std::calloc(n, sizeof *names));
  if (names == nullptr || count <= 0) return names;
  int k = 0;
  names[k++] = &timeValName;
  const sim_DATA* d = globalData;
  if (d == nullptr) return names;
  std::vector<const kvc_varInfo*> columns;
  kvc::RecordedColumns(d).descriptions(d, columns);
  for (const kvc_varInfo* v : columns) {
    if (k >= count) return names;
    names[k++] = v;
  }
  if (!withParameters) return names;
  for (sim_int i = 0; i < d->nParameters && k < count; ++i) names[k++] = &d->parametersNames[i];
  for (sim_int i = 0; i < d->intVariables.nParameters && k < count; ++i)
    names[k++] = &d->intParametersNames[i];
  for (sim_int i = 0; i < d->boolVariables.nParameters && k < count; ++i)
    names[k++] = &d->boolParametersNames[i];
  return names;
}

}  // namespace

const kvc_varInfo** calcDataNames(int count) { return buildNames(count, false); }

const kvc_varInfo** calcDataNamesMat(int count) { return buildNames(count, true); }

void simulation_result_empty::emit() { storeExtrapolationData(); }
