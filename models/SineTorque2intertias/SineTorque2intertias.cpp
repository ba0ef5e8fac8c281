// Model TestModels.RotationalModels.SpringInertia.SineTorque2intertias (the
// name is spelled so): a sine signal sine1 is the torque that torque1 applies
// to inertia2; springDamper1 joins inertia2 to inertia1, and spring1 ties
// inertia1 to the housing fixed1. States: angle and speed of both inertias.
// One zero crossing: the sine source's time < sine1.startTime.
#include "model_template.h"
#include "modelica_math.h"
#include "rotational.h"
#include "sources.h"
#include "start_values.h"

using kvc::rot::row;

// The same qualified name is used as the model name, the file prefix and, in makeModel, the assert
// source.
const char* model_name = "TestModels.RotationalModels.SpringInertia.SineTorque2intertias";
const char* model_fileprefix = "TestModels.RotationalModels.SpringInertia.SineTorque2intertias";
const char* model_dir = "";
const sim_int numDelayExpressionIndex = 0;
const sim_int inline_work_states_ndims = 0;
const sim_int measure_time_flag = KVC_MEASURE_TIME_FLAG;
const char* _kvc_force_solver = nullptr;

// ---- Name tables ------------------------------------------------------------------
const kvc_varInfo state_names[] = {
    row(1000, "inertia1.phi", kvc::rot::kInertiaPhi),
    row(1001, "inertia1.w", kvc::rot::kInertiaW),
    row(1002, "inertia2.phi", kvc::rot::kInertiaPhi),
    row(1003, "inertia2.w", kvc::rot::kInertiaW),
};
// Kept in the same order as state_names, so index k here is the derivative of state k;
// equation_info reaches these rows by index.
const kvc_varInfo derivative_names[] = {
    row(1004, "der(inertia1.phi)", kvc::rot::kInertiaPhi),
    row(1005, "der(inertia1.w)", kvc::rot::kInertiaW),
    row(1006, "der(inertia2.phi)", kvc::rot::kInertiaPhi),
    row(1007, "der(inertia2.w)", kvc::rot::kInertiaW),
};
// Row i describes algebraics[i]: for example row 7 is torque1.tau, which matches the torque1_tau
// macro and the algvars_names[7] reference in equation_info; the 32 rows match nAlgebraic.
const kvc_varInfo algvars_names[] = {
    row(1008, "der(springDamper1.phi_rel)", kvc::rot::kCompliantPhiRel),
    row(1009, "fixed1.flange_b.tau", kvc::rot::kFlangeBTau),
    row(1010, "spring1.phi_rel", kvc::rot::kCompliantPhiRel),
    row(1011, "inertia1.flange_a.tau", kvc::rot::kFlangeATau),
    row(1012, "inertia1.a", kvc::rot::kInertiaA),
    row(1013, "springDamper1.phi_rel", kvc::rot::kCompliantPhiRel),
    row(1014, "inertia2.a", kvc::rot::kInertiaA),
    row(1015, "torque1.tau", kvc::rot::kTorqueTau),
    row(1016, "fixed1.flange_b.phi", kvc::rot::kFlangeBPhi),
    row(1017, "spring1.tau", kvc::rot::kCompliantTau),
    row(1018, "spring1.flange_a.phi", kvc::rot::kFlangeAPhi),
    row(1019, "spring1.flange_a.tau", kvc::rot::kFlangeATau),
    row(1020, "spring1.flange_b.phi", kvc::rot::kFlangeBPhi),
    row(1021, "spring1.flange_b.tau", kvc::rot::kFlangeBTau),
    row(1022, "inertia1.flange_a.phi", kvc::rot::kFlangeAPhi),
    row(1023, "inertia1.flange_b.phi", kvc::rot::kFlangeBPhi),
    row(1024, "inertia1.flange_b.tau", kvc::rot::kFlangeBTau),
    row(1025, "springDamper1.tau", kvc::rot::kCompliantTau),
    row(1026, "springDamper1.flange_a.phi", kvc::rot::kFlangeAPhi),
    row(1027, "springDamper1.flange_a.tau", kvc::rot::kFlangeATau),
    row(1028, "springDamper1.flange_b.phi", kvc::rot::kFlangeBPhi),
    row(1029, "springDamper1.flange_b.tau", kvc::rot::kFlangeBTau),
    row(1030, "inertia2.flange_a.phi", kvc::rot::kFlangeAPhi),
    row(1031, "inertia2.flange_a.tau", kvc::rot::kFlangeATau),
    row(1032, "inertia2.flange_b.phi", kvc::rot::kFlangeBPhi),
    row(1033, "inertia2.flange_b.tau", kvc::rot::kFlangeBTau),
    row(1034, "torque1.flange_b.phi", kvc::rot::kFlangeBPhi),
    row(1035, "torque1.flange_b.tau", kvc::rot::kFlangeBTau),
    row(1036, "torque1.bearing.phi", kvc::rot::kFlangeAPhi),
    row(1037, "torque1.bearing.tau", kvc::rot::kFlangeATau),
    row(1038, "sine1.y", kvc::rot::kSignalY),
    row(1039, "springDamper1.w_rel", kvc::rot::kSpringDamperWRel),
};
// Row i describes parameters[i] as given by the macros further down; the 21 rows match
// nParameters.
const kvc_varInfo param_names[] = {
    row(1040, "fixed1.phi0", kvc::rot::kFixedPhi0),
    row(1041, "spring1.c", kvc::rot::kSpringC),
    row(1042, "spring1.phi_rel0", kvc::rot::kSpringPhiRel0),
    row(1043, "inertia1.J", kvc::rot::kInertiaJ),
    row(1044, "inertia1.phi_start", kvc::rot::kInertiaPhiStart),
    row(1045, "inertia1.w_start", kvc::rot::kInertiaWStart),
    row(1046, "inertia1.a_start", kvc::rot::kInertiaAStart),
    row(1047, "springDamper1.c", kvc::rot::kSpringDamperC),
    row(1048, "springDamper1.phi_rel0", kvc::rot::kSpringDamperPhiRel0),
    row(1049, "springDamper1.d", kvc::rot::kSpringDamperD),
    row(1050, "springDamper1.phi_rel_start", kvc::rot::kSpringDamperPhiRelStart),
    row(1051, "springDamper1.w_rel_start", kvc::rot::kSpringDamperWRelStart),
    row(1052, "inertia2.J", kvc::rot::kInertiaJ),
    row(1053, "inertia2.phi_start", kvc::rot::kInertiaPhiStart),
    row(1054, "inertia2.w_start", kvc::rot::kInertiaWStart),
    row(1055, "inertia2.a_start", kvc::rot::kInertiaAStart),
    row(1056, "sine1.amplitude", kvc::rot::kSineAmplitude),
    row(1057, "sine1.freqHz", kvc::rot::kSineFreqHz),
    row(1058, "sine1.phase", kvc::rot::kSinePhase),
    row(1059, "sine1.offset", kvc::rot::kSineOffset),
    row(1060, "sine1.startTime", kvc::rot::kSineStartTime),
};
// Six rows to match nIntParameters; no slot macros are defined for these, and the code below never
// reads them.
const kvc_varInfo int_param_names[] = {
    row(1061, "inertia1.initType", kvc::rot::kInertiaInitType),
    row(1062, "inertia1.stateSelection", kvc::rot::kInertiaStateSelection),
    row(1063, "springDamper1.initType", kvc::rot::kSpringDamperInitType),
    row(1064, "springDamper1.stateSelection", kvc::rot::kSpringDamperStateSelection),
    row(1065, "inertia2.initType", kvc::rot::kInertiaInitType),
    row(1066, "inertia2.stateSelection", kvc::rot::kInertiaStateSelection),
};
// A zero-length array with an empty initializer is not valid C++, so each table that has no
// members holds one placeholder row; the counts in makeModel for these kinds stay 0.
const kvc_varInfo int_alg_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo bool_alg_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo bool_param_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo string_alg_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo string_param_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo jacobian_names[] = {KVC_PLACEHOLDER_VAR};

// Two rows to match nFunctions = 2.
const kvc_functionInfo function_names[] = {
    kvc::rot::mathSinFunction(1067),
    kvc::rot::mathAsinFunction(1068),
};

// One algorithm row and one assignment row for each assignment of the
// derivative code, in its order.
const kvc_equationInfo equation_info[] = {
    kvc::rot::algorithmRow(1069, "SES_ALGORITHM 0"),
    kvc::rot::assignRow(1070, "SES_SIMPLE_ASSIGN 1", derivative_names[2]),
    kvc::rot::algorithmRow(1071, "SES_ALGORITHM 2"),
    kvc::rot::assignRow(1072, "SES_SIMPLE_ASSIGN 3", derivative_names[0]),
    kvc::rot::algorithmRow(1073, "SES_ALGORITHM 4"),
    kvc::rot::assignRow(1074, "SES_SIMPLE_ASSIGN 5", algvars_names[0]),
    kvc::rot::algorithmRow(1075, "SES_ALGORITHM 6"),
    kvc::rot::assignRow(1076, "SES_SIMPLE_ASSIGN 7", algvars_names[7]),
    kvc::rot::algorithmRow(1077, "SES_ALGORITHM 8"),
    kvc::rot::assignRow(1078, "SES_SIMPLE_ASSIGN 9", algvars_names[5]),
    kvc::rot::algorithmRow(1079, "SES_ALGORITHM 10"),
    kvc::rot::assignRow(1080, "SES_SIMPLE_ASSIGN 11", algvars_names[3]),
    kvc::rot::algorithmRow(1081, "SES_ALGORITHM 12"),
    kvc::rot::assignRow(1082, "SES_SIMPLE_ASSIGN 13", algvars_names[6]),
    kvc::rot::algorithmRow(1083, "SES_ALGORITHM 14"),
    kvc::rot::assignRow(1084, "SES_SIMPLE_ASSIGN 15", derivative_names[3]),
    kvc::rot::algorithmRow(1085, "SES_ALGORITHM 16"),
    kvc::rot::assignRow(1086, "SES_SIMPLE_ASSIGN 17", algvars_names[2]),
    kvc::rot::algorithmRow(1087, "SES_ALGORITHM 18"),
    kvc::rot::assignRow(1088, "SES_SIMPLE_ASSIGN 19", algvars_names[1]),
    kvc::rot::algorithmRow(1089, "SES_ALGORITHM 20"),
    kvc::rot::assignRow(1090, "SES_SIMPLE_ASSIGN 21", algvars_names[4]),
    kvc::rot::algorithmRow(1091, "SES_ALGORITHM 22"),
    kvc::rot::assignRow(1092, "SES_SIMPLE_ASSIGN 23", derivative_names[1]),
};
// A single placeholder entry; nProfileBlocks is 0.
const sim_int kvc_equationInfo_reverse_prof_index[] = {0};

// Type bytes: 4 states, 32 algebraics, 21 Real parameters (all Real), 6
// Integer parameters.
const char var_attr[] = {
    0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x14, 0x14, 0x14, 0x14, 0x14, 0x14,
};
// Fixed start values: 4 states, 4 derivatives, 32 algebraics (free), 21 Real
// and 6 Integer parameters.
const char init_fixed[] = {
    1, 1, 1, 1,
    1, 1, 1, 1,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1,
};

// ---- Variables ----------------------------------------------------------------------
// Slots of the record, always reached through localData (the runtime swaps
// the array pointers while it evaluates at stored points and residuals).
#define kvc_time (kvc::localData->timeValue)
#define inertia1_phi (kvc::localData->states[0])
#define inertia1_w (kvc::localData->states[1])
#define inertia2_phi (kvc::localData->states[2])
#define inertia2_w (kvc::localData->states[3])
// Same order as the states, so statesDerivatives[k] is the derivative of states[k].
#define der_inertia1_phi (kvc::localData->statesDerivatives[0])
#define der_inertia1_w (kvc::localData->statesDerivatives[1])
#define der_inertia2_phi (kvc::localData->statesDerivatives[2])
#define der_inertia2_w (kvc::localData->statesDerivatives[3])
// Indices 0 to 7 are written by derivatives(), 28 and 29 by nothing in this file, and the rest by
// aliases().
#define der_springDamper1_phi_rel (kvc::localData->algebraics[0])
#define fixed1_flange_b_tau (kvc::localData->algebraics[1])
#define spring1_phi_rel (kvc::localData->algebraics[2])
#define inertia1_flange_a_tau (kvc::localData->algebraics[3])
#define inertia1_a (kvc::localData->algebraics[4])
#define springDamper1_phi_rel (kvc::localData->algebraics[5])
#define inertia2_a (kvc::localData->algebraics[6])
#define torque1_tau (kvc::localData->algebraics[7])
#define fixed1_flange_b_phi (kvc::localData->algebraics[8])
#define spring1_tau (kvc::localData->algebraics[9])
#define spring1_flange_a_phi (kvc::localData->algebraics[10])
#define spring1_flange_a_tau (kvc::localData->algebraics[11])
#define spring1_flange_b_phi (kvc::localData->algebraics[12])
#define spring1_flange_b_tau (kvc::localData->algebraics[13])
#define inertia1_flange_a_phi (kvc::localData->algebraics[14])
#define inertia1_flange_b_phi (kvc::localData->algebraics[15])
#define inertia1_flange_b_tau (kvc::localData->algebraics[16])
#define springDamper1_tau (kvc::localData->algebraics[17])
#define springDamper1_flange_a_phi (kvc::localData->algebraics[18])
#define springDamper1_flange_a_tau (kvc::localData->algebraics[19])
#define springDamper1_flange_b_phi (kvc::localData->algebraics[20])
#define springDamper1_flange_b_tau (kvc::localData->algebraics[21])
#define inertia2_flange_a_phi (kvc::localData->algebraics[22])
#define inertia2_flange_a_tau (kvc::localData->algebraics[23])
#define inertia2_flange_b_phi (kvc::localData->algebraics[24])
#define inertia2_flange_b_tau (kvc::localData->algebraics[25])
#define torque1_flange_b_phi (kvc::localData->algebraics[26])
#define torque1_flange_b_tau (kvc::localData->algebraics[27])
#define torque1_bearing_phi (kvc::localData->algebraics[28])
#define torque1_bearing_tau (kvc::localData->algebraics[29])
#define sine1_y (kvc::localData->algebraics[30])
#define springDamper1_w_rel (kvc::localData->algebraics[31])
// The order follows param_names.
#define fixed1_phi0 (kvc::localData->parameters[0])
#define spring1_c (kvc::localData->parameters[1])
#define spring1_phi_rel0 (kvc::localData->parameters[2])
#define inertia1_J (kvc::localData->parameters[3])
#define inertia1_phi_start (kvc::localData->parameters[4])
#define inertia1_w_start (kvc::localData->parameters[5])
#define inertia1_a_start (kvc::localData->parameters[6])
#define springDamper1_c (kvc::localData->parameters[7])
#define springDamper1_phi_rel0 (kvc::localData->parameters[8])
#define springDamper1_d (kvc::localData->parameters[9])
#define springDamper1_phi_rel_start (kvc::localData->parameters[10])
#define springDamper1_w_rel_start (kvc::localData->parameters[11])
#define inertia2_J (kvc::localData->parameters[12])
#define inertia2_phi_start (kvc::localData->parameters[13])
#define inertia2_w_start (kvc::localData->parameters[14])
#define inertia2_a_start (kvc::localData->parameters[15])
#define sine1_amplitude (kvc::localData->parameters[16])
#define sine1_freqHz (kvc::localData->parameters[17])
#define sine1_phase (kvc::localData->parameters[18])
#define sine1_offset (kvc::localData->parameters[19])
#define sine1_startTime (kvc::localData->parameters[20])

namespace {

// Zero-crossing relation 0: time < sine1.startTime.
inline kvc::Operands beforeSineStart() { return kvc::Operands{kvc_time, sine1_startTime}; }

// The sine term s with relation 0 in the flavour of Ev.
template <class Ev>
double sineTerm() {
  // Relation index 0 must stay the same as zero crossing 0 in zeroCrossings and
  // handleZeroCrossing. The operand function is passed rather than called, so the policy Ev
  // decides how time and startTime are compared; Live, Frozen, Storing and Plain each come through
  // here.
  const bool before = Ev::rel(0, kvc::LT, beforeSineStart);
  // Only the sine part comes back from here; each caller adds sine1_offset itself (the torque1_tau
  // assignment and residual r[6]).
  return kvc::rot::sineTerm(before, sine1_amplitude, sine1_freqHz, sine1_phase, sine1_startTime,
                            kvc_time);
}

// The twelve assignments of the derivative code, in their order.
template <class Ev>
void derivatives() {
  // The order is fixed: each assignment reads only states, parameters or values assigned above it.
  // The relative speed needs both speed derivatives, the damper torque needs the relative angle
  // and speed, and both accelerations need the torques above them. Moving a line means moving its
  // pair of rows in equation_info.
  der_inertia2_phi = inertia2_w;
  der_inertia1_phi = inertia1_w;
  // Example: inertia1_w = 3 and inertia2_w = 1 give 2.
  der_springDamper1_phi_rel = der_inertia1_phi - der_inertia2_phi;
  torque1_tau = sine1_offset + sineTerm<Ev>();
  springDamper1_phi_rel = inertia1_phi - inertia2_phi;
  // This is the negated spring plus damper torque. Example: d = 0.5, relative speed 2, phi_rel =
  // 0.3, phi_rel0 = 0.1 and c = 10 give -1 - 2 = -3.
  inertia1_flange_a_tau = -springDamper1_d * der_springDamper1_phi_rel -
                          (springDamper1_phi_rel - springDamper1_phi_rel0) * springDamper1_c;
  // This is Newton's law for inertia2: net torque divided by J. The text is what Ev::div is given
  // for the case inertia2.J == 0; what happens then depends on Ev. Example: torque1_tau = 1 and
  // flange torque -3 give 4 / J, which is 2 when J = 2.
  inertia2_a = Ev::div(torque1_tau - inertia1_flange_a_tau, inertia2_J,
                       "(torque1.tau - inertia1.flange_a.tau) / inertia2.J because inertia2.J == 0");
  der_inertia2_w = inertia2_a;
  // The twist is measured from inertia1 to the housing angle. Example: phi0 = 0 and inertia1_phi =
  // 0.4 give -0.4.
  spring1_phi_rel = fixed1_phi0 - inertia1_phi;
  // Continuing the example with c = 100 and phi_rel0 = 0: -100 * (-0.4) = 40, so inertia1_a = (-3
  // - 40) / inertia1.J.
  fixed1_flange_b_tau = -spring1_c * (spring1_phi_rel - spring1_phi_rel0);
  inertia1_a = Ev::div(
      inertia1_flange_a_tau - fixed1_flange_b_tau, inertia1_J,
      "(inertia1.flange_a.tau - fixed1.flange_b.tau) / inertia1.J because inertia1.J == 0");
  der_inertia1_w = inertia1_a;
}

// All four entry points run the same twelve assignments and differ only in the policy used for
// relation 0 and the divisions; ode and updateDependents are the same.
void ode() { derivatives<kvc::Live>(); }
void odeFrozen() { derivatives<kvc::Frozen>(); }
void updateDependents() { derivatives<kvc::Live>(); }
// The int* argument is ignored.
void dae(int*) { derivatives<kvc::Storing>(); }

// Writes each of the 22 algebraics that derivatives() leaves, all except torque1's bearing slots
// 28 and 29. It reads torque1_tau, inertia1_flange_a_tau, fixed1_flange_b_tau and
// der_springDamper1_phi_rel, so it gives current values only after one of the derivative routines
// has run. Each sign matches a residual in initialResidual; for instance inertia2_flange_b_tau =
// -inertia1_flange_a_tau is r[29] solved.
void aliases() {
  sine1_y = torque1_tau;
  inertia2_flange_a_tau = torque1_tau;
  torque1_flange_b_phi = inertia2_phi;
  springDamper1_flange_a_phi = inertia2_phi;
  inertia2_flange_b_tau = -inertia1_flange_a_tau;
  springDamper1_tau = -inertia1_flange_a_tau;
  springDamper1_flange_b_phi = inertia1_phi;
  spring1_flange_a_phi = inertia1_phi;
  inertia1_flange_b_tau = -fixed1_flange_b_tau;
  spring1_tau = -fixed1_flange_b_tau;
  torque1_flange_b_tau = -torque1_tau;
  spring1_flange_b_phi = fixed1_phi0;
  inertia2_flange_b_phi = inertia2_phi;
  springDamper1_flange_a_tau = inertia1_flange_a_tau;
  springDamper1_flange_b_tau = -inertia1_flange_a_tau;
  inertia2_flange_a_phi = inertia2_phi;
  inertia1_flange_b_phi = inertia1_phi;
  spring1_flange_a_tau = fixed1_flange_b_tau;
  spring1_flange_b_tau = -fixed1_flange_b_tau;
  inertia1_flange_a_phi = inertia1_phi;
  // The relative speed is copied from the derivative computed in derivatives(), which matches
  // residual r[12].
  springDamper1_w_rel = der_springDamper1_phi_rel;
  fixed1_flange_b_phi = fixed1_phi0;
}

// Only crossing 0 exists. torque1.tau is the one value computed from relation 0, so it is the
// value passed to save; any other index does nothing.
void handleZeroCrossing(sim_int i) {
  if (i == 0) save(torque1_tau);
}

// It uses the same operand pair as beforeSineStart, so the crossing and relation 0 look at the
// same comparison. Only F[0] is written, matching nZeroCrossings = 1, and the int argument is
// unused.
void zeroCrossings(double* F, int) { F[0] = Less(kvc_time, sine1_startTime); }

// Each value is written from its start parameter before it is reported, so reportStart sees the
// value just set. The two springDamper1 slots are algebraics and are passed with their
// algvars_names rows rather than state rows. The function always returns 0.
int initialFunction() {
  inertia2_w = inertia2_w_start;
  inertia2_phi = inertia2_phi_start;
  springDamper1_phi_rel = springDamper1_phi_rel_start;
  inertia1_w = inertia1_w_start;
  inertia1_phi = inertia1_phi_start;
  springDamper1_w_rel = springDamper1_w_rel_start;
  kvc::rot::reportStart(state_names[3], inertia2_w);
  kvc::rot::reportStart(state_names[2], inertia2_phi);
  kvc::rot::reportStart(algvars_names[5], springDamper1_phi_rel);
  kvc::rot::reportStart(state_names[1], inertia1_w);
  kvc::rot::reportStart(state_names[0], inertia1_phi);
  kvc::rot::reportStart(algvars_names[31], springDamper1_w_rel);
  return 0;
}

// Each residual has the form left side minus right side and is zero when its equation holds. r[0]
// to r[12] restate the physics of derivatives() in implicit form, r[13] to r[33] are the
// connection and alias equations that aliases() solves, and r[34] to r[37] tie each state to its
// pre() value. The 38 entries match nInitialResiduals.
void initialResidual() {
  double* r = kvc::localData->initialResiduals;
  r[0] = -fixed1_flange_b_tau - (spring1_phi_rel - spring1_phi_rel0) * spring1_c;
  r[1] = spring1_phi_rel - (fixed1_phi0 - inertia1_phi);
  r[2] = inertia1_a * inertia1_J - (inertia1_flange_a_tau - fixed1_flange_b_tau);
  r[3] = -inertia1_flange_a_tau - ((springDamper1_phi_rel - springDamper1_phi_rel0) * springDamper1_c +
                                   der_springDamper1_phi_rel * springDamper1_d);
  r[4] = springDamper1_phi_rel - (inertia1_phi - inertia2_phi);
  r[5] = inertia2_a * inertia2_J - (torque1_tau - inertia1_flange_a_tau);
  // This uses the Plain policy for relation 0, unlike the four derivative entry points.
  r[6] = torque1_tau - (sineTerm<kvc::Plain>() + sine1_offset);
  r[7] = inertia1_w - der_inertia1_phi;
  r[8] = inertia1_a - der_inertia1_w;
  r[9] = inertia2_w - der_inertia2_phi;
  r[10] = inertia2_a - der_inertia2_w;
  r[11] = der_springDamper1_phi_rel - (der_inertia1_phi - der_inertia2_phi);
  r[12] = springDamper1_w_rel - der_springDamper1_phi_rel;
  r[13] = fixed1_flange_b_phi - fixed1_phi0;
  r[14] = fixed1_flange_b_tau + spring1_flange_b_tau;
  r[15] = spring1_flange_a_tau - fixed1_flange_b_tau;
  r[16] = inertia1_flange_a_phi - inertia1_phi;
  r[17] = inertia1_flange_b_phi - inertia1_phi;
  r[18] = inertia1_flange_a_tau + springDamper1_flange_b_tau;
  r[19] = springDamper1_flange_a_tau - inertia1_flange_a_tau;
  r[20] = inertia2_flange_a_phi - inertia2_phi;
  r[21] = inertia2_flange_b_phi - inertia2_phi;
  r[22] = torque1_tau + torque1_flange_b_tau;
  r[23] = fixed1_flange_b_tau + spring1_tau;
  r[24] = spring1_flange_b_phi - fixed1_phi0;
  r[25] = fixed1_flange_b_tau + inertia1_flange_b_tau;
  r[26] = spring1_flange_a_phi - inertia1_phi;
  r[27] = inertia1_flange_a_tau + springDamper1_tau;
  r[28] = springDamper1_flange_b_phi - inertia1_phi;
  r[29] = inertia1_flange_a_tau + inertia2_flange_b_tau;
  r[30] = springDamper1_flange_a_phi - inertia2_phi;
  r[31] = inertia2_flange_a_tau - torque1_tau;
  r[32] = torque1_flange_b_phi - inertia2_phi;
  r[33] = sine1_y - torque1_tau;
  // These four states are the ones marked 1 at the start of init_fixed.
  r[34] = inertia2_w - pre(inertia2_w);
  r[35] = inertia2_phi - pre(inertia2_phi);
  r[36] = inertia1_w - pre(inertia1_w);
  r[37] = inertia1_phi - pre(inertia1_phi);
}

// What a step of the explicit methods leaves alone: the fixed bearing of
// torque1 (angle and torque stay at their start values).
constexpr sim_int kHeldReals[] = {28, 29};
// It lists two Real slots, algebraics 28 and 29 (torque1.bearing.phi and .tau), and no slots of
// the other kinds; neither derivatives() nor aliases() writes these two.
constexpr kvc_heldValues kHeldValues{kHeldReals, 2, nullptr, 0, nullptr, 0};

// Every count must agree with the tables above: 4 state rows, 32 algebraic rows, 21 Real and 6
// Integer parameter rows, 2 function rows, 24 equation_info rows, 38 residuals and 1 zero
// crossing.
constexpr kvc_model_definition makeModel() {
  kvc_model_definition m{};
  m.heldValues = &kHeldValues;
  m.assertSource = "TestModels.RotationalModels.SpringInertia.SineTorque2intertias";
  m.nStates = 4;
  m.nAlgebraic = 32;
  m.nParameters = 21;
  m.nInputVars = 0;
  m.nOutputVars = 0;
  m.nFunctions = 2;
  m.nEquations = 24;
  m.nProfileBlocks = 0;
  m.nZeroCrossings = 1;
  m.nJacobianVars = 0;
  m.nInitialResiduals = 38;
  m.nHelpVars = 0;
  m.nRawSamples = 0;
  m.nIntAlgebraic = 0;
  m.nIntParameters = 6;
  m.nBoolAlgebraic = 0;
  m.nBoolParameters = 0;
  m.nStringAlgebraic = 0;
  m.nStringParameters = 0;
  m.ode = ode;
  m.odeFrozen = odeFrozen;
  m.aliases = aliases;
  // Both output hooks reuse aliases(), so they fill the same 22 slots.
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

// Defined outside the anonymous namespace, so this is the object other translation units can name;
// it holds pointers to the file-local functions above.
const kvc_model_definition kvc_model = makeModel();
