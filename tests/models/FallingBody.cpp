// Test model: a body falling from height h under gravity g; when it reaches
// the ground (h <= 0) its velocity is re-initialised to -e * pre(v). The
// algebraic variable height is an alias of h, and speed one of v that only
// the alias equations set (as generated code does): after the reinit of v it
// is stale until the runtime evaluates them. With chatter = 1 the reinit
// fires on every evaluation while h <= 0, so the event iteration never
// settles. For the legacy driver (dasslold) the reinit is when-clause 0,
// queued by checkForDiscreteVarChanges on the edge of h <= 0 (or, with
// chatter, whenever h <= 0) and run by when(0).
#include "test_model_tables.h"

const char* model_name = "FallingBody";
const char* model_fileprefix = "FallingBody";
const char var_attr[] = {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01};
const char init_fixed[] = {1, 1, 1, 1, 1, 1, 1, 1, 1};  // h, v, der(h), der(v), height, speed, g, e, chatter

const kvc_varInfo state_names[] = {
    {1000, "h", "height above ground", KVC_TEST_POS("FallingBody.mo", 2)},
    {1001, "v", "velocity", KVC_TEST_POS("FallingBody.mo", 3)},
};
const kvc_varInfo derivative_names[] = {
    {1002, "der(h)", "", KVC_TEST_POS("FallingBody.mo", 2)},
    {1003, "der(v)", "", KVC_TEST_POS("FallingBody.mo", 3)},
};
const kvc_varInfo algvars_names[] = {
    {1004, "height", "alias of h", KVC_TEST_POS("FallingBody.mo", 4)},
    {1009, "speed", "alias of v", KVC_TEST_POS("FallingBody.mo", 8)},
};
const kvc_varInfo param_names[] = {
    {1005, "g", "gravity", KVC_TEST_POS("FallingBody.mo", 5)},
    {1006, "e", "restitution", KVC_TEST_POS("FallingBody.mo", 6)},
    {1007, "chatter", "1: reinit on every evaluation", KVC_TEST_POS("FallingBody.mo", 7)},
};
KVC_TEST_EMPTY_NAMES(int_alg_names);
KVC_TEST_EMPTY_NAMES(int_param_names);
KVC_TEST_EMPTY_NAMES(bool_alg_names);
KVC_TEST_EMPTY_NAMES(bool_param_names);
KVC_TEST_EMPTY_NAMES(string_alg_names);
KVC_TEST_EMPTY_NAMES(string_param_names);
KVC_TEST_EMPTY_NAMES(jacobian_names);
const kvc_equationInfo equation_info[] = {{1008, "SES_WHEN 0", 0, nullptr}};
const sim_int numDelayExpressionIndex = 0;
KVC_TEST_COMMON_CONSTANTS();

namespace {

using kvc::localData;

double& h() { return localData->states[0]; }
double& v() { return localData->states[1]; }
double& height() { return localData->algebraics[0]; }
double& speed() { return localData->algebraics[1]; }
double& g() { return localData->parameters[0]; }
double& e() { return localData->parameters[1]; }
double& chatter() { return localData->parameters[2]; }

kvc::Operands groundOperands() { return kvc::Operands{h(), 0.0}; }

void ode() {
  localData->statesDerivatives[0] = v();
  localData->statesDerivatives[1] = -g();
}

void aliases() {
  height() = h();
  speed() = v();
}

void dae(int* needToIterate) {
  ode();
  height() = h();
  bool atGround = kvc::Storing::rel(0, kvc::LE, groundOperands);
  localData->helpVars[0] = atGround ? 1.0 : 0.0;
  if (edge(localData->helpVars[0]) || (chatter() != 0 && atGround)) {
    v() = -e() * pre(v());
    localData->statesDerivatives[0] = v();
    *needToIterate = 1;
  }
}

void updateDependents() {
  ode();
  height() = h();
  localData->helpVars[0] = kvc::Live::rel(0, kvc::LE, groundOperands) ? 1.0 : 0.0;
}

void zeroCrossings(double* F, int) { F[0] = LessEq(h(), 0.0); }

// The legacy driver's road: the side of h <= 0 is helpVars[0] as
// updateDependents sets it; its edge (or chatter on the ground) queues the
// reinit, and any change of it is a discrete change.
void when(int k) {
  if (k == 0) v() = -e() * pre(v());
}

int checkForDiscreteVarChanges() {
  double& atGround = localData->helpVars[0];
  const bool chattering = chatter() != 0 && atGround != 0;
  if (edge(atGround) || chattering) AddEvent(localData->nZeroCrossings + 0);
  return change(atGround) || chattering ? 1 : 0;
}

constexpr kvc_model_definition makeModel() {
  kvc_model_definition m{};
  m.assertSource = "FallingBody";
  m.nStates = 2;
  m.nAlgebraic = 2;
  m.nParameters = 3;
  m.nEquations = 1;
  m.nZeroCrossings = 1;
  m.nHelpVars = 1;
  m.ode = ode;
  m.odeFrozen = ode;
  m.aliases = aliases;
  m.daeOutput = aliases;
  m.daeOutput2 = aliases;
  m.dae = dae;
  m.updateDependents = updateDependents;
  m.zeroCrossings = zeroCrossings;
  m.when = when;
  m.checkForDiscreteVarChanges = checkForDiscreteVarChanges;
  return m;
}

}  // namespace

const kvc_model_definition kvc_model = makeModel();
