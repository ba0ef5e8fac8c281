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

#endif
