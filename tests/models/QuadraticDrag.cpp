// Test model for the linearisation of a model without an analytic Jacobian:
// a body moving against quadratic drag, der(s) = v, der(v) = -c v |v|. Its
// Jacobian is known in closed form, A = [0, 1; 0, -2 c |v|], and unlike
// that of a linear model the forward difference of -c v |v| has a
// truncation error (c times the increment), so the file shows how large
// the increment of the differences is.
#include <cmath>

#include "test_model_tables.h"

const char* model_name = "QuadraticDrag";
const char* model_fileprefix = "QuadraticDrag";
const char var_attr[] = {0x01, 0x01, 0x01};
const char init_fixed[] = {1, 1, 1, 1, 1};  // s, v, der(s), der(v), c

const kvc_varInfo state_names[] = {
    {1000, "s", "position", KVC_TEST_POS("QuadraticDrag.mo", 2)},
    {1001, "v", "velocity", KVC_TEST_POS("QuadraticDrag.mo", 3)},
};
const kvc_varInfo derivative_names[] = {
    {1002, "der(s)", "position", KVC_TEST_POS("QuadraticDrag.mo", 2)},
    {1003, "der(v)", "velocity", KVC_TEST_POS("QuadraticDrag.mo", 3)},
};
KVC_TEST_EMPTY_NAMES(algvars_names);
const kvc_varInfo param_names[] = {{1004, "c", "drag coefficient", KVC_TEST_POS("QuadraticDrag.mo", 4)}};
KVC_TEST_ONLY_REAL_NAMES();
const kvc_equationInfo equation_info[] = {
    {1005, "SES_SIMPLE_ASSIGN 0", 1, &derivative_names[0]},
    {1006, "SES_SIMPLE_ASSIGN 1", 1, &derivative_names[1]},
};
const sim_int numDelayExpressionIndex = 0;
KVC_TEST_COMMON_CONSTANTS();

namespace {

using kvc::localData;

void ode() {
  const double v = localData->states[1], c = localData->parameters[0];
  localData->statesDerivatives[0] = v;
  localData->statesDerivatives[1] = -c * v * std::fabs(v);
}

void dae(int*) { ode(); }

constexpr kvc_model_definition makeModel() {
  kvc_model_definition m{};
  m.assertSource = "QuadraticDrag";
  m.nStates = 2;
  m.nParameters = 1;
  m.nEquations = 2;
  m.ode = ode;
  m.odeFrozen = ode;
  m.dae = dae;
  m.updateDependents = ode;
  return m;
}

}  // namespace

const kvc_model_definition kvc_model = makeModel();
