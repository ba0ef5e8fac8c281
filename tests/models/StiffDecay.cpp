// Test model for the DASSL methods and the linearisation: two independent
// states, a plain decay y' = -a*y (exact y0*e^(-a t)) and a stiff
// Prothero-Robinson state z' = -b*(z - cos t) - sin t (exact cos t from
// z(0) = 1, whatever b). Unlike the generated models, it provides its
// analytic Jacobian A = diag(-a, -b) (row after row).
#include <cmath>

#include "test_model_tables.h"

const char* model_name = "StiffDecay";
const char* model_fileprefix = "StiffDecay";
const char var_attr[] = {0x01, 0x01, 0x01, 0x01};
const char init_fixed[] = {1, 1, 1, 1, 1, 1};  // y, z, der(y), der(z), a, b

const kvc_varInfo state_names[] = {
    {1000, "y", "decaying state", KVC_TEST_POS("StiffDecay.mo", 2)},
    {1001, "z", "stiff state", KVC_TEST_POS("StiffDecay.mo", 3)},
};
const kvc_varInfo derivative_names[] = {
    {1002, "der(y)", "decaying state", KVC_TEST_POS("StiffDecay.mo", 2)},
    {1003, "der(z)", "stiff state", KVC_TEST_POS("StiffDecay.mo", 3)},
};
KVC_TEST_EMPTY_NAMES(algvars_names);
const kvc_varInfo param_names[] = {
    {1004, "a", "decay rate", KVC_TEST_POS("StiffDecay.mo", 4)},
    {1005, "b", "stiffness", KVC_TEST_POS("StiffDecay.mo", 5)},
};
KVC_TEST_EMPTY_NAMES(int_alg_names);
KVC_TEST_EMPTY_NAMES(int_param_names);
KVC_TEST_EMPTY_NAMES(bool_alg_names);
KVC_TEST_EMPTY_NAMES(bool_param_names);
KVC_TEST_EMPTY_NAMES(string_alg_names);
KVC_TEST_EMPTY_NAMES(string_param_names);
KVC_TEST_EMPTY_NAMES(jacobian_names);
const kvc_equationInfo equation_info[] = {
    {1006, "SES_SIMPLE_ASSIGN 0", 1, &derivative_names[0]},
    {1007, "SES_SIMPLE_ASSIGN 1", 1, &derivative_names[1]},
};
const sim_int numDelayExpressionIndex = 0;
KVC_TEST_COMMON_CONSTANTS();

namespace {

using kvc::localData;

void ode() {
  const double t = localData->timeValue;
  const double a = localData->parameters[0], b = localData->parameters[1];
  localData->statesDerivatives[0] = -a * localData->states[0];
  localData->statesDerivatives[1] = -b * (localData->states[1] - std::cos(t)) - std::sin(t);
}

void dae(int*) { ode(); }

void jacA(double* jac) {
  jac[0] = -localData->parameters[0];
  jac[1] = 0.0;
  jac[2] = 0.0;
  jac[3] = -localData->parameters[1];
}

kvc_model_definition makeModel() {
  kvc_model_definition m{};
  m.assertSource = "StiffDecay";
  m.nStates = 2;
  m.nParameters = 2;
  m.nEquations = 2;
  m.ode = ode;
  m.odeFrozen = ode;
  m.dae = dae;
  m.updateDependents = ode;
  m.jacA = jacA;
  return m;
}

}  // namespace

const kvc_model_definition kvc_model = makeModel();
