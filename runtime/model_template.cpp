// The model module template: every entry point of model_interface.h,
// implemented once from the model's definition record (kvc_model) and its
// tables. A model module supplies only its tables and equation bodies.
#include "model_template.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "c_locale.h"
#include "simulation_runtime.h"

namespace kvc {
// The record that every entry point reads and writes. It stays null until setLocalData stores one;
// the name look-ups return "" while it is null.
sim_DATA* localData = nullptr;
}  // namespace kvc

using kvc::localData;
using kvc::PoolBracket;

namespace {

// Every entry point reads its sizes and bodies through this accessor to the module's single
// definition record, kvc_model.
const kvc_model_definition& M() { return kvc_model; }

// ---------------------------------------------------------------------------
// Record allocation.

// A zero-filled array of count elements, at least one, so that an array the
// record always has exists also when its count is 0.
template <class T>
T* zeroed(sim_int count) {
  // A count of 0 or less asks for one element, so the pointer is non-null even for an empty group;
  // a count of 5 asks for 5.
  size_t n = count > 0 ? static_cast<size_t>(count) : 1;
  // calloc zero-fills, so each value, flag and string pointer starts at 0 or null. A null result
  // is caught by check().
  return static_cast<T*>(std::calloc(n, sizeof(T)));
}

// A zero-filled array when count > 0, else null (no allocation asked).
template <class T>
T* zeroedIfAny(sim_int count) {
  // Unlike zeroed, a count of 0 gives null, so the group reads as absent.
  return count > 0 ? zeroed<T>(count) : nullptr;
}

// The allocation checks stay on in every build (not assert(), which NDEBUG
// removes): a failed allocation stops the program naming the group.
void check(bool ok, const char* expression) {
  if (ok) return;
  // Standard output is flushed first so its buffered text comes out before the error line.
  std::fflush(stdout);
  // The line names the module's assertSource, or "model" when that is null, and the text of the
  // failed expression.
  std::fprintf(stderr, "%s: initializeDataStruc: Assertion `%s' failed.\n",
               M().assertSource ? M().assertSource : "model", expression);
  std::fflush(stderr);
  // abort does not return, so a caller never receives a partly allocated record.
  std::abort();
}

// Frees any element type through a void pointer and nulls the caller's pointer, so releasing twice
// or releasing a never-allocated group is free(nullptr).
template <class T>
void release(T*& p) {
  // The const_cast lets arrays of const elements, such as const char*, reach free.
  std::free(const_cast<void*>(static_cast<const void*>(p)));
  p = nullptr;
}

// ---------------------------------------------------------------------------
// Name look-up by address. The record's current pointers are used (they are
// the value arrays outside the residual wrappers and tie-breaks).

template <class T>
sim_int indexIn(const T* p, const T* first, sim_int count) {
  // -1 means "not in this array": a null pointer, an absent array or an empty count.
  if (p == nullptr || first == nullptr || count <= 0) return -1;
  std::uintptr_t a = reinterpret_cast<std::uintptr_t>(p);
  std::uintptr_t b = reinterpret_cast<std::uintptr_t>(first);
  // A pointer before the array, or one not on an element boundary, is rejected. For example, with
  // first at 1000 and 8-byte doubles, p at 1012 leaves 12 % 8 = 4, so the result is -1.
  if (a < b || (a - b) % sizeof(T) != 0) return -1;
  // With first at 1000, p at 1016 gives element 2, which is accepted only when count is greater
  // than 2.
  std::uintptr_t i = (a - b) / sizeof(T);
  return i < static_cast<std::uintptr_t>(count) ? static_cast<sim_int>(i) : -1;
}

const char* rowName(const kvc_varInfo* table, sim_int i) {
  // A null table or a null name yields "" instead of null. i must already be a valid row, as
  // indexIn guarantees.
  return table && table[i].name ? table[i].name : "";
}

// ---------------------------------------------------------------------------
// Pointer and time swaps that must be undone on every way out.

struct TimeRestore {
  // The time is saved at construction, and the destructor writes it back on every way out of the
  // scope.
  explicit TimeRestore(sim_DATA* d) : d_(d), time_(d->timeValue) {}
  ~TimeRestore() { d_->timeValue = time_; }
  sim_DATA* d_;
  double time_;
};

// Saves the four fields that the residual and stored-point evaluations redirect, and puts them
// back on scope exit, so the record's own arrays are current again afterwards.
struct StatesRestore {
  explicit StatesRestore(sim_DATA* d)
      : d_(d), states_(d->states), derivatives_(d->statesDerivatives),
        algebraics_(d->algebraics), time_(d->timeValue) {}
  ~StatesRestore() {
    d_->states = states_;
    d_->statesDerivatives = derivatives_;
    d_->algebraics = algebraics_;
    d_->timeValue = time_;
  }
  sim_DATA* d_;
  double* states_;
  double* derivatives_;
  double* algebraics_;
  double time_;
};

// Sets inUpdate for the length of one evaluation.
struct UpdateScope {
  // During initialization inUpdate stays 0, so tieBroken compares plainly. Otherwise, including
  // when localData is null, it is 1 for this evaluation.
  UpdateScope() { inUpdate = localData && localData->inInitialization ? 0 : 1; }
  // Reset to 0 on every way out, so relations evaluated after the body compare plainly.
  ~UpdateScope() { inUpdate = 0; }
};

// Bracketed bodies.
void bracketed(void (*body)()) {
  // A null body returns before any pool mark is taken.
  if (body == nullptr) return;  // nothing to bracket
  // The pool mark is taken before the body runs and restored when bracket leaves scope, giving
  // back whatever the body took from the pool.
  PoolBracket bracket;
  body();
}

// The zero-crossing formula over the raw functions F.
void applyZeroCrossingFormula(const double* F, double* gout, sim_int i) {
  // Under the solver loop the raw function value is passed through unchanged.
  if (euler_in_use == 1) {
    gout[i] = F[i];
  } else if (zeroCrossingEnabled != nullptr && zeroCrossingEnabled[i] != 0) {
    // An enabled crossing scales F by its enable value. For example, F = -0.5 with enable 1 gives
    // -0.5.
    gout[i] = F[i] * zeroCrossingEnabled[i];
  } else {
    // A disabled crossing, or one with no enable array, reports a constant 1.0, which never
    // changes sign and so never signals a crossing.
    gout[i] = 1.0;
  }
}

// Scratch arrays reused between calls (the entry points are not reentrant).
std::vector<double>& scratch(int which) {
  // Buffers 0 and 1 hold zero-crossing values, and buffers 2 and 3 hold the derivative and
  // algebraic copies of functionDAE_res. They are static, so their capacity survives between
  // calls.
  static std::vector<double> buffers[4];
  return buffers[which];
}

}  // namespace

// ---------------------------------------------------------------------------
// Tables.

namespace {

// Whether a row of a name table names nothing: a row left out of a table
// declared with its length (algvars_names[200] with 199 rows) is zero, and
// the program would write a column without a name. The rows of the value
// tables (type bytes, start flags, profile indices) have no such mark.
bool emptyRow(const kvc_varInfo& row) { return row.name == nullptr || row.name[0] == '\0'; }
bool emptyRow(const kvc_functionInfo& row) { return row.name == nullptr || row.name[0] == '\0'; }
bool emptyRow(const kvc_equationInfo& row) { return row.name == nullptr || row.name[0] == '\0'; }
// The value tables have no name, so these overloads make firstEmptyRow find no empty row in them.
bool emptyRow(char) { return false; }
bool emptyRow(sim_int) { return false; }

// The first of the first `count` rows of `table` that names nothing, or -1.
template <class Row>
sim_int firstEmptyRow(const Row* table, sim_int count) {
  // Only the first count rows are read. A count of 0 reads nothing, so the empty placeholder row
  // of an empty table is never reported.
  for (sim_int k = 0; k < count; ++k)
    if (emptyRow(table[k])) return k;
  return -1;
}

}  // namespace

// Checks each table of KVC_MODEL_TABLES in turn: first its row count, then, when the count
// matches, its rows for an unnamed one. Every failing table is reported, not only the first.
bool kvc::checkModelTables() {
  // The count expressions of KVC_MODEL_TABLES refer to a record named m, so this name must stay.
  const kvc_model_definition& m = M();
  bool ok = true;
  // i walks kvc_model_table_rows in table order. empty reads entry i as an argument before check's
  // body advances it, so both see the same table.
  size_t i = 0;
  const auto check = [&ok, &i](const char* table, sim_int count, const char* countText,
                               sim_int emptyRow) {
    // A count of 0 needs one placeholder row, so a table of 2 rows with count 0 is an error. A
    // value of -1 (table not defined) skips this comparison.
    const sim_int rows = kvc_model_table_rows[i++];
    if (rows >= 0 && rows != neededRows(count)) {
      ok = false;
      std::fflush(stdout);
      std::fprintf(stderr,
                   "Error, the model's table %s has %" PRId32 " row%s, but %s is %" PRId32
                   ": a table has one row for each variable of its count (one placeholder row "
                   "when the count is 0).\n",
                   table, rows, rows == 1 ? "" : "s", countText, count);
    } else if (emptyRow >= 0) {
      // The row count matches but a row within the count has no name. The report gives the row
      // number starting from 1.
      ok = false;
      std::fflush(stdout);
      std::fprintf(stderr,
                   "Error, row %" PRId32 " of the model's table %s is empty (it has no name), but "
                   "%s is %" PRId32 ": a table has one named row for each variable of its count "
                   "(a row left out of a table declared with its length is empty).\n",
                   emptyRow + 1, table, countText, count);
    }
  };
  // Rows are read only where the table has them all (or its length is
  // unknown here, and the program reads them anyway).
  const auto empty = [&i](const auto* table, sim_int count) -> sim_int {
    const sim_int rows = kvc_model_table_rows[i];
    // A table whose row count mismatches is not scanned, which avoids reading past a short table.
    // -1 also stops a second report for that table.
    if (rows >= 0 && rows != neededRows(count)) return -1;
    return firstEmptyRow(table, count);
  };
// Each table expands to one check call, with its own name as text.
#define KVC_CHECK_TABLE(table, count, text) check(#table, count, text, empty(table, count));
  KVC_MODEL_TABLES(KVC_CHECK_TABLE)
#undef KVC_CHECK_TABLE
  std::fflush(stderr);
  // ok is false if any table failed either test.
  return ok;
}

// ---------------------------------------------------------------------------
// Record.

sim_DATA* initializeDataStruc() {
  // calloc leaves every pointer in the record null and every field zero, so the groups skipped
  // below read as absent.
  sim_DATA* d = static_cast<sim_DATA*>(std::calloc(1, sizeof(sim_DATA)));
  // A failure to allocate the record itself returns null instead of aborting.
  if (d == nullptr) return nullptr;
  const kvc_model_definition& m = M();
  d->nStates = m.nStates;
  d->nAlgebraic = m.nAlgebraic;
  d->nParameters = m.nParameters;
  d->nInputVars = m.nInputVars;
  d->nOutputVars = m.nOutputVars;
  d->nFunctions = m.nFunctions;
  d->nEquations = m.nEquations;
  d->nProfileBlocks = m.nProfileBlocks;
  d->nZeroCrossings = m.nZeroCrossings;
  d->nJacobianVars = m.nJacobianVars;
  d->nInitialResiduals = m.nInitialResiduals;
  d->nHelpVars = m.nHelpVars;
  d->nRawSamples = m.nRawSamples;
  d->stringVariables.nAlgebraic = m.nStringAlgebraic;
  d->stringVariables.nParameters = m.nStringParameters;
  d->intVariables.nAlgebraic = m.nIntAlgebraic;
  d->intVariables.nParameters = m.nIntParameters;
  d->boolVariables.nAlgebraic = m.nBoolAlgebraic;
  d->boolVariables.nParameters = m.nBoolParameters;

  // The states and their copies exist also without states.
  d->states = zeroed<double>(d->nStates);
  // The states, their filter flags and their two older copies are always allocated, with one
  // element when nStates is 0.
  d->statesFilterOutput = zeroed<char>(d->nStates);
  d->states_old = zeroed<double>(d->nStates);
  d->states_old2 = zeroed<double>(d->nStates);
  check(d->states && d->statesFilterOutput && d->states_old && d->states_old2,
        "returnData->states&&returnData->states_old&&returnData->states_old2");

  // Each group below is allocated only for a positive count and otherwise stays null from the
  // calloc above.
  if (d->nStates > 0) {
    d->statesDerivatives = zeroed<double>(d->nStates);
    d->statesDerivativesFilterOutput = zeroed<char>(d->nStates);
    d->statesDerivatives_old = zeroed<double>(d->nStates);
    d->statesDerivatives_old2 = zeroed<double>(d->nStates);
    d->statesDerivativesBackup = zeroed<double>(d->nStates);
    check(d->statesDerivatives && d->statesDerivativesFilterOutput && d->statesDerivatives_old &&
              d->statesDerivatives_old2 && d->statesDerivativesBackup,
          "returnData->statesDerivatives&&returnData->statesDerivatives_old&&returnData->"
          "statesDerivatives_old2&&returnData->statesDerivativesBackup");
  }

  if (d->nHelpVars > 0) {
    d->helpVars = zeroed<double>(d->nHelpVars);
    check(d->helpVars, "returnData->helpVars");
  }
  if (d->nAlgebraic > 0) {
    d->algebraics = zeroed<double>(d->nAlgebraic);
    d->algebraicsFilterOutput = zeroed<char>(d->nAlgebraic);
    d->algebraics_old = zeroed<double>(d->nAlgebraic);
    d->algebraics_old2 = zeroed<double>(d->nAlgebraic);
    check(d->algebraics && d->algebraicsFilterOutput && d->algebraics_old && d->algebraics_old2,
          "returnData->algebraics&&returnData->algebraics_old&&returnData->algebraics_old2");
  }
  if (d->stringVariables.nAlgebraic > 0) {
    d->stringVariables.algebraics = zeroed<const char*>(d->stringVariables.nAlgebraic);
    check(d->stringVariables.algebraics, "returnData->stringVariables.algebraics");
  }
  if (d->intVariables.nAlgebraic > 0) {
    sim_DATA_INT& v = d->intVariables;
    v.algebraics = zeroed<sim_int>(v.nAlgebraic);
    v.algebraicsFilterOutput = zeroed<char>(v.nAlgebraic);
    v.algebraics_old = zeroed<sim_int>(v.nAlgebraic);
    v.algebraics_old2 = zeroed<sim_int>(v.nAlgebraic);
    check(v.algebraics && v.algebraicsFilterOutput && v.algebraics_old && v.algebraics_old2,
          "returnData->intVariables.algebraics&&returnData->intVariables.algebraics_old&&"
          "returnData->intVariables.algebraics_old2");
  }
  if (d->boolVariables.nAlgebraic > 0) {
    sim_DATA_BOOL& v = d->boolVariables;
    v.algebraics = zeroed<signed char>(v.nAlgebraic);
    v.algebraicsFilterOutput = zeroed<char>(v.nAlgebraic);
    v.algebraics_old = zeroed<signed char>(v.nAlgebraic);
    v.algebraics_old2 = zeroed<signed char>(v.nAlgebraic);
    check(v.algebraics && v.algebraicsFilterOutput && v.algebraics_old && v.algebraics_old2,
          "returnData->boolVariables.algebraics&&returnData->boolVariables.algebraics_old&&"
          "returnData->boolVariables.algebraics_old2");
  }
  if (d->nParameters > 0) {
    d->parameters = zeroed<double>(d->nParameters);
    check(d->parameters, "returnData->parameters");
  }
  if (d->stringVariables.nParameters > 0) {
    d->stringVariables.parameters = zeroed<const char*>(d->stringVariables.nParameters);
    check(d->stringVariables.parameters, "returnData->stringVariables.parameters");
  }
  if (d->intVariables.nParameters > 0) {
    d->intVariables.parameters = zeroed<sim_int>(d->intVariables.nParameters);
    check(d->intVariables.parameters, "returnData->intVariables.parameters");
  }
  if (d->boolVariables.nParameters > 0) {
    d->boolVariables.parameters = zeroed<signed char>(d->boolVariables.nParameters);
    check(d->boolVariables.parameters, "returnData->boolVariables.parameters");
  }
  if (d->nOutputVars > 0) {
    d->outputVars = zeroed<double>(d->nOutputVars);
    check(d->outputVars, "returnData->outputVars");
  }
  if (d->nInputVars > 0) {
    d->inputVars = zeroed<double>(d->nInputVars);
    check(d->inputVars, "returnData->inputVars");
  }
  if (d->nJacobianVars > 0) {
    d->jacobianVars = zeroed<double>(d->nJacobianVars);
    check(d->jacobianVars, "returnData->jacobianVars");
  }
  if (d->nInitialResiduals > 0) {
    d->initialResiduals = zeroed<double>(d->nInitialResiduals);
    check(d->initialResiduals, "returnData->initialResiduals");
  }

  // The record points at the module's static tables rather than copies, and deInitializeDataStruc
  // does not release them.
  d->initFixed = init_fixed;
  d->modelName = model_name;
  d->modelFilePrefix = model_fileprefix;
  d->statesNames = state_names;
  d->stateDerivativesNames = derivative_names;
  d->algebraicsNames = algvars_names;
  d->parametersNames = param_names;
  d->intAlgebraicsNames = int_alg_names;
  d->intParametersNames = int_param_names;
  d->boolAlgebraicsNames = bool_alg_names;
  d->boolParametersNames = bool_param_names;
  d->stringAlgebraicsNames = string_alg_names;
  d->stringParametersNames = string_param_names;
  d->jacobianNames = jacobian_names;
  // Inputs and outputs have no name tables.
  d->inputNames = nullptr;
  d->outputNames = nullptr;
  d->functionNames = function_names;
  d->equationInfo = equation_info;
  d->equationInfoReverseProfileIndex = kvc_equationInfo_reverse_prof_index;

  if (d->nRawSamples > 0) {
    d->rawSampleExps = zeroed<rawSampleExp>(d->nRawSamples);
    check(d->rawSampleExps, "returnData->rawSampleExps");
  }
  return d;
}

// Frees every array the record allocates and nulls each pointer. Groups never allocated are null,
// so releasing them does nothing. The record itself is left to the caller.
void deInitializeDataStruc(sim_DATA* d) {
  if (d == nullptr) return;
  release(d->states);
  release(d->states_old);
  release(d->states_old2);
  release(d->statesDerivatives);
  release(d->statesDerivatives_old);
  release(d->statesDerivatives_old2);
  release(d->algebraics);
  release(d->algebraics_old);
  release(d->algebraics_old2);
  release(d->parameters);
  release(d->inputVars);
  release(d->outputVars);
  release(d->jacobianVars);
  release(d->initialResiduals);
  release(d->rawSampleExps);
  // Nothing reads the remaining arrays after this point: they are released
  // too, so a run leaves nothing behind.
  release(d->statesFilterOutput);
  release(d->statesDerivativesFilterOutput);
  release(d->algebraicsFilterOutput);
  release(d->helpVars);
  release(d->statesDerivativesBackup);
  release(d->stringVariables.algebraics);
  release(d->stringVariables.parameters);
  release(d->intVariables.algebraics);
  release(d->intVariables.parameters);
  release(d->intVariables.algebraics_old);
  release(d->intVariables.algebraics_old2);
  release(d->intVariables.algebraicsFilterOutput);
  release(d->boolVariables.algebraics);
  release(d->boolVariables.parameters);
  release(d->boolVariables.algebraics_old);
  release(d->boolVariables.algebraics_old2);
  release(d->boolVariables.algebraicsFilterOutput);
}

// Entry points such as function_zeroCrossing and the residuals use localData without a null check,
// so this must run before them.
void setLocalData(sim_DATA* data) { localData = data; }

void callExternalObjectConstructors(sim_DATA* data) {
  // A null constructor body means the model has no external objects.
  if (M().externalObjectConstructors) M().externalObjectConstructors(data);
}

// ---------------------------------------------------------------------------
// Names.

const char* getNameReal(double* p) {
  // Finds which array p points into by its address, checking states, derivatives, algebraics and
  // parameters in that order. The first match gives the row of the matching name table.
  sim_DATA* d = localData;
  if (d == nullptr || p == nullptr) return "";
  sim_int i;
  if ((i = indexIn<double>(p, d->states, d->nStates)) >= 0) return rowName(d->statesNames, i);
  if ((i = indexIn<double>(p, d->statesDerivatives, d->nStates)) >= 0)
    return rowName(d->stateDerivativesNames, i);
  if ((i = indexIn<double>(p, d->algebraics, d->nAlgebraic)) >= 0)
    return rowName(d->algebraicsNames, i);
  if ((i = indexIn<double>(p, d->parameters, d->nParameters)) >= 0)
    return rowName(d->parametersNames, i);
  return "";
}

// Looks p up by address among the integer algebraics, then the integer parameters; "" when neither
// holds it.
const char* getNameInt(sim_int* p) {
  sim_DATA* d = localData;
  if (d == nullptr || p == nullptr) return "";
  sim_int i;
  if ((i = indexIn<sim_int>(p, d->intVariables.algebraics, d->intVariables.nAlgebraic)) >= 0)
    return rowName(d->intAlgebraicsNames, i);
  if ((i = indexIn<sim_int>(p, d->intVariables.parameters, d->intVariables.nParameters)) >= 0)
    return rowName(d->intParametersNames, i);
  return "";
}

// Looks p up by address among the boolean algebraics, then the boolean parameters.
const char* getNameBool(signed char* p) {
  sim_DATA* d = localData;
  if (d == nullptr || p == nullptr) return "";
  sim_int i;
  if ((i = indexIn<signed char>(p, d->boolVariables.algebraics, d->boolVariables.nAlgebraic)) >= 0)
    return rowName(d->boolAlgebraicsNames, i);
  if ((i = indexIn<signed char>(p, d->boolVariables.parameters, d->boolVariables.nParameters)) >=
      0)
    return rowName(d->boolParametersNames, i);
  return "";
}

// p points at a string slot of the record, not at the string text.
const char* getNameString(const char** p) {
  sim_DATA* d = localData;
  if (d == nullptr || p == nullptr) return "";
  sim_int i;
  if ((i = indexIn<const char*>(p, d->stringVariables.algebraics,
                                d->stringVariables.nAlgebraic)) >= 0)
    return rowName(d->stringAlgebraicsNames, i);
  if ((i = indexIn<const char*>(p, d->stringVariables.parameters,
                                d->stringVariables.nParameters)) >= 0)
    return rowName(d->stringParametersNames, i);
  return "";
}

// ---------------------------------------------------------------------------
// Equation entry points.

int functionODE() {
  // Each equation entry point runs its body inside a pool bracket and always returns 0.
  bracketed(M().ode);
  return 0;
}

// Per the definition record, this body reads relations frozen in backuprelations and uses
// unguarded divisions.
int functionODE_new() {
  bracketed(M().odeFrozen);
  return 0;
}

int functionAlgebraics() {
  bracketed(M().algebraics);
  return 0;
}

int functionAliasEquations() {
  bracketed(M().aliases);
  return 0;
}

// May return null when the module declares no held values.
const kvc_heldValues* stepHeldValues() { return M().heldValues; }

int functionDAE_output() {
  bracketed(M().daeOutput);
  return 0;
}

int functionDAE_output2() {
  bracketed(M().daeOutput2);
  return 0;
}

int functionDAE(int* needToIterate) {
  int ignored = 0;
  // A null argument is redirected to a local variable, so the body can always write the flag.
  if (needToIterate == nullptr) needToIterate = &ignored;
  *needToIterate = 0;
  // update is built before bracket and destroyed after it, so inUpdate stays 1 for the whole body,
  // including the pool restore.
  UpdateScope update;
  PoolBracket bracket;
  if (M().dae) M().dae(needToIterate);
  return 0;
}

// Same inUpdate and pool handling as functionDAE, with no iteration flag.
int function_updateDependents() {
  UpdateScope update;
  PoolBracket bracket;
  if (M().updateDependents) M().updateDependents();
  return 0;
}

// k is passed through to the module's when body unchanged.
int function_when(int k) {
  PoolBracket bracket;
  if (M().when) M().when(k);
  return 0;
}

int handleZeroCrossing(sim_int i) {
  PoolBracket bracket;
  if (M().handleZeroCrossing) M().handleZeroCrossing(i);
  return 0;
}

// Not bracketed. A null body reports 0, meaning no change.
int checkForDiscreteVarChanges() {
  return M().checkForDiscreteVarChanges ? M().checkForDiscreteVarChanges() : 0;
}

int checkForDiscreteChanges() {
  return M().checkForDiscreteChanges ? M().checkForDiscreteChanges() : 0;
}

// Sets the time to *t, refreshes the values through the ode and daeOutput bodies, then computes
// every raw zero-crossing function and writes the formula for each into gout.
int function_zeroCrossing(sim_int* neq, double* t, double* y, sim_int* ng, double* gout,
                          double* rpar, sim_int* ipar) {
  PoolBracket bracket;
  sim_DATA* d = localData;
  // restore puts the caller's time back once the evaluation finishes.
  TimeRestore restore(d);
  d->timeValue = *t;
  bracketed(M().ode);
  bracketed(M().daeOutput);
  const sim_int n = M().nZeroCrossings;
  // With no crossings or no output array, the ode and daeOutput bodies have still run.
  if (n <= 0 || gout == nullptr) return 0;
  std::vector<double>& F = scratch(0);
  F.assign(static_cast<size_t>(n), 0.0);
  // relationsOnly 0 asks for every entry, sample() crossings included.
  if (M().zeroCrossings) M().zeroCrossings(F.data(), 0);
  for (sim_int i = 0; i < n; ++i) applyZeroCrossingFormula(F.data(), gout, i);
  return 0;
}

int function_onlyZeroCrossings(double* gout, double* t) {
  PoolBracket bracket;
  const sim_int n = M().nZeroCrossings;
  // Without crossings, output or a zeroCrossings body, gout is left untouched.
  if (n <= 0 || gout == nullptr || M().zeroCrossings == nullptr) return 0;
  // The model fills only the entries of its relations; the entries of
  // sample() crossings must keep their values. Under the solver loop the
  // formula is the raw value itself, so the model writes straight into gout.
  if (euler_in_use == 1) {
    // Only the relation entries are written, so sample() entries in gout keep their values.
    M().zeroCrossings(gout, 1);
    return 0;
  }
  // Otherwise the relation entries are found by filling the raw values twice
  // over two different backgrounds: an entry the model wrote holds the same
  // bits both times.
  std::vector<double>& F = scratch(0);
  std::vector<double>& G = scratch(1);
  // Example: an entry the model writes as 0.3 reads 0.3 in both F and G. An entry it leaves alone
  // reads 1.0 in F and -1.0 in G.
  F.assign(static_cast<size_t>(n), 1.0);
  G.assign(static_cast<size_t>(n), -1.0);
  M().zeroCrossings(F.data(), 1);
  M().zeroCrossings(G.data(), 1);
  for (sim_int i = 0; i < n; ++i) {
    // memcmp compares bits, so a NaN the model wrote still counts as written even though NaN !=
    // NaN.
    if (std::memcmp(&F[i], &G[i], sizeof(double)) != 0) continue;  // a sample() entry
    applyZeroCrossingFormula(F.data(), gout, i);
  }
  return 0;
}

int functionDAE_res(double* t, double* y, double* yd, double* delta, sim_int* ires, double* rpar,
                    sim_int* ipar) {
  sim_DATA* d = localData;
  const sim_int nx = d->nStates;
  const sim_int ny = d->nAlgebraic;
  std::vector<double>& derivatives = scratch(2);
  std::vector<double>& algebraics = scratch(3);
  // The copies give the ode body arrays to write into, so the record's own derivatives and
  // algebraics are not overwritten.
  derivatives.assign(d->statesDerivatives, d->statesDerivatives + (nx > 0 ? nx : 0));
  algebraics.assign(d->algebraics, d->algebraics + (ny > 0 ? ny : 0));
  {
    StatesRestore restore(d);
    // Taken before the swap, so it points at the record's stored derivatives.
    const double* savedDerivatives = d->statesDerivatives;
    // The states are read from the solver's point y at time *t.
    d->states = y;
    d->timeValue = *t;
    d->statesDerivatives = derivatives.empty() ? nullptr : derivatives.data();
    d->algebraics = algebraics.empty() ? nullptr : algebraics.data();
    bracketed(M().ode);
    // delta receives the freshly computed derivative minus the stored one. For example, 2.5
    // computed and 2.0 stored gives 0.5.
    for (sim_int i = 0; i < nx; ++i) delta[i] = d->statesDerivatives[i] - savedDerivatives[i];
  }
  // Checked after the pointers are restored. A nonzero error code sets *ires to -1 and is cleared
  // so the next call starts at 0.
  if (modelErrorCode != 0) {
    if (ires != nullptr) *ires = -1;
    modelErrorCode = 0;
  }
  return 0;
}

// Computes delta = f(x) - xd with relations frozen. Only the states and time are redirected; the
// derivatives are written into the record's own array.
int functionODE_residual(double* t, double* x, double* xd, double* delta, sim_int* ires,
                         double* rpar, sim_int* ipar) {
  sim_DATA* d = localData;
  double* states = d->states;
  struct Restore {
    sim_DATA* d;
    double* states;
    double time;
    ~Restore() {
      d->states = states;
      d->timeValue = time;
    }
  } restore{d, states, d->timeValue};
  d->states = x;
  d->timeValue = *t;
  bracketed(M().odeFrozen);
  // Example: a computed derivative of 1.0 and xd of 0.25 give 0.75.
  for (sim_int i = 0; i < d->nStates; ++i) delta[i] = d->statesDerivatives[i] - xd[i];
  return 0;
}

// Not bracketed; the sample setup runs without a pool mark.
int function_sampleInit() {
  if (M().sampleInit) M().sampleInit();
  return 0;
}

int function_updateSample() {
  bracketed(M().updateSample);
  return 0;
}

int function_storeDelayed() {
  bracketed(M().storeDelayed);
  return 0;
}

// Not bracketed; the body's status, or 0, is returned.
int initial_function() { return M().initialFunction ? M().initialFunction() : 0; }

int initial_residual() {
  bracketed(M().initialResidual);
  return 0;
}

int bound_parameters() {
  // Unlike most bodies, its status is returned.
  PoolBracket bracket;
  return M().boundParameters ? M().boundParameters() : 0;
}

int checkForAsserts() { return M().checkForAsserts ? M().checkForAsserts() : 0; }

// Inline integration methods are not generated for any model.
int functionODE_inline() { return 0; }

namespace {
// jac is passed straight to the body; a null body leaves jac untouched.
int jacobian(void (*body)(double*), double* jac) {
  PoolBracket bracket;
  if (body) body(jac);
  return 0;
}
}  // namespace

int functionJacA(double* jac) { return jacobian(M().jacA, jac); }
int functionJacB(double* jac) { return jacobian(M().jacB, jac); }
int functionJacC(double* jac) { return jacobian(M().jacC, jac); }
int functionJacD(double* jac) { return jacobian(M().jacD, jac); }

// Inputs and outputs are not handled by the module, so both entry points do nothing.
int input_function() { return 0; }
int output_function() { return 0; }

// ---------------------------------------------------------------------------
// Linear model text.

namespace {

// The identifier form of a state name in the linear model: components
// joined by "P" in place of "."; a quoted component becomes "_kvcQuot_" and
// the upper-case hexadecimal bytes of its text without the quotes.
std::string linearIdentifier(const char* name) {
  // Upper-case hex digits for the bytes of a quoted component.
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  // Example: "a.'b c'" becomes "aP_kvcQuot_622063", since 'b', space and 'c' are bytes 62, 20 and
  // 63.
  for (const char* p = name ? name : ""; *p;) {
    if (*p == '\'') {
      out += "_kvcQuot_";
      ++p;
      while (*p && *p != '\'') {
        unsigned char c = static_cast<unsigned char>(*p++);
        out += hex[c >> 4];
        out += hex[c & 15];
      }
      // An unterminated quote encodes up to the end of the name without error.
      if (*p == '\'') ++p;
    } else if (*p == '.') {
      out += 'P';
      ++p;
    } else {
      out += *p++;
    }
  }
  return out;
}

}  // namespace

// Builds the linear model text. A and the start vectors are placed inside the initializers; B, C
// and D are appended after zero-filled declarations as extra text lines.
int linear_model_frame(std::string& out, std::string A, std::string B, std::string C,
                       std::string D, std::string x0, std::string u0) {
  // A null model name gives the model the name "linear_".
  const std::string name = model_name ? model_name : "";
  const std::string n = std::to_string(M().nStates);
  const std::string k = std::to_string(M().nInputVars);
  const std::string l = std::to_string(M().nOutputVars);
  out += "model linear_" + name + "\n  parameter Integer n = " + n +
         "; // states \n  parameter Integer k = " + k +
         "; // top-level inputs \n  parameter Integer l = " + l + "; // top-level outputs \n";
  out += "  parameter Real x0[" + n + "] = {" + x0 + "};\n";
  out += "  parameter Real u0[" + k + "] = {" + u0 + "};\n";
  out += "  parameter Real A[" + n + "," + n + "] = [" + A + "];\n";
  out += "  parameter Real B[" + n + "," + k + "] = zeros(" + n + "," + k + ");\n" + B;
  out += "  parameter Real C[" + l + "," + n + "] = zeros(" + l + "," + n + ");\n" + C;
  out += "  parameter Real D[" + l + "," + k + "] = zeros(" + l + "," + k + ");\n" + D;
  out += "  Real x[" + n + "](start=x0);\n";
  out += "  input Real u[" + k + "];\n";
  out += "  output Real y[" + l + "];\n";
  out += "\n";
  // One alias per state, with one-based indices. Example: state "a.b" at index 0 gives "  Real
  // x_PaPb = x[1];".
  for (sim_int i = 0; i < M().nStates; ++i)
    out += "  Real x_P" + linearIdentifier(state_names[i].name) + " = x[" + std::to_string(i + 1) +
           "];\n";
  out += "      \n";
  out += "equation\n  der(x) = A * x + B * u;\n  y = C * x + D * u;\nend linear_" + name + ";\n";
  return 0;
}

// ---------------------------------------------------------------------------
// Helpers of the module's own code.

namespace kvc {

// Evaluates the relation's operands at the last and then the last-but-one stored point.
// StatesRestore puts time and pointers back after both evaluations.
void evaluateAtStoredPoints(Operands (*eval)(const void*), const void* ctx, double* dOld,
                            double* dOld2) {
  sim_DATA* d = localData;
  StatesRestore restore(d);
  d->timeValue = d->timeValue_old;
  d->states = d->states_old;
  d->statesDerivatives = d->statesDerivatives_old;
  d->algebraics = d->algebraics_old;
  // Example: d_old = -0.1 and d_old2 = -0.3 show a rising difference, so tieBroken answers true
  // for GT and GE.
  Operands o = eval(ctx);
  *dOld = o.a - o.b;
  d->timeValue = d->timeValue_old2;
  d->states = d->states_old2;
  d->statesDerivatives = d->statesDerivatives_old2;
  d->algebraics = d->algebraics_old2;
  o = eval(ctx);
  *dOld2 = o.a - o.b;
}

void reportStartValue(const char* ident, double value) {
  // Prints nothing unless verbose.
  if (!sim_verbose) return;
  CLocaleScope c;
  std::printf("Setting variable start value: %s(start=%f)\n", ident ? ident : "", value);
}

namespace {
// The stream's default format of a real value (six significant digits).
std::string defaultFormat(double v) {
  // Example: 0.1234567 prints as "0.123457".
  std::ostringstream s;
  // The classic locale keeps '.' as the decimal point whatever the global locale is.
  s.imbue(std::locale::classic());
  s << v;
  return s.str();
}
void printDiscreteChange(const char* name, const std::string& before, const std::string& after) {
  if (!sim_verbose) return;
  // cout is flushed before printf so lines written through both keep their order.
  std::cout.flush();
  std::printf("Discrete Var %s : %s to %s\n", name ? name : "", before.c_str(), after.c_str());
}
}  // namespace

void reportDiscreteChange(const char* name, double preValue, double value) {
  // Real values go through the stream's default six-digit format.
  printDiscreteChange(name, defaultFormat(preValue), defaultFormat(value));
}

void reportDiscreteChange(const char* name, sim_int preValue, sim_int value) {
  printDiscreteChange(name, std::to_string(preValue), std::to_string(value));
}

// The cast makes a signed char print as a number (1 gives "1"), not as a character.
void reportDiscreteChange(const char* name, signed char preValue, signed char value) {
  printDiscreteChange(name, std::to_string(static_cast<int>(preValue)),
                      std::to_string(static_cast<int>(value)));
}

}  // namespace kvc
