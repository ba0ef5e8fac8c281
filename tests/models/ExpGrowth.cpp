// Test model: one state with y' = y (exact solution e^t), plus a terminate()
// at time tTerm and an assert y <= yMax (warning level when assertWarning
// is 1), both inactive with their default parameters.
#include <string>

#include "simulation_runtime.h"
#include "test_model_tables.h"

const char* model_name = "ExpGrowth";
const char* model_fileprefix = "ExpGrowth";
const char var_attr[] = {0x01, 0x01, 0x01, 0x01};
// Every start value here, the state's included, is fixed, so the model sets no initial residuals
// and nInitialResiduals stays 0.
const char init_fixed[] = {1, 1, 1, 1, 1};  // y, der(y), tTerm, yMax, assertWarning

const kvc_varInfo state_names[] = {{1000, "y", "", KVC_TEST_POS("ExpGrowth.mo", 2)}};
const kvc_varInfo derivative_names[] = {{1001, "der(y)", "", KVC_TEST_POS("ExpGrowth.mo", 2)}};
KVC_TEST_EMPTY_NAMES(algvars_names);
const kvc_varInfo param_names[] = {
    {1002, "tTerm", "time of terminate()", KVC_TEST_POS("ExpGrowth.mo", 3)},
    {1003, "yMax", "bound of the assert", KVC_TEST_POS("ExpGrowth.mo", 4)},
    {1004, "assertWarning", "1: the assert is a warning", KVC_TEST_POS("ExpGrowth.mo", 5)},
};
KVC_TEST_EMPTY_NAMES(int_alg_names);
KVC_TEST_EMPTY_NAMES(int_param_names);
KVC_TEST_EMPTY_NAMES(bool_alg_names);
KVC_TEST_EMPTY_NAMES(bool_param_names);
KVC_TEST_EMPTY_NAMES(string_alg_names);
KVC_TEST_EMPTY_NAMES(string_param_names);
KVC_TEST_EMPTY_NAMES(jacobian_names);
const kvc_equationInfo equation_info[] = {{1005, "SES_SIMPLE_ASSIGN 0", 1, &derivative_names[0]}};
const sim_int numDelayExpressionIndex = 0;
KVC_TEST_COMMON_CONSTANTS();

namespace {

using kvc::localData;

// The accessors return references into localData, so callers can both read and write; the
// parameter indices follow the order of param_names.
double& y() { return localData->states[0]; }
double& tTerm() { return localData->parameters[0]; }
double& yMax() { return localData->parameters[1]; }
double& assertWarning() { return localData->parameters[2]; }

// The comparison is strict: y equal to yMax still passes.
bool assertFails() { return y() > yMax(); }

// The termination flag is set either way, and assertWarning only picks the level: 1 gives
// warningLevelAssert 1, 0 gives 0.
void raiseAssert() {
  terminationAssert = 1;
  warningLevelAssert = assertWarning() != 0 ? 1 : 0;
  TermMsg = "y exceeds yMax";
}

// When the assert fails and tTerm is reached in the same call, the terminate message is written
// last and replaces the assert's TermMsg.
void ode() {
  localData->statesDerivatives[0] = y();
  if (assertFails()) raiseAssert();
  // The test includes equality, so with tTerm = 2 the call at time 2 already terminates.
  if (localData->timeValue >= tTerm()) {
    terminationTerminate = 1;
    TermMsg = "tTerm reached";
  }
}

void dae(int*) { ode(); }

// The result is always 0; a failure shows only in the global flags that raiseAssert sets.
int checkAsserts() {
  if (assertFails()) raiseAssert();
  return 0;
}

constexpr kvc_model_definition makeModel() {
  kvc_model_definition m{};
  m.assertSource = "ExpGrowth";
  m.nStates = 1;
  m.nParameters = 3;
  m.nEquations = 1;
  m.ode = ode;
  m.odeFrozen = ode;
  m.dae = dae;
  // ode also serves as odeFrozen, dae and updateDependents, so every evaluation path checks both
  // the assert and the terminate.
  m.updateDependents = ode;
  m.checkForAsserts = checkAsserts;
  return m;
}

}  // namespace

const kvc_model_definition kvc_model = makeModel();
