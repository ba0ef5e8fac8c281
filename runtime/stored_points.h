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

// One group. False (and nothing moved) when the group has values but lacks
// one of the arrays.
template <class T>
inline bool shiftStoredGroup(T*& old2, T*& old, const T* now, sim_int count) {
  if (count <= 0) return true;
  if (old2 == nullptr || old == nullptr || now == nullptr) return false;
  T* previous = old2;
  old2 = old;
  old = previous;
  copyValues(previous, now, count);
  return true;
}

// All groups and the time. True when every group with values moved (a
// record made by the model template has all arrays).
inline bool shiftStoredPoints(sim_DATA* d) {
  bool all = shiftStoredGroup(d->states_old2, d->states_old, static_cast<const double*>(d->states),
                              d->nStates);
  all &= shiftStoredGroup(d->statesDerivatives_old2, d->statesDerivatives_old,
                          static_cast<const double*>(d->statesDerivatives), d->nStates);
  all &= shiftStoredGroup(d->algebraics_old2, d->algebraics_old, static_cast<const double*>(d->algebraics),
                          d->nAlgebraic);
  all &= shiftStoredGroup(d->intVariables.algebraics_old2, d->intVariables.algebraics_old,
                          static_cast<const sim_int*>(d->intVariables.algebraics), d->intVariables.nAlgebraic);
  all &= shiftStoredGroup(d->boolVariables.algebraics_old2, d->boolVariables.algebraics_old,
                          static_cast<const signed char*>(d->boolVariables.algebraics),
                          d->boolVariables.nAlgebraic);
  d->timeValue_old2 = d->timeValue_old;
  d->timeValue_old = d->timeValue;
  return all;
}

}  // namespace kvc

#endif
