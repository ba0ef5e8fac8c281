// Pre values of the discrete-value functions (save, pre, edge, change,
// saveall): one array per variable group, mirroring the value arrays of the
// model data record. They are defined by the relations module and allocated,
// zero-filled and released together with the event data
// (initializeEventData / deinitializeEventData). Until then they are null
// and every variable counts as ungrouped.
#ifndef KVC_RELATIONS_H
#define KVC_RELATIONS_H

#include "sim_int.h"

extern double* x_saved;          // nStates entries, mirrors states
extern double* xd_saved;         // nStates, statesDerivatives
extern double* y_saved;          // nAlgebraic, algebraics
extern sim_int* int_saved;       // intVariables.nAlgebraic, intVariables.algebraics
extern signed char* bool_saved;  // boolVariables.nAlgebraic, boolVariables.algebraics
extern double* h_saved;          // nHelpVars, helpVars
extern const char** str_saved;   // stringVariables.nAlgebraic, text pointers (not texts)

// After a step without event the solver loop does not copy the values a
// second time for the pre values: saveallBeforeEmit() moves the point into
// the last stored point (states_old, statesDerivatives_old, algebraics_old
// and the algebraics_old of intVariables and boolVariables), as the emit
// that follows would, and the pre values of those five groups are then read
// from there (preValuesAtStoredPoint). While that holds, pre, edge and change
// read those entries; anything that would write a pre value (save, saveall)
// or move the stored point on (storeExtrapolationData) first copies them into
// the arrays above (keepPreValuesOwn), so the values read never differ from
// what saveall() would have copied. Cleared by initializeEventData and
// deinitializeEventData.
extern bool preValuesAtStoredPoint;

namespace kvc {
struct SpareArrays;
}

// saveall() at a point that is emitted next, with one copy of the values
// where the emit's storeExtrapolationData() would move the stored point on
// (the time has moved on and is a number, outside initialisation): the point
// is stored now and serves as the pre values, and the emit finds it stored.
// Otherwise a plain saveall(). Nothing may change the values between this
// call and the emit. The solver loop's form at a point accepted without an
// event.
void saveallBeforeEmit();
// The same for the explicit methods with spare arrays (stored_points.h): the
// point is stored without the copy of the groups that rotate (the current
// arrays become the last stored ones, and spare receives the arrays the
// next step takes).
void saveallBeforeEmit(kvc::SpareArrays& spare);
// Copies the pre values from the stored point into the arrays when they are
// read from there; nothing otherwise.
void keepPreValuesOwn();

#endif
