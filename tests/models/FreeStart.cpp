// Test model with free start values: the state x and the parameter p are
// free, and the initial equations x = 2 and p = 3 x fix them (x = 2, p = 6).
// q shows p in the results. The Integer parameter k and the Boolean
// parameter b are fixed here; tests mark them free to see how trial values
// reach them.
#include "test_model_tables.h"

const char* model_name = "FreeStart";
const char* model_fileprefix = "FreeStart";
const char var_attr[] = {0x01, 0x01, 0x01, 0x14, 0x18};
// x, der(x), q, p, k, b: x and p free.
const char init_fixed[] = {0, 1, 1, 0, 1, 1};

const kvc_varInfo state_names[] = {{1000, "x", "", KVC_TEST_POS("FreeStart.mo", 2)}};
const kvc_varInfo derivative_names[] = {{1001, "der(x)", "", KVC_TEST_POS("FreeStart.mo", 2)}};
const kvc_varInfo algvars_names[] = {{1002, "q", "equals p", KVC_TEST_POS("FreeStart.mo", 3)}};
const kvc_varInfo param_names[] = {{1003, "p", "", KVC_TEST_POS("FreeStart.mo", 4)}};
KVC_TEST_EMPTY_NAMES(int_alg_names);
const kvc_varInfo int_param_names[] = {{1004, "k", "", KVC_TEST_POS("FreeStart.mo", 5)}};
KVC_TEST_EMPTY_NAMES(bool_alg_names);
const kvc_varInfo bool_param_names[] = {{1005, "b", "", KVC_TEST_POS("FreeStart.mo", 6)}};
KVC_TEST_EMPTY_NAMES(string_alg_names);
KVC_TEST_EMPTY_NAMES(string_param_names);
KVC_TEST_EMPTY_NAMES(jacobian_names);
const kvc_equationInfo equation_info[] = {{1006, "SES_SIMPLE_ASSIGN 0", 1, &derivative_names[0]}};
const sim_int numDelayExpressionIndex = 0;
KVC_TEST_COMMON_CONSTANTS();

namespace {

using kvc::localData;

double& x() { return localData->states[0]; }
double& p() { return localData->parameters[0]; }

void ode() { localData->statesDerivatives[0] = -x(); }
void output() { localData->algebraics[0] = p(); }

void dae(int*) {
  ode();
  output();
}

void update() {
  ode();
  output();
}

void initialResidual() {
  localData->initialResiduals[0] = x() - 2.0;
  localData->initialResiduals[1] = p() - 3.0 * x();
}

constexpr kvc_model_definition makeModel() {
  kvc_model_definition m{};
  m.assertSource = "FreeStart";
  m.nStates = 1;
  m.nAlgebraic = 1;
  m.nParameters = 1;
  m.nIntParameters = 1;
  m.nBoolParameters = 1;
  m.nEquations = 1;
  m.nInitialResiduals = 2;
  m.ode = ode;
  m.odeFrozen = ode;
  m.algebraics = output;
  m.daeOutput = output;
  m.dae = dae;
  m.updateDependents = update;
  m.initialResidual = initialResidual;
  return m;
}

}  // namespace

const kvc_model_definition kvc_model = makeModel();
