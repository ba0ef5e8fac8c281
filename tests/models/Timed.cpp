// Test model built for time measurement, for the profiling report: y' = -k y
// with the algebraic a = 2 y. Model function 0 is timed around the
// derivative, function 1 is never called, and the assignment of a is the one
// profiled equation block. Names, comments and the model name carry the
// characters XML must escape, quotes and UTF-8 text, as generated models do.
#include "simulation_runtime.h"
#include "test_model_tables.h"

const char* model_name = "'Timed<&>' 計時";
const char* model_fileprefix = "Timed";
const char* model_dir = "";
// y, a, flag, k, n
const char var_attr[] = {0x01, 0x01, 0x18, 0x01, 0x14};
// y, der(y), a, flag, k, n
const char init_fixed[] = {1, 1, 1, 1, 1, 1};

const kvc_varInfo state_names[] = {{1000, "y", "the \"level\" that decays", KVC_TEST_POS("Timed.mo", 2)}};
const kvc_varInfo derivative_names[] = {{1001, "der(y)", "", KVC_TEST_POS("Timed.mo", 2)}};
const kvc_varInfo algvars_names[] = {{1002, "'2·y & <more>'", "twice y's value", KVC_TEST_POS("Timed.mo", 3)}};
const kvc_varInfo param_names[] = {{1003, "k", "rate", KVC_TEST_POS("Timed.mo", 4)}};
const kvc_varInfo int_param_names[] = {{1004, "n", "", KVC_TEST_POS("Timed.mo", 5)}};
const kvc_varInfo bool_alg_names[] = {{1005, "'速い'", "", KVC_TEST_POS("Timed.mo", 6)}};
const kvc_varInfo string_param_names[] = {{1006, "label", "a text", KVC_TEST_POS("Timed.mo", 7)}};
KVC_TEST_EMPTY_NAMES(int_alg_names);
KVC_TEST_EMPTY_NAMES(bool_param_names);
KVC_TEST_EMPTY_NAMES(string_alg_names);
KVC_TEST_EMPTY_NAMES(jacobian_names);
const kvc_functionInfo function_names[] = {
    {1010, "Timed.rate", {"Timed.mo", 10, 3, 12, 9, 1}},
    {1011, "Timed.unused<&>", {"Timed.mo", 13, 3, 15, 9, 0}},
};
const kvc_equationInfo equation_info[] = {
    {1007, "SES_SIMPLE_ASSIGN 0", 1, &derivative_names[0]},
    {1008, "SES_SIMPLE_ASSIGN 1", 1, &algvars_names[0]},
    {1009, "SES_ALGORITHM 2", 0, nullptr},
};
const sim_int kvc_equationInfo_reverse_prof_index[] = {1};
const sim_int numDelayExpressionIndex = 0;
const sim_int inline_work_states_ndims = 0;
const sim_int measure_time_flag = 1;
const char* _kvc_force_solver = nullptr;

namespace {

using kvc::localData;

void ode() {
  rt_tick(CLOCK_FIRST_FUNCTION);
  localData->statesDerivatives[0] = -localData->parameters[0] * localData->states[0];
  rt_accumulate(CLOCK_FIRST_FUNCTION);
  rt_tick(CLOCK_FIRST_FUNCTION + 2);  // the profile block, after the two functions
  localData->algebraics[0] = 2.0 * localData->states[0];
  rt_accumulate(CLOCK_FIRST_FUNCTION + 2);
}

void dae(int*) { ode(); }

constexpr kvc_model_definition makeModel() {
  kvc_model_definition m{};
  m.assertSource = "Timed";
  m.nStates = 1;
  m.nAlgebraic = 1;
  m.nParameters = 1;
  m.nIntParameters = 1;
  m.nBoolAlgebraic = 1;
  m.nStringParameters = 1;
  m.nFunctions = 2;
  m.nEquations = 3;
  m.nProfileBlocks = 1;
  m.ode = ode;
  m.odeFrozen = ode;
  m.dae = dae;
  m.updateDependents = ode;
  return m;
}

}  // namespace

const kvc_model_definition kvc_model = makeModel();
