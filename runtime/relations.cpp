// Zero-crossing functions of relations and sample clocks, and the
// discrete-value functions save, pre, edge, change and saveall of model code.
//
// A discrete-value function receives the variable's slot in the model data
// record; its group and index are found by address: the variable belongs to
// a group when its address lies inside the group's value array. Variables in
// no group (parameters, locals of model code) have no pre value.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "relations.h"

#include "simulation_runtime.h"
#include "stored_points.h"
#include "value_copy.h"

double* x_saved = nullptr;
double* xd_saved = nullptr;
double* y_saved = nullptr;
sim_int* int_saved = nullptr;
signed char* bool_saved = nullptr;
double* h_saved = nullptr;
const char** str_saved = nullptr;
bool preValuesAtStoredPoint = false;

// ---------------------------------------------------------------------------
// Zero-crossing functions.

double Less(double a, double b) { return a - b; }

double LessEq(double a, double b) { return a - b; }

double Greater(double a, double b) {
  // The smallest positive normalised double added to b first: zero only
  // where a exceeds b by less than that, so Greater(0, 0) is positive.
  const double m = 2.2250738585072014e-308;
  return (m + b) - a;
}

double GreaterEq(double a, double b) { return b - a; }

double Sample(double t, double start, double interval) {
  if (t < start - 0.25 * interval) return -1.0;
  return std::sin((t - start) * 6.283185307179586 / interval);
}

// ---------------------------------------------------------------------------
// Locating a variable.

namespace {

// Index of p in the array [first, first + count), or -1. The comparison is
// done on addresses as integers so that an address outside the array is
// never used in pointer arithmetic. An address below the array wraps round
// to an offset far beyond any count (a null p too), so one unsigned
// comparison covers both sides; an empty or absent array has no index.
template <class T>
sim_int indexIn(const T* p, const T* first, sim_int count) {
  if (first == nullptr || count <= 0) return -1;
  const std::uintptr_t offset =
      reinterpret_cast<std::uintptr_t>(p) - reinterpret_cast<std::uintptr_t>(first);
  if (offset >= static_cast<std::uintptr_t>(count) * sizeof(T) || offset % sizeof(T) != 0) return -1;
  return static_cast<sim_int>(offset / sizeof(T));
}

// The pre values of a group: its array, or the entries of the last stored
// point while they stand for it (see preValuesAtStoredPoint).
template <class T>
T* preValues(T* own, T* stored) {
  return preValuesAtStoredPoint ? stored : own;
}

// The pre-value entry of a real variable, or null when it has none.
double* preSlot(const double* x) {
  sim_DATA* d = globalData;
  if (d == nullptr) return nullptr;
  sim_int i;
  if (x_saved && (i = indexIn(x, static_cast<const double*>(d->states), d->nStates)) >= 0)
    return preValues(x_saved, d->states_old) + i;
  if (xd_saved &&
      (i = indexIn(x, static_cast<const double*>(d->statesDerivatives), d->nStates)) >= 0)
    return preValues(xd_saved, d->statesDerivatives_old) + i;
  if (y_saved && (i = indexIn(x, static_cast<const double*>(d->algebraics), d->nAlgebraic)) >= 0)
    return preValues(y_saved, d->algebraics_old) + i;
  if (h_saved && (i = indexIn(x, static_cast<const double*>(d->helpVars), d->nHelpVars)) >= 0)
    return h_saved + i;
  return nullptr;
}

sim_int* preSlot(const sim_int* x) {
  sim_DATA* d = globalData;
  if (d == nullptr || int_saved == nullptr) return nullptr;
  sim_int i = indexIn(x, static_cast<const sim_int*>(d->intVariables.algebraics),
                      d->intVariables.nAlgebraic);
  return i >= 0 ? preValues(int_saved, d->intVariables.algebraics_old) + i : nullptr;
}

signed char* preSlot(const signed char* x) {
  sim_DATA* d = globalData;
  if (d == nullptr || bool_saved == nullptr) return nullptr;
  sim_int i = indexIn(x, static_cast<const signed char*>(d->boolVariables.algebraics),
                      d->boolVariables.nAlgebraic);
  return i >= 0 ? preValues(bool_saved, d->boolVariables.algebraics_old) + i : nullptr;
}

const char** preSlot(const char* const* x) {
  sim_DATA* d = globalData;
  if (d == nullptr || str_saved == nullptr) return nullptr;
  sim_int i = indexIn(x, static_cast<const char* const*>(d->stringVariables.algebraics),
                      d->stringVariables.nAlgebraic);
  return i >= 0 ? str_saved + i : nullptr;
}

const char* nameOrEmpty(const char* name) { return name ? name : ""; }

}  // namespace

// ---------------------------------------------------------------------------
// save

// A pre value is written only into the runtime's own arrays, never into a
// stored point.

void save(double& x) {
  if (sim_verbose) std::printf("save %s = %f\n", nameOrEmpty(getNameReal(&x)), x);
  keepPreValuesOwn();
  if (double* p = preSlot(&x)) *p = x;
}

void save(sim_int& x) {
  if (sim_verbose) std::printf("save %s = %d\n", nameOrEmpty(getNameInt(&x)), x);
  keepPreValuesOwn();
  if (sim_int* p = preSlot(&x)) *p = x;
}

void save(signed char& x) {
  // The Boolean value is printed in octal.
  if (sim_verbose)
    std::printf("save %s = %o\n", nameOrEmpty(getNameBool(&x)), static_cast<unsigned>(x));
  keepPreValuesOwn();
  if (signed char* p = preSlot(&x)) *p = x;
}

void save(const char*& x) {
  if (sim_verbose) std::printf("save %s = %s\n", nameOrEmpty(getNameString(&x)), nameOrEmpty(x));
  if (const char** p = preSlot(&x)) *p = x;
}

// ---------------------------------------------------------------------------
// pre

double pre(double& x) {
  const double* p = preSlot(&x);
  return p ? *p : x;
}

sim_int pre(sim_int& x) {
  const sim_int* p = preSlot(&x);
  return p ? *p : x;
}

signed char pre(signed char& x) {
  const signed char* p = preSlot(&x);
  return p ? *p : x;
}

const char* pre(const char*& x) {
  const char** p = preSlot(&x);
  return p ? *p : x;
}

// ---------------------------------------------------------------------------
// edge: the value became non-zero since its pre value was taken.

signed char edge(double& x) {
  if (x == 0.0) return 0;  // a NaN is not zero
  const double* p = preSlot(&x);
  return p && *p == 0.0 ? 1 : 0;
}

signed char edge(sim_int& x) {
  if (x == 0) return 0;
  const sim_int* p = preSlot(&x);
  return p && *p == 0 ? 1 : 0;
}

signed char edge(signed char& x) {
  if (x == 0) return 0;
  const signed char* p = preSlot(&x);
  return p && *p == 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------
// change: the value differs from its pre value.

signed char change(double& x) {
  const double* p = preSlot(&x);
  // Outside a group the value is compared with itself: only NaN changes.
  double before = p ? *p : x;
  return x != before ? 1 : 0;
}

signed char change(sim_int& x) {
  const sim_int* p = preSlot(&x);
  return p && x != *p ? 1 : 0;
}

signed char change(signed char& x) {
  const signed char* p = preSlot(&x);
  return p && x != *p ? 1 : 0;
}

signed char change(const char*& x) {
  // Texts compare as pointers: a new text with the same characters changes.
  const char** p = preSlot(&x);
  return p && x != *p ? 1 : 0;
}

// ---------------------------------------------------------------------------
// saveall: all pre values at once.

namespace {
template <class T>
inline void copyGroup(T* to, const T* from, sim_int count) {
  if (count > 0 && to && from) kvc::copyValues(to, from, count);
}

// The pre values of the five groups that have a stored point, copied from
// the given arrays of those groups (the current or the stored values).
void savePointGroups(const sim_DATA* d, const double* x, const double* xd, const double* y,
                     const sim_int* i, const signed char* b) {
  copyGroup(x_saved, x, d->nStates);
  copyGroup(xd_saved, xd, d->nStates);
  copyGroup(y_saved, y, d->nAlgebraic);
  copyGroup(int_saved, i, d->intVariables.nAlgebraic);
  copyGroup(bool_saved, b, d->boolVariables.nAlgebraic);
}

// The pre values of the groups without a stored point.
inline void saveHelpAndStringValues(const sim_DATA* d) {
  copyGroup(h_saved, static_cast<const double*>(d->helpVars), d->nHelpVars);
  copyGroup(str_saved, static_cast<const char* const*>(d->stringVariables.algebraics),
            d->stringVariables.nAlgebraic);
}
}  // namespace

void saveall() {
  sim_DATA* d = globalData;
  if (d == nullptr) return;
  preValuesAtStoredPoint = false;
  savePointGroups(d, d->states, d->statesDerivatives, d->algebraics, d->intVariables.algebraics,
                  d->boolVariables.algebraics);
  saveHelpAndStringValues(d);
}

namespace {
// saveallBeforeEmit with the move of the point given (shiftStoredPoints, or
// the rotation).
template <class Move>
inline void saveallBeforeEmitBy(Move move) {
  sim_DATA* d = globalData;
  if (d == nullptr) return;
  const double t = d->timeValue;
  const bool moves = t != d->timeValue_old && t == t && d->inInitialization != 1;
  if (!moves) {
    saveall();
    return;
  }
  // The pre values so far are replaced, so they need not be kept first.
  move(d);
  saveHelpAndStringValues(d);
  preValuesAtStoredPoint = true;
}
}  // namespace

void saveallBeforeEmit() {
  saveallBeforeEmitBy([](sim_DATA* d) { kvc::shiftStoredPoints(d); });
}

void saveallBeforeEmit(kvc::SpareArrays& spare) {
  saveallBeforeEmitBy([&spare](sim_DATA* d) { kvc::rotateStoredPoints(d, spare); });
}

void keepPreValuesOwn() {
  if (!preValuesAtStoredPoint) return;
  preValuesAtStoredPoint = false;
  const sim_DATA* d = globalData;
  if (d == nullptr) return;
  savePointGroups(d, d->states_old, d->statesDerivatives_old, d->algebraics_old,
                  d->intVariables.algebraics_old, d->boolVariables.algebraics_old);
}
