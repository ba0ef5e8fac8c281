// Model Cooling: a body of temperature T loses heat to its surroundings at
// the ambient temperature Ta, at a rate proportional to the difference:
//
//   excess = T - Ta
//   der(T) = -k * excess
//
// One state (T), one algebraic variable (excess), two parameters (k, Ta);
// no events, no functions. The example the README's guide to adding a model
// walks through; the test suite builds it and runs its program.
#include "model_template.h"

// ---- Model globals ------------------------------------------------------------------
// model_fileprefix names the default init file (Cooling_init.txt) and the
// result file (Cooling_res.<format>). measure_time_flag takes the build's
// choice (1 with -DKVC_MEASURE_TIME=ON: the run ends with a profiling report).
const char* model_name = "Cooling";
const char* model_fileprefix = "Cooling";
const char* model_dir = "";
const sim_int numDelayExpressionIndex = 0;
const sim_int inline_work_states_ndims = 0;
const sim_int measure_time_flag = KVC_MEASURE_TIME_FLAG;
const char* _kvc_force_solver = nullptr;

// ---- Name tables --------------------------------------------------------------------
// One row a variable: a unique id, the name written to the result file, the
// comment, and the position of its declaration in the model's source.
#define POS(line) \
  { "Cooling.mo", line, 3, line, 40, 0 }
const kvc_varInfo state_names[] = {{1000, "T", "temperature of the body", POS(2)}};
const kvc_varInfo derivative_names[] = {{1001, "der(T)", "", POS(2)}};
const kvc_varInfo algvars_names[] = {{1002, "excess", "T - Ta", POS(3)}};
const kvc_varInfo param_names[] = {
    {1003, "k", "cooling rate (1/s)", POS(4)},
    {1004, "Ta", "ambient temperature", POS(5)},
};
// Tables without variables hold one placeholder row.
const kvc_varInfo int_alg_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo int_param_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo bool_alg_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo bool_param_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo string_alg_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo string_param_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo jacobian_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_functionInfo function_names[] = {KVC_PLACEHOLDER_FUNCTION};
#undef POS

// One row an equation: id, kind and number, and the variables it defines.
const kvc_equationInfo equation_info[] = {
    {1005, "SES_SIMPLE_ASSIGN 0", 1, &algvars_names[0]},
    {1006, "SES_SIMPLE_ASSIGN 1", 1, &derivative_names[0]},
};
const sim_int kvc_equationInfo_reverse_prof_index[] = {0};  // no profiled blocks

// ---- Byte tables --------------------------------------------------------------------
// Kind of every state, algebraic variable and parameter (0x01: continuous
// Real), and which start values are fixed: T, der(T), excess, k, Ta.
const char var_attr[] = {0x01, 0x01, 0x01, 0x01};
const char init_fixed[] = {1, 1, 1, 1, 1};

// ---- Equations ----------------------------------------------------------------------
namespace {

using kvc::localData;

double& T() { return localData->states[0]; }
double& derT() { return localData->statesDerivatives[0]; }
double& excess() { return localData->algebraics[0]; }
double& k() { return localData->parameters[0]; }
double& Ta() { return localData->parameters[1]; }

// All equations in their order: without events, every entry point that
// evaluates equations evaluates them all.
void equations() {
  excess() = T() - Ta();
  derT() = -k() * excess();
}

void dae(int*) { equations(); }

constexpr kvc_model_definition makeModel() {
  kvc_model_definition m{};
  m.assertSource = "Cooling";
  m.nStates = 1;
  m.nAlgebraic = 1;
  m.nParameters = 2;
  m.nEquations = 2;
  m.ode = equations;
  m.odeFrozen = equations;
  m.updateDependents = equations;
  m.daeOutput = equations;  // before each output point of dasslold
  m.dae = dae;
  return m;
}

}  // namespace

const kvc_model_definition kvc_model = makeModel();
