// Model module of TestModels.RotationalModels.SpringInertia.SineSpeed
// (program sim-sine-speed): a sine signal is the angular acceleration that
// the acceleration source accelerate1 imposes on inertia1; spring1 ties the
// inertia's other flange to the fixed housing fixed1 and does not act back
// on the motion. The inertia's angle and speed are the states and are not
// fixed at the start: the start-value calculation finds them from the
// source's fixed start angle and speed.
#include <cmath>

#include "modelica_math.h"
#include "model_template.h"
#include "rotational.h"
#include "sources.h"
#include "slots.h"
#include "start_values.h"

using kvc::rot::algorithmRow;
using kvc::rot::assignRow;
using kvc::rot::row;
namespace rot = kvc::rot;

const char* model_name = "TestModels.RotationalModels.SpringInertia.SineSpeed";
const char* model_fileprefix = "TestModels.RotationalModels.SpringInertia.SineSpeed";
const char* model_dir = "";

// ---------------------------------------------------------------------------
// Declarations of the acceleration source (library component Accelerate).

namespace {

// Fixes the file argument of rot::at to kRotationalFile, so each declaration passes only its four
// position numbers.
constexpr kvc_sourceInfo atR(sim_int l1, sim_int c1, sim_int l2, sim_int c2) {
  return rot::at(rot::kRotationalFile, l1, c1, l2, c2);
}

// Declarations exist here only for accelerate1; inertia1, spring1, fixed1 and sine1 take theirs
// from rot.
constexpr rot::Decl kAccPhi{"absolute rotation angle of flange flange_b", atR(2449, 5, 2449, 103)};
constexpr rot::Decl kAccW{"absolute angular velocity of flange flange_b", atR(2450, 5, 2450, 111)};
constexpr rot::Decl kAccTauSupport{"Support torque", atR(2451, 5, 2451, 43)};
constexpr rot::Decl kAccA{"absolute angular acceleration of flange_b as input signal",
                          atR(2468, 5, 2468, 332)};
// The source's start angle and speed. Through r[26] and r[27], and not inertia1.phi_start or
// inertia1.w_start, these become the held start values.
constexpr rot::Decl kAccPhiStart{"Start angle", atR(2447, 5, 2447, 49)};
constexpr rot::Decl kAccWStart{"Start angular velocity", atR(2448, 5, 2448, 68)};

}  // namespace

// ---------------------------------------------------------------------------
// Tables.

const kvc_varInfo state_names[] = {
    row(1000, "inertia1.phi", rot::kInertiaPhi),
    row(1001, "inertia1.w", rot::kInertiaW),
};

// Row i is the derivative of state_names row i, as xd(i) is of x(i). The ids go on from 1002, and
// the run continues without gaps through equation_info up to 1063.
const kvc_varInfo derivative_names[] = {
    row(1002, "der(inertia1.phi)", rot::kInertiaPhi),
    row(1003, "der(inertia1.w)", rot::kInertiaW),
};

// Row i names y(i). Rows 19 and 20 (accelerate1.bearing) have no accessor and appear only in
// kHeldReals. Rows 23 and 24 are the fixed algebraics.
const kvc_varInfo algvars_names[] = {
    row(1004, "der(der(inertia1.phi))", rot::kInertiaPhi),
    row(1005, "der(accelerate1.phi)", kAccPhi),
    row(1006, "fixed1.flange_b.tau", rot::kFlangeBTau),
    row(1007, "spring1.phi_rel", rot::kCompliantPhiRel),
    row(1008, "inertia1.a", rot::kInertiaA),
    row(1009, "accelerate1.tau_support", kAccTauSupport),
    row(1010, "fixed1.flange_b.phi", rot::kFlangeBPhi),
    row(1011, "spring1.tau", rot::kCompliantTau),
    row(1012, "spring1.flange_a.phi", rot::kFlangeAPhi),
    row(1013, "spring1.flange_a.tau", rot::kFlangeATau),
    row(1014, "spring1.flange_b.phi", rot::kFlangeBPhi),
    row(1015, "spring1.flange_b.tau", rot::kFlangeBTau),
    row(1016, "inertia1.flange_a.phi", rot::kFlangeAPhi),
    row(1017, "inertia1.flange_a.tau", rot::kFlangeATau),
    row(1018, "inertia1.flange_b.phi", rot::kFlangeBPhi),
    row(1019, "inertia1.flange_b.tau", rot::kFlangeBTau),
    row(1020, "accelerate1.flange_b.phi", rot::kFlangeBPhi),
    row(1021, "accelerate1.flange_b.tau", rot::kFlangeBTau),
    row(1022, "accelerate1.a", kAccA),
    row(1023, "accelerate1.bearing.phi", rot::kFlangeAPhi),
    row(1024, "accelerate1.bearing.tau", rot::kFlangeATau),
    row(1025, "der(der(accelerate1.phi))", kAccPhi),
    row(1026, "der(accelerate1.w)", kAccW),
    row(1027, "accelerate1.phi", kAccPhi),
    row(1028, "accelerate1.w", kAccW),
    row(1029, "sine1.y", rot::kSignalY),
};

// Row i names p(i). Row 6, inertia1.a_start, has no accessor and no equation reads it.
const kvc_varInfo param_names[] = {
    row(1030, "fixed1.phi0", rot::kFixedPhi0),
    row(1031, "spring1.c", rot::kSpringC),
    row(1032, "spring1.phi_rel0", rot::kSpringPhiRel0),
    row(1033, "inertia1.J", rot::kInertiaJ),
    row(1034, "inertia1.phi_start", rot::kInertiaPhiStart),
    row(1035, "inertia1.w_start", rot::kInertiaWStart),
    row(1036, "inertia1.a_start", rot::kInertiaAStart),
    row(1037, "accelerate1.phi_start", kAccPhiStart),
    row(1038, "accelerate1.w_start", kAccWStart),
    row(1039, "sine1.amplitude", rot::kSineAmplitude),
    row(1040, "sine1.freqHz", rot::kSineFreqHz),
    row(1041, "sine1.phase", rot::kSinePhase),
    row(1042, "sine1.offset", rot::kSineOffset),
    row(1043, "sine1.startTime", rot::kSineStartTime),
};

// Neither Integer parameter has an accessor or enters an equation; they appear only in the tables.
const kvc_varInfo int_param_names[] = {
    row(1044, "inertia1.initType", rot::kInertiaInitType),
    row(1045, "inertia1.stateSelection", rot::kInertiaStateSelection),
};

// A placeholder entry keeps each empty table a legal array, since C++ has no zero-length arrays;
// the matching counts in makeModel are 0.
const kvc_varInfo int_alg_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo bool_alg_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo bool_param_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo string_alg_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo string_param_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo jacobian_names[] = {KVC_PLACEHOLDER_VAR};

// Two entries, matching nFunctions, with ids 1046 and 1047.
const kvc_functionInfo function_names[] = {
    rot::mathSinFunction(1046),
    rot::mathAsinFunction(1047),
};

// Type bytes: 2 states, 26 real algebraics, 14 real parameters, 2 Integer
// parameters.
const char var_attr[] = {
    0x01, 0x01,                                                              // states
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,  // algebraics 0-11
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,  // algebraics 12-23
    0x01, 0x01,                                                              // algebraics 24-25
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,  // parameters 0-11
    0x01, 0x01,                                                              // parameters 12-13
    0x14, 0x14,                                                              // Integer parameters
};

// Fixed marks: the states and derivatives are free; of the algebraics only
// accelerate1.phi and accelerate1.w (23, 24) are fixed; every parameter is
// fixed.
const char init_fixed[] = {
    0, 0,                                            // states
    0, 0,                                            // derivatives
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,              // algebraics 0-11
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,              // algebraics 12-23
    1, 0,                                            // algebraics 24-25
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,        // real parameters
    1, 1,                                            // Integer parameters
};

// Sixteen rows, matching nEquations. Each assign row refers by index to the table row of the
// variable it assigns.
const kvc_equationInfo equation_info[] = {
    algorithmRow(1048, "SES_ALGORITHM 0"),
    assignRow(1049, "SES_SIMPLE_ASSIGN 1", derivative_names[0]),  // der(inertia1.phi)
    algorithmRow(1050, "SES_ALGORITHM 2"),
    assignRow(1051, "SES_SIMPLE_ASSIGN 3", algvars_names[1]),     // der(accelerate1.phi)
    algorithmRow(1052, "SES_ALGORITHM 4"),
    assignRow(1053, "SES_SIMPLE_ASSIGN 5", algvars_names[0]),     // der(der(inertia1.phi))
    algorithmRow(1054, "SES_ALGORITHM 6"),
    assignRow(1055, "SES_SIMPLE_ASSIGN 7", derivative_names[1]),  // der(inertia1.w)
    algorithmRow(1056, "SES_ALGORITHM 8"),
    assignRow(1057, "SES_SIMPLE_ASSIGN 9", algvars_names[4]),     // inertia1.a
    algorithmRow(1058, "SES_ALGORITHM 10"),
    assignRow(1059, "SES_SIMPLE_ASSIGN 11", algvars_names[3]),    // spring1.phi_rel
    algorithmRow(1060, "SES_ALGORITHM 12"),
    assignRow(1061, "SES_SIMPLE_ASSIGN 13", algvars_names[2]),    // fixed1.flange_b.tau
    algorithmRow(1062, "SES_ALGORITHM 14"),
    assignRow(1063, "SES_SIMPLE_ASSIGN 15", algvars_names[5]),    // accelerate1.tau_support
};

// No profile blocks: the one entry is never read (nProfileBlocks is 0).
const sim_int kvc_equationInfo_reverse_prof_index[] = {0};
// There are no delay expressions and no inline work states.
const sim_int numDelayExpressionIndex = 0;
const sim_int inline_work_states_ndims = 0;
const sim_int measure_time_flag = KVC_MEASURE_TIME_FLAG;
const char* _kvc_force_solver = nullptr;

// ---------------------------------------------------------------------------
// Variables: slots of the record, looked up afresh at every use (the
// tie-break and the residual wrappers swap the record's pointers).

namespace {

using kvc::localData;

using namespace kvc::slots;

// The source's angle and speed are copies of these states (accelerate1_phi and accelerate1_w in
// aliases), not states of their own.
inline double& inertia1_phi() { return x(0); }
inline double& inertia1_w() { return x(1); }
inline double& der_inertia1_phi() { return xd(0); }
inline double& der_inertia1_w() { return xd(1); }

// The y indices follow algvars_names; the gap at 19 and 20 belongs to accelerate1.bearing.
inline double& der_der_inertia1_phi() { return y(0); }
inline double& der_accelerate1_phi() { return y(1); }
inline double& fixed1_flange_b_tau() { return y(2); }
inline double& spring1_phi_rel() { return y(3); }
inline double& inertia1_a() { return y(4); }
inline double& accelerate1_tau_support() { return y(5); }
inline double& fixed1_flange_b_phi() { return y(6); }
inline double& spring1_tau() { return y(7); }
inline double& spring1_flange_a_phi() { return y(8); }
inline double& spring1_flange_a_tau() { return y(9); }
inline double& spring1_flange_b_phi() { return y(10); }
inline double& spring1_flange_b_tau() { return y(11); }
inline double& inertia1_flange_a_phi() { return y(12); }
inline double& inertia1_flange_a_tau() { return y(13); }
inline double& inertia1_flange_b_phi() { return y(14); }
inline double& inertia1_flange_b_tau() { return y(15); }
inline double& accelerate1_flange_b_phi() { return y(16); }
inline double& accelerate1_flange_b_tau() { return y(17); }
inline double& accelerate1_a() { return y(18); }
inline double& der_der_accelerate1_phi() { return y(21); }
inline double& der_accelerate1_w() { return y(22); }
inline double& accelerate1_phi() { return y(23); }
inline double& accelerate1_w() { return y(24); }
inline double& sine1_y() { return y(25); }

// The p indices follow param_names; p(6), inertia1.a_start, is skipped.
inline double& fixed1_phi0() { return p(0); }
inline double& spring1_c() { return p(1); }
inline double& spring1_phi_rel0() { return p(2); }
inline double& inertia1_J() { return p(3); }
inline double& inertia1_phi_start() { return p(4); }
inline double& inertia1_w_start() { return p(5); }
inline double& accelerate1_phi_start() { return p(7); }
inline double& accelerate1_w_start() { return p(8); }
inline double& sine1_amplitude() { return p(9); }
inline double& sine1_freqHz() { return p(10); }
inline double& sine1_phase() { return p(11); }
inline double& sine1_offset() { return p(12); }
inline double& sine1_startTime() { return p(13); }

// Zero crossing 0: time < sine1.startTime.
constexpr sim_int kBeforeStart = 0;

// The operands reach the relation as a function rather than as values.
kvc::Operands beforeStartOperands() { return kvc::Operands{now(), sine1_startTime()}; }

// The imposed acceleration: the sine source's output, the relation evaluated
// with the flavour of the policy.
template <class Ev>
double sineValue() {
  // Relation index kBeforeStart is the slot zeroCrossings fills. The callers differ only in the
  // policy: Live for ode and updateDependents, Frozen for odeFrozen, Storing for dae, Plain for
  // initialResidual.
  bool beforeStart = Ev::rel(kBeforeStart, kvc::LT, beforeStartOperands);
  return rot::sineValue(beforeStart, sine1_offset(), sine1_amplitude(), sine1_freqHz(),
                        sine1_phase(), sine1_startTime(), now());
}

// ---------------------------------------------------------------------------
// Equations.

template <class Ev>
void derivatives() {
  // The angle integrates the speed, and the speed integrates the sine value directly, with no
  // filter between them.
  der_inertia1_phi() = inertia1_w();
  // This is set before der_inertia1_w, which copies it.
  der_der_inertia1_phi() = sineValue<Ev>();
  der_inertia1_w() = der_der_inertia1_phi();
}

// These fill only the two derivatives and der_der_inertia1_phi; the rest waits for
// algebraicVariables and aliases.
void ode() { derivatives<kvc::Live>(); }
void odeFrozen() { derivatives<kvc::Frozen>(); }

// This reads der_inertia1_phi and der_inertia1_w, so it must run after derivatives for the current
// states.
void algebraicVariables() {
  der_accelerate1_phi() = der_inertia1_phi();
  inertia1_a() = der_inertia1_w();
  // The relative angle is flange_b (fixed1) minus flange_a (inertia1): phi0 = 0 and inertia1.phi =
  // 0.5 give -0.5.
  spring1_phi_rel() = fixed1_phi0() - inertia1_phi();
  // The spring torque on fixed1's flange: c = 10, phi_rel = -0.5 and phi_rel0 = 0 give -10 * -0.5
  // = 5.
  fixed1_flange_b_tau() = -spring1_c() * (spring1_phi_rel() - spring1_phi_rel0());
  // The source supplies whatever torque the imposed motion needs, so the spring changes this
  // support torque but not the motion. J = 2, an acceleration of 1.5 and a spring torque of 5 give
  // 3 + 5 = 8.
  accelerate1_tau_support() = der_inertia1_w() * inertia1_J() + fixed1_flange_b_tau();
}

// Copies values into the connector and alias slots, reading only values set by derivatives and
// algebraicVariables. Torques at joined flanges sum to zero, hence the signs, e.g.
// accelerate1.flange_b.tau = -accelerate1.tau_support.
void aliases() {
  accelerate1_a() = der_der_inertia1_phi();
  inertia1_flange_a_tau() = accelerate1_tau_support();
  spring1_flange_a_phi() = inertia1_phi();
  inertia1_flange_b_tau() = -fixed1_flange_b_tau();
  spring1_tau() = -fixed1_flange_b_tau();
  spring1_flange_b_phi() = fixed1_phi0();
  accelerate1_flange_b_tau() = -accelerate1_tau_support();
  accelerate1_flange_b_phi() = inertia1_phi();
  inertia1_flange_b_phi() = inertia1_phi();
  spring1_flange_a_tau() = fixed1_flange_b_tau();
  spring1_flange_b_tau() = -fixed1_flange_b_tau();
  inertia1_flange_a_phi() = inertia1_phi();
  der_accelerate1_w() = der_der_inertia1_phi();
  der_der_accelerate1_phi() = der_der_inertia1_phi();
  fixed1_flange_b_phi() = fixed1_phi0();
  sine1_y() = der_der_inertia1_phi();
  // This reads der_accelerate1_phi, set by algebraicVariables, so aliases must follow that call.
  accelerate1_w() = der_accelerate1_phi();
  accelerate1_phi() = inertia1_phi();
}

// The algebraics first, then the aliases that copy them.
void daeOutput() {
  algebraicVariables();
  aliases();
}

// function_updateDependents (Live) and functionDAE (Storing).
template <class Ev>
void allEquations() {
  // One pass for updateDependents and dae. The sine value is computed once into acceleration and
  // written to three slots; the alias slots are left as they were.
  der_inertia1_phi() = inertia1_w();
  der_accelerate1_phi() = inertia1_w();
  double acceleration = sineValue<Ev>();
  der_der_inertia1_phi() = acceleration;
  der_inertia1_w() = acceleration;
  inertia1_a() = acceleration;
  spring1_phi_rel() = fixed1_phi0() - inertia1_phi();
  fixed1_flange_b_tau() = -spring1_c() * (spring1_phi_rel() - spring1_phi_rel0());
  // The same torque balance as in algebraicVariables, using the local acceleration in place of
  // der_inertia1_w.
  accelerate1_tau_support() = acceleration * inertia1_J() + fixed1_flange_b_tau();
}

// updateDependents uses the Live policy and dae the Storing policy; needToIterate is not written,
// since every equation is a plain assignment.
void updateDependents() { allEquations<kvc::Live>(); }
void dae(int* /*needToIterate*/) { allEquations<kvc::Storing>(); }

// Crossing 0 is the only one. When it occurs, the imposed acceleration, whose value depends on
// that relation, is handed to save.
void handleZeroCrossing(sim_int i) {
  if (i == kBeforeStart) save(der_der_inertia1_phi());
}

// One entry, matching nZeroCrossings; relationsOnly is not read.
void zeroCrossings(double* F, int /*relationsOnly*/) {
  F[kBeforeStart] = Less(now(), sine1_startTime());
}

// Writes the states from inertia1's start parameters and the fixed algebraics from the source's.
// Only the source's pair is held at its pre values, by r[26] and r[27], and r[8], r[9], r[6] and
// r[4] tie the states to it. No residual reads inertia1.phi_start or inertia1.w_start.
int initialFunction() {
  inertia1_w() = inertia1_w_start();
  inertia1_phi() = inertia1_phi_start();
  accelerate1_phi() = accelerate1_phi_start();
  accelerate1_w() = accelerate1_w_start();
  // The states are reported with their state_names rows, and the source's values with
  // algvars_names rows 23 and 24.
  rot::reportStart(state_names[1], inertia1_w());
  rot::reportStart(state_names[0], inertia1_phi());
  rot::reportStart(algvars_names[23], accelerate1_phi());
  rot::reportStart(algvars_names[24], accelerate1_w());
  return 0;
}

// Each residual is the left minus the right side of one equation and vanishes when that equation
// holds. There are 28, matching nInitialResiduals.
void initialResidual() {
  double* r = localData->initialResiduals;
  r[0] = -fixed1_flange_b_tau() - (spring1_phi_rel() - spring1_phi_rel0()) * spring1_c();
  r[1] = spring1_phi_rel() - (fixed1_phi0() - inertia1_phi());
  // The torque balance of inertia1 in residual form: J times a equals the support torque minus the
  // spring torque on fixed1.
  r[2] = inertia1_a() * inertia1_J() - (accelerate1_tau_support() - fixed1_flange_b_tau());
  // The Plain policy is used for the relation here.
  r[3] = der_der_inertia1_phi() - sineValue<kvc::Plain>();
  r[4] = inertia1_w() - der_inertia1_phi();
  r[5] = inertia1_a() - der_inertia1_w();
  r[6] = der_accelerate1_phi() - der_inertia1_phi();
  r[7] = der_inertia1_w() - der_der_inertia1_phi();
  // r[8] and r[9], with r[6] and r[4], carry the source's fixed angle and speed to the states
  // inertia1.phi and inertia1.w.
  r[8] = accelerate1_phi() - inertia1_phi();
  r[9] = accelerate1_w() - der_accelerate1_phi();
  r[10] = sine1_y() - der_der_inertia1_phi();
  r[11] = der_der_accelerate1_phi() - der_der_inertia1_phi();
  r[12] = der_accelerate1_w() - der_der_inertia1_phi();
  r[13] = fixed1_flange_b_phi() - fixed1_phi0();
  r[14] = fixed1_flange_b_tau() + spring1_flange_b_tau();
  r[15] = spring1_flange_a_tau() - fixed1_flange_b_tau();
  r[16] = inertia1_flange_a_phi() - inertia1_phi();
  r[17] = inertia1_flange_b_phi() - inertia1_phi();
  r[18] = accelerate1_tau_support() + accelerate1_flange_b_tau();
  r[19] = accelerate1_flange_b_phi() - inertia1_phi();
  r[20] = fixed1_flange_b_tau() + spring1_tau();
  r[21] = spring1_flange_b_phi() - fixed1_phi0();
  r[22] = fixed1_flange_b_tau() + inertia1_flange_b_tau();
  r[23] = spring1_flange_a_phi() - inertia1_phi();
  r[24] = inertia1_flange_a_tau() - accelerate1_tau_support();
  r[25] = accelerate1_a() - der_der_inertia1_phi();
  // The two algebraics marked fixed in init_fixed are held at their pre values.
  r[26] = accelerate1_phi() - pre(accelerate1_phi());
  r[27] = accelerate1_w() - pre(accelerate1_w());
}

// What a step of the explicit methods leaves alone: the fixed bearing of
// accelerate1 (angle and torque stay at their start values).
constexpr sim_int kHeldReals[] = {19, 20};
// Two held reals and no held Integer or Boolean values; the count must match the length of
// kHeldReals.
constexpr kvc_heldValues kHeldValues{kHeldReals, 2, nullptr, 0, nullptr, 0};

// m{} leaves boundParameters and every other field not set below at its default.
constexpr kvc_model_definition makeModel() {
  kvc_model_definition m{};
  m.heldValues = &kHeldValues;
  m.assertSource = "TestModels.RotationalModels.SpringInertia.SineSpeed";
  // Every count must equal the length of its table: 2 states, 26 algebraics, 14 parameters, 16
  // equations, 28 residuals, 2 functions, 2 Integer parameters and no Boolean parameter.
  m.nStates = 2;
  m.nAlgebraic = 26;
  m.nParameters = 14;
  m.nInputVars = 0;
  m.nOutputVars = 0;
  m.nFunctions = 2;
  m.nEquations = 16;
  m.nProfileBlocks = 0;
  m.nZeroCrossings = 1;
  m.nJacobianVars = 0;
  m.nInitialResiduals = 28;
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
  m.algebraics = algebraicVariables;
  m.aliases = aliases;
  m.daeOutput = daeOutput;
  // The second output hook runs only the aliases, without recomputing the algebraics first.
  m.daeOutput2 = aliases;
  m.dae = dae;
  m.updateDependents = updateDependents;
  m.handleZeroCrossing = handleZeroCrossing;
  m.zeroCrossings = zeroCrossings;
  m.initialFunction = initialFunction;
  m.initialResidual = initialResidual;
  // No bound parameters, no when-clauses and no help variables.
  return m;
}

}  // namespace

// The single model description, built once by makeModel.
const kvc_model_definition kvc_model = makeModel();
