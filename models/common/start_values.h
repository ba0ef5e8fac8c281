// Start-value reporting of initial_function: the identifier form of a
// variable name and the verbose "Setting variable start value" line.
#ifndef KVC_MODELS_START_VALUES_H
#define KVC_MODELS_START_VALUES_H

#include <string>

#include "sim_data.h"

namespace kvc {
namespace rot {

// The identifier form of a component variable name: every component of the
// name preceded by "$P" ("inertia6.w" gives "$Pinertia6$Pw",
// "springDamper1.phi_rel" gives "$PspringDamper1$Pphi_rel").
std::string identifierForm(const char* name);

// When sim_verbose is set, prints
// "Setting variable start value: <identifier form>(start=<value>)" for the
// variable with the given name (or of the name-table row var); prints
// nothing otherwise.
void reportStart(const char* name, double value);
void reportStart(const kvc_varInfo& var, double value);

}  // namespace rot
}  // namespace kvc

#endif
