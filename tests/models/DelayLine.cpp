// Test model: x' = 1 from x = 0 (so x = time), y = delay(x, delayTime,
// delayMax), which is time - delayTime once the delay reaches past the start,
// and z = delay(sin(x), delayTime, delayMax).
#include <cmath>

#include "test_model_tables.h"

// The model makes x follow time by holding its derivative at 1, while y and z read back the values
// x and sin(x) had delayTime earlier through delay slots 0 and 1. storeDelayed records those same
// expressions in the same slots, so the slot numbers in algebraics and storeDelayed must stay
// paired. update, used for dae and updateDependents, sets the derivative and then the algebraics.
const char* model_name = "DelayLine";
const char* model_fileprefix = "DelayLine";
const char var_attr[] = {0x01, 0x01, 0x01, 0x01, 0x01};
const char init_fixed[] = {1, 1, 1, 1, 1, 1};  // x, der(x), y, z, delayTime, delayMax

const kvc_varInfo state_names[] = {{1000, "x", "", KVC_TEST_POS("DelayLine.mo", 2)}};
const kvc_varInfo derivative_names[] = {{1001, "der(x)", "", KVC_TEST_POS("DelayLine.mo", 2)}};
const kvc_varInfo algvars_names[] = {
    {1002, "y", "delayed x", KVC_TEST_POS("DelayLine.mo", 3)},
    {1006, "z", "delayed sin(x)", KVC_TEST_POS("DelayLine.mo", 6)},
};
const kvc_varInfo param_names[] = {
    {1003, "delayTime", "", KVC_TEST_POS("DelayLine.mo", 4)},
    {1004, "delayMax", "", KVC_TEST_POS("DelayLine.mo", 5)},
};
KVC_TEST_EMPTY_NAMES(int_alg_names);
KVC_TEST_EMPTY_NAMES(int_param_names);
KVC_TEST_EMPTY_NAMES(bool_alg_names);
KVC_TEST_EMPTY_NAMES(bool_param_names);
KVC_TEST_EMPTY_NAMES(string_alg_names);
KVC_TEST_EMPTY_NAMES(string_param_names);
KVC_TEST_EMPTY_NAMES(jacobian_names);
const kvc_equationInfo equation_info[] = {
    {1005, "SES_SIMPLE_ASSIGN 0", 1, &algvars_names[0]},
    {1007, "SES_SIMPLE_ASSIGN 1", 1, &algvars_names[1]},
};
// Two delay slots, 0 and 1, are used by delayImpl and storeDelayedExpression below.
const sim_int numDelayExpressionIndex = 2;
KVC_TEST_COMMON_CONSTANTS();

namespace {

using kvc::localData;

double& x() { return localData->states[0]; }

void ode() { localData->statesDerivatives[0] = 1.0; }

void algebraics() {
  // Slot 0 holds the history of x, so with delayTime 0.5 at time 2, y reads 1.5.
  localData->algebraics[0] =
      delayImpl(0, x(), localData->timeValue, localData->parameters[0], localData->parameters[1]);
  localData->algebraics[1] =
      delayImpl(1, std::sin(x()), localData->timeValue, localData->parameters[0], localData->parameters[1]);
}

void update() {
  ode();
  algebraics();
}

void dae(int*) { update(); }

// Recording x in slot 0 and sin(x) in slot 1 feeds the histories that algebraics reads; swapping
// them would swap y and z.
void storeDelayed() {
  storeDelayedExpression(0, x());
  storeDelayedExpression(1, std::sin(x()));
}

constexpr kvc_model_definition makeModel() {
  kvc_model_definition m{};
  m.assertSource = "DelayLine";
  m.nStates = 1;
  m.nAlgebraic = 2;
  m.nParameters = 2;
  m.nEquations = 2;
  m.ode = ode;
  // ode compares no relation, so there is no event side to freeze.
  m.odeFrozen = ode;
  m.algebraics = algebraics;
  m.daeOutput = algebraics;
  m.dae = dae;
  m.updateDependents = update;
  m.storeDelayed = storeDelayed;
  return m;
}

}  // namespace

const kvc_model_definition kvc_model = makeModel();
