// Model Relay: a capacitor of voltage v holds a relay through the relay's
// own contact. While it holds, the capacitor discharges through the coil
// and a leak (rate k); when v falls below the drop-out voltage Vth the
// relay releases, its contact opens the coil's circuit, and the capacitor
// discharges through the leak alone (rate kLeak):
//
//   open   = if v < Vth then 1 else 0
//   der(v) = -(if v < Vth then kLeak else k) * v
//
// One state (v), one algebraic variable (open), three parameters; one
// relation that switches during the run, so one zero crossing (a state
// event). The example of the README's section on events; the test suite
// builds it and runs its program.
#include "model_template.h"

// ---- Model globals ------------------------------------------------------------------
const char* model_name = "Relay";
const char* model_fileprefix = "Relay";
const char* model_dir = "";
const sim_int numDelayExpressionIndex = 0;
const sim_int inline_work_states_ndims = 0;
const sim_int measure_time_flag = KVC_MEASURE_TIME_FLAG;
const char* _kvc_force_solver = nullptr;

// ---- Name tables --------------------------------------------------------------------
#define POS(line) \
  { "Relay.mo", line, 3, line, 40, 0 }
const kvc_varInfo state_names[] = {{1000, "v", "voltage of the capacitor", POS(2)}};
const kvc_varInfo derivative_names[] = {{1001, "der(v)", "", POS(2)}};
const kvc_varInfo algvars_names[] = {{1002, "open", "1 when the relay has released", POS(3)}};
const kvc_varInfo param_names[] = {
    {1003, "k", "discharge rate through coil and leak (1/s)", POS(4)},
    {1004, "kLeak", "discharge rate through the leak alone (1/s)", POS(5)},
    {1005, "Vth", "drop-out voltage of the relay", POS(6)},
};
const kvc_varInfo int_alg_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo int_param_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo bool_alg_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo bool_param_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo string_alg_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo string_param_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo jacobian_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_functionInfo function_names[] = {KVC_PLACEHOLDER_FUNCTION};
#undef POS

const kvc_equationInfo equation_info[] = {
    {1006, "SES_SIMPLE_ASSIGN 0", 1, &algvars_names[0]},
    {1007, "SES_SIMPLE_ASSIGN 1", 1, &derivative_names[0]},
};
const sim_int kvc_equationInfo_reverse_prof_index[] = {0};  // no profiled blocks

// ---- Byte tables --------------------------------------------------------------------
// v, open, k, kLeak, Vth: continuous Reals; every start value fixed.
const char var_attr[] = {0x01, 0x01, 0x01, 0x01, 0x01};
const char init_fixed[] = {1, 1, 1, 1, 1, 1};

// ---- Equations ----------------------------------------------------------------------
namespace {

using kvc::localData;

double& v() { return localData->states[0]; }
double& derV() { return localData->statesDerivatives[0]; }
double& open() { return localData->algebraics[0]; }
double& k() { return localData->parameters[0]; }
double& kLeak() { return localData->parameters[1]; }
double& Vth() { return localData->parameters[2]; }

// The operands of relation 0, v < Vth, read afresh at every call: the
// tie-break evaluates them again at the stored points.
kvc::Operands belowThreshold() { return kvc::Operands{v(), Vth()}; }

// The equations once, with relation 0 in the flavour of the entry point.
template <class Ev>
void equations() {
  const bool below = Ev::rel(0, kvc::LT, belowThreshold);
  open() = below ? 1.0 : 0.0;
  derV() = -(below ? kLeak() : k()) * v();
}

void ode() { equations<kvc::Live>(); }          // compares v and Vth now
void odeFrozen() { equations<kvc::Frozen>(); }  // keeps the side of the last event
void dae(int*) { equations<kvc::Storing>(); }   // compares and keeps the side

// Zero crossing 0: Less(v, Vth) = v - Vth, negative exactly when v < Vth.
void zeroCrossings(double* F, int) { F[0] = Less(v(), Vth()); }

// open depends on relation 0: its value before the event is kept.
void handleZeroCrossing(sim_int i) {
  if (i == 0) save(open());
}

constexpr kvc_model_definition makeModel() {
  kvc_model_definition m{};
  m.assertSource = "Relay";
  m.nStates = 1;
  m.nAlgebraic = 1;
  m.nParameters = 3;
  m.nEquations = 2;
  m.nZeroCrossings = 1;
  m.ode = ode;
  m.odeFrozen = odeFrozen;
  m.updateDependents = ode;
  m.daeOutput = ode;
  m.dae = dae;
  m.zeroCrossings = zeroCrossings;
  m.handleZeroCrossing = handleZeroCrossing;
  return m;
}

}  // namespace

const kvc_model_definition kvc_model = makeModel();
