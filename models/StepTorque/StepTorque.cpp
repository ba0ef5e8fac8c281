// Model TestModels.RotationalModels.SpringInertia.StepTorque: a step signal
// step1 is the torque that torque1 applies to inertia1; spring1 ties the
// other flange of inertia1 to the housing fixed1. States: inertia1.phi and
// inertia1.w. One zero crossing: the step's time < step1.startTime. The model
// calls no function.
#include "model_template.h"
#include "rotational.h"
#include "sources.h"
#include "start_values.h"

using kvc::rot::row;

// model_name and model_fileprefix carry the same qualified name, which makeModel repeats as
// assertSource, so a rename has to change all three.
const char* model_name = "TestModels.RotationalModels.SpringInertia.StepTorque";
const char* model_fileprefix = "TestModels.RotationalModels.SpringInertia.StepTorque";
const char* model_dir = "";
const sim_int numDelayExpressionIndex = 0;
const sim_int inline_work_states_ndims = 0;
const sim_int measure_time_flag = KVC_MEASURE_TIME_FLAG;
const char* _kvc_force_solver = nullptr;

// ---- Name tables ------------------------------------------------------------------
const kvc_varInfo state_names[] = {
    row(1000, "inertia1.phi", kvc::rot::kInertiaPhi),
    row(1001, "inertia1.w", kvc::rot::kInertiaW),
};
// Entry i names the derivative of state_names[i], so both tables keep the same order, and
// equation_info points into this table by that index.
const kvc_varInfo derivative_names[] = {
    row(1002, "der(inertia1.phi)", kvc::rot::kInertiaPhi),
    row(1003, "der(inertia1.w)", kvc::rot::kInertiaW),
};
// A row's position is its slot index in localData->algebraics as used by the macros below; for
// example, row 2 (spring1.phi_rel) is algebraics[2]. Rows 7 and 8 have no macro and are the slots
// listed in kHeldReals. The 19 rows match nAlgebraic.
const kvc_varInfo algvars_names[] = {
    row(1004, "torque1.tau", kvc::rot::kTorqueTau),
    row(1005, "inertia1.a", kvc::rot::kInertiaA),
    row(1006, "spring1.phi_rel", kvc::rot::kCompliantPhiRel),
    row(1007, "fixed1.flange_b.tau", kvc::rot::kFlangeBTau),
    row(1008, "step1.y", kvc::rot::kSignalY),
    row(1009, "torque1.flange_b.phi", kvc::rot::kFlangeBPhi),
    row(1010, "torque1.flange_b.tau", kvc::rot::kFlangeBTau),
    row(1011, "torque1.bearing.phi", kvc::rot::kFlangeAPhi),
    row(1012, "torque1.bearing.tau", kvc::rot::kFlangeATau),
    row(1013, "inertia1.flange_a.phi", kvc::rot::kFlangeAPhi),
    row(1014, "inertia1.flange_a.tau", kvc::rot::kFlangeATau),
    row(1015, "inertia1.flange_b.phi", kvc::rot::kFlangeBPhi),
    row(1016, "inertia1.flange_b.tau", kvc::rot::kFlangeBTau),
    row(1017, "spring1.tau", kvc::rot::kCompliantTau),
    row(1018, "spring1.flange_a.phi", kvc::rot::kFlangeAPhi),
    row(1019, "spring1.flange_a.tau", kvc::rot::kFlangeATau),
    row(1020, "spring1.flange_b.phi", kvc::rot::kFlangeBPhi),
    row(1021, "spring1.flange_b.tau", kvc::rot::kFlangeBTau),
    row(1022, "fixed1.flange_b.phi", kvc::rot::kFlangeBPhi),
};
// A row's position is its parameters[] index. Entry 6, inertia1.a_start, has no macro and nothing
// here reads it. The ten rows match nParameters.
const kvc_varInfo param_names[] = {
    row(1023, "step1.offset", kvc::rot::kStepOffset),
    row(1024, "step1.startTime", kvc::rot::kStepStartTime),
    row(1025, "step1.height", kvc::rot::kStepHeight),
    row(1026, "inertia1.J", kvc::rot::kInertiaJ),
    row(1027, "inertia1.phi_start", kvc::rot::kInertiaPhiStart),
    row(1028, "inertia1.w_start", kvc::rot::kInertiaWStart),
    row(1029, "inertia1.a_start", kvc::rot::kInertiaAStart),
    row(1030, "spring1.c", kvc::rot::kSpringC),
    row(1031, "spring1.phi_rel0", kvc::rot::kSpringPhiRel0),
    row(1032, "fixed1.phi0", kvc::rot::kFixedPhi0),
};
// These two Integer parameters match nIntParameters = 2; no equation here reads them.
const kvc_varInfo int_param_names[] = {
    row(1033, "inertia1.initType", kvc::rot::kInertiaInitType),
    row(1034, "inertia1.stateSelection", kvc::rot::kInertiaStateSelection),
};
// Each empty category keeps one placeholder entry so its array is never empty; the matching counts
// set in makeModel are 0.
const kvc_varInfo int_alg_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo bool_alg_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo bool_param_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo string_alg_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo string_param_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo jacobian_names[] = {KVC_PLACEHOLDER_VAR};

const kvc_functionInfo function_names[] = {KVC_PLACEHOLDER_FUNCTION};

// The twelve rows match nEquations. Each algorithm row is followed by its assignment, and the six
// assignments point at the variables derivatives() sets, in the same order: der(inertia1.phi),
// spring1.phi_rel, fixed1.flange_b.tau, torque1.tau, inertia1.a, der(inertia1.w).
const kvc_equationInfo equation_info[] = {
    kvc::rot::algorithmRow(1035, "SES_ALGORITHM 0"),
    kvc::rot::assignRow(1036, "SES_SIMPLE_ASSIGN 1", derivative_names[0]),
    kvc::rot::algorithmRow(1037, "SES_ALGORITHM 2"),
    kvc::rot::assignRow(1038, "SES_SIMPLE_ASSIGN 3", algvars_names[2]),
    kvc::rot::algorithmRow(1039, "SES_ALGORITHM 4"),
    kvc::rot::assignRow(1040, "SES_SIMPLE_ASSIGN 5", algvars_names[3]),
    kvc::rot::algorithmRow(1041, "SES_ALGORITHM 6"),
    kvc::rot::assignRow(1042, "SES_SIMPLE_ASSIGN 7", algvars_names[0]),
    kvc::rot::algorithmRow(1043, "SES_ALGORITHM 8"),
    kvc::rot::assignRow(1044, "SES_SIMPLE_ASSIGN 9", algvars_names[1]),
    kvc::rot::algorithmRow(1045, "SES_ALGORITHM 10"),
    kvc::rot::assignRow(1046, "SES_SIMPLE_ASSIGN 11", derivative_names[1]),
};
// This single entry is never read, since nProfileBlocks is 0.
const sim_int kvc_equationInfo_reverse_prof_index[] = {0};

// Type bytes: 2 states, 19 algebraics (Real), 10 Real parameters, 2 Integer
// parameters.
const char var_attr[] = {
    0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x14, 0x14,
};
// Fixed start values: states, derivatives, 19 algebraics (free), 10 Real and
// 2 Integer parameters.
const char init_fixed[] = {
    1, 1,
    1, 1,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1,
};

// ---- Variables ----------------------------------------------------------------------
// Slots of the record, always reached through localData (the runtime swaps
// the array pointers while it evaluates at stored points and residuals).
#define kvc_time (kvc::localData->timeValue)
// These indices must agree with the row positions in the name tables; algebraics 7 and 8 and
// parameters[6] are skipped because no equation here touches them.
#define inertia1_phi (kvc::localData->states[0])
#define inertia1_w (kvc::localData->states[1])
#define der_inertia1_phi (kvc::localData->statesDerivatives[0])
#define der_inertia1_w (kvc::localData->statesDerivatives[1])
#define torque1_tau (kvc::localData->algebraics[0])
#define inertia1_a (kvc::localData->algebraics[1])
#define spring1_phi_rel (kvc::localData->algebraics[2])
#define fixed1_flange_b_tau (kvc::localData->algebraics[3])
#define step1_y (kvc::localData->algebraics[4])
#define torque1_flange_b_phi (kvc::localData->algebraics[5])
#define torque1_flange_b_tau (kvc::localData->algebraics[6])
#define inertia1_flange_a_phi (kvc::localData->algebraics[9])
#define inertia1_flange_a_tau (kvc::localData->algebraics[10])
#define inertia1_flange_b_phi (kvc::localData->algebraics[11])
#define inertia1_flange_b_tau (kvc::localData->algebraics[12])
#define spring1_tau (kvc::localData->algebraics[13])
#define spring1_flange_a_phi (kvc::localData->algebraics[14])
#define spring1_flange_a_tau (kvc::localData->algebraics[15])
#define spring1_flange_b_phi (kvc::localData->algebraics[16])
#define spring1_flange_b_tau (kvc::localData->algebraics[17])
#define fixed1_flange_b_phi (kvc::localData->algebraics[18])
#define step1_offset (kvc::localData->parameters[0])
#define step1_startTime (kvc::localData->parameters[1])
#define step1_height (kvc::localData->parameters[2])
#define inertia1_J (kvc::localData->parameters[3])
#define inertia1_phi_start (kvc::localData->parameters[4])
#define inertia1_w_start (kvc::localData->parameters[5])
#define spring1_c (kvc::localData->parameters[7])
#define spring1_phi_rel0 (kvc::localData->parameters[8])
#define fixed1_phi0 (kvc::localData->parameters[9])

namespace {

// Zero-crossing relation 0: time < step1.startTime.
inline kvc::Operands beforeStepStart() { return kvc::Operands{kvc_time, step1_startTime}; }

// The step value with relation 0 in the flavour of Ev.
template <class Ev>
double stepTorque() {
  // Relation index 0 is the one zeroCrossings fills as F[0] and handleZeroCrossing tests for, so
  // all three must change together; the operands are passed as a function, not as values.
  const bool before = Ev::rel(0, kvc::LT, beforeStepStart);
  // The torque is built from the relation result, not from a fresh comparison of time, so it
  // follows whatever value relation 0 reports for the chosen Ev.
  return kvc::rot::stepValue(before, step1_offset, step1_height);
}

// The six assignments of the derivative code, in their order.
template <class Ev>
void derivatives() {
  der_inertia1_phi = inertia1_w;
  // Order matters: spring1_phi_rel is written before the spring torque that reads it, and
  // torque1_tau before the acceleration. Example: fixed1_phi0 = 0, inertia1_phi = 0.1,
  // spring1_phi_rel0 = 0 and spring1_c = 100 give spring1_phi_rel = -0.1 and fixed1_flange_b_tau =
  // -100 * (-0.1) = 10.
  spring1_phi_rel = fixed1_phi0 - inertia1_phi;
  fixed1_flange_b_tau = -spring1_c * (spring1_phi_rel - spring1_phi_rel0);
  torque1_tau = stepTorque<Ev>();
  // Continuing the example with a step torque of 5 and inertia1_J = 1 gives inertia1_a = (5 - 10)
  // / 1 = -5; the string names the expression and the J == 0 case for the report.
  inertia1_a = Ev::div(torque1_tau - fixed1_flange_b_tau, inertia1_J,
                       "(torque1.tau - fixed1.flange_b.tau) / inertia1.J because inertia1.J == 0");
  der_inertia1_w = inertia1_a;
}

// The four entry points run the same six assignments and differ only in the policy type;
// updateDependents is identical to ode, and dae ignores its int* argument.
void ode() { derivatives<kvc::Live>(); }
void odeFrozen() { derivatives<kvc::Frozen>(); }
void updateDependents() { derivatives<kvc::Live>(); }
void dae(int*) { derivatives<kvc::Storing>(); }

// Copies solved values onto the connector variables, negating each torque taken from the other
// side of a connection. It reads fixed1_flange_b_tau, torque1_tau and inertia1_phi, so its results
// are current only after a derivative pass.
void aliases() {
  spring1_flange_b_phi = fixed1_phi0;
  spring1_tau = -fixed1_flange_b_tau;
  inertia1_flange_b_tau = -fixed1_flange_b_tau;
  spring1_flange_a_phi = inertia1_phi;
  torque1_flange_b_phi = inertia1_phi;
  inertia1_flange_a_tau = torque1_tau;
  step1_y = torque1_tau;
  fixed1_flange_b_phi = fixed1_phi0;
  spring1_flange_a_tau = fixed1_flange_b_tau;
  spring1_flange_b_tau = -fixed1_flange_b_tau;
  inertia1_flange_b_phi = inertia1_phi;
  torque1_flange_b_tau = -torque1_tau;
  inertia1_flange_a_phi = inertia1_phi;
}

// Zero crossing 0 is the only one (nZeroCrossings = 1); save is applied to torque1_tau, the value
// the step relation switches.
void handleZeroCrossing(sim_int i) {
  if (i == 0) save(torque1_tau);
}

// Fills F[0] from the same time < startTime comparison as relation 0; the int argument is not
// read.
void zeroCrossings(double* F, int) { F[0] = Less(kvc_time, step1_startTime); }

// Sets only the two states from their start parameters and reports them; the algebraics are left
// to initialResidual. Always returns 0.
int initialFunction() {
  inertia1_w = inertia1_w_start;
  inertia1_phi = inertia1_phi_start;
  kvc::rot::reportStart(state_names[1], inertia1_w);
  kvc::rot::reportStart(state_names[0], inertia1_phi);
  return 0;
}

// Produces the 21 residuals of nInitialResiduals, each zero when its equation holds. r[0]-r[5]
// restate derivatives() with J multiplied instead of divided, so no division happens here;
// r[6]-r[18] are the connector equations; r[19] and r[20] keep both states at their pre values.
void initialResidual() {
  double* r = kvc::localData->initialResiduals;
  r[0] = torque1_tau - stepTorque<kvc::Plain>();
  r[1] = inertia1_a * inertia1_J - (torque1_tau - fixed1_flange_b_tau);
  r[2] = -fixed1_flange_b_tau - (spring1_phi_rel - spring1_phi_rel0) * spring1_c;
  r[3] = spring1_phi_rel - (fixed1_phi0 - inertia1_phi);
  r[4] = inertia1_w - der_inertia1_phi;
  r[5] = inertia1_a - der_inertia1_w;
  r[6] = torque1_tau + torque1_flange_b_tau;
  r[7] = inertia1_flange_a_phi - inertia1_phi;
  r[8] = inertia1_flange_b_phi - inertia1_phi;
  r[9] = fixed1_flange_b_tau + spring1_flange_b_tau;
  r[10] = spring1_flange_a_tau - fixed1_flange_b_tau;
  r[11] = fixed1_flange_b_phi - fixed1_phi0;
  r[12] = step1_y - torque1_tau;
  r[13] = inertia1_flange_a_tau - torque1_tau;
  r[14] = torque1_flange_b_phi - inertia1_phi;
  r[15] = fixed1_flange_b_tau + inertia1_flange_b_tau;
  r[16] = spring1_flange_a_phi - inertia1_phi;
  r[17] = fixed1_flange_b_tau + spring1_tau;
  r[18] = spring1_flange_b_phi - fixed1_phi0;
  r[19] = inertia1_w - pre(inertia1_w);
  r[20] = inertia1_phi - pre(inertia1_phi);
}

// What a step of the explicit methods leaves alone: the fixed bearing of
// torque1 (angle and torque stay at their start values).
constexpr sim_int kHeldReals[] = {7, 8};
// Indices 7 and 8 are torque1.bearing.phi and torque1.bearing.tau. The count 2 must match the
// length of kHeldReals, and the other two lists are empty.
constexpr kvc_heldValues kHeldValues{kHeldReals, 2, nullptr, 0, nullptr, 0};

// Every count must match the tables above: 2 states, 19 algebraics, 10 Real and 2 Integer
// parameters, 12 equation rows, 21 residuals and 1 zero crossing. Hooks not assigned keep the
// value m{} gave them.
constexpr kvc_model_definition makeModel() {
  kvc_model_definition m{};
  m.heldValues = &kHeldValues;
  m.assertSource = "TestModels.RotationalModels.SpringInertia.StepTorque";
  m.nStates = 2;
  m.nAlgebraic = 19;
  m.nParameters = 10;
  m.nInputVars = 0;
  m.nOutputVars = 0;
  m.nFunctions = 0;
  m.nEquations = 12;
  m.nProfileBlocks = 0;
  m.nZeroCrossings = 1;
  m.nJacobianVars = 0;
  m.nInitialResiduals = 21;
  m.nHelpVars = 0;
  m.nRawSamples = 0;
  m.nIntAlgebraic = 0;
  m.nIntParameters = 2;
  m.nBoolAlgebraic = 0;
  m.nBoolParameters = 0;
  m.nStringAlgebraic = 0;
  m.nStringParameters = 0;
  m.ode = ode;
  m.odeFrozen = odeFrozen;
  m.aliases = aliases;
  // Both output hooks only refresh the connector variables through aliases.
  m.daeOutput = aliases;
  m.daeOutput2 = aliases;
  m.dae = dae;
  m.updateDependents = updateDependents;
  m.handleZeroCrossing = handleZeroCrossing;
  m.zeroCrossings = zeroCrossings;
  m.initialFunction = initialFunction;
  m.initialResidual = initialResidual;
  return m;
}

}  // namespace

// This is the module's model description, built once by makeModel.
const kvc_model_definition kvc_model = makeModel();
