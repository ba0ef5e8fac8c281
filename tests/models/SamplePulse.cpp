// Test model: a clock sample(start, interval) counts its ticks and starts a
// pulse of length width at each tick; the end of each pulse (time > tEnd) is
// a state event that counts the pulse ends. x' = 1 is a plain state.
#include "test_model_tables.h"

const char* model_name = "SamplePulse";
const char* model_fileprefix = "SamplePulse";
const char var_attr[] = {0x01, 0x11, 0x11, 0x11, 0x01, 0x01, 0x01};
// x, der(x), ticks, tEnd, ends, start, interval, width
const char init_fixed[] = {1, 1, 1, 1, 1, 1, 1, 1};

const kvc_varInfo state_names[] = {{1000, "x", "", KVC_TEST_POS("SamplePulse.mo", 2)}};
const kvc_varInfo derivative_names[] = {{1001, "der(x)", "", KVC_TEST_POS("SamplePulse.mo", 2)}};
const kvc_varInfo algvars_names[] = {
    {1002, "ticks", "number of clock ticks", KVC_TEST_POS("SamplePulse.mo", 3)},
    {1003, "tEnd", "end of the current pulse", KVC_TEST_POS("SamplePulse.mo", 4)},
    {1004, "ends", "number of pulse ends seen", KVC_TEST_POS("SamplePulse.mo", 5)},
};
const kvc_varInfo param_names[] = {
    {1005, "start", "first tick", KVC_TEST_POS("SamplePulse.mo", 6)},
    {1006, "interval", "tick interval", KVC_TEST_POS("SamplePulse.mo", 7)},
    {1007, "width", "pulse length", KVC_TEST_POS("SamplePulse.mo", 8)},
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

double& ticks() { return localData->algebraics[0]; }
double& tEnd() { return localData->algebraics[1]; }
double& ends() { return localData->algebraics[2]; }
double& start() { return localData->parameters[0]; }
double& interval() { return localData->parameters[1]; }
double& width() { return localData->parameters[2]; }
// Index 0 holds the sample flag and index 1 the side of time > tEnd, matching nHelpVars = 2.
double& helpVar(int i) { return localData->helpVars[i]; }

// The operands are read at each call, so the relation always compares the current time with the
// current tEnd.
kvc::Operands pulseOverOperands() { return kvc::Operands{localData->timeValue, tEnd()}; }

void ode() { localData->statesDerivatives[0] = 1.0; }

// Policy chooses how relation 0 is evaluated; dae instantiates it only with kvc::Storing, while
// updateDependents evaluates the same relation through kvc::Live.
template <class Policy>
void whenClauses() {
  helpVar(0) = sample(start(), interval(), 0);
  // On a tick the counter steps from its pre value and the pulse end is set width after now: a
  // tick at t = 1 with width 0.3 gives tEnd = 1.3. Without a tick, both keep their pre values.
  if (edge(helpVar(0))) {
    ticks() = pre(ticks()) + 1;
    tEnd() = localData->timeValue + width();
  } else {
    ticks() = pre(ticks());
    tEnd() = pre(tEnd());
  }
  // Relation 0 is also the one zeroCrossings reports in F[0]; an edge of its result, such as time
  // passing 1.3 in the example above, adds one to ends.
  helpVar(1) = Policy::rel(0, kvc::GT, pulseOverOperands) ? 1.0 : 0.0;
  ends() = edge(helpVar(1)) ? pre(ends()) + 1 : pre(ends());
}

void dae(int*) {
  ode();
  whenClauses<kvc::Storing>();
}

// Only the help variables are refreshed here; ticks, tEnd and ends change only through dae.
void updateDependents() {
  ode();
  helpVar(0) = sample(start(), interval(), 0);
  helpVar(1) = kvc::Live::rel(0, kvc::GT, pulseOverOperands) ? 1.0 : 0.0;
}

// Each of the three discrete algebraics is tested, and any change gives 1.
int checkForDiscreteChanges() {
  int changed = 0;
  if (change(ticks())) changed = 1;
  if (change(tEnd())) changed = 1;
  if (change(ends())) changed = 1;
  return changed;
}

void zeroCrossings(double* F, int) { F[0] = Greater(localData->timeValue, tEnd()); }

// Raw sample 0 takes its start and interval from the parameters as they are when this runs, and
// helpVarIndex 0 ties it to helpVar(0), which sample(start(), interval(), 0) fills.
void sampleInit() {
  localData->rawSampleExps[0].start = start();
  localData->rawSampleExps[0].interval = interval();
  localData->rawSampleExps[0].helpVarIndex = 0;
}

constexpr kvc_model_definition makeModel() {
  kvc_model_definition m{};
  m.assertSource = "SamplePulse";
  m.nStates = 1;
  m.nAlgebraic = 3;
  m.nParameters = 3;
  m.nEquations = 1;
  m.nZeroCrossings = 1;
  m.nHelpVars = 2;
  m.nRawSamples = 1;
  m.ode = ode;
  m.odeFrozen = ode;
  m.dae = dae;
  m.updateDependents = updateDependents;
  m.checkForDiscreteChanges = checkForDiscreteChanges;
  m.zeroCrossings = zeroCrossings;
  m.sampleInit = sampleInit;
  return m;
}

}  // namespace

const kvc_model_definition kvc_model = makeModel();
