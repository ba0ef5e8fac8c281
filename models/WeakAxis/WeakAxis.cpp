// Model module of TestModels.Vestrale.WeakAxis (program sim-weak-axis): a
// pulse torque drives inertia1, which is tied by spring1 to inertia2 and by
// spring2 on to inertia3, whose far flange is free. The pulse restarts its
// period at every instant of a sample() call (a time event): a when-clause
// sets the start of the current period pulse1.T0, and the two relations of
// the pulse (before the start time, past the pulse width) are the state
// events that switch the torque.
#include <cmath>

#include "model_template.h"
#include "rotational.h"
#include "sources.h"
#include "slots.h"
#include "start_values.h"

using kvc::rot::assignRow;
using kvc::rot::algorithmRow;
using kvc::rot::row;
namespace rot = kvc::rot;

// The same qualified name is repeated in model_fileprefix and as assertSource in makeModel.
const char* model_name = "TestModels.Vestrale.WeakAxis";
const char* model_fileprefix = "TestModels.Vestrale.WeakAxis";
const char* model_dir = "";

// ---------------------------------------------------------------------------
// Tables.

const kvc_varInfo state_names[] = {
    row(1000, "inertia3.phi", rot::kInertiaPhi), row(1001, "inertia3.w", rot::kInertiaW),
    row(1002, "inertia2.phi", rot::kInertiaPhi), row(1003, "inertia2.w", rot::kInertiaW),
    row(1004, "inertia1.phi", rot::kInertiaPhi), row(1005, "inertia1.w", rot::kInertiaW),
};

// Entry i is the derivative of state_names[i]. Both lists run inertia3, inertia2, inertia1, with
// the angle before the speed, and the accessor indices below follow that order.
const kvc_varInfo derivative_names[] = {
    row(1006, "der(inertia3.phi)", rot::kInertiaPhi), row(1007, "der(inertia3.w)", rot::kInertiaW),
    row(1008, "der(inertia2.phi)", rot::kInertiaPhi), row(1009, "der(inertia2.w)", rot::kInertiaW),
    row(1010, "der(inertia1.phi)", rot::kInertiaPhi), row(1011, "der(inertia1.w)", rot::kInertiaW),
};

// A row's position is the index passed to the y accessors: pulse1.T0 is 0 and pulse1.T_width is
// 34. Rows 12 and 13 (torque1's bearing) and 16 have no equation and appear in kHeldReals. The 35
// rows match nAlgebraic.
const kvc_varInfo algvars_names[] = {
    row(1012, "pulse1.T0", rot::kPulseT0),
    row(1013, "torque1.tau", rot::kTorqueTau),
    row(1014, "inertia3.flange_a.tau", rot::kFlangeATau),
    row(1015, "inertia3.a", rot::kInertiaA),
    row(1016, "spring2.phi_rel", rot::kCompliantPhiRel),
    row(1017, "inertia2.flange_a.tau", rot::kFlangeATau),
    row(1018, "inertia2.a", rot::kInertiaA),
    row(1019, "inertia1.a", rot::kInertiaA),
    row(1020, "spring1.phi_rel", rot::kCompliantPhiRel),
    row(1021, "pulse1.y", rot::kSignalY),
    row(1022, "torque1.flange_b.phi", rot::kFlangeBPhi),
    row(1023, "torque1.flange_b.tau", rot::kFlangeBTau),
    row(1024, "torque1.bearing.phi", rot::kFlangeAPhi),
    row(1025, "torque1.bearing.tau", rot::kFlangeATau),
    row(1026, "inertia3.flange_a.phi", rot::kFlangeAPhi),
    row(1027, "inertia3.flange_b.phi", rot::kFlangeBPhi),
    row(1028, "inertia3.flange_b.tau", rot::kFlangeBTau),
    row(1029, "spring2.tau", rot::kCompliantTau),
    row(1030, "spring2.flange_a.phi", rot::kFlangeAPhi),
    row(1031, "spring2.flange_a.tau", rot::kFlangeATau),
    row(1032, "spring2.flange_b.phi", rot::kFlangeBPhi),
    row(1033, "spring2.flange_b.tau", rot::kFlangeBTau),
    row(1034, "inertia2.flange_a.phi", rot::kFlangeAPhi),
    row(1035, "inertia2.flange_b.phi", rot::kFlangeBPhi),
    row(1036, "inertia2.flange_b.tau", rot::kFlangeBTau),
    row(1037, "inertia1.flange_a.phi", rot::kFlangeAPhi),
    row(1038, "inertia1.flange_a.tau", rot::kFlangeATau),
    row(1039, "inertia1.flange_b.phi", rot::kFlangeBPhi),
    row(1040, "inertia1.flange_b.tau", rot::kFlangeBTau),
    row(1041, "spring1.tau", rot::kCompliantTau),
    row(1042, "spring1.flange_a.phi", rot::kFlangeAPhi),
    row(1043, "spring1.flange_a.tau", rot::kFlangeATau),
    row(1044, "spring1.flange_b.phi", rot::kFlangeBPhi),
    row(1045, "spring1.flange_b.tau", rot::kFlangeBTau),
    row(1046, "pulse1.T_width", rot::kPulseTWidth),
};

// A row's position is the index passed to p. The three a_start entries (8, 14, 18) have no
// accessor and nothing here reads them. The 21 rows match nParameters.
const kvc_varInfo param_names[] = {
    row(1047, "pulse1.amplitude", rot::kPulseAmplitude),
    row(1048, "pulse1.width", rot::kPulseWidth),
    row(1049, "pulse1.period", rot::kPulsePeriod),
    row(1050, "pulse1.offset", rot::kPulseOffset),
    row(1051, "pulse1.startTime", rot::kPulseStartTime),
    row(1052, "inertia3.J", rot::kInertiaJ),
    row(1053, "inertia3.phi_start", rot::kInertiaPhiStart),
    row(1054, "inertia3.w_start", rot::kInertiaWStart),
    row(1055, "inertia3.a_start", rot::kInertiaAStart),
    row(1056, "spring2.c", rot::kSpringC),
    row(1057, "spring2.phi_rel0", rot::kSpringPhiRel0),
    row(1058, "inertia2.J", rot::kInertiaJ),
    row(1059, "inertia2.phi_start", rot::kInertiaPhiStart),
    row(1060, "inertia2.w_start", rot::kInertiaWStart),
    row(1061, "inertia2.a_start", rot::kInertiaAStart),
    row(1062, "inertia1.J", rot::kInertiaJ),
    row(1063, "inertia1.phi_start", rot::kInertiaPhiStart),
    row(1064, "inertia1.w_start", rot::kInertiaWStart),
    row(1065, "inertia1.a_start", rot::kInertiaAStart),
    row(1066, "spring1.c", rot::kSpringC),
    row(1067, "spring1.phi_rel0", rot::kSpringPhiRel0),
};

// Six Integer parameters, two per inertia, match nIntParameters; no code here reads them.
const kvc_varInfo int_param_names[] = {
    row(1068, "inertia3.initType", rot::kInertiaInitType),
    row(1069, "inertia3.stateSelection", rot::kInertiaStateSelection),
    row(1070, "inertia2.initType", rot::kInertiaInitType),
    row(1071, "inertia2.stateSelection", rot::kInertiaStateSelection),
    row(1072, "inertia1.initType", rot::kInertiaInitType),
    row(1073, "inertia1.stateSelection", rot::kInertiaStateSelection),
};

// There is one placeholder for each empty category, whose count is 0 or unset in makeModel.
const kvc_varInfo int_alg_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo bool_alg_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo bool_param_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo string_alg_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo string_param_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo jacobian_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_functionInfo function_names[] = {KVC_PLACEHOLDER_FUNCTION};

// Type bytes: 6 states, 35 real algebraics (pulse1.T0 discrete), 21 real
// parameters, 6 Integer parameters.
const char var_attr[] = {
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01,                                      // states
    0x11, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,  // algebraics 0-11
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,  // algebraics 12-23
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,        // algebraics 24-34
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,        // parameters 0-10
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,              // parameters 11-20
    0x14, 0x14, 0x14, 0x14, 0x14, 0x14,                                      // Integer parameters
};

// Fixed marks: 6 states, 6 derivatives, 35 algebraics (only pulse1.T0
// fixed), 21 real parameters, 6 Integer parameters.
const char init_fixed[] = {
    1, 1, 1, 1, 1, 1,                                // states
    1, 1, 1, 1, 1, 1,                                // derivatives
    1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,              // algebraics 0-11
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,              // algebraics 12-23
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                 // algebraics 24-34
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,                 // parameters 0-10
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1,                    // parameters 11-20
    1, 1, 1, 1, 1, 1,                                // Integer parameters
};

// The 29 rows match nEquations. Row 6 is the when-equation, which has no assignment row after it,
// so from there on the algorithm rows carry odd numbers. The assignments follow the order dae()
// writes: angle derivatives, the spring chain, the pulse torque, then inertia1's acceleration.
const kvc_equationInfo equation_info[] = {
    algorithmRow(1074, "SES_ALGORITHM 0"),
    assignRow(1075, "SES_SIMPLE_ASSIGN 1", derivative_names[4]),  // der(inertia1.phi)
    algorithmRow(1076, "SES_ALGORITHM 2"),
    assignRow(1077, "SES_SIMPLE_ASSIGN 3", derivative_names[2]),  // der(inertia2.phi)
    algorithmRow(1078, "SES_ALGORITHM 4"),
    assignRow(1079, "SES_SIMPLE_ASSIGN 5", derivative_names[0]),  // der(inertia3.phi)
    algorithmRow(1080, "SES_WHEN 6"),                             // when-equation of pulse1.T0
    algorithmRow(1081, "SES_ALGORITHM 7"),
    assignRow(1082, "SES_SIMPLE_ASSIGN 8", algvars_names[8]),     // spring1.phi_rel
    algorithmRow(1083, "SES_ALGORITHM 9"),
    assignRow(1084, "SES_SIMPLE_ASSIGN 10", algvars_names[5]),    // inertia2.flange_a.tau
    algorithmRow(1085, "SES_ALGORITHM 11"),
    assignRow(1086, "SES_SIMPLE_ASSIGN 12", algvars_names[4]),    // spring2.phi_rel
    algorithmRow(1087, "SES_ALGORITHM 13"),
    assignRow(1088, "SES_SIMPLE_ASSIGN 14", algvars_names[2]),    // inertia3.flange_a.tau
    algorithmRow(1089, "SES_ALGORITHM 15"),
    assignRow(1090, "SES_SIMPLE_ASSIGN 16", algvars_names[6]),    // inertia2.a
    algorithmRow(1091, "SES_ALGORITHM 17"),
    assignRow(1092, "SES_SIMPLE_ASSIGN 18", derivative_names[3]), // der(inertia2.w)
    algorithmRow(1093, "SES_ALGORITHM 19"),
    assignRow(1094, "SES_SIMPLE_ASSIGN 20", algvars_names[3]),    // inertia3.a
    algorithmRow(1095, "SES_ALGORITHM 21"),
    assignRow(1096, "SES_SIMPLE_ASSIGN 22", derivative_names[1]), // der(inertia3.w)
    algorithmRow(1097, "SES_ALGORITHM 23"),
    assignRow(1098, "SES_SIMPLE_ASSIGN 24", algvars_names[1]),    // torque1.tau
    algorithmRow(1099, "SES_ALGORITHM 25"),
    assignRow(1100, "SES_SIMPLE_ASSIGN 26", algvars_names[7]),    // inertia1.a
    algorithmRow(1101, "SES_ALGORITHM 27"),
    assignRow(1102, "SES_SIMPLE_ASSIGN 28", derivative_names[5]), // der(inertia1.w)
};

// No profile blocks: the one entry is never read (nProfileBlocks is 0).
const sim_int kvc_equationInfo_reverse_prof_index[] = {0};
// There are no delay expressions and no forced solver.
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

// States and derivatives.
inline double& inertia3_phi() { return x(0); }
// Index pairs follow state_names: 0-1 is inertia3, 2-3 is inertia2 and 4-5 is inertia1. Each der_
// accessor uses the same index as the state it differentiates.
inline double& inertia3_w() { return x(1); }
inline double& inertia2_phi() { return x(2); }
inline double& inertia2_w() { return x(3); }
inline double& inertia1_phi() { return x(4); }
inline double& inertia1_w() { return x(5); }
inline double& der_inertia3_phi() { return xd(0); }
inline double& der_inertia3_w() { return xd(1); }
inline double& der_inertia2_phi() { return xd(2); }
inline double& der_inertia2_w() { return xd(3); }
inline double& der_inertia1_phi() { return xd(4); }
inline double& der_inertia1_w() { return xd(5); }

// Algebraics.
inline double& pulse1_T0() { return y(0); }
// Indices 12 and 13 are skipped, since nothing here reads or writes torque1's bearing angle and
// torque.
inline double& torque1_tau() { return y(1); }
inline double& inertia3_flange_a_tau() { return y(2); }
inline double& inertia3_a() { return y(3); }
inline double& spring2_phi_rel() { return y(4); }
inline double& inertia2_flange_a_tau() { return y(5); }
inline double& inertia2_a() { return y(6); }
inline double& inertia1_a() { return y(7); }
inline double& spring1_phi_rel() { return y(8); }
inline double& pulse1_y() { return y(9); }
inline double& torque1_flange_b_phi() { return y(10); }
inline double& torque1_flange_b_tau() { return y(11); }
inline double& inertia3_flange_a_phi() { return y(14); }
inline double& inertia3_flange_b_phi() { return y(15); }
// y(16), inertia3.flange_b.tau: the free flange's torque, 0 from the init
// file; no equation reads or sets it.
inline double& spring2_tau() { return y(17); }
inline double& spring2_flange_a_phi() { return y(18); }
inline double& spring2_flange_a_tau() { return y(19); }
inline double& spring2_flange_b_phi() { return y(20); }
inline double& spring2_flange_b_tau() { return y(21); }
inline double& inertia2_flange_a_phi() { return y(22); }
inline double& inertia2_flange_b_phi() { return y(23); }
inline double& inertia2_flange_b_tau() { return y(24); }
inline double& inertia1_flange_a_phi() { return y(25); }
inline double& inertia1_flange_a_tau() { return y(26); }
inline double& inertia1_flange_b_phi() { return y(27); }
inline double& inertia1_flange_b_tau() { return y(28); }
inline double& spring1_tau() { return y(29); }
inline double& spring1_flange_a_phi() { return y(30); }
inline double& spring1_flange_a_tau() { return y(31); }
inline double& spring1_flange_b_phi() { return y(32); }
inline double& spring1_flange_b_tau() { return y(33); }
inline double& pulse1_T_width() { return y(34); }

// Parameters.
inline double& pulse1_amplitude() { return p(0); }
// Indices 8, 14 and 18 (the a_start values) are skipped.
inline double& pulse1_width() { return p(1); }
inline double& pulse1_period() { return p(2); }
inline double& pulse1_offset() { return p(3); }
inline double& pulse1_startTime() { return p(4); }
inline double& inertia3_J() { return p(5); }
inline double& inertia3_phi_start() { return p(6); }
inline double& inertia3_w_start() { return p(7); }
inline double& spring2_c() { return p(9); }
inline double& spring2_phi_rel0() { return p(10); }
inline double& inertia2_J() { return p(11); }
inline double& inertia2_phi_start() { return p(12); }
inline double& inertia2_w_start() { return p(13); }
inline double& inertia1_J() { return p(15); }
inline double& inertia1_phi_start() { return p(16); }
inline double& inertia1_w_start() { return p(17); }
inline double& spring1_c() { return p(19); }
inline double& spring1_phi_rel0() { return p(20); }

// This is the single help variable (nHelpVars = 1). It holds the sample flag, and sampleInit ties
// raw sample 0 to it through helpVarIndex 0.
inline double& helpVar0() { return localData->helpVars[0]; }

// Zero-crossing relations of the pulse.
constexpr sim_int kBeforeStart = 1;  // time < pulse1.startTime
constexpr sim_int kPastWidth = 2;    // time >= pulse1.T_width + pulse1.T0
// Index 0 is left to the sample function that zeroCrossings writes into F[0], so the relations
// start at 1; the count of 3 covers all three.
constexpr sim_int kNumZeroCrossings = 3;

// Operands are read at call time, so the thresholds follow any change of startTime, T0 or T_width.
kvc::Operands beforeStartOperands() { return kvc::Operands{now(), pulse1_startTime()}; }
kvc::Operands pastWidthOperands() {
  // Example: startTime 0, period 2 and width 50 give T_width = 1. After the sample at t = 4 sets
  // T0 = 4, the threshold is 5, so the pulse ends at t = 5.
  return kvc::Operands{now(), pulse1_T_width() + pulse1_T0()};
}

// ---------------------------------------------------------------------------
// Equations, written once over the evaluation policy Ev.

// Assignments 1-3: the derivatives of the angles.
void angleDerivatives() {
  // This step has no division or relation, so it takes no policy and dae can call it directly.
  der_inertia1_phi() = inertia1_w();
  der_inertia2_phi() = inertia2_w();
  der_inertia3_phi() = inertia3_w();
}

// Assignments 4-11: the springs and the accelerations of inertia2 and
// inertia3.
template <class Ev>
void springChain() {
  // spring1_phi_rel must come before the torque that reads it, and inertia3_flange_a_tau before
  // inertia2_a. Example: inertia1_phi 0, inertia2_phi 0.2, spring1_phi_rel0 0 and spring1_c 10
  // give spring1_phi_rel = 0.2 and inertia2_flange_a_tau = -2.
  spring1_phi_rel() = inertia2_phi() - inertia1_phi();
  inertia2_flange_a_tau() = -spring1_c() * (spring1_phi_rel() - spring1_phi_rel0());
  spring2_phi_rel() = inertia3_phi() - inertia2_phi();
  inertia3_flange_a_tau() = -spring2_c() * (spring2_phi_rel() - spring2_phi_rel0());
  // inertia2 feels spring1's torque on one flange and spring2's on the other, hence the
  // difference.
  inertia2_a() = Ev::div(inertia2_flange_a_tau() - inertia3_flange_a_tau(), inertia2_J(),
                         "(inertia2.flange_a.tau - inertia3.flange_a.tau) / inertia2.J because "
                         "inertia2.J == 0");
  der_inertia2_w() = inertia2_a();
  // inertia3 is driven by spring2 alone; its far flange's torque y(16) does not enter.
  inertia3_a() = Ev::div(inertia3_flange_a_tau(), inertia3_J(),
                         "inertia3.flange_a.tau / inertia3.J because inertia3.J == 0");
  der_inertia3_w() = inertia3_a();
}

// Assignment 12: the pulse torque. Both relations are evaluated, in order.
template <class Ev>
void pulseTorque() {
  // Each relation has its own index, matching F[1] and F[2] in zeroCrossings. Both calls run on
  // every pass, even when beforeStart is already true.
  bool beforeStart = Ev::rel(kBeforeStart, kvc::LT, beforeStartOperands);
  bool pastWidth = Ev::rel(kPastWidth, kvc::GE, pastWidthOperands);
  // Period and width reach the torque only through T0 and T_width inside the second relation.
  torque1_tau() = rot::pulseValue(beforeStart, pastWidth, pulse1_offset(), pulse1_amplitude());
}

// Assignments 13-14: the acceleration of the driven inertia.
template <class Ev>
void inertia1Acceleration() {
  // This needs torque1_tau from pulseTorque and inertia2_flange_a_tau from springChain, which is
  // why derivatives calls it last.
  inertia1_a() = Ev::div(torque1_tau() - inertia2_flange_a_tau(), inertia1_J(),
                         "(torque1.tau - inertia2.flange_a.tau) / inertia1.J because "
                         "inertia1.J == 0");
  der_inertia1_w() = inertia1_a();
}

// The spring chain and the pulse must be written before inertia1Acceleration reads them. The
// when-equation is not part of this sequence, so ode and odeFrozen leave pulse1.T0 as last set.
template <class Ev>
void derivatives() {
  angleDerivatives();
  springChain<Ev>();
  pulseTorque<Ev>();
  inertia1Acceleration<Ev>();
}

void ode() { derivatives<kvc::Live>(); }
void odeFrozen() { derivatives<kvc::Frozen>(); }

// After the derivative pass, the sample flag is recomputed from the same start and period that
// sampleInit registers.
void updateDependents() {
  derivatives<kvc::Live>();
  helpVar0() = sample(pulse1_startTime(), pulse1_period(), 0);
}

// Unlike ode, dae inserts the when-equation between the angle derivatives and the spring chain, so
// pulse1_T0 is current before pulseTorque compares time against T_width + T0.
void dae(int* /*needToIterate*/) {
  angleDerivatives();
  helpVar0() = sample(pulse1_startTime(), pulse1_period(), 0);
  // when sample(startTime, period) then T0 = time.
  if (edge(helpVar0())) {
    pulse1_T0() = now();
  } else {
    pulse1_T0() = pre(pulse1_T0());
  }
  springChain<kvc::Storing>();
  pulseTorque<kvc::Storing>();
  inertia1Acceleration<kvc::Storing>();
}

// Fills 22 connector variables from solved values, negating each torque taken from the other side
// of a connection. It reads only values that derivatives writes, and leaves pulse1.T0,
// pulse1.T_width and y(12), y(13), y(16) untouched.
void aliases() {
  spring1_flange_a_phi() = inertia1_phi();
  inertia1_flange_b_tau() = -inertia2_flange_a_tau();
  spring2_tau() = -inertia3_flange_a_tau();
  spring2_flange_b_phi() = inertia3_phi();
  pulse1_y() = torque1_tau();
  spring1_tau() = -inertia2_flange_a_tau();
  spring1_flange_b_phi() = inertia2_phi();
  torque1_flange_b_phi() = inertia1_phi();
  inertia1_flange_a_tau() = torque1_tau();
  inertia2_flange_b_tau() = -inertia3_flange_a_tau();
  spring1_flange_a_tau() = inertia2_flange_a_tau();
  spring1_flange_b_tau() = -inertia2_flange_a_tau();
  spring2_flange_a_phi() = inertia2_phi();
  inertia1_flange_b_phi() = inertia1_phi();
  inertia1_flange_a_phi() = inertia1_phi();
  inertia2_flange_b_phi() = inertia2_phi();
  spring2_flange_a_tau() = inertia3_flange_a_tau();
  spring2_flange_b_tau() = -inertia3_flange_a_tau();
  inertia2_flange_a_phi() = inertia2_phi();
  inertia3_flange_b_phi() = inertia3_phi();
  torque1_flange_b_tau() = -torque1_tau();
  inertia3_flange_a_phi() = inertia3_phi();
}

// Only when-clause 0 exists. Like the branch in dae, it applies save to the old T0 and then sets
// T0 to the current time.
void when(int k) {
  if (k == 0) {
    save(pulse1_T0());
    pulse1_T0() = now();
  }
}

// Only the two pulse relations save torque1_tau; crossing 0, the sample function, saves nothing
// here.
void handleZeroCrossing(sim_int i) {
  if (i == kBeforeStart || i == kPastWidth) save(torque1_tau());
}

int checkForDiscreteVarChanges() {
  // kNumZeroCrossings + 0 = 3 is one past the last zero-crossing index, so this event number
  // differs from crossings 0 to 2.
  if (edge(helpVar0())) AddEvent(kNumZeroCrossings + 0);
  bool changed = change(pulse1_T0()) != 0;
  // change(helpVar0()) comes first, so it is evaluated even when changed is already true. The
  // result is 1 if T0 or the flag changed.
  changed = change(helpVar0()) || changed;
  return changed ? 1 : 0;
}

// pulse1.T0 is the only discrete real. With sim_verbose set, the change is reported under the name
// in algvars_names[0], with its pre and new values. Returns 1 on a change, else 0.
int checkForDiscreteChanges() {
  if (!change(pulse1_T0())) return 0;
  if (sim_verbose) kvc::reportDiscreteChange(algvars_names[0].name, pre(pulse1_T0()), pulse1_T0());
  return 1;
}

void zeroCrossings(double* F, int relationsOnly) {
  // When relationsOnly is nonzero, only the two relations are refreshed and F[0], the sample
  // function, is not written.
  if (!relationsOnly) F[0] = Sample(now(), pulse1_startTime(), pulse1_period());
  F[kBeforeStart] = Less(now(), pulse1_startTime());
  F[kPastWidth] = GreaterEq(now(), pulse1_T_width() + pulse1_T0());
}

void sampleInit() {
  // Raw sample 0 is the only one (nRawSamples = 1); helpVarIndex 0 links it to helpVars[0], the
  // slot helpVar0 reads.
  rawSampleExp& s = localData->rawSampleExps[0];
  s.start = pulse1_startTime();
  s.interval = pulse1_period();
  s.helpVarIndex = 0;
}

int boundParameters() {
  // width is a percentage of the period, so width 50 and period 2 give T_width = 1. Always returns
  // 0.
  pulse1_T_width() = (pulse1_width() * pulse1_period()) / 100;
  return 0;
}

// States take their start parameters and T0 starts at startTime, so before the first sample the
// width threshold is startTime + T_width. Each value is then reported. Returns 0.
int initialFunction() {
  inertia1_w() = inertia1_w_start();
  inertia1_phi() = inertia1_phi_start();
  inertia2_w() = inertia2_w_start();
  inertia2_phi() = inertia2_phi_start();
  inertia3_w() = inertia3_w_start();
  inertia3_phi() = inertia3_phi_start();
  pulse1_T0() = pulse1_startTime();
  rot::reportStart(state_names[5], inertia1_w());
  rot::reportStart(state_names[4], inertia1_phi());
  rot::reportStart(state_names[3], inertia2_w());
  rot::reportStart(state_names[2], inertia2_phi());
  rot::reportStart(state_names[1], inertia3_w());
  rot::reportStart(state_names[0], inertia3_phi());
  rot::reportStart(algvars_names[0], pulse1_T0());
  return 0;
}

// The 43 residuals match nInitialResiduals, each zero when its equation holds. r[0] is the pulse,
// r[1]-r[13] the dynamics with J multiplied rather than divided, r[14]-r[35] the connector
// equations, and r[36]-r[42] hold the six states and T0 at their pre values. y(16) has no
// residual.
void initialResidual() {
  double* r = localData->initialResiduals;
  bool beforeStart = kvc::Plain::rel(kBeforeStart, kvc::LT, beforeStartOperands);
  // Unlike in pulseTorque, the second relation runs only when beforeStart is false; when
  // beforeStart is true, pastWidth is set true without it.
  bool pastWidth = beforeStart || kvc::Plain::rel(kPastWidth, kvc::GE, pastWidthOperands);
  r[0] = torque1_tau() -
         rot::pulseValue(beforeStart, pastWidth, pulse1_offset(), pulse1_amplitude());
  r[1] = inertia3_a() * inertia3_J() - inertia3_flange_a_tau();
  r[2] = -inertia3_flange_a_tau() - (spring2_phi_rel() - spring2_phi_rel0()) * spring2_c();
  r[3] = spring2_phi_rel() - (inertia3_phi() - inertia2_phi());
  r[4] = inertia2_a() * inertia2_J() - (inertia2_flange_a_tau() - inertia3_flange_a_tau());
  r[5] = inertia1_a() * inertia1_J() - (torque1_tau() - inertia2_flange_a_tau());
  r[6] = -inertia2_flange_a_tau() - (spring1_phi_rel() - spring1_phi_rel0()) * spring1_c();
  r[7] = spring1_phi_rel() - (inertia2_phi() - inertia1_phi());
  r[8] = inertia3_w() - der_inertia3_phi();
  r[9] = inertia3_a() - der_inertia3_w();
  r[10] = inertia2_w() - der_inertia2_phi();
  r[11] = inertia2_a() - der_inertia2_w();
  r[12] = inertia1_w() - der_inertia1_phi();
  r[13] = inertia1_a() - der_inertia1_w();
  r[14] = torque1_tau() + torque1_flange_b_tau();
  r[15] = inertia3_flange_a_phi() - inertia3_phi();
  r[16] = inertia3_flange_b_phi() - inertia3_phi();
  r[17] = inertia3_flange_a_tau() + spring2_flange_b_tau();
  r[18] = spring2_flange_a_tau() - inertia3_flange_a_tau();
  r[19] = inertia2_flange_a_phi() - inertia2_phi();
  r[20] = inertia2_flange_b_phi() - inertia2_phi();
  r[21] = inertia1_flange_a_phi() - inertia1_phi();
  r[22] = inertia1_flange_b_phi() - inertia1_phi();
  r[23] = inertia2_flange_a_tau() + spring1_flange_b_tau();
  r[24] = spring1_flange_a_tau() - inertia2_flange_a_tau();
  r[25] = inertia3_flange_a_tau() + inertia2_flange_b_tau();
  r[26] = spring2_flange_a_phi() - inertia2_phi();
  r[27] = inertia1_flange_a_tau() - torque1_tau();
  r[28] = torque1_flange_b_phi() - inertia1_phi();
  r[29] = inertia2_flange_a_tau() + spring1_tau();
  r[30] = spring1_flange_b_phi() - inertia2_phi();
  r[31] = pulse1_y() - torque1_tau();
  r[32] = inertia3_flange_a_tau() + spring2_tau();
  r[33] = spring2_flange_b_phi() - inertia3_phi();
  r[34] = inertia2_flange_a_tau() + inertia1_flange_b_tau();
  r[35] = spring1_flange_a_phi() - inertia1_phi();
  r[36] = inertia1_w() - pre(inertia1_w());
  r[37] = inertia1_phi() - pre(inertia1_phi());
  r[38] = inertia2_w() - pre(inertia2_w());
  r[39] = inertia2_phi() - pre(inertia2_phi());
  r[40] = inertia3_w() - pre(inertia3_w());
  r[41] = inertia3_phi() - pre(inertia3_phi());
  r[42] = pulse1_T0() - pre(pulse1_T0());
}

// What a step of the explicit methods leaves alone: pulse1.T0 (set at the
// sample instants), the fixed bearing of torque1, the free flange's torque
// of inertia3 and pulse1.T_width (set once from the parameters).
constexpr sim_int kHeldReals[] = {0, 12, 13, 16, 34};
// The count 5 must match the length of kHeldReals; the other two lists are empty.
constexpr kvc_heldValues kHeldValues{kHeldReals, 5, nullptr, 0, nullptr, 0};

// Counts must agree with the tables and hooks: 6 states, 35 algebraics, 21 Real and 6 Integer
// parameters, 29 equation rows, 43 residuals, 3 zero crossings, one help variable and one raw
// sample.
constexpr kvc_model_definition makeModel() {
  kvc_model_definition m{};
  m.heldValues = &kHeldValues;
  m.assertSource = "TestModels.Vestrale.WeakAxis";
  m.nStates = 6;
  m.nAlgebraic = 35;
  m.nParameters = 21;
  m.nInputVars = 0;
  m.nOutputVars = 0;
  m.nFunctions = 0;
  m.nEquations = 29;
  m.nProfileBlocks = 0;
  m.nZeroCrossings = kNumZeroCrossings;
  m.nJacobianVars = 0;
  m.nInitialResiduals = 43;
  m.nHelpVars = 1;
  m.nRawSamples = 1;
  m.nIntAlgebraic = 0;
  m.nIntParameters = 6;
  m.nBoolAlgebraic = 0;
  m.nBoolParameters = 0;
  m.nStringAlgebraic = 0;
  m.nStringParameters = 0;

  m.ode = ode;
  m.odeFrozen = odeFrozen;
  m.aliases = aliases;
  m.daeOutput = aliases;
  m.daeOutput2 = aliases;
  m.dae = dae;
  m.updateDependents = updateDependents;
  // The hooks when, checkForDiscreteChanges, sampleInit and boundParameters serve the sampled T0
  // and the derived T_width.
  m.when = when;
  m.handleZeroCrossing = handleZeroCrossing;
  m.checkForDiscreteVarChanges = checkForDiscreteVarChanges;
  m.checkForDiscreteChanges = checkForDiscreteChanges;
  m.zeroCrossings = zeroCrossings;
  m.sampleInit = sampleInit;
  m.initialFunction = initialFunction;
  m.initialResidual = initialResidual;
  m.boundParameters = boundParameters;
  return m;
}

}  // namespace

// This is the exported model description, built once by makeModel.
const kvc_model_definition kvc_model = makeModel();
