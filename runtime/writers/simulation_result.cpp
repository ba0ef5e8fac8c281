// What all result writers share: the column set and order, the column
// descriptions, the description of the time column and the writer that
// records nothing.
#include <cstdlib>

#include "recorded_columns.h"
#include "simulation_result_mat.h"
#include "simulation_runtime.h"
#include "value_copy.h"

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

template <class Run>
sim_int collect(const char* marks, sim_int n, std::vector<Run>& out) {
  out.clear();
  sim_int written = 0;
  if (marks == nullptr) return 0;
  for (sim_int i = 0; i < n; ++i) {
    if (marks[i] != 0) continue;
    ++written;
    if (!out.empty() && out.back().first + out.back().length == i)
      ++out.back().length;
    else
      out.push_back(Run{i, 1});
  }
  return written;
}

// A run of a few values is copied value by value (copyValues): a call of
// the C library's memcpy for each run cost more than the copy itself.
template <class Run>
double* copyReals(const std::vector<Run>& runs, const double* from, double* to) {
  for (const Run& r : runs) {
    copyValues(to, from + r.first, r.length);
    to += r.length;
  }
  return to;
}

template <class Run, class T>
double* convert(const std::vector<Run>& runs, const T* from, double* to) {
  for (const Run& r : runs)
    for (sim_int i = r.first; i < r.first + r.length; ++i) *to++ = static_cast<double>(from[i]);
  return to;
}

template <class Run>
void describe(const std::vector<Run>& runs, const kvc_varInfo* names,
              std::vector<const kvc_varInfo*>& out) {
  for (const Run& r : runs)
    for (sim_int i = r.first; i < r.first + r.length; ++i) out.push_back(&names[i]);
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
  count_ += collect(d->statesFilterOutput, d->nStates, states_);
  count_ += collect(d->statesDerivativesFilterOutput, d->nStates, derivatives_);
  count_ += collect(d->algebraicsFilterOutput, d->nAlgebraic, algebraics_);
  count_ += collect(d->intVariables.algebraicsFilterOutput, d->intVariables.nAlgebraic, ints_);
  count_ += collect(d->boolVariables.algebraicsFilterOutput, d->boolVariables.nAlgebraic, bools_);
}

void RecordedColumns::fill(const sim_DATA* d, double* row) const {
  // The value arrays are read through the record every time: model entry
  // points swap these pointers.
  *row++ = d->timeValue;
  row = copyReals(states_, d->states, row);
  row = copyReals(derivatives_, d->statesDerivatives, row);
  row = copyReals(algebraics_, d->algebraics, row);
  row = convert(ints_, d->intVariables.algebraics, row);
  convert(bools_, d->boolVariables.algebraics, row);
}

void RecordedColumns::descriptions(const sim_DATA* d,
                                   std::vector<const kvc_varInfo*>& out) const {
  out.clear();
  describe(states_, d->statesNames, out);
  describe(derivatives_, d->stateDerivativesNames, out);
  describe(algebraics_, d->algebraicsNames, out);
  describe(ints_, d->intAlgebraicsNames, out);
  describe(bools_, d->boolAlgebraicsNames, out);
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
