// Test model built for time measurement: y' = -y, with its derivative
// evaluation counted and timed on the clock slot of model function 0 (of
// two), as generated code does for profiled functions.
#include "simulation_runtime.h"
#include "test_model_tables.h"

const char* model_name = "Profiled";
const char* model_fileprefix = "Profiled";
// The file does not use KVC_TEST_COMMON_CONSTANTS, so it defines each of those constants itself,
// among them model_dir.
const char* model_dir = "";
const char var_attr[] = {0x01};
const char init_fixed[] = {1, 1};

const kvc_varInfo state_names[] = {{1000, "y", "", KVC_TEST_POS("Profiled.mo", 2)}};
const kvc_varInfo derivative_names[] = {{1001, "der(y)", "", KVC_TEST_POS("Profiled.mo", 2)}};
KVC_TEST_EMPTY_NAMES(algvars_names);
KVC_TEST_EMPTY_NAMES(param_names);
KVC_TEST_EMPTY_NAMES(int_alg_names);
KVC_TEST_EMPTY_NAMES(int_param_names);
KVC_TEST_EMPTY_NAMES(bool_alg_names);
KVC_TEST_EMPTY_NAMES(bool_param_names);
KVC_TEST_EMPTY_NAMES(string_alg_names);
KVC_TEST_EMPTY_NAMES(string_param_names);
KVC_TEST_EMPTY_NAMES(jacobian_names);
// Two entries, matching nFunctions; ode never runs the second function, so its clock slot is never
// ticked.
const kvc_functionInfo function_names[] = {
    {1002, "Profiled.decay", KVC_TEST_POS("Profiled.mo", 5)},
    {1003, "Profiled.unused", KVC_TEST_POS("Profiled.mo", 6)},
};
const kvc_equationInfo equation_info[] = {{1004, "SES_SIMPLE_ASSIGN 0", 1, &derivative_names[0]}};
const sim_int kvc_equationInfo_reverse_prof_index[] = {0};
const sim_int numDelayExpressionIndex = 0;
const sim_int inline_work_states_ndims = 0;
// Set to 1, where the common test constants set 0, so the runtime treats the model as built for
// time measurement.
const sim_int measure_time_flag = 1;
const char* _kvc_force_solver = nullptr;

namespace {

// The tick and accumulate pair brackets only the derivative assignment, and ode also serves as
// odeFrozen, dae and updateDependents, so each of those calls adds one timed interval to that
// slot.
void ode() {
  rt_tick(8);
  kvc::localData->statesDerivatives[0] = -kvc::localData->states[0];
  rt_accumulate(8);
}

void dae(int*) { ode(); }

constexpr kvc_model_definition makeModel() {
  kvc_model_definition m{};
  m.assertSource = "Profiled";
  m.nStates = 1;
  m.nFunctions = 2;
  m.nEquations = 1;
  m.ode = ode;
  m.odeFrozen = ode;
  m.dae = dae;
  m.updateDependents = ode;
  return m;
}

}  // namespace

const kvc_model_definition kvc_model = makeModel();
