// A test-only model module that fails on request, to follow a failure from
// model code through the solver call to the program's exit: x' = 1, and the
// environment variable KVC_FAILING_MODEL chooses the failure:
//   "terminate": initial_function ends the run with a
//                TerminateSimulationException;
//   "pool":      the derivative body asks the memory pool for -1 elements.
#include <cstdlib>
#include <cstring>

#include "model_template.h"
#include "simulation_runtime.h"

const char* model_name = "Failing";
const char* model_fileprefix = "Failing";
const char* model_dir = "";
const sim_int numDelayExpressionIndex = 0;
const sim_int inline_work_states_ndims = 0;
const sim_int measure_time_flag = 0;
const char* _kvc_force_solver = nullptr;

const char var_attr[] = {0x01};
const char init_fixed[] = {1, 1};
const kvc_varInfo state_names[] = {{1000, "x", "", {"Failing.mo", 1, 1, 1, 5, 0}}};
const kvc_varInfo derivative_names[] = {{1001, "der(x)", "", {"Failing.mo", 1, 1, 1, 5, 0}}};
const kvc_varInfo algvars_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo param_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo int_alg_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo int_param_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo bool_alg_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo bool_param_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo string_alg_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo string_param_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo jacobian_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_functionInfo function_names[] = {KVC_PLACEHOLDER_FUNCTION};
const kvc_equationInfo equation_info[] = {{1002, "SES_SIMPLE_ASSIGN 0", 1, &derivative_names[0]}};
const sim_int kvc_equationInfo_reverse_prof_index[1] = {0};

namespace {

bool failure(const char* kind) {
  const char* chosen = std::getenv("KVC_FAILING_MODEL");
  return chosen != nullptr && std::strcmp(chosen, kind) == 0;
}

void ode() {
  if (failure("pool")) real_alloc(-1);
  kvc::localData->statesDerivatives[0] = 1.0;
}

// functionDAE and function_updateDependents evaluate every equation.
void all(int*) { ode(); }
void dependents() { ode(); }

int initialFunction() {
  if (failure("terminate"))
    throw TerminateSimulationException(kvc::localData->timeValue, "the model gave up\n");
  return 0;
}

kvc_model_definition makeModel() {
  kvc_model_definition m{};
  m.assertSource = "Failing";
  m.nStates = 1;
  m.nEquations = 1;
  m.ode = ode;
  m.odeFrozen = ode;
  m.dae = all;
  m.updateDependents = dependents;
  m.initialFunction = initialFunction;
  return m;
}

}  // namespace

const kvc_model_definition kvc_model = makeModel();
