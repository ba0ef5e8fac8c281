// A test-only model module whose algvars_names has one row fewer than its
// nAlgebraic (2): x' = -x, a = 2x, b = 3x. Its record is made by a makeModel()
// that is not constexpr, so the compiler cannot compare the table with the
// count and the program must refuse to start instead (status 255), before
// anything reads the missing row.
//
// tests/cmake_checks/short_table compiles it with KVC_CONSTANT_RECORD, which
// makes makeModel() constexpr as the guide writes it: then it must not
// compile; and with KVC_WHOLE_TABLE besides, whose whole table must compile.
//
// With KVC_DECLARED_LENGTH the table is declared with its length,
// algvars_names[2], and the left-out row is there but empty (no name): the
// program must refuse to start as well, not write a column without a name.
// tests/cmake_checks/empty_row compiles that with KVC_CONSTANT_RECORD and
// KVC_CONSTANT_TABLES, which defines the tables constexpr so that the
// compiler can read their rows: then it must not compile.
//
// With KVC_EMPTY_NAME besides, the second row is written out but its name
// is the empty text "" (not a null pointer): refused the same way, at
// start-up and, with constexpr tables, by the compiler
// (tests/cmake_checks/empty_name).
#include "model_template.h"

#ifdef KVC_CONSTANT_RECORD
#define KVC_RECORD_MAKER constexpr
#else
#define KVC_RECORD_MAKER
#endif
#ifdef KVC_CONSTANT_TABLES
#define KVC_TABLE constexpr
#else
#define KVC_TABLE const
#endif

const char* model_name = "ShortTable";
const char* model_fileprefix = "ShortTable";
const char* model_dir = "";
const sim_int numDelayExpressionIndex = 0;
const sim_int inline_work_states_ndims = 0;
const sim_int measure_time_flag = 0;
const char* _kvc_force_solver = nullptr;
// x, a, b
const char var_attr[] = {0x01, 0x01, 0x01};
// x, der(x), a, b
const char init_fixed[] = {1, 1, 0, 0};
const kvc_varInfo state_names[] = {{1000, "x", "", {"ShortTable.mo", 1, 1, 1, 5, 0}}};
const kvc_varInfo derivative_names[] = {{1001, "der(x)", "", {"ShortTable.mo", 1, 1, 1, 5, 0}}};
#ifdef KVC_DECLARED_LENGTH
#define KVC_ALGEBRAIC_ROWS 2
#else
#define KVC_ALGEBRAIC_ROWS
#endif
KVC_TABLE kvc_varInfo algvars_names[KVC_ALGEBRAIC_ROWS] = {
    {1002, "a", "", {"ShortTable.mo", 2, 1, 2, 5, 0}},
#if defined(KVC_WHOLE_TABLE)
    {1003, "b", "", {"ShortTable.mo", 3, 1, 3, 5, 0}},
#elif defined(KVC_EMPTY_NAME)
    {1003, "", "", {"ShortTable.mo", 3, 1, 3, 5, 0}},
#endif
};
const kvc_varInfo param_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo int_alg_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo int_param_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo bool_alg_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo bool_param_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo string_alg_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo string_param_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo jacobian_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_functionInfo function_names[] = {KVC_PLACEHOLDER_FUNCTION};
const kvc_equationInfo equation_info[] = {
    {1004, "SES_SIMPLE_ASSIGN 0", 1, &derivative_names[0]},
    {1005, "SES_SIMPLE_ASSIGN 1", 1, &algvars_names[0]},
    {1006, "SES_SIMPLE_ASSIGN 2", 0, nullptr},
};
const sim_int kvc_equationInfo_reverse_prof_index[1] = {0};

namespace {

void all() {
  sim_DATA* d = kvc::localData;
  d->statesDerivatives[0] = -d->states[0];
  d->algebraics[0] = 2 * d->states[0];
  d->algebraics[1] = 3 * d->states[0];
}

void dae(int*) { all(); }

KVC_RECORD_MAKER kvc_model_definition makeModel() {
  kvc_model_definition m{};
  m.assertSource = "ShortTable";
  m.nStates = 1;
  m.nAlgebraic = 2;
  m.nEquations = 3;
  m.ode = all;
  m.odeFrozen = all;
  m.updateDependents = all;
  m.daeOutput = all;
  m.dae = dae;
  return m;
}

}  // namespace

const kvc_model_definition kvc_model = makeModel();
