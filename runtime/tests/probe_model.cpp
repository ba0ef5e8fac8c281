// A test-only model module on the template, small but with every part the
// template handles: quoted and dotted state names, one variable of every
// kind, relation and sample() zero crossings, relations in each flavour and
// a body that takes memory from the pool.
//
// Zero crossings: 0 is a.b < p (relation), 1 is sample(0.5, 1) (sample),
// 2 is y > 0 (relation).
#include "probe_model.h"

#include "model_template.h"

const char* model_name = "'Probe'";
const char* model_fileprefix = "Probe";
const char* model_dir = "";
const sim_int numDelayExpressionIndex = 0;
const sim_int inline_work_states_ndims = 0;
const sim_int measure_time_flag = 0;
const char* _kvc_force_solver = nullptr;

const char var_attr[] = {0x01, 0x01, 0x01, 0x01, 0x14, 0x18, 0x01, 0x14, 0x18};
const char init_fixed[] = {1, 1, 1, 1, 1, 1, 0, 0, 0, 1, 1, 1};

#define POS {"Probe.mo", 1, 1, 1, 10, 0}
const kvc_varInfo state_names[] = {{1000, "'\xE9\xAB\x98\xE3\x81\x95'", "", POS},
                                   {1001, "a.b", "", POS},
                                   {1002, "$x", "", POS}};
const kvc_varInfo derivative_names[] = {{1003, "der('\xE9\xAB\x98\xE3\x81\x95')", "", POS},
                                        {1004, "der(a.b)", "", POS},
                                        {1005, "der($x)", "", POS}};
const kvc_varInfo algvars_names[] = {{1006, "y", "", POS}};
const kvc_varInfo param_names[] = {{1007, "p", "", POS}};
const kvc_varInfo int_alg_names[] = {{1008, "n", "", POS}};
const kvc_varInfo int_param_names[] = {{1009, "k", "", POS}};
const kvc_varInfo bool_alg_names[] = {{1010, "f", "", POS}};
const kvc_varInfo bool_param_names[] = {{1011, "g", "", POS}};
const kvc_varInfo string_alg_names[] = {{1012, "s", "", POS}};
const kvc_varInfo string_param_names[] = {{1013, "sp", "", POS}};
const kvc_varInfo jacobian_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_functionInfo function_names[] = {KVC_PLACEHOLDER_FUNCTION};
const kvc_equationInfo equation_info[] = {{1014, "SES_SIMPLE_ASSIGN 0", 1, &algvars_names[0]}};
const sim_int kvc_equationInfo_reverse_prof_index[1] = {0};
#undef POS

int probeInUpdateSeen = -1;
memory_state probeMarkInside = {0, 0, 0, 0, 0, 0, 0};

namespace {

sim_DATA* d() { return kvc::localData; }

// y = (a.b < p) ? 1 : 0 in the flavour of the policy.
template <class Ev>
void relationOutput() {
  probeInUpdateSeen = inUpdate;
  bool below = Ev::rel(0, kvc::LT, [] { return kvc::Operands{d()->states[1], d()->parameters[0]}; });
  d()->algebraics[0] = below ? 1.0 : 0.0;
}

void ode() {
  // Temporary memory of model code: released by the bracket around the body.
  double* tmp = real_alloc(5);
  probeMarkInside = get_memory_state();
  for (int i = 0; i < 3; ++i) tmp[i] = -d()->states[i];
  for (int i = 0; i < 3; ++i) d()->statesDerivatives[i] = tmp[i];
  relationOutput<kvc::Live>();
}

void odeFrozen() {
  for (int i = 0; i < 3; ++i) d()->statesDerivatives[i] = backuprelations[0] ? 1.0 : -1.0;
}

void dae(int*) { relationOutput<kvc::Storing>(); }
void updateDependents() { relationOutput<kvc::Live>(); }

void zeroCrossings(double* F, int relationsOnly) {
  F[0] = Less(d()->states[1], d()->parameters[0]);
  if (!relationsOnly) F[1] = Sample(d()->timeValue, 0.5, 1.0);
  F[2] = Greater(d()->algebraics[0], 0.0);
}

kvc_model_definition makeModel() {
  kvc_model_definition m{};
  m.assertSource = "Probe";
  m.nStates = 3;
  m.nAlgebraic = 1;
  m.nParameters = 1;
  m.nEquations = 1;
  m.nZeroCrossings = 3;
  m.nIntAlgebraic = 1;
  m.nIntParameters = 1;
  m.nBoolAlgebraic = 1;
  m.nBoolParameters = 1;
  m.nStringAlgebraic = 1;
  m.nStringParameters = 1;
  m.ode = ode;
  m.odeFrozen = odeFrozen;
  m.dae = dae;
  m.updateDependents = updateDependents;
  m.zeroCrossings = zeroCrossings;
  return m;
}

}  // namespace

const kvc_model_definition kvc_model = makeModel();
