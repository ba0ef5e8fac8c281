// Short accessors of the record's value slots for model equations. They go
// through kvc::localData at every use: the tie-break of relations and the
// integrator's residual wrappers swap the record's array pointers and time,
// so a slot address must never be kept.
#ifndef KVC_MODELS_SLOTS_H
#define KVC_MODELS_SLOTS_H

#include "model_template.h"

namespace kvc {
namespace slots {

inline double& x(int i) { return localData->states[i]; }
inline double& xd(int i) { return localData->statesDerivatives[i]; }
inline double& y(int i) { return localData->algebraics[i]; }
inline double& p(int i) { return localData->parameters[i]; }
inline double now() { return localData->timeValue; }

}  // namespace slots
}  // namespace kvc

#endif
