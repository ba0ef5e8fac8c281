// Model module of TestModels.RotationalModels.SpringInertia.SineAccelerate
// (program sim-sine-accelerate): a sine signal is the reference speed of the
// speed source speed1, which drives inertia1; spring1 ties the inertia's
// other flange to the fixed housing fixed1. The flange speed follows the
// reference through a first-order filter of critical angular frequency
// speed1.w_crit. The three states belong to the speed source and are not
// fixed at the start: the start-value calculation finds them from the
// inertia's fixed start angle and speed.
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

const char* model_name = "TestModels.RotationalModels.SpringInertia.SineAccelerate";
const char* model_fileprefix = "TestModels.RotationalModels.SpringInertia.SineAccelerate";
const char* model_dir = "";

// ---------------------------------------------------------------------------
// Declarations of the speed source (library component Speed).

namespace {

// Fixes the file argument of rot::at to kRotationalFile, so each declaration below passes only its
// four position numbers.
constexpr kvc_sourceInfo atR(sim_int l1, sim_int c1, sim_int l2, sim_int c2) {
  return rot::at(rot::kRotationalFile, l1, c1, l2, c2);
}

// Each Decl pairs a description with its position. The tables below reuse one Decl for a variable
// and for its derivative, as der(speed1.phi_ref) does with kSpeedPhiRef.
constexpr rot::Decl kSpeedPhiRef{"reference angle defined by time integration of input signal",
                                 atR(2377, 5, 2377, 83)};
constexpr rot::Decl kSpeedPhi{"absolute rotation angle of flange flange_b", atR(2378, 5, 2378, 62)};
constexpr rot::Decl kSpeedW{"absolute angular velocity of flange flange_b", atR(2379, 5, 2379, 72)};
constexpr rot::Decl kSpeedA{"absolute angular acceleration of flange flange_b",
                            atR(2380, 5, 2380, 80)};
constexpr rot::Decl kSpeedTauSupport{"Support torque", atR(2381, 5, 2381, 43)};
constexpr rot::Decl kSpeedWRef{"Reference angular velocity of flange_b as input signal",
                               atR(2420, 5, 2420, 329)};
constexpr rot::Decl kSpeedFCrit{
    "if exact=false, critical frequency of filter to filter input signal",
    atR(2376, 5, 2376, 107)};
// Its value comes from boundParameters, which derives it from speed1.f_crit (kSpeedFCrit above).
constexpr rot::Decl kSpeedWCrit{"critical frequency in [1/s]", atR(2423, 5, 2423, 78)};
constexpr rot::Decl kSpeedExact{"true/false exact treatment/filtering the input signal",
                                atR(2375, 5, 2375, 90)};

}  // namespace

// ---------------------------------------------------------------------------
// Tables.

const kvc_varInfo state_names[] = {
    row(1000, "speed1.phi_ref", kSpeedPhiRef),
    row(1001, "speed1.phi", kSpeedPhi),
    row(1002, "speed1.w", kSpeedW),
};

// Row i is the derivative of state_names row i, as xd(i) is of x(i) below. The ids go on from 1003
// where the states stopped, and every table through equation_info continues this run without gaps
// up to 1071.
const kvc_varInfo derivative_names[] = {
    row(1003, "der(speed1.phi_ref)", kSpeedPhiRef),
    row(1004, "der(speed1.phi)", kSpeedPhi),
    row(1005, "der(speed1.w)", kSpeedW),
};

// Row i names slot y(i). Rows 10 and 11 (speed1.bearing) have no accessor below and are named only
// by kHeldReals. Rows 24 and 25 are the two algebraics marked fixed in init_fixed.
const kvc_varInfo algvars_names[] = {
    row(1006, "der(der(speed1.phi))", kSpeedPhi),
    row(1007, "der(inertia1.phi)", rot::kInertiaPhi),
    row(1008, "speed1.a", kSpeedA),
    row(1009, "speed1.tau_support", kSpeedTauSupport),
    row(1010, "speed1.w_ref", kSpeedWRef),
    row(1011, "spring1.phi_rel", rot::kCompliantPhiRel),
    row(1012, "fixed1.flange_b.tau", rot::kFlangeBTau),
    row(1013, "sine1.y", rot::kSignalY),
    row(1014, "speed1.flange_b.phi", rot::kFlangeBPhi),
    row(1015, "speed1.flange_b.tau", rot::kFlangeBTau),
    row(1016, "speed1.bearing.phi", rot::kFlangeAPhi),
    row(1017, "speed1.bearing.tau", rot::kFlangeATau),
    row(1018, "inertia1.flange_a.phi", rot::kFlangeAPhi),
    row(1019, "inertia1.flange_a.tau", rot::kFlangeATau),
    row(1020, "inertia1.flange_b.phi", rot::kFlangeBPhi),
    row(1021, "inertia1.flange_b.tau", rot::kFlangeBTau),
    row(1022, "spring1.tau", rot::kCompliantTau),
    row(1023, "spring1.flange_a.phi", rot::kFlangeAPhi),
    row(1024, "spring1.flange_a.tau", rot::kFlangeATau),
    row(1025, "spring1.flange_b.phi", rot::kFlangeBPhi),
    row(1026, "spring1.flange_b.tau", rot::kFlangeBTau),
    row(1027, "fixed1.flange_b.phi", rot::kFlangeBPhi),
    row(1028, "der(der(inertia1.phi))", rot::kInertiaPhi),
    row(1029, "der(inertia1.w)", rot::kInertiaW),
    row(1030, "inertia1.phi", rot::kInertiaPhi),
    row(1031, "inertia1.w", rot::kInertiaW),
    row(1032, "inertia1.a", rot::kInertiaA),
};

// Row i names slot p(i). Row 6, speed1.w_crit, is computed in boundParameters. Row 10,
// inertia1.a_start, has no accessor and is read by no equation here.
const kvc_varInfo param_names[] = {
    row(1033, "sine1.amplitude", rot::kSineAmplitude),
    row(1034, "sine1.freqHz", rot::kSineFreqHz),
    row(1035, "sine1.phase", rot::kSinePhase),
    row(1036, "sine1.offset", rot::kSineOffset),
    row(1037, "sine1.startTime", rot::kSineStartTime),
    row(1038, "speed1.f_crit", kSpeedFCrit),
    row(1039, "speed1.w_crit", kSpeedWCrit),
    row(1040, "inertia1.J", rot::kInertiaJ),
    row(1041, "inertia1.phi_start", rot::kInertiaPhiStart),
    row(1042, "inertia1.w_start", rot::kInertiaWStart),
    row(1043, "inertia1.a_start", rot::kInertiaAStart),
    row(1044, "spring1.c", rot::kSpringC),
    row(1045, "spring1.phi_rel0", rot::kSpringPhiRel0),
    row(1046, "fixed1.phi0", rot::kFixedPhi0),
};

// The two Integer parameters and the one Boolean parameter have no accessor and enter no equation
// in this file; they appear only in these tables, var_attr and init_fixed.
const kvc_varInfo int_param_names[] = {
    row(1047, "inertia1.initType", rot::kInertiaInitType),
    row(1048, "inertia1.stateSelection", rot::kInertiaStateSelection),
};

const kvc_varInfo bool_param_names[] = {
    row(1049, "speed1.exact", kSpeedExact),
};

// A placeholder entry keeps each empty table a legal array, since C++ has no zero-length arrays;
// the matching counts in makeModel are 0.
const kvc_varInfo int_alg_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo bool_alg_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo string_alg_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo string_param_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo jacobian_names[] = {KVC_PLACEHOLDER_VAR};

// Two entries, matching nFunctions; their ids, 1050 and 1051, sit between the Boolean parameter
// and the equations in the id run.
const kvc_functionInfo function_names[] = {
    rot::mathSinFunction(1050),
    rot::mathAsinFunction(1051),
};

// Type bytes: 3 states, 27 real algebraics, 14 real parameters, 2 Integer
// parameters, 1 Boolean parameter.
const char var_attr[] = {
    0x01, 0x01, 0x01,                                                        // states
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,  // algebraics 0-11
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,  // algebraics 12-23
    0x01, 0x01, 0x01,                                                        // algebraics 24-26
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,  // parameters 0-11
    0x01, 0x01,                                                              // parameters 12-13
    0x14, 0x14,                                                              // Integer parameters
    0x18,                                                                    // Boolean parameter
};

// Fixed marks: the states and derivatives are free; of the algebraics only
// inertia1.phi and inertia1.w (24, 25) are fixed; every parameter is fixed.
const char init_fixed[] = {
    0, 0, 0,                                         // states
    0, 0, 0,                                         // derivatives
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,              // algebraics 0-11
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,              // algebraics 12-23
    1, 1, 0,                                         // algebraics 24-26
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,        // real parameters
    1, 1,                                            // Integer parameters
    1,                                               // Boolean parameter
};

// Twenty rows, matching nEquations. Each SES_SIMPLE_ASSIGN row refers by index to the table row of
// the variable it assigns, so reordering a table means updating these indices.
const kvc_equationInfo equation_info[] = {
    algorithmRow(1052, "SES_ALGORITHM 0"),
    assignRow(1053, "SES_SIMPLE_ASSIGN 1", derivative_names[1]),  // der(speed1.phi)
    algorithmRow(1054, "SES_ALGORITHM 2"),
    assignRow(1055, "SES_SIMPLE_ASSIGN 3", algvars_names[1]),     // der(inertia1.phi)
    algorithmRow(1056, "SES_ALGORITHM 4"),
    assignRow(1057, "SES_SIMPLE_ASSIGN 5", algvars_names[5]),     // spring1.phi_rel
    algorithmRow(1058, "SES_ALGORITHM 6"),
    assignRow(1059, "SES_SIMPLE_ASSIGN 7", algvars_names[6]),     // fixed1.flange_b.tau
    algorithmRow(1060, "SES_ALGORITHM 8"),
    assignRow(1061, "SES_SIMPLE_ASSIGN 9", algvars_names[4]),     // speed1.w_ref
    algorithmRow(1062, "SES_ALGORITHM 10"),
    assignRow(1063, "SES_SIMPLE_ASSIGN 11", derivative_names[0]), // der(speed1.phi_ref)
    algorithmRow(1064, "SES_ALGORITHM 12"),
    assignRow(1065, "SES_SIMPLE_ASSIGN 13", algvars_names[2]),    // speed1.a
    algorithmRow(1066, "SES_ALGORITHM 14"),
    assignRow(1067, "SES_SIMPLE_ASSIGN 15", derivative_names[2]), // der(speed1.w)
    algorithmRow(1068, "SES_ALGORITHM 16"),
    assignRow(1069, "SES_SIMPLE_ASSIGN 17", algvars_names[0]),    // der(der(speed1.phi))
    algorithmRow(1070, "SES_ALGORITHM 18"),
    assignRow(1071, "SES_SIMPLE_ASSIGN 19", algvars_names[3]),    // speed1.tau_support
};

// No profile blocks: the one entry is never read (nProfileBlocks is 0).
const sim_int kvc_equationInfo_reverse_prof_index[] = {0};
// There are no delay expressions and no inline work states; only the time-measurement flag takes
// its value from a macro.
const sim_int numDelayExpressionIndex = 0;
const sim_int inline_work_states_ndims = 0;
const sim_int measure_time_flag = KVC_MEASURE_TIME_FLAG;
// The model names no solver of its own.
const char* _kvc_force_solver = nullptr;

// ---------------------------------------------------------------------------
// Variables: slots of the record, looked up afresh at every use (the
// tie-break and the residual wrappers swap the record's pointers).

namespace {

using kvc::localData;

using namespace kvc::slots;

// x(0), speed1.phi_ref: integrated from its derivative; no equation reads it.
inline double& speed1_phi() { return x(1); }
// Together with x(1), this is integrated from xd(1) and xd(2), which derivatives sets.
inline double& speed1_w() { return x(2); }
inline double& der_speed1_phi_ref() { return xd(0); }
inline double& der_speed1_phi() { return xd(1); }
inline double& der_speed1_w() { return xd(2); }

// The y indices follow algvars_names row for row, so a change of row order must change these
// indices as well.
inline double& der_der_speed1_phi() { return y(0); }
inline double& der_inertia1_phi() { return y(1); }
inline double& speed1_a() { return y(2); }
inline double& speed1_tau_support() { return y(3); }
inline double& speed1_w_ref() { return y(4); }
inline double& spring1_phi_rel() { return y(5); }
inline double& fixed1_flange_b_tau() { return y(6); }
inline double& sine1_y() { return y(7); }
inline double& speed1_flange_b_phi() { return y(8); }
inline double& speed1_flange_b_tau() { return y(9); }
inline double& inertia1_flange_a_phi() { return y(12); }
inline double& inertia1_flange_a_tau() { return y(13); }
inline double& inertia1_flange_b_phi() { return y(14); }
inline double& inertia1_flange_b_tau() { return y(15); }
inline double& spring1_tau() { return y(16); }
inline double& spring1_flange_a_phi() { return y(17); }
inline double& spring1_flange_a_tau() { return y(18); }
inline double& spring1_flange_b_phi() { return y(19); }
inline double& spring1_flange_b_tau() { return y(20); }
inline double& fixed1_flange_b_phi() { return y(21); }
inline double& der_der_inertia1_phi() { return y(22); }
inline double& der_inertia1_w() { return y(23); }
inline double& inertia1_phi() { return y(24); }
inline double& inertia1_w() { return y(25); }
inline double& inertia1_a() { return y(26); }

// The p indices follow param_names; p(10), inertia1.a_start, is skipped because nothing here reads
// it.
inline double& sine1_amplitude() { return p(0); }
inline double& sine1_freqHz() { return p(1); }
inline double& sine1_phase() { return p(2); }
inline double& sine1_offset() { return p(3); }
inline double& sine1_startTime() { return p(4); }
inline double& speed1_f_crit() { return p(5); }
inline double& speed1_w_crit() { return p(6); }
inline double& inertia1_J() { return p(7); }
inline double& inertia1_phi_start() { return p(8); }
inline double& inertia1_w_start() { return p(9); }
inline double& spring1_c() { return p(11); }
inline double& spring1_phi_rel0() { return p(12); }
inline double& fixed1_phi0() { return p(13); }

// Zero crossing 0: time < sine1.startTime.
constexpr sim_int kBeforeStart = 0;

// The operands reach the relation as a function rather than as values, so the policy Ev gets the
// means to read now() and sine1.startTime itself.
kvc::Operands beforeStartOperands() { return kvc::Operands{now(), sine1_startTime()}; }

// The reference speed: the sine source's output, the relation evaluated with
// the flavour of the policy.
template <class Ev>
double sineValue() {
  // Relation index kBeforeStart is the slot that zeroCrossings fills, which ties this comparison
  // to zero crossing 0. The callers differ only in the policy: Live for ode and updateDependents,
  // Frozen for odeFrozen, Storing for dae, Plain for initialResidual.
  bool beforeStart = Ev::rel(kBeforeStart, kvc::LT, beforeStartOperands);
  // Every sine1 parameter and the current time go to rot::sineValue together with the relation
  // result.
  return rot::sineValue(beforeStart, sine1_offset(), sine1_amplitude(), sine1_freqHz(),
                        sine1_phase(), sine1_startTime(), now());
}

// ---------------------------------------------------------------------------
// Equations.

template <class Ev>
void derivatives() {
  // The flange angle integrates the filtered speed, not the reference; only speed1.phi_ref
  // integrates the reference (two lines down).
  der_speed1_phi() = speed1_w();
  // This must come before the two lines that read speed1_w_ref; otherwise they would use the value
  // left from the previous call.
  speed1_w_ref() = sineValue<Ev>();
  der_speed1_phi_ref() = speed1_w_ref();
  // A first-order filter: the speed moves towards the reference at a rate proportional to the gap.
  // With w_ref = 1, w = 0.4 and w_crit = 100, a = (1 - 0.4) * 100 = 60. The larger w_crit, the
  // more closely w follows w_ref.
  speed1_a() = (speed1_w_ref() - speed1_w()) * speed1_w_crit();
  der_speed1_w() = speed1_a();
}

// ode and odeFrozen fill only the three derivatives, speed1_w_ref and speed1_a; the other
// algebraics wait for algebraicVariables and aliases.
void ode() { derivatives<kvc::Live>(); }
void odeFrozen() { derivatives<kvc::Frozen>(); }

// This reads der_speed1_phi and der_speed1_w, so it must run after one of the derivative functions
// has filled them for the current states.
void algebraicVariables() {
  der_inertia1_phi() = der_speed1_phi();
  // The relative angle is flange_b minus flange_a, with fixed1 on flange_b: phi0 = 0 and
  // speed1.phi = 0.02 give phi_rel = -0.02.
  spring1_phi_rel() = fixed1_phi0() - speed1_phi();
  // The linear spring torque, written as the torque on fixed1's flange. With c = 1000, phi_rel =
  // -0.02 and phi_rel0 = 0, it is -1000 * -0.02 = 20.
  fixed1_flange_b_tau() = -spring1_c() * (spring1_phi_rel() - spring1_phi_rel0());
  der_der_speed1_phi() = der_speed1_w();
  // The torque balance of inertia1: the support reaction carries J times the acceleration plus the
  // spring torque. J = 2, der(speed1.w) = 3 and a fixed1 torque of 20 give 6 + 20 = 26.
  speed1_tau_support() = der_speed1_w() * inertia1_J() + fixed1_flange_b_tau();
}

// Copies values into the connector and alias slots. Every value it reads is set by derivatives or
// algebraicVariables, so it runs last. Torques at joined flanges sum to zero, hence the sign
// changes, e.g. spring1.flange_b.tau = -fixed1.flange_b.tau.
void aliases() {
  spring1_flange_b_phi() = fixed1_phi0();
  spring1_tau() = -fixed1_flange_b_tau();
  inertia1_flange_b_tau() = -fixed1_flange_b_tau();
  sine1_y() = speed1_w_ref();
  spring1_flange_a_phi() = speed1_phi();
  inertia1_flange_a_tau() = speed1_tau_support();
  spring1_flange_a_tau() = fixed1_flange_b_tau();
  fixed1_flange_b_phi() = fixed1_phi0();
  spring1_flange_b_tau() = -fixed1_flange_b_tau();
  inertia1_flange_b_phi() = speed1_phi();
  inertia1_flange_a_phi() = speed1_phi();
  speed1_flange_b_tau() = -speed1_tau_support();
  der_inertia1_w() = der_der_speed1_phi();
  der_der_inertia1_phi() = der_der_speed1_phi();
  speed1_flange_b_phi() = speed1_phi();
  inertia1_a() = der_der_speed1_phi();
  // This reads der_inertia1_phi, which only algebraicVariables sets, so aliases must follow that
  // call.
  inertia1_w() = der_inertia1_phi();
  inertia1_phi() = speed1_phi();
}

// The full output pass: the algebraics first, then the aliases that copy them.
void daeOutput() {
  algebraicVariables();
  aliases();
}

// function_updateDependents (Live) and functionDAE (Storing).
template <class Ev>
void allEquations() {
  // One pass fills derivatives and algebraics alike. Unlike derivatives plus algebraicVariables,
  // it takes der_inertia1_phi from speed1_w and the acceleration terms from speed1_a directly, and
  // it leaves the alias slots as they were.
  der_speed1_phi() = speed1_w();
  der_inertia1_phi() = speed1_w();
  spring1_phi_rel() = fixed1_phi0() - speed1_phi();
  fixed1_flange_b_tau() = -spring1_c() * (spring1_phi_rel() - spring1_phi_rel0());
  // As in derivatives, speed1_w_ref is set before the three lines that read it.
  speed1_w_ref() = sineValue<Ev>();
  der_speed1_phi_ref() = speed1_w_ref();
  speed1_a() = (speed1_w_ref() - speed1_w()) * speed1_w_crit();
  der_speed1_w() = speed1_a();
  der_der_speed1_phi() = speed1_a();
  speed1_tau_support() = speed1_a() * inertia1_J() + fixed1_flange_b_tau();
}

// updateDependents uses the Live policy and dae the Storing policy; otherwise they run the same
// equations.
void updateDependents() { allEquations<kvc::Live>(); }
// The needToIterate flag is not written: every equation is a plain assignment.
void dae(int* /*needToIterate*/) { allEquations<kvc::Storing>(); }

// Crossing 0 is the only one. When it occurs, the reference speed, whose value depends on that
// relation, is handed to save.
void handleZeroCrossing(sim_int i) {
  if (i == kBeforeStart) save(speed1_w_ref());
}

// F has one entry, matching nZeroCrossings, and relationsOnly is not read. Less compares the same
// pair that beforeStartOperands supplies.
void zeroCrossings(double* F, int /*relationsOnly*/) {
  F[kBeforeStart] = Less(now(), sine1_startTime());
}

// This must run before any equation reads speed1_w_crit, and again whenever speed1_f_crit changes,
// since w_crit is only derived here. Doubling f_crit doubles w_crit. It always returns 0.
int boundParameters() {
  speed1_w_crit() = rot::kSourceTwoPi * speed1_f_crit();
  return 0;
}

// Writes start values only for the two fixed algebraics. The states of speed1 are left to the
// start-value calculation, which reaches them through r[10], r[11], r[8] and r[6].
int initialFunction() {
  inertia1_phi() = inertia1_phi_start();
  inertia1_w() = inertia1_w_start();
  // Both values go to reportStart with their table rows, rows 24 and 25 of algvars_names.
  rot::reportStart(algvars_names[24], inertia1_phi());
  rot::reportStart(algvars_names[25], inertia1_w());
  return 0;
}

// Each residual is the left minus the right side of one equation and is zero when that equation
// holds. There are 31, which must equal nInitialResiduals.
void initialResidual() {
  double* r = localData->initialResiduals;
  // The Plain policy is used for the relation here, unlike the Live, Frozen and Storing policies
  // of the run-time functions.
  r[0] = speed1_w_ref() - sineValue<kvc::Plain>();
  r[1] = speed1_a() - (speed1_w_ref() - speed1_w()) * speed1_w_crit();
  r[2] = der_der_speed1_phi() * inertia1_J() - (speed1_tau_support() - fixed1_flange_b_tau());
  r[3] = -fixed1_flange_b_tau() - (spring1_phi_rel() - spring1_phi_rel0()) * spring1_c();
  r[4] = spring1_phi_rel() - (fixed1_phi0() - speed1_phi());
  r[5] = der_speed1_phi_ref() - speed1_w_ref();
  r[6] = speed1_w() - der_speed1_phi();
  r[7] = speed1_a() - der_speed1_w();
  r[8] = der_inertia1_phi() - der_speed1_phi();
  r[9] = der_speed1_w() - der_der_speed1_phi();
  // r[10] and r[11], with r[8] and r[6], carry the fixed inertia1 start angle and speed over to
  // the states speed1.phi and speed1.w.
  r[10] = inertia1_phi() - speed1_phi();
  r[11] = inertia1_w() - der_inertia1_phi();
  r[12] = inertia1_a() - der_der_speed1_phi();
  r[13] = der_der_inertia1_phi() - der_der_speed1_phi();
  r[14] = der_inertia1_w() - der_der_speed1_phi();
  r[15] = speed1_tau_support() + speed1_flange_b_tau();
  r[16] = speed1_flange_b_phi() - speed1_phi();
  r[17] = inertia1_flange_a_phi() - speed1_phi();
  r[18] = inertia1_flange_b_phi() - speed1_phi();
  r[19] = fixed1_flange_b_tau() + spring1_flange_b_tau();
  r[20] = spring1_flange_a_tau() - fixed1_flange_b_tau();
  r[21] = fixed1_flange_b_phi() - fixed1_phi0();
  r[22] = sine1_y() - speed1_w_ref();
  r[23] = inertia1_flange_a_tau() - speed1_tau_support();
  r[24] = fixed1_flange_b_tau() + inertia1_flange_b_tau();
  r[25] = spring1_flange_a_phi() - speed1_phi();
  r[26] = fixed1_flange_b_tau() + spring1_tau();
  r[27] = spring1_flange_b_phi() - fixed1_phi0();
  // Makes the speed start exactly at the reference. With r[11], r[8], r[6] and r[30], inertia1.w,
  // held at its pre value, must then agree with the sine value at the start time.
  r[28] = speed1_w() - speed1_w_ref();
  // The two algebraics marked fixed in init_fixed are held at their pre values.
  r[29] = inertia1_phi() - pre(inertia1_phi());
  r[30] = inertia1_w() - pre(inertia1_w());
}

// What a step of the explicit methods leaves alone: the fixed bearing of
// speed1 (angle and torque stay at their start values).
constexpr sim_int kHeldReals[] = {10, 11};
// Two held reals and no held Integer or Boolean values; the count must match the length of
// kHeldReals.
constexpr kvc_heldValues kHeldValues{kHeldReals, 2, nullptr, 0, nullptr, 0};

// m{} leaves every field not set below at its default.
constexpr kvc_model_definition makeModel() {
  kvc_model_definition m{};
  m.heldValues = &kHeldValues;
  m.assertSource = "TestModels.RotationalModels.SpringInertia.SineAccelerate";
  // Every count must equal the length of its table above: 3 states, 27 algebraics, 14 parameters,
  // 20 equations, 31 residuals, 2 functions, 2 Integer parameters and 1 Boolean parameter.
  m.nStates = 3;
  m.nAlgebraic = 27;
  m.nParameters = 14;
  m.nInputVars = 0;
  m.nOutputVars = 0;
  m.nFunctions = 2;
  m.nEquations = 20;
  m.nProfileBlocks = 0;
  m.nZeroCrossings = 1;
  m.nJacobianVars = 0;
  m.nInitialResiduals = 31;
  m.nHelpVars = 0;
  m.nRawSamples = 0;
  m.nIntAlgebraic = 0;
  m.nIntParameters = 2;
  m.nBoolAlgebraic = 0;
  m.nBoolParameters = 1;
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
  // boundParameters is the only place in this file where speed1.w_crit is computed.
  m.boundParameters = boundParameters;
  // No when-clauses and no help variables: checkForDiscreteVarChanges and
  // checkForDiscreteChanges answer 0.
  return m;
}

}  // namespace

// The single model description, built once by makeModel.
const kvc_model_definition kvc_model = makeModel();
