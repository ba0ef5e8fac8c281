// The move of the current point into the stored points of the record (the
// _old and _old2 arrays and times): the last stored point becomes the last
// but one by exchanging the two arrays of each group (no copy), and the
// current values and time are copied into the other. storeExtrapolationData()
// makes it when the time has moved on; the solver loop's saveallBeforeEmit()
// (relations.h) makes it for the emit that follows.
#ifndef KVC_STORED_POINTS_H
#define KVC_STORED_POINTS_H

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

}  // namespace kvc

#endif
