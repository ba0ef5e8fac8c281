/*
 * Turns dotted variable names into their "$P" identifier form and reports start values through
 * kvc::reportStartValue, but only while sim_verbose is nonzero.
 */
#include "start_values.h"

#include "model_template.h"

namespace kvc {
namespace rot {

std::string identifierForm(const char* name) {
  std::string out = "$P";
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p == '.') {
      out += "$P";
    } else {
      out += *p;
    }
  }
  return out;
}

void reportStart(const char* name, double value) {
  // Returning first skips building the identifier string when not verbose.
  if (sim_verbose == 0) return;
  kvc::reportStartValue(identifierForm(name).c_str(), value);
}

void reportStart(const kvc_varInfo& var, double value) { reportStart(var.name, value); }

}  // namespace rot
}  // namespace kvc
