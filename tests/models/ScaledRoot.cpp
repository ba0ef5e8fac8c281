// Test model for how precisely the start-value calculation ends: one free
// state x (its derivative 0) and one initial equation, S (x - x0)^n = D.
// With n = 2 and D = 0 the objective (x - x0)^4 is flat at its minimum, so
// the point a minimiser returns shows the resolution at which it stops; with
// n = 1 and a large S neighbouring doubles of x differ in the objective by
// a set amount, which no search can flatten.
#include <cmath>

#include "test_model_tables.h"

const char* model_name = "ScaledRoot";
const char* model_fileprefix = "ScaledRoot";
const char var_attr[] = {0x01, 0x01, 0x01, 0x01, 0x01};
const char init_fixed[] = {0, 1, 1, 1, 1, 1};  // x, der(x), S, x0, n, D: x free

const kvc_varInfo state_names[] = {{1000, "x", "", KVC_TEST_POS("ScaledRoot.mo", 2)}};
const kvc_varInfo derivative_names[] = {{1001, "der(x)", "", KVC_TEST_POS("ScaledRoot.mo", 2)}};
KVC_TEST_EMPTY_NAMES(algvars_names);
const kvc_varInfo param_names[] = {
    {1002, "S", "scale of the initial equation", KVC_TEST_POS("ScaledRoot.mo", 3)},
    {1003, "x0", "", KVC_TEST_POS("ScaledRoot.mo", 4)},
    {1004, "n", "power", KVC_TEST_POS("ScaledRoot.mo", 5)},
    {1005, "D", "", KVC_TEST_POS("ScaledRoot.mo", 6)},
};
KVC_TEST_ONLY_REAL_NAMES();
const kvc_equationInfo equation_info[] = {{1006, "SES_SIMPLE_ASSIGN 0", 1, &derivative_names[0]}};
const sim_int numDelayExpressionIndex = 0;
KVC_TEST_COMMON_CONSTANTS();

namespace {

using kvc::localData;

void ode() { localData->statesDerivatives[0] = 0.0; }

void dae(int*) { ode(); }

void initialResidual() {
  const double* p = localData->parameters;
  localData->initialResiduals[0] = p[0] * std::pow(localData->states[0] - p[1], p[2]) - p[3];
}

constexpr kvc_model_definition makeModel() {
  kvc_model_definition m{};
  m.assertSource = "ScaledRoot";
  m.nStates = 1;
  m.nParameters = 4;
  m.nEquations = 1;
  m.nInitialResiduals = 1;
  m.ode = ode;
  m.odeFrozen = ode;
  m.dae = dae;
  m.updateDependents = ode;
  m.initialResidual = initialResidual;
  return m;
}

}  // namespace

const kvc_model_definition kvc_model = makeModel();
