// The move of the current point into the stored points of the record (the
// _old and _old2 arrays and times): the last stored point becomes the last
// but one by exchanging the two arrays of each group (no copy), and the
// current values and time are copied into the other. storeExtrapolationData()
// makes it when the time has moved on; the solver loop's saveallBeforeEmit()
// (relations.h) makes it for the emit that follows.
//
// The loop of the explicit methods (Euler, Runge-Kutta) makes the move
// without the copy where the model declares what its step leaves alone
// (stepHeldValues): the current arrays become the last stored ones
// (rotateStoredPoints), and the next step gets
// the former last-but-one arrays as its current ones, with only the held
// values copied into them (takeSpareArrays); the step writes everything
// else. Between the two the record's current and last stored arrays are the
// same, which holds as long as nothing but that step writes current values;
// giveBackSpareArrays ends it with a copy.
#ifndef KVC_STORED_POINTS_H
#define KVC_STORED_POINTS_H

#include "model_interface.h"
#include "sim_data.h"
#include "value_copy.h"

namespace kvc {

// One group. Its arrays exist when it has values (the record's invariant:
// the model template allocates them all or stops the program).
template <class T>
inline void shiftStoredGroup(T*& old2, T*& old, const T* now, sim_int count) {
  if (count <= 0) return;
  T* previous = old2;
  old2 = old;
  old = previous;
  copyValues(previous, now, count);
}

// All groups and the time.
inline void shiftStoredPoints(sim_DATA* d) {
  shiftStoredGroup(d->states_old2, d->states_old, static_cast<const double*>(d->states), d->nStates);
  shiftStoredGroup(d->statesDerivatives_old2, d->statesDerivatives_old,
                   static_cast<const double*>(d->statesDerivatives), d->nStates);
  shiftStoredGroup(d->algebraics_old2, d->algebraics_old, static_cast<const double*>(d->algebraics),
                   d->nAlgebraic);
  shiftStoredGroup(d->intVariables.algebraics_old2, d->intVariables.algebraics_old,
                   static_cast<const sim_int*>(d->intVariables.algebraics), d->intVariables.nAlgebraic);
  shiftStoredGroup(d->boolVariables.algebraics_old2, d->boolVariables.algebraics_old,
                   static_cast<const signed char*>(d->boolVariables.algebraics), d->boolVariables.nAlgebraic);
  d->timeValue_old2 = d->timeValue_old;
  d->timeValue_old = d->timeValue;
}

// The arrays of the groups that belong to no point while the current arrays
// are also the last stored ones (pending), and which groups move that way: a
// group whose values are all held would have to be copied whole anyway, so
// it keeps the move with a copy. Set up by startSpareArrays.
struct SpareArrays {
  double* states = nullptr;
  double* derivatives = nullptr;
  double* algebraics = nullptr;
  sim_int* ints = nullptr;
  signed char* bools = nullptr;
  bool rotateStates = false;  // states and derivatives
  bool rotateAlgebraics = false;
  bool rotateInts = false;
  bool rotateBools = false;
  bool pending = false;
};

// The fewest values whose copy the rotation must spare at each point: it
// costs about as much as copying a few values, in every group it touches.
const sim_int kFewestSparedValues = 8;

// Which groups of the record move without a copy, given what the step
// leaves alone (the states and derivatives are all written by the step):
// those with a value that is not held. False when the rotation would spare
// copying fewer than kFewestSparedValues values (then the loop keeps the
// move with a copy throughout).
inline bool startSpareArrays(const sim_DATA* d, const kvc_heldValues& h, SpareArrays& s) {
  s = SpareArrays();
  s.rotateStates = d->nStates > 0;
  s.rotateAlgebraics = d->nAlgebraic > h.nReals;
  s.rotateInts = d->intVariables.nAlgebraic > h.nInts;
  s.rotateBools = d->boolVariables.nAlgebraic > h.nBools;
  const sim_int spared = 2 * d->nStates + (d->nAlgebraic - h.nReals) +
                         (d->intVariables.nAlgebraic - h.nInts) + (d->boolVariables.nAlgebraic - h.nBools);
  return spared >= kFewestSparedValues;
}

// One group: rotated (the current arrays become the last stored ones, the
// last-but-one ones spare) or moved with a copy.
template <class T>
inline void rotateStoredGroup(T*& old2, T*& old, T* now, T*& spare, sim_int count, bool rotate) {
  if (!rotate) {
    shiftStoredGroup(old2, old, static_cast<const T*>(now), count);
    return;
  }
  spare = old2;
  old2 = old;
  old = now;
}

// The current point becomes the last stored point as it stands: the move of
// shiftStoredPoints without the copy of the rotated groups.
inline void rotateStoredPoints(sim_DATA* d, SpareArrays& s) {
  rotateStoredGroup(d->states_old2, d->states_old, d->states, s.states, d->nStates, s.rotateStates);
  rotateStoredGroup(d->statesDerivatives_old2, d->statesDerivatives_old, d->statesDerivatives,
                    s.derivatives, d->nStates, s.rotateStates);
  rotateStoredGroup(d->algebraics_old2, d->algebraics_old, d->algebraics, s.algebraics, d->nAlgebraic,
                    s.rotateAlgebraics);
  rotateStoredGroup(d->intVariables.algebraics_old2, d->intVariables.algebraics_old,
                    d->intVariables.algebraics, s.ints, d->intVariables.nAlgebraic, s.rotateInts);
  rotateStoredGroup(d->boolVariables.algebraics_old2, d->boolVariables.algebraics_old,
                    d->boolVariables.algebraics, s.bools, d->boolVariables.nAlgebraic, s.rotateBools);
  d->timeValue_old2 = d->timeValue_old;
  d->timeValue_old = d->timeValue;
  s.pending = true;
}

// One rotated group's current arrays from the spare ones, with the entries
// listed in held[0 .. nHeld) copied from the last stored point.
template <class T>
inline void takeSpareGroup(T*& now, const T* old, T* spare, bool rotated, const sim_int* held,
                           sim_int nHeld) {
  if (!rotated) return;
  now = spare;
  for (sim_int k = 0; k < nHeld; ++k) now[held[k]] = old[held[k]];
}

// The same with all count values copied.
template <class T>
inline void takeSpareGroupWhole(T*& now, const T* old, T* spare, bool rotated, sim_int count) {
  if (!rotated) return;
  now = spare;
  copyValues(now, old, count);
}

// Before a step of an explicit method from the pending point: the current point
// gets arrays of its own again, holding the model's held values; the step
// writes every state, derivative and other value.
inline void takeSpareArrays(sim_DATA* d, SpareArrays& s, const kvc_heldValues& h) {
  if (s.rotateStates) {
    d->states = s.states;
    d->statesDerivatives = s.derivatives;
  }
  takeSpareGroup(d->algebraics, static_cast<const double*>(d->algebraics_old), s.algebraics,
                 s.rotateAlgebraics, h.reals, h.nReals);
  takeSpareGroup(d->intVariables.algebraics, static_cast<const sim_int*>(d->intVariables.algebraics_old),
                 s.ints, s.rotateInts, h.ints, h.nInts);
  takeSpareGroup(d->boolVariables.algebraics,
                 static_cast<const signed char*>(d->boolVariables.algebraics_old), s.bools, s.rotateBools,
                 h.bools, h.nBools);
  s.pending = false;
}

// Ends a pending point when anything else may write current values (the
// end of the run, model code outside the step): the current point gets
// arrays of its own with all its values. Nothing otherwise.
inline void giveBackSpareArrays(sim_DATA* d, SpareArrays& s) {
  if (!s.pending) return;
  takeSpareGroupWhole(d->states, static_cast<const double*>(d->states_old), s.states, s.rotateStates,
                      d->nStates);
  takeSpareGroupWhole(d->statesDerivatives, static_cast<const double*>(d->statesDerivatives_old),
                      s.derivatives, s.rotateStates, d->nStates);
  takeSpareGroupWhole(d->algebraics, static_cast<const double*>(d->algebraics_old), s.algebraics,
                      s.rotateAlgebraics, d->nAlgebraic);
  takeSpareGroupWhole(d->intVariables.algebraics, static_cast<const sim_int*>(d->intVariables.algebraics_old),
                      s.ints, s.rotateInts, d->intVariables.nAlgebraic);
  takeSpareGroupWhole(d->boolVariables.algebraics,
                      static_cast<const signed char*>(d->boolVariables.algebraics_old), s.bools,
                      s.rotateBools, d->boolVariables.nAlgebraic);
  s.pending = false;
}

}  // namespace kvc

#endif
