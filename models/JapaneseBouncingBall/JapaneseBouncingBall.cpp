// Model module of '跳ねるボール' (program sim-japanese-bouncing-ball): a ball
// falls under gravity, bounces on the ground with the coefficient of
// restitution e and counts its bounces. Four when-clauses share one
// condition (the ball at or below the ground and not rising, together with
// the impact flag); the last of them re-initialises the velocity.
//
// Variable names are quoted identifiers in UTF-8; the quotes belong to the
// name.
#include <cmath>
#include <cstdint>

#include "model_template.h"

// ---------------------------------------------------------------------------
// Model constants and tables.

const char* model_name = "'跳ねるボール'";
const char* model_fileprefix = "JapaneseBouncingBall";
const char* model_dir = "";

namespace {

constexpr const char* kSourceFile = "JapaneseBouncingBall.mo";

constexpr kvc_sourceInfo at(sim_int startLine, sim_int startCol, sim_int endLine, sim_int endCol) {
  return kvc_sourceInfo{kSourceFile, startLine, startCol, endLine, endCol, 0};
}

constexpr sim_int kNumZeroCrossings = 2;

}  // namespace

// Type bytes: states, real algebraics, Integer algebraics, Boolean
// algebraics, real parameters.
const char var_attr[] = {0x01, 0x01, 0x11, 0x14, 0x18, 0x18, 0x01, 0x01};

// Fixed marks: states, derivatives, real algebraics, Integer algebraics,
// Boolean algebraics, real parameters. Only the new velocity is free.
const char init_fixed[] = {1, 1, 1, 1, 0, 1, 1, 1, 1, 1};

const kvc_varInfo state_names[] = {
    {1000, "'高さ'", "ボールの高さ", at(7, 3, 7, 46)},
    {1001, "'速度'", "ボールの速度", at(8, 3, 8, 37)},
};
const kvc_varInfo derivative_names[] = {
    {1002, "der('高さ')", "ボールの高さ", at(7, 3, 7, 46)},
    {1003, "der('速度')", "ボールの速度", at(8, 3, 8, 37)},
};
const kvc_varInfo algvars_names[] = {
    {1004, "'新しい速度'", "", at(11, 3, 11, 25)},
};
const kvc_varInfo param_names[] = {
    {1005, "e", "反発係数", at(5, 3, 5, 38)},
    {1006, "g", "重力加速度", at(6, 3, 6, 42)},
};
const kvc_varInfo int_alg_names[] = {
    {1007, "'バウンスの数'", "", at(12, 3, 12, 49)},
};
const kvc_varInfo bool_alg_names[] = {
    {1008, "'飛行'", "trueの場合、ボールが飛んでいる場合、", at(9, 3, 9, 86)},
    {1009, "'影響'", "", at(10, 3, 10, 19)},
};
const kvc_varInfo int_param_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo bool_param_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo string_alg_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo string_param_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo jacobian_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_functionInfo function_names[] = {KVC_PLACEHOLDER_FUNCTION};

const kvc_equationInfo equation_info[] = {
    {1010, "SES_ALGORITHM 0", 0, nullptr},
    {1011, "SES_SIMPLE_ASSIGN 1", 1, &derivative_names[0]},
    {1012, "SES_ALGORITHM 2", 0, nullptr},
    {1013, "SES_SIMPLE_ASSIGN 3", 1, &bool_alg_names[1]},
    {1014, "SES_WHEN 4", 0, nullptr},
    {1015, "SES_WHEN 5", 0, nullptr},
    {1016, "SES_WHEN 6", 0, nullptr},
    {1017, "SES_ALGORITHM 7", 0, nullptr},
    {1018, "SES_SIMPLE_ASSIGN 8", 1, &derivative_names[1]},
};

// No profile blocks: the one entry is never read (nProfileBlocks is 0).
const sim_int kvc_equationInfo_reverse_prof_index[] = {0};
const sim_int numDelayExpressionIndex = 0;
const sim_int inline_work_states_ndims = 0;
const sim_int measure_time_flag = KVC_MEASURE_TIME_FLAG;
const char* _kvc_force_solver = nullptr;

// ---------------------------------------------------------------------------
// Variables: slots of the record, looked up afresh at every use (the
// tie-break and the residual wrappers swap the record's pointers).

namespace {

using kvc::localData;

inline double& height() { return localData->states[0]; }
inline double& velocity() { return localData->states[1]; }
inline double& derHeight() { return localData->statesDerivatives[0]; }
inline double& derVelocity() { return localData->statesDerivatives[1]; }
inline double& newVelocity() { return localData->algebraics[0]; }
inline double& e() { return localData->parameters[0]; }
inline double& g() { return localData->parameters[1]; }
inline sim_int& bounceCount() { return localData->intVariables.algebraics[0]; }
inline signed char& flying() { return localData->boolVariables.algebraics[0]; }
inline signed char& impact() { return localData->boolVariables.algebraics[1]; }
inline double& helpVar(int i) { return localData->helpVars[i]; }

inline double asReal(bool b) { return b ? 1.0 : 0.0; }

// The bounce count after one more bounce. The count starts from the init
// file's value, which may be the largest Integer: there it stays instead of
// overflowing into the negative.
inline sim_int oneMoreBounce(sim_int count) { return count < INT32_MAX ? count + 1 : count; }

// The relations of the shared when-condition, as operand pairs.
kvc::Operands heightOperands() { return kvc::Operands{height(), 0.0}; }
kvc::Operands velocityOperands() { return kvc::Operands{velocity(), 0.0}; }

bool heightAtGroundPlain() { return kvc::plainRelation(kvc::LE, height(), 0.0); }
bool velocityNotRisingPlain() { return kvc::plainRelation(kvc::LE, velocity(), 0.0); }
bool heightAtGroundTieBroken() { return kvc::tieBroken(kvc::LE, heightOperands); }
bool velocityNotRisingTieBroken() { return kvc::tieBroken(kvc::LE, velocityOperands); }

// der('速度') = if '飛行' then -g else 0.
inline double acceleration() { return flying() ? -g() : 0.0; }

// The body of when-clause 0: the velocity after the impact, or 0 when the
// ball was already on the ground (it comes to rest).
inline double velocityAfterImpact() { return edge(impact()) ? -e() * pre(velocity()) : 0.0; }

// One when-equation of functionDAE: writes the shared condition into
// helpVars[4] and [5] and tells whether it fires (an edge of either).
bool conditionFires(bool condition) {
  helpVar(4) = asReal(condition);
  helpVar(5) = asReal(impact() != 0);
  return edge(helpVar(4)) || edge(helpVar(5));
}

// ---------------------------------------------------------------------------
// Equation bodies.

void ode() {
  derHeight() = velocity();
  derVelocity() = acceleration();
}

void dae(int* needToIterate) {
  derHeight() = velocity();
  impact() = heightAtGroundPlain() ? 1 : 0;

  // when-clause 2: the bounce count.
  if (conditionFires(heightAtGroundPlain() && velocityNotRisingPlain())) {
    bounceCount() = oneMoreBounce(pre(bounceCount()));
  } else {
    bounceCount() = pre(bounceCount());
  }

  backuprelations[0] = heightAtGroundPlain() ? 1 : 0;
  backuprelations[1] = velocityNotRisingPlain() ? 1 : 0;

  // when-clause 0: the new velocity.
  if (conditionFires(backuprelations[0] != 0 && backuprelations[1] != 0)) {
    newVelocity() = velocityAfterImpact();
  } else {
    newVelocity() = pre(newVelocity());
  }

  // when-clause 1: the ball flies on when the new velocity points upwards.
  if (conditionFires(heightAtGroundPlain() && velocityNotRisingPlain())) {
    flying() = kvc::plainRelation(kvc::GT, newVelocity(), 0.0) ? 1 : 0;
  } else {
    flying() = pre(flying());
  }

  derVelocity() = acceleration();

  // when-clause 3: reinit of the velocity.
  if (conditionFires(heightAtGroundTieBroken() && velocityNotRisingTieBroken())) {
    *needToIterate = 1;
    velocity() = newVelocity();
  }
}

void updateDependents() {
  derHeight() = velocity();
  impact() = heightAtGroundTieBroken() ? 1 : 0;
  derVelocity() = acceleration();
  // The four pairs of help variables, each evaluating its relations afresh.
  static const int kPairs[4] = {4, 2, 0, 6};
  for (int first : kPairs) {
    helpVar(first) = asReal(heightAtGroundTieBroken() && velocityNotRisingTieBroken());
    helpVar(first + 1) = asReal(impact() != 0);
  }
}

kvc::Operands newVelocityOperands() { return kvc::Operands{newVelocity(), 0.0}; }

void when(int k) {
  switch (k) {
    case 0:
      save(newVelocity());
      newVelocity() = velocityAfterImpact();
      break;
    case 1:
      save(flying());
      flying() = kvc::tieBroken(kvc::GT, newVelocityOperands) ? 1 : 0;
      break;
    case 2:
      save(bounceCount());
      bounceCount() = oneMoreBounce(pre(bounceCount()));
      break;
    case 3:
      velocity() = newVelocity();
      break;
    default:
      break;
  }
}

void handleZeroCrossing(sim_int i) {
  if (i == 0) save(impact());
}

int checkForDiscreteVarChanges() {
  // Help variables in the model's order, with the when-clause they belong to.
  static const int kHelpVars[8] = {4, 5, 2, 3, 0, 1, 6, 7};
  static const int kClauses[8] = {2, 2, 0, 0, 1, 1, 3, 3};
  for (int j = 0; j < 8; ++j) {
    if (edge(helpVar(kHelpVars[j]))) AddEvent(kNumZeroCrossings + kClauses[j]);
  }
  bool changed = false;
  changed = change(flying()) || changed;
  changed = change(impact()) || changed;
  changed = change(newVelocity()) || changed;
  changed = change(bounceCount()) || changed;
  for (int i = 0; i < 8; ++i) changed = change(helpVar(i)) || changed;
  return changed ? 1 : 0;
}

int checkForDiscreteChanges() {
  int result = 0;
  if (change(flying())) {
    result = 1;
    if (sim_verbose) kvc::reportDiscreteChange(bool_alg_names[0].name, pre(flying()), flying());
  }
  if (change(impact())) {
    result = 1;
    if (sim_verbose) kvc::reportDiscreteChange(bool_alg_names[1].name, pre(impact()), impact());
  }
  if (change(newVelocity())) {
    result = 1;
    if (sim_verbose)
      kvc::reportDiscreteChange(algvars_names[0].name, pre(newVelocity()), newVelocity());
  }
  if (change(bounceCount())) {
    result = 1;
    if (sim_verbose)
      kvc::reportDiscreteChange(int_alg_names[0].name, pre(bounceCount()), bounceCount());
  }
  return result;
}

void zeroCrossings(double* F, int /*relationsOnly*/) {
  F[0] = LessEq(height(), 0.0);
  F[1] = LessEq(velocity(), 0.0);
}

void initialResidual() {
  double* r = localData->initialResiduals;
  r[0] = flying() ? derVelocity() + g() : derVelocity();
  r[1] = derHeight() - velocity();
  r[2] = static_cast<double>(bounceCount() - pre(bounceCount()));
  r[3] = static_cast<double>(flying() - pre(flying()));
  r[4] = height() - pre(height());
}

// What a step of the explicit methods leaves alone: the new velocity, the
// bounce count and the flags flying and impact, all set only by the event
// equations.
constexpr sim_int kHeldReals[] = {0};
constexpr sim_int kHeldInts[] = {0};
constexpr sim_int kHeldBools[] = {0, 1};
constexpr kvc_heldValues kHeldValues{kHeldReals, 1, kHeldInts, 1, kHeldBools, 2};

constexpr kvc_model_definition makeModel() {
  kvc_model_definition m{};
  m.heldValues = &kHeldValues;
  m.assertSource = "JapaneseBouncingBall";
  m.nStates = 2;
  m.nAlgebraic = 1;
  m.nParameters = 2;
  m.nInputVars = 0;
  m.nOutputVars = 0;
  m.nFunctions = 0;
  m.nEquations = 9;
  m.nProfileBlocks = 0;
  m.nZeroCrossings = kNumZeroCrossings;
  m.nJacobianVars = 0;
  m.nInitialResiduals = 5;
  m.nHelpVars = 8;
  m.nRawSamples = 0;
  m.nIntAlgebraic = 1;
  m.nIntParameters = 0;
  m.nBoolAlgebraic = 2;
  m.nBoolParameters = 0;
  m.nStringAlgebraic = 0;
  m.nStringParameters = 0;

  m.ode = ode;
  m.odeFrozen = ode;  // no relation in the derivatives: both forms are the same
  m.dae = dae;
  m.updateDependents = updateDependents;
  m.when = when;
  m.handleZeroCrossing = handleZeroCrossing;
  m.checkForDiscreteVarChanges = checkForDiscreteVarChanges;
  m.checkForDiscreteChanges = checkForDiscreteChanges;
  m.zeroCrossings = zeroCrossings;
  m.initialResidual = initialResidual;
  // The model assigns no start values in initial_function: they come from
  // the init file.
  return m;
}

}  // namespace

const kvc_model_definition kvc_model = makeModel();
