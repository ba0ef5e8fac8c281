// Model TestModels.RotationalModels.SpringInertia.Shaft: six inertias
// inertia1 .. inertia6 joined in a chain by five spring-dampers, driven by the
// two-flange torque source torque21 whose torque is the sine signal sine1; it
// drives inertia6 with +torque21.tau and reacts on inertia1 with
// -torque21.tau.
//
//   inertia1 - springDamper5 - inertia2 - springDamper4 - inertia3 -
//   springDamper3 - inertia4 - springDamper2 - inertia5 - springDamper1 -
//   inertia6
//
// States: angle and speed of every inertia. One zero crossing: the sine
// source's time < sine1.startTime.
#include "model_template.h"
#include "modelica_math.h"
#include "rotational.h"
#include "sources.h"
#include "start_values.h"

using kvc::rot::row;

// The same dotted model name also appears as model_fileprefix and as assertSource in makeModel.
// The three are separate literals, so a rename has to change each of them.
const char* model_name = "TestModels.RotationalModels.SpringInertia.Shaft";
const char* model_fileprefix = "TestModels.RotationalModels.SpringInertia.Shaft";
const char* model_dir = "";
// Fixed module globals for this model: a zero delay expression index, zero inline work state
// dimensions, the build's KVC_MEASURE_TIME_FLAG and a null forced solver name.
const sim_int numDelayExpressionIndex = 0;
const sim_int inline_work_states_ndims = 0;
const sim_int measure_time_flag = KVC_MEASURE_TIME_FLAG;
const char* _kvc_force_solver = nullptr;

// ---- Name tables ------------------------------------------------------------------
const kvc_varInfo state_names[] = {
    row(1000, "inertia2.phi", kvc::rot::kInertiaPhi),
    row(1001, "inertia2.w", kvc::rot::kInertiaW),
    row(1002, "inertia1.phi", kvc::rot::kInertiaPhi),
    row(1003, "inertia1.w", kvc::rot::kInertiaW),
    row(1004, "inertia3.phi", kvc::rot::kInertiaPhi),
    row(1005, "inertia3.w", kvc::rot::kInertiaW),
    row(1006, "inertia4.phi", kvc::rot::kInertiaPhi),
    row(1007, "inertia4.w", kvc::rot::kInertiaW),
    row(1008, "inertia5.phi", kvc::rot::kInertiaPhi),
    row(1009, "inertia5.w", kvc::rot::kInertiaW),
    row(1010, "inertia6.phi", kvc::rot::kInertiaPhi),
    row(1011, "inertia6.w", kvc::rot::kInertiaW),
};
// The rows are in the same order as state_names, so derivative_names[i] names
// statesDerivatives[i]. For example, derivative_names[10] is der(inertia6.phi), which is the
// target of equation row SES_SIMPLE_ASSIGN 1.
const kvc_varInfo derivative_names[] = {
    row(1012, "der(inertia2.phi)", kvc::rot::kInertiaPhi),
    row(1013, "der(inertia2.w)", kvc::rot::kInertiaW),
    row(1014, "der(inertia1.phi)", kvc::rot::kInertiaPhi),
    row(1015, "der(inertia1.w)", kvc::rot::kInertiaW),
    row(1016, "der(inertia3.phi)", kvc::rot::kInertiaPhi),
    row(1017, "der(inertia3.w)", kvc::rot::kInertiaW),
    row(1018, "der(inertia4.phi)", kvc::rot::kInertiaPhi),
    row(1019, "der(inertia4.w)", kvc::rot::kInertiaW),
    row(1020, "der(inertia5.phi)", kvc::rot::kInertiaPhi),
    row(1021, "der(inertia5.w)", kvc::rot::kInertiaW),
    row(1022, "der(inertia6.phi)", kvc::rot::kInertiaPhi),
    row(1023, "der(inertia6.w)", kvc::rot::kInertiaW),
};
// The row position is the index into localData->algebraics that the macros below use:
// algvars_names[21] is torque21.tau and torque21_tau is algebraics[21]. The 76 rows match
// nAlgebraic. Inserting a row shifts every later macro index and every equation_info reference to
// this table.
const kvc_varInfo algvars_names[] = {
    row(1024, "der(springDamper1.phi_rel)", kvc::rot::kCompliantPhiRel),
    row(1025, "der(springDamper2.phi_rel)", kvc::rot::kCompliantPhiRel),
    row(1026, "der(springDamper3.phi_rel)", kvc::rot::kCompliantPhiRel),
    row(1027, "der(springDamper5.phi_rel)", kvc::rot::kCompliantPhiRel),
    row(1028, "der(springDamper4.phi_rel)", kvc::rot::kCompliantPhiRel),
    row(1029, "springDamper4.phi_rel", kvc::rot::kCompliantPhiRel),
    row(1030, "inertia2.flange_a.tau", kvc::rot::kFlangeATau),
    row(1031, "inertia2.a", kvc::rot::kInertiaA),
    row(1032, "springDamper5.phi_rel", kvc::rot::kCompliantPhiRel),
    row(1033, "inertia1.a", kvc::rot::kInertiaA),
    row(1034, "inertia3.flange_a.tau", kvc::rot::kFlangeATau),
    row(1035, "inertia3.a", kvc::rot::kInertiaA),
    row(1036, "springDamper3.phi_rel", kvc::rot::kCompliantPhiRel),
    row(1037, "inertia4.flange_a.tau", kvc::rot::kFlangeATau),
    row(1038, "inertia4.a", kvc::rot::kInertiaA),
    row(1039, "springDamper2.phi_rel", kvc::rot::kCompliantPhiRel),
    row(1040, "inertia5.flange_a.tau", kvc::rot::kFlangeATau),
    row(1041, "inertia5.a", kvc::rot::kInertiaA),
    row(1042, "springDamper1.phi_rel", kvc::rot::kCompliantPhiRel),
    row(1043, "inertia6.flange_a.tau", kvc::rot::kFlangeATau),
    row(1044, "inertia6.a", kvc::rot::kInertiaA),
    row(1045, "torque21.tau", kvc::rot::kTorque2Tau),
    row(1046, "springDamper4.tau", kvc::rot::kCompliantTau),
    row(1047, "springDamper4.flange_a.phi", kvc::rot::kFlangeAPhi),
    row(1048, "springDamper4.flange_a.tau", kvc::rot::kFlangeATau),
    row(1049, "springDamper4.flange_b.phi", kvc::rot::kFlangeBPhi),
    row(1050, "springDamper4.flange_b.tau", kvc::rot::kFlangeBTau),
    row(1051, "inertia2.flange_a.phi", kvc::rot::kFlangeAPhi),
    row(1052, "inertia2.flange_b.phi", kvc::rot::kFlangeBPhi),
    row(1053, "inertia2.flange_b.tau", kvc::rot::kFlangeBTau),
    row(1054, "springDamper5.tau", kvc::rot::kCompliantTau),
    row(1055, "springDamper5.flange_a.phi", kvc::rot::kFlangeAPhi),
    row(1056, "springDamper5.flange_a.tau", kvc::rot::kFlangeATau),
    row(1057, "springDamper5.flange_b.phi", kvc::rot::kFlangeBPhi),
    row(1058, "springDamper5.flange_b.tau", kvc::rot::kFlangeBTau),
    row(1059, "inertia1.flange_a.phi", kvc::rot::kFlangeAPhi),
    row(1060, "inertia1.flange_a.tau", kvc::rot::kFlangeATau),
    row(1061, "inertia1.flange_b.phi", kvc::rot::kFlangeBPhi),
    row(1062, "inertia1.flange_b.tau", kvc::rot::kFlangeBTau),
    row(1063, "inertia3.flange_a.phi", kvc::rot::kFlangeAPhi),
    row(1064, "inertia3.flange_b.phi", kvc::rot::kFlangeBPhi),
    row(1065, "inertia3.flange_b.tau", kvc::rot::kFlangeBTau),
    row(1066, "springDamper3.tau", kvc::rot::kCompliantTau),
    row(1067, "springDamper3.flange_a.phi", kvc::rot::kFlangeAPhi),
    row(1068, "springDamper3.flange_a.tau", kvc::rot::kFlangeATau),
    row(1069, "springDamper3.flange_b.phi", kvc::rot::kFlangeBPhi),
    row(1070, "springDamper3.flange_b.tau", kvc::rot::kFlangeBTau),
    row(1071, "inertia4.flange_a.phi", kvc::rot::kFlangeAPhi),
    row(1072, "inertia4.flange_b.phi", kvc::rot::kFlangeBPhi),
    row(1073, "inertia4.flange_b.tau", kvc::rot::kFlangeBTau),
    row(1074, "springDamper2.tau", kvc::rot::kCompliantTau),
    row(1075, "springDamper2.flange_a.phi", kvc::rot::kFlangeAPhi),
    row(1076, "springDamper2.flange_a.tau", kvc::rot::kFlangeATau),
    row(1077, "springDamper2.flange_b.phi", kvc::rot::kFlangeBPhi),
    row(1078, "springDamper2.flange_b.tau", kvc::rot::kFlangeBTau),
    row(1079, "inertia5.flange_a.phi", kvc::rot::kFlangeAPhi),
    row(1080, "inertia5.flange_b.phi", kvc::rot::kFlangeBPhi),
    row(1081, "inertia5.flange_b.tau", kvc::rot::kFlangeBTau),
    row(1082, "springDamper1.tau", kvc::rot::kCompliantTau),
    row(1083, "springDamper1.flange_a.phi", kvc::rot::kFlangeAPhi),
    row(1084, "springDamper1.flange_a.tau", kvc::rot::kFlangeATau),
    row(1085, "springDamper1.flange_b.phi", kvc::rot::kFlangeBPhi),
    row(1086, "springDamper1.flange_b.tau", kvc::rot::kFlangeBTau),
    row(1087, "inertia6.flange_a.phi", kvc::rot::kFlangeAPhi),
    row(1088, "inertia6.flange_b.phi", kvc::rot::kFlangeBPhi),
    row(1089, "inertia6.flange_b.tau", kvc::rot::kFlangeBTau),
    row(1090, "torque21.flange_a.phi", kvc::rot::kFlangeAPhi),
    row(1091, "torque21.flange_a.tau", kvc::rot::kFlangeATau),
    row(1092, "torque21.flange_b.phi", kvc::rot::kFlangeBPhi),
    row(1093, "torque21.flange_b.tau", kvc::rot::kFlangeBTau),
    row(1094, "sine1.y", kvc::rot::kSignalY),
    row(1095, "springDamper4.w_rel", kvc::rot::kSpringDamperWRel),
    row(1096, "springDamper5.w_rel", kvc::rot::kSpringDamperWRel),
    row(1097, "springDamper3.w_rel", kvc::rot::kSpringDamperWRel),
    row(1098, "springDamper2.w_rel", kvc::rot::kSpringDamperWRel),
    row(1099, "springDamper1.w_rel", kvc::rot::kSpringDamperWRel),
};
// There are 54 rows, matching nParameters. Row i names localData->parameters[i] as the macros
// below read it. The rows are grouped per component in the order springDamper4, inertia2,
// springDamper5, inertia1, inertia3 and so on, with the five sine1 parameters last.
const kvc_varInfo param_names[] = {
    row(1100, "springDamper4.c", kvc::rot::kSpringDamperC),
    row(1101, "springDamper4.phi_rel0", kvc::rot::kSpringDamperPhiRel0),
    row(1102, "springDamper4.d", kvc::rot::kSpringDamperD),
    row(1103, "springDamper4.phi_rel_start", kvc::rot::kSpringDamperPhiRelStart),
    row(1104, "springDamper4.w_rel_start", kvc::rot::kSpringDamperWRelStart),
    row(1105, "inertia2.J", kvc::rot::kInertiaJ),
    row(1106, "inertia2.phi_start", kvc::rot::kInertiaPhiStart),
    row(1107, "inertia2.w_start", kvc::rot::kInertiaWStart),
    row(1108, "inertia2.a_start", kvc::rot::kInertiaAStart),
    row(1109, "springDamper5.c", kvc::rot::kSpringDamperC),
    row(1110, "springDamper5.phi_rel0", kvc::rot::kSpringDamperPhiRel0),
    row(1111, "springDamper5.d", kvc::rot::kSpringDamperD),
    row(1112, "springDamper5.phi_rel_start", kvc::rot::kSpringDamperPhiRelStart),
    row(1113, "springDamper5.w_rel_start", kvc::rot::kSpringDamperWRelStart),
    row(1114, "inertia1.J", kvc::rot::kInertiaJ),
    row(1115, "inertia1.phi_start", kvc::rot::kInertiaPhiStart),
    row(1116, "inertia1.w_start", kvc::rot::kInertiaWStart),
    row(1117, "inertia1.a_start", kvc::rot::kInertiaAStart),
    row(1118, "inertia3.J", kvc::rot::kInertiaJ),
    row(1119, "inertia3.phi_start", kvc::rot::kInertiaPhiStart),
    row(1120, "inertia3.w_start", kvc::rot::kInertiaWStart),
    row(1121, "inertia3.a_start", kvc::rot::kInertiaAStart),
    row(1122, "springDamper3.c", kvc::rot::kSpringDamperC),
    row(1123, "springDamper3.phi_rel0", kvc::rot::kSpringDamperPhiRel0),
    row(1124, "springDamper3.d", kvc::rot::kSpringDamperD),
    row(1125, "springDamper3.phi_rel_start", kvc::rot::kSpringDamperPhiRelStart),
    row(1126, "springDamper3.w_rel_start", kvc::rot::kSpringDamperWRelStart),
    row(1127, "inertia4.J", kvc::rot::kInertiaJ),
    row(1128, "inertia4.phi_start", kvc::rot::kInertiaPhiStart),
    row(1129, "inertia4.w_start", kvc::rot::kInertiaWStart),
    row(1130, "inertia4.a_start", kvc::rot::kInertiaAStart),
    row(1131, "springDamper2.c", kvc::rot::kSpringDamperC),
    row(1132, "springDamper2.phi_rel0", kvc::rot::kSpringDamperPhiRel0),
    row(1133, "springDamper2.d", kvc::rot::kSpringDamperD),
    row(1134, "springDamper2.phi_rel_start", kvc::rot::kSpringDamperPhiRelStart),
    row(1135, "springDamper2.w_rel_start", kvc::rot::kSpringDamperWRelStart),
    row(1136, "inertia5.J", kvc::rot::kInertiaJ),
    row(1137, "inertia5.phi_start", kvc::rot::kInertiaPhiStart),
    row(1138, "inertia5.w_start", kvc::rot::kInertiaWStart),
    row(1139, "inertia5.a_start", kvc::rot::kInertiaAStart),
    row(1140, "springDamper1.c", kvc::rot::kSpringDamperC),
    row(1141, "springDamper1.phi_rel0", kvc::rot::kSpringDamperPhiRel0),
    row(1142, "springDamper1.d", kvc::rot::kSpringDamperD),
    row(1143, "springDamper1.phi_rel_start", kvc::rot::kSpringDamperPhiRelStart),
    row(1144, "springDamper1.w_rel_start", kvc::rot::kSpringDamperWRelStart),
    row(1145, "inertia6.J", kvc::rot::kInertiaJ),
    row(1146, "inertia6.phi_start", kvc::rot::kInertiaPhiStart),
    row(1147, "inertia6.w_start", kvc::rot::kInertiaWStart),
    row(1148, "inertia6.a_start", kvc::rot::kInertiaAStart),
    row(1149, "sine1.amplitude", kvc::rot::kSineAmplitude),
    row(1150, "sine1.freqHz", kvc::rot::kSineFreqHz),
    row(1151, "sine1.phase", kvc::rot::kSinePhase),
    row(1152, "sine1.offset", kvc::rot::kSineOffset),
    row(1153, "sine1.startTime", kvc::rot::kSineStartTime),
};
// There are 22 rows, two for each of the five spring-dampers and six inertias. They match
// nIntParameters and the last 22 bytes of var_attr.
const kvc_varInfo int_param_names[] = {
    row(1154, "springDamper4.initType", kvc::rot::kSpringDamperInitType),
    row(1155, "springDamper4.stateSelection", kvc::rot::kSpringDamperStateSelection),
    row(1156, "inertia2.initType", kvc::rot::kInertiaInitType),
    row(1157, "inertia2.stateSelection", kvc::rot::kInertiaStateSelection),
    row(1158, "springDamper5.initType", kvc::rot::kSpringDamperInitType),
    row(1159, "springDamper5.stateSelection", kvc::rot::kSpringDamperStateSelection),
    row(1160, "inertia1.initType", kvc::rot::kInertiaInitType),
    row(1161, "inertia1.stateSelection", kvc::rot::kInertiaStateSelection),
    row(1162, "inertia3.initType", kvc::rot::kInertiaInitType),
    row(1163, "inertia3.stateSelection", kvc::rot::kInertiaStateSelection),
    row(1164, "springDamper3.initType", kvc::rot::kSpringDamperInitType),
    row(1165, "springDamper3.stateSelection", kvc::rot::kSpringDamperStateSelection),
    row(1166, "inertia4.initType", kvc::rot::kInertiaInitType),
    row(1167, "inertia4.stateSelection", kvc::rot::kInertiaStateSelection),
    row(1168, "springDamper2.initType", kvc::rot::kSpringDamperInitType),
    row(1169, "springDamper2.stateSelection", kvc::rot::kSpringDamperStateSelection),
    row(1170, "inertia5.initType", kvc::rot::kInertiaInitType),
    row(1171, "inertia5.stateSelection", kvc::rot::kInertiaStateSelection),
    row(1172, "springDamper1.initType", kvc::rot::kSpringDamperInitType),
    row(1173, "springDamper1.stateSelection", kvc::rot::kSpringDamperStateSelection),
    row(1174, "inertia6.initType", kvc::rot::kInertiaInitType),
    row(1175, "inertia6.stateSelection", kvc::rot::kInertiaStateSelection),
};
// Each table for a kind this model lacks still holds one KVC_PLACEHOLDER_VAR row, because C++ does
// not allow arrays of size zero. The matching counts in makeModel (nIntAlgebraic, nBoolAlgebraic,
// nBoolParameters, the two string counts and nJacobianVars) are 0.
const kvc_varInfo int_alg_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo bool_alg_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo bool_param_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo string_alg_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo string_param_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo jacobian_names[] = {KVC_PLACEHOLDER_VAR};

// Two rows, matching nFunctions = 2. Their info numbers are 1176 and 1177. The numbers run without
// a gap from 1000 in state_names through every table to 1245 at the end of equation_info.
const kvc_functionInfo function_names[] = {
    kvc::rot::mathSinFunction(1176),
    kvc::rot::mathAsinFunction(1177),
};

// One algorithm row and one assignment row for each assignment of the
// derivative code, in its order.
const kvc_equationInfo equation_info[] = {
    kvc::rot::algorithmRow(1178, "SES_ALGORITHM 0"),
    kvc::rot::assignRow(1179, "SES_SIMPLE_ASSIGN 1", derivative_names[10]),
    kvc::rot::algorithmRow(1180, "SES_ALGORITHM 2"),
    kvc::rot::assignRow(1181, "SES_SIMPLE_ASSIGN 3", derivative_names[8]),
    kvc::rot::algorithmRow(1182, "SES_ALGORITHM 4"),
    kvc::rot::assignRow(1183, "SES_SIMPLE_ASSIGN 5", algvars_names[0]),
    kvc::rot::algorithmRow(1184, "SES_ALGORITHM 6"),
    kvc::rot::assignRow(1185, "SES_SIMPLE_ASSIGN 7", derivative_names[6]),
    kvc::rot::algorithmRow(1186, "SES_ALGORITHM 8"),
    kvc::rot::assignRow(1187, "SES_SIMPLE_ASSIGN 9", algvars_names[1]),
    kvc::rot::algorithmRow(1188, "SES_ALGORITHM 10"),
    kvc::rot::assignRow(1189, "SES_SIMPLE_ASSIGN 11", derivative_names[4]),
    kvc::rot::algorithmRow(1190, "SES_ALGORITHM 12"),
    kvc::rot::assignRow(1191, "SES_SIMPLE_ASSIGN 13", algvars_names[2]),
    kvc::rot::algorithmRow(1192, "SES_ALGORITHM 14"),
    kvc::rot::assignRow(1193, "SES_SIMPLE_ASSIGN 15", derivative_names[2]),
    kvc::rot::algorithmRow(1194, "SES_ALGORITHM 16"),
    kvc::rot::assignRow(1195, "SES_SIMPLE_ASSIGN 17", derivative_names[0]),
    kvc::rot::algorithmRow(1196, "SES_ALGORITHM 18"),
    kvc::rot::assignRow(1197, "SES_SIMPLE_ASSIGN 19", algvars_names[3]),
    kvc::rot::algorithmRow(1198, "SES_ALGORITHM 20"),
    kvc::rot::assignRow(1199, "SES_SIMPLE_ASSIGN 21", algvars_names[4]),
    kvc::rot::algorithmRow(1200, "SES_ALGORITHM 22"),
    kvc::rot::assignRow(1201, "SES_SIMPLE_ASSIGN 23", algvars_names[21]),
    kvc::rot::algorithmRow(1202, "SES_ALGORITHM 24"),
    kvc::rot::assignRow(1203, "SES_SIMPLE_ASSIGN 25", algvars_names[18]),
    kvc::rot::algorithmRow(1204, "SES_ALGORITHM 26"),
    kvc::rot::assignRow(1205, "SES_SIMPLE_ASSIGN 27", algvars_names[19]),
    kvc::rot::algorithmRow(1206, "SES_ALGORITHM 28"),
    kvc::rot::assignRow(1207, "SES_SIMPLE_ASSIGN 29", algvars_names[20]),
    kvc::rot::algorithmRow(1208, "SES_ALGORITHM 30"),
    kvc::rot::assignRow(1209, "SES_SIMPLE_ASSIGN 31", derivative_names[11]),
    kvc::rot::algorithmRow(1210, "SES_ALGORITHM 32"),
    kvc::rot::assignRow(1211, "SES_SIMPLE_ASSIGN 33", algvars_names[15]),
    kvc::rot::algorithmRow(1212, "SES_ALGORITHM 34"),
    kvc::rot::assignRow(1213, "SES_SIMPLE_ASSIGN 35", algvars_names[16]),
    kvc::rot::algorithmRow(1214, "SES_ALGORITHM 36"),
    kvc::rot::assignRow(1215, "SES_SIMPLE_ASSIGN 37", algvars_names[17]),
    kvc::rot::algorithmRow(1216, "SES_ALGORITHM 38"),
    kvc::rot::assignRow(1217, "SES_SIMPLE_ASSIGN 39", derivative_names[9]),
    kvc::rot::algorithmRow(1218, "SES_ALGORITHM 40"),
    kvc::rot::assignRow(1219, "SES_SIMPLE_ASSIGN 41", algvars_names[12]),
    kvc::rot::algorithmRow(1220, "SES_ALGORITHM 42"),
    kvc::rot::assignRow(1221, "SES_SIMPLE_ASSIGN 43", algvars_names[13]),
    kvc::rot::algorithmRow(1222, "SES_ALGORITHM 44"),
    kvc::rot::assignRow(1223, "SES_SIMPLE_ASSIGN 45", algvars_names[14]),
    kvc::rot::algorithmRow(1224, "SES_ALGORITHM 46"),
    kvc::rot::assignRow(1225, "SES_SIMPLE_ASSIGN 47", derivative_names[7]),
    kvc::rot::algorithmRow(1226, "SES_ALGORITHM 48"),
    kvc::rot::assignRow(1227, "SES_SIMPLE_ASSIGN 49", algvars_names[8]),
    kvc::rot::algorithmRow(1228, "SES_ALGORITHM 50"),
    kvc::rot::assignRow(1229, "SES_SIMPLE_ASSIGN 51", algvars_names[6]),
    kvc::rot::algorithmRow(1230, "SES_ALGORITHM 52"),
    kvc::rot::assignRow(1231, "SES_SIMPLE_ASSIGN 53", algvars_names[9]),
    kvc::rot::algorithmRow(1232, "SES_ALGORITHM 54"),
    kvc::rot::assignRow(1233, "SES_SIMPLE_ASSIGN 55", derivative_names[3]),
    kvc::rot::algorithmRow(1234, "SES_ALGORITHM 56"),
    kvc::rot::assignRow(1235, "SES_SIMPLE_ASSIGN 57", algvars_names[5]),
    kvc::rot::algorithmRow(1236, "SES_ALGORITHM 58"),
    kvc::rot::assignRow(1237, "SES_SIMPLE_ASSIGN 59", algvars_names[10]),
    kvc::rot::algorithmRow(1238, "SES_ALGORITHM 60"),
    kvc::rot::assignRow(1239, "SES_SIMPLE_ASSIGN 61", algvars_names[11]),
    kvc::rot::algorithmRow(1240, "SES_ALGORITHM 62"),
    kvc::rot::assignRow(1241, "SES_SIMPLE_ASSIGN 63", derivative_names[5]),
    kvc::rot::algorithmRow(1242, "SES_ALGORITHM 64"),
    kvc::rot::assignRow(1243, "SES_SIMPLE_ASSIGN 65", algvars_names[7]),
    kvc::rot::algorithmRow(1244, "SES_ALGORITHM 66"),
    kvc::rot::assignRow(1245, "SES_SIMPLE_ASSIGN 67", derivative_names[1]),
};
// The array has one entry although nProfileBlocks is 0, since an array with no elements cannot be
// declared.
const sim_int kvc_equationInfo_reverse_prof_index[] = {0};

// Type bytes: 12 states, 76 algebraics, 54 Real parameters (all Real), 22
// Integer parameters.
const char var_attr[] = {
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x14, 0x14,
    0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14,
    0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14,
};
// Fixed start values: 12 states, 12 derivatives, 76 algebraics (free), 54
// Real and 22 Integer parameters.
const char init_fixed[] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1,
};

// ---- Variables ----------------------------------------------------------------------
// Slots of the record, always reached through localData (the runtime swaps
// the array pointers while it evaluates at stored points and residuals).
#define kvc_time (kvc::localData->timeValue)
// The state slots follow state_names row by row, so inertia2 comes before inertia1. states[0] and
// states[1] are inertia2's angle and speed; states[2] and states[3] are inertia1's.
#define inertia2_phi (kvc::localData->states[0])
#define inertia2_w (kvc::localData->states[1])
#define inertia1_phi (kvc::localData->states[2])
#define inertia1_w (kvc::localData->states[3])
#define inertia3_phi (kvc::localData->states[4])
#define inertia3_w (kvc::localData->states[5])
#define inertia4_phi (kvc::localData->states[6])
#define inertia4_w (kvc::localData->states[7])
#define inertia5_phi (kvc::localData->states[8])
#define inertia5_w (kvc::localData->states[9])
#define inertia6_phi (kvc::localData->states[10])
#define inertia6_w (kvc::localData->states[11])
// Each derivative slot has the same index as its state, because derivative_names mirrors
// state_names.
#define der_inertia2_phi (kvc::localData->statesDerivatives[0])
#define der_inertia2_w (kvc::localData->statesDerivatives[1])
#define der_inertia1_phi (kvc::localData->statesDerivatives[2])
#define der_inertia1_w (kvc::localData->statesDerivatives[3])
#define der_inertia3_phi (kvc::localData->statesDerivatives[4])
#define der_inertia3_w (kvc::localData->statesDerivatives[5])
#define der_inertia4_phi (kvc::localData->statesDerivatives[6])
#define der_inertia4_w (kvc::localData->statesDerivatives[7])
#define der_inertia5_phi (kvc::localData->statesDerivatives[8])
#define der_inertia5_w (kvc::localData->statesDerivatives[9])
#define der_inertia6_phi (kvc::localData->statesDerivatives[10])
#define der_inertia6_w (kvc::localData->statesDerivatives[11])
// Algebraic slots 0 to 75 follow algvars_names. The index in each macro is written separately from
// the table row, so the two must be kept equal by hand.
#define der_springDamper1_phi_rel (kvc::localData->algebraics[0])
#define der_springDamper2_phi_rel (kvc::localData->algebraics[1])
#define der_springDamper3_phi_rel (kvc::localData->algebraics[2])
#define der_springDamper5_phi_rel (kvc::localData->algebraics[3])
#define der_springDamper4_phi_rel (kvc::localData->algebraics[4])
#define springDamper4_phi_rel (kvc::localData->algebraics[5])
#define inertia2_flange_a_tau (kvc::localData->algebraics[6])
#define inertia2_a (kvc::localData->algebraics[7])
#define springDamper5_phi_rel (kvc::localData->algebraics[8])
#define inertia1_a (kvc::localData->algebraics[9])
#define inertia3_flange_a_tau (kvc::localData->algebraics[10])
#define inertia3_a (kvc::localData->algebraics[11])
#define springDamper3_phi_rel (kvc::localData->algebraics[12])
#define inertia4_flange_a_tau (kvc::localData->algebraics[13])
#define inertia4_a (kvc::localData->algebraics[14])
#define springDamper2_phi_rel (kvc::localData->algebraics[15])
#define inertia5_flange_a_tau (kvc::localData->algebraics[16])
#define inertia5_a (kvc::localData->algebraics[17])
#define springDamper1_phi_rel (kvc::localData->algebraics[18])
#define inertia6_flange_a_tau (kvc::localData->algebraics[19])
#define inertia6_a (kvc::localData->algebraics[20])
// Slot 21 is the torque of the source. handleZeroCrossing saves it, and equation row
// SES_SIMPLE_ASSIGN 23 refers to it through algvars_names[21].
#define torque21_tau (kvc::localData->algebraics[21])
#define springDamper4_tau (kvc::localData->algebraics[22])
#define springDamper4_flange_a_phi (kvc::localData->algebraics[23])
#define springDamper4_flange_a_tau (kvc::localData->algebraics[24])
#define springDamper4_flange_b_phi (kvc::localData->algebraics[25])
#define springDamper4_flange_b_tau (kvc::localData->algebraics[26])
#define inertia2_flange_a_phi (kvc::localData->algebraics[27])
#define inertia2_flange_b_phi (kvc::localData->algebraics[28])
#define inertia2_flange_b_tau (kvc::localData->algebraics[29])
#define springDamper5_tau (kvc::localData->algebraics[30])
#define springDamper5_flange_a_phi (kvc::localData->algebraics[31])
#define springDamper5_flange_a_tau (kvc::localData->algebraics[32])
#define springDamper5_flange_b_phi (kvc::localData->algebraics[33])
#define springDamper5_flange_b_tau (kvc::localData->algebraics[34])
#define inertia1_flange_a_phi (kvc::localData->algebraics[35])
#define inertia1_flange_a_tau (kvc::localData->algebraics[36])
#define inertia1_flange_b_phi (kvc::localData->algebraics[37])
#define inertia1_flange_b_tau (kvc::localData->algebraics[38])
#define inertia3_flange_a_phi (kvc::localData->algebraics[39])
#define inertia3_flange_b_phi (kvc::localData->algebraics[40])
#define inertia3_flange_b_tau (kvc::localData->algebraics[41])
#define springDamper3_tau (kvc::localData->algebraics[42])
#define springDamper3_flange_a_phi (kvc::localData->algebraics[43])
#define springDamper3_flange_a_tau (kvc::localData->algebraics[44])
#define springDamper3_flange_b_phi (kvc::localData->algebraics[45])
#define springDamper3_flange_b_tau (kvc::localData->algebraics[46])
#define inertia4_flange_a_phi (kvc::localData->algebraics[47])
#define inertia4_flange_b_phi (kvc::localData->algebraics[48])
#define inertia4_flange_b_tau (kvc::localData->algebraics[49])
#define springDamper2_tau (kvc::localData->algebraics[50])
#define springDamper2_flange_a_phi (kvc::localData->algebraics[51])
#define springDamper2_flange_a_tau (kvc::localData->algebraics[52])
#define springDamper2_flange_b_phi (kvc::localData->algebraics[53])
#define springDamper2_flange_b_tau (kvc::localData->algebraics[54])
#define inertia5_flange_a_phi (kvc::localData->algebraics[55])
#define inertia5_flange_b_phi (kvc::localData->algebraics[56])
#define inertia5_flange_b_tau (kvc::localData->algebraics[57])
#define springDamper1_tau (kvc::localData->algebraics[58])
#define springDamper1_flange_a_phi (kvc::localData->algebraics[59])
#define springDamper1_flange_a_tau (kvc::localData->algebraics[60])
#define springDamper1_flange_b_phi (kvc::localData->algebraics[61])
#define springDamper1_flange_b_tau (kvc::localData->algebraics[62])
#define inertia6_flange_a_phi (kvc::localData->algebraics[63])
#define inertia6_flange_b_phi (kvc::localData->algebraics[64])
#define inertia6_flange_b_tau (kvc::localData->algebraics[65])
#define torque21_flange_a_phi (kvc::localData->algebraics[66])
#define torque21_flange_a_tau (kvc::localData->algebraics[67])
#define torque21_flange_b_phi (kvc::localData->algebraics[68])
#define torque21_flange_b_tau (kvc::localData->algebraics[69])
// aliases copies this slot from torque21_tau; derivatives() never writes it.
#define sine1_y (kvc::localData->algebraics[70])
// The five w_rel slots are written by aliases, from the relative-angle derivatives, and by
// initialFunction, from the *_w_rel_start parameters. derivatives() does not write them.
#define springDamper4_w_rel (kvc::localData->algebraics[71])
#define springDamper5_w_rel (kvc::localData->algebraics[72])
#define springDamper3_w_rel (kvc::localData->algebraics[73])
#define springDamper2_w_rel (kvc::localData->algebraics[74])
#define springDamper1_w_rel (kvc::localData->algebraics[75])
// Parameter slots 0 to 53 follow param_names row by row.
#define springDamper4_c (kvc::localData->parameters[0])
#define springDamper4_phi_rel0 (kvc::localData->parameters[1])
#define springDamper4_d (kvc::localData->parameters[2])
#define springDamper4_phi_rel_start (kvc::localData->parameters[3])
#define springDamper4_w_rel_start (kvc::localData->parameters[4])
#define inertia2_J (kvc::localData->parameters[5])
#define inertia2_phi_start (kvc::localData->parameters[6])
#define inertia2_w_start (kvc::localData->parameters[7])
#define inertia2_a_start (kvc::localData->parameters[8])
#define springDamper5_c (kvc::localData->parameters[9])
#define springDamper5_phi_rel0 (kvc::localData->parameters[10])
#define springDamper5_d (kvc::localData->parameters[11])
#define springDamper5_phi_rel_start (kvc::localData->parameters[12])
#define springDamper5_w_rel_start (kvc::localData->parameters[13])
#define inertia1_J (kvc::localData->parameters[14])
#define inertia1_phi_start (kvc::localData->parameters[15])
#define inertia1_w_start (kvc::localData->parameters[16])
#define inertia1_a_start (kvc::localData->parameters[17])
#define inertia3_J (kvc::localData->parameters[18])
#define inertia3_phi_start (kvc::localData->parameters[19])
#define inertia3_w_start (kvc::localData->parameters[20])
#define inertia3_a_start (kvc::localData->parameters[21])
#define springDamper3_c (kvc::localData->parameters[22])
#define springDamper3_phi_rel0 (kvc::localData->parameters[23])
#define springDamper3_d (kvc::localData->parameters[24])
#define springDamper3_phi_rel_start (kvc::localData->parameters[25])
#define springDamper3_w_rel_start (kvc::localData->parameters[26])
#define inertia4_J (kvc::localData->parameters[27])
#define inertia4_phi_start (kvc::localData->parameters[28])
#define inertia4_w_start (kvc::localData->parameters[29])
#define inertia4_a_start (kvc::localData->parameters[30])
#define springDamper2_c (kvc::localData->parameters[31])
#define springDamper2_phi_rel0 (kvc::localData->parameters[32])
#define springDamper2_d (kvc::localData->parameters[33])
#define springDamper2_phi_rel_start (kvc::localData->parameters[34])
#define springDamper2_w_rel_start (kvc::localData->parameters[35])
#define inertia5_J (kvc::localData->parameters[36])
#define inertia5_phi_start (kvc::localData->parameters[37])
#define inertia5_w_start (kvc::localData->parameters[38])
#define inertia5_a_start (kvc::localData->parameters[39])
#define springDamper1_c (kvc::localData->parameters[40])
#define springDamper1_phi_rel0 (kvc::localData->parameters[41])
#define springDamper1_d (kvc::localData->parameters[42])
#define springDamper1_phi_rel_start (kvc::localData->parameters[43])
#define springDamper1_w_rel_start (kvc::localData->parameters[44])
#define inertia6_J (kvc::localData->parameters[45])
#define inertia6_phi_start (kvc::localData->parameters[46])
#define inertia6_w_start (kvc::localData->parameters[47])
#define inertia6_a_start (kvc::localData->parameters[48])
// The five sine parameters in slots 49 to 53 feed sineTerm and so torque21_tau. sine1_startTime
// also feeds relation 0 and the zero crossing.
#define sine1_amplitude (kvc::localData->parameters[49])
#define sine1_freqHz (kvc::localData->parameters[50])
#define sine1_phase (kvc::localData->parameters[51])
#define sine1_offset (kvc::localData->parameters[52])
#define sine1_startTime (kvc::localData->parameters[53])

namespace {

// Zero-crossing relation 0: time < sine1.startTime.
inline kvc::Operands beforeSineStart() { return kvc::Operands{kvc_time, sine1_startTime}; }

// The sine term s with relation 0 in the flavour of Ev.
template <class Ev>
double sineTerm() {
  // Relation 0 is evaluated by the flavour's Ev::rel, which receives the relation's index, the
  // operator and beforeSineStart. beforeSineStart reads the time and sine1.startTime from
  // localData at the moment it is called.
  const bool before = Ev::rel(0, kvc::LT, beforeSineStart);
  // kvc::rot::sineTerm receives that outcome along with the amplitude, frequency, phase, start
  // time and current time. derivatives() adds sine1_offset to the result to get torque21_tau, and
  // initialResidual does the same using the kvc::Plain flavour.
  return kvc::rot::sineTerm(before, sine1_amplitude, sine1_freqHz, sine1_phase, sine1_startTime,
                            kvc_time);
}

// The 34 assignments of the derivative code, in their order.
template <class Ev>
void derivatives() {
  // The angle derivatives are the speeds. They are written before the relative-angle derivatives
  // below, which read der_inertia*_phi; written in the other order, those would pick up whatever
  // the previous evaluation left in the slots.
  der_inertia6_phi = inertia6_w;
  der_inertia5_phi = inertia5_w;
  // The relative speed of springDamper1 is inertia6's speed minus inertia5's, in the same order as
  // its relative angle below. For example, speeds of 0.3 and 0.1 give 0.2.
  der_springDamper1_phi_rel = der_inertia6_phi - der_inertia5_phi;
  der_inertia4_phi = inertia4_w;
  der_springDamper2_phi_rel = der_inertia5_phi - der_inertia4_phi;
  der_inertia3_phi = inertia3_w;
  der_springDamper3_phi_rel = der_inertia4_phi - der_inertia3_phi;
  der_inertia1_phi = inertia1_w;
  der_inertia2_phi = inertia2_w;
  // springDamper5 joins inertia1 and inertia2, and springDamper4 joins inertia2 and inertia3. Both
  // therefore need der_inertia1_phi and der_inertia2_phi assigned just before.
  der_springDamper5_phi_rel = der_inertia2_phi - der_inertia1_phi;
  der_springDamper4_phi_rel = der_inertia3_phi - der_inertia2_phi;
  // This is set before any acceleration, because inertia6_a reads +torque21_tau and inertia1_a
  // reads -torque21_tau.
  torque21_tau = sine1_offset + sineTerm<Ev>();
  // The relative angle is recomputed from the inertia angles on every call. This overwrites the
  // start value that initialFunction put in the slot.
  springDamper1_phi_rel = inertia6_phi - inertia5_phi;
  // The torque on inertia6's flange_a is the negative of the spring-damper law d*w_rel +
  // c*(phi_rel - phi_rel0). With d = 10, w_rel = 0.5, c = 1e4 and phi_rel - phi_rel0 = 0.001, it
  // is -5 - 10 = -15.
  inertia6_flange_a_tau = -springDamper1_d * der_springDamper1_phi_rel -
                          (springDamper1_phi_rel - springDamper1_phi_rel0) * springDamper1_c;
  // This is Newton's law for inertia6, which is driven by torque21 and pulled back by
  // springDamper1. With torque21_tau = 2, the -15 above and J = 0.5, inertia6_a = (2 - 15) / 0.5 =
  // -26. The text passed to Ev::div names the J == 0 case.
  inertia6_a = Ev::div(torque21_tau + inertia6_flange_a_tau, inertia6_J,
                       "(torque21.tau + inertia6.flange_a.tau) / inertia6.J because inertia6.J == 0");
  // The speed derivative takes the acceleration just computed; r[28] in initialResidual checks the
  // same equality.
  der_inertia6_w = inertia6_a;
  springDamper2_phi_rel = inertia5_phi - inertia4_phi;
  inertia5_flange_a_tau = -springDamper2_d * der_springDamper2_phi_rel -
                          (springDamper2_phi_rel - springDamper2_phi_rel0) * springDamper2_c;
  // inertia5 feels its own spring torque minus the torque springDamper1 applies to inertia6, so
  // inertia6_flange_a_tau must already hold this call's value.
  inertia5_a = Ev::div(
      inertia5_flange_a_tau - inertia6_flange_a_tau, inertia5_J,
      "(inertia5.flange_a.tau - inertia6.flange_a.tau) / inertia5.J because inertia5.J == 0");
  der_inertia5_w = inertia5_a;
  springDamper3_phi_rel = inertia4_phi - inertia3_phi;
  inertia4_flange_a_tau = -springDamper3_d * der_springDamper3_phi_rel -
                          (springDamper3_phi_rel - springDamper3_phi_rel0) * springDamper3_c;
  // This needs inertia5_flange_a_tau from the block above. Each middle inertia combines the spring
  // torques on its two sides.
  inertia4_a = Ev::div(
      inertia4_flange_a_tau - inertia5_flange_a_tau, inertia4_J,
      "(inertia4.flange_a.tau - inertia5.flange_a.tau) / inertia4.J because inertia4.J == 0");
  der_inertia4_w = inertia4_a;
  // The chain is worked from both ends. After inertia6, inertia5 and inertia4, the code handles
  // springDamper5 between inertia1 and inertia2, and then springDamper4.
  springDamper5_phi_rel = inertia2_phi - inertia1_phi;
  inertia2_flange_a_tau = -springDamper5_d * der_springDamper5_phi_rel -
                          (springDamper5_phi_rel - springDamper5_phi_rel0) * springDamper5_c;
  // inertia1 carries the reaction of torque21 (-torque21_tau) and the reaction of springDamper5
  // (-inertia2_flange_a_tau). For example, a source torque of 2 and a spring torque of 3 give (-3
  // - 2) / inertia1_J.
  inertia1_a = Ev::div(
      (-inertia2_flange_a_tau) - torque21_tau, inertia1_J,
      "((-inertia2.flange_a.tau) - torque21.tau) / inertia1.J because inertia1.J == 0");
  der_inertia1_w = inertia1_a;
  springDamper4_phi_rel = inertia3_phi - inertia2_phi;
  inertia3_flange_a_tau = -springDamper4_d * der_springDamper4_phi_rel -
                          (springDamper4_phi_rel - springDamper4_phi_rel0) * springDamper4_c;
  // inertia3 sits between springDamper4 and springDamper3. inertia4_flange_a_tau was already set
  // by the springDamper3 block earlier in this call.
  inertia3_a = Ev::div(
      inertia3_flange_a_tau - inertia4_flange_a_tau, inertia3_J,
      "(inertia3.flange_a.tau - inertia4.flange_a.tau) / inertia3.J because inertia3.J == 0");
  der_inertia3_w = inertia3_a;
  // This comes last because it needs inertia3_flange_a_tau, which is written only just above.
  // Moved earlier, it would read the spring torque left by the previous evaluation.
  inertia2_a = Ev::div(
      inertia2_flange_a_tau - inertia3_flange_a_tau, inertia2_J,
      "(inertia2.flange_a.tau - inertia3.flange_a.tau) / inertia2.J because inertia2.J == 0");
  der_inertia2_w = inertia2_a;
}

// The four evaluation entries run identical assignments. They differ only in the Ev flavour given
// to relation 0 and to the divisions, and updateDependents uses the same flavour as ode.
void ode() { derivatives<kvc::Live>(); }
void odeFrozen() { derivatives<kvc::Frozen>(); }
void updateDependents() { derivatives<kvc::Live>(); }
// The needToIterate flag passed in is never written here.
void dae(int*) { derivatives<kvc::Storing>(); }

// Fills the flange, cut-torque and relative-speed slots from quantities that derivatives() wrote.
// Its results are therefore only as current as the last call of one of the entries above.
// makeModel installs it as aliases, daeOutput and daeOutput2.
void aliases() {
  // torque21's flange_b moves with inertia6 and its flange_a with inertia1, matching the signs of
  // the torques it applies to them.
  torque21_flange_b_phi = inertia6_phi;
  inertia6_flange_b_tau = torque21_tau;
  torque21_flange_a_phi = inertia1_phi;
  sine1_y = torque21_tau;
  // inertia1 receives the reaction of torque21, so r[84] = torque21_tau + inertia1_flange_a_tau in
  // initialResidual is zero after this line.
  inertia1_flange_a_tau = -torque21_tau;
  springDamper1_flange_b_phi = inertia6_phi;
  // The cut torque of springDamper1 is the opposite of the torque it applies to inertia6, which
  // r[81] checks.
  springDamper1_tau = -inertia6_flange_a_tau;
  inertia5_flange_b_tau = -inertia6_flange_a_tau;
  springDamper1_flange_a_phi = inertia5_phi;
  springDamper2_flange_b_phi = inertia5_phi;
  springDamper2_tau = -inertia5_flange_a_tau;
  inertia4_flange_b_tau = -inertia5_flange_a_tau;
  springDamper2_flange_a_phi = inertia4_phi;
  springDamper3_flange_b_phi = inertia4_phi;
  springDamper3_tau = -inertia4_flange_a_tau;
  inertia3_flange_b_tau = -inertia4_flange_a_tau;
  springDamper3_flange_a_phi = inertia3_phi;
  springDamper4_flange_b_phi = inertia3_phi;
  springDamper4_tau = -inertia3_flange_a_tau;
  springDamper5_flange_a_phi = inertia1_phi;
  inertia1_flange_b_tau = -inertia2_flange_a_tau;
  springDamper5_flange_b_phi = inertia2_phi;
  springDamper5_tau = -inertia2_flange_a_tau;
  inertia2_flange_b_tau = -inertia3_flange_a_tau;
  // The source's two flanges carry opposite torques: flange_a carries +tau and flange_b carries
  // -tau, which r[61] and r[62] check.
  torque21_flange_b_tau = -torque21_tau;
  torque21_flange_a_tau = torque21_tau;
  springDamper4_flange_a_phi = inertia2_phi;
  inertia6_flange_b_phi = inertia6_phi;
  // springDamper1's flange_a torque equals inertia6_flange_a_tau, and its flange_b torque is the
  // negative of it; r[57] and r[58] restate both.
  springDamper1_flange_a_tau = inertia6_flange_a_tau;
  springDamper1_flange_b_tau = -inertia6_flange_a_tau;
  inertia6_flange_a_phi = inertia6_phi;
  inertia5_flange_b_phi = inertia5_phi;
  springDamper2_flange_a_tau = inertia5_flange_a_tau;
  springDamper2_flange_b_tau = -inertia5_flange_a_tau;
  inertia5_flange_a_phi = inertia5_phi;
  inertia4_flange_b_phi = inertia4_phi;
  springDamper3_flange_a_tau = inertia4_flange_a_tau;
  springDamper3_flange_b_tau = -inertia4_flange_a_tau;
  inertia4_flange_a_phi = inertia4_phi;
  inertia3_flange_b_phi = inertia3_phi;
  inertia3_flange_a_phi = inertia3_phi;
  inertia1_flange_b_phi = inertia1_phi;
  springDamper5_flange_b_tau = -inertia2_flange_a_tau;
  springDamper5_flange_a_tau = inertia2_flange_a_tau;
  inertia1_flange_a_phi = inertia1_phi;
  inertia2_flange_b_phi = inertia2_phi;
  inertia2_flange_a_phi = inertia2_phi;
  springDamper4_flange_a_tau = inertia3_flange_a_tau;
  springDamper4_flange_b_tau = -inertia3_flange_a_tau;
  // Each relative speed equals the relative-angle derivative from the last evaluation; r[34] to
  // r[38] check the same five equalities.
  springDamper1_w_rel = der_springDamper1_phi_rel;
  springDamper2_w_rel = der_springDamper2_phi_rel;
  springDamper3_w_rel = der_springDamper3_phi_rel;
  springDamper5_w_rel = der_springDamper5_phi_rel;
  springDamper4_w_rel = der_springDamper4_phi_rel;
}

// Only crossing 0 exists (nZeroCrossings = 1). It passes torque21_tau to save, since that is the
// value relation 0 reaches through sineTerm.
void handleZeroCrossing(sim_int i) {
  if (i == 0) save(torque21_tau);
}

// The second argument is ignored. F[0] is built by Less from the time and sine1.startTime, the
// same operands beforeSineStart gives relation 0, so the crossing and the relation watch one
// condition.
void zeroCrossings(double* F, int) { F[0] = Less(kvc_time, sine1_startTime); }

// Sets the 12 states from their *_start parameters, and the five relative angles and speeds from
// theirs. The next derivative evaluation overwrites the phi_rel slots, and the next aliases call
// overwrites the w_rel slots. Always returns 0.
int initialFunction() {
  inertia6_w = inertia6_w_start;
  inertia6_phi = inertia6_phi_start;
  // The relative angle gets its own start value, which need not equal inertia6_phi_start -
  // inertia5_phi_start. r[14] in initialResidual measures that difference.
  springDamper1_phi_rel = springDamper1_phi_rel_start;
  inertia5_w = inertia5_w_start;
  inertia5_phi = inertia5_phi_start;
  springDamper2_phi_rel = springDamper2_phi_rel_start;
  inertia4_w = inertia4_w_start;
  inertia4_phi = inertia4_phi_start;
  springDamper3_phi_rel = springDamper3_phi_rel_start;
  inertia3_w = inertia3_w_start;
  inertia3_phi = inertia3_phi_start;
  inertia1_w = inertia1_w_start;
  inertia1_phi = inertia1_phi_start;
  springDamper5_phi_rel = springDamper5_phi_rel_start;
  inertia2_w = inertia2_w_start;
  inertia2_phi = inertia2_phi_start;
  springDamper4_phi_rel = springDamper4_phi_rel_start;
  springDamper4_w_rel = springDamper4_w_rel_start;
  springDamper5_w_rel = springDamper5_w_rel_start;
  springDamper3_w_rel = springDamper3_w_rel_start;
  springDamper2_w_rel = springDamper2_w_rel_start;
  springDamper1_w_rel = springDamper1_w_rel_start;

  using kvc::rot::reportStart;
  // Each value set above is passed to kvc::rot::reportStart with its dotted name, in the same
  // order as it was set.
  reportStart("inertia6.w", inertia6_w);
  reportStart("inertia6.phi", inertia6_phi);
  reportStart("springDamper1.phi_rel", springDamper1_phi_rel);
  reportStart("inertia5.w", inertia5_w);
  reportStart("inertia5.phi", inertia5_phi);
  reportStart("springDamper2.phi_rel", springDamper2_phi_rel);
  reportStart("inertia4.w", inertia4_w);
  reportStart("inertia4.phi", inertia4_phi);
  reportStart("springDamper3.phi_rel", springDamper3_phi_rel);
  reportStart("inertia3.w", inertia3_w);
  reportStart("inertia3.phi", inertia3_phi);
  reportStart("inertia1.w", inertia1_w);
  reportStart("inertia1.phi", inertia1_phi);
  reportStart("springDamper5.phi_rel", springDamper5_phi_rel);
  reportStart("inertia2.w", inertia2_w);
  reportStart("inertia2.phi", inertia2_phi);
  reportStart("springDamper4.phi_rel", springDamper4_phi_rel);
  reportStart("springDamper4.w_rel", springDamper4_w_rel);
  reportStart("springDamper5.w_rel", springDamper5_w_rel);
  reportStart("springDamper3.w_rel", springDamper3_w_rel);
  reportStart("springDamper2.w_rel", springDamper2_w_rel);
  reportStart("springDamper1.w_rel", springDamper1_w_rel);
  return 0;
}

// Fills the 100 initial residuals (nInitialResiduals). Each residual is zero when its model
// equation holds for the current slot values.
void initialResidual() {
  double* r = kvc::localData->initialResiduals;
  // This is springDamper4's spring-damper law as a residual. derivatives() uses the same law to
  // set inertia3_flange_a_tau, so right after an evaluation r[0] is zero up to rounding.
  r[0] = -inertia3_flange_a_tau - ((springDamper4_phi_rel - springDamper4_phi_rel0) * springDamper4_c +
                                   der_springDamper4_phi_rel * springDamper4_d);
  // This residual is nonzero when initialFunction's phi_rel start value differs from
  // inertia3_phi_start - inertia2_phi_start.
  r[1] = springDamper4_phi_rel - (inertia3_phi - inertia2_phi);
  // Newton's law is written in multiplied form here, so a zero J produces no division in the
  // residuals.
  r[2] = inertia2_a * inertia2_J - (inertia2_flange_a_tau - inertia3_flange_a_tau);
  r[3] = -inertia2_flange_a_tau - ((springDamper5_phi_rel - springDamper5_phi_rel0) * springDamper5_c +
                                   der_springDamper5_phi_rel * springDamper5_d);
  r[4] = springDamper5_phi_rel - (inertia2_phi - inertia1_phi);
  // inertia1's balance uses the same two reaction torques as inertia1_a in derivatives():
  // -torque21_tau and -inertia2_flange_a_tau.
  r[5] = inertia1_a * inertia1_J - (-torque21_tau - inertia2_flange_a_tau);
  r[6] = inertia3_a * inertia3_J - (inertia3_flange_a_tau - inertia4_flange_a_tau);
  r[7] = -inertia4_flange_a_tau - ((springDamper3_phi_rel - springDamper3_phi_rel0) * springDamper3_c +
                                   der_springDamper3_phi_rel * springDamper3_d);
  r[8] = springDamper3_phi_rel - (inertia4_phi - inertia3_phi);
  r[9] = inertia4_a * inertia4_J - (inertia4_flange_a_tau - inertia5_flange_a_tau);
  r[10] = -inertia5_flange_a_tau - ((springDamper2_phi_rel - springDamper2_phi_rel0) * springDamper2_c +
                                    der_springDamper2_phi_rel * springDamper2_d);
  r[11] = springDamper2_phi_rel - (inertia5_phi - inertia4_phi);
  r[12] = inertia5_a * inertia5_J - (inertia5_flange_a_tau - inertia6_flange_a_tau);
  r[13] = -inertia6_flange_a_tau - ((springDamper1_phi_rel - springDamper1_phi_rel0) * springDamper1_c +
                                    der_springDamper1_phi_rel * springDamper1_d);
  r[14] = springDamper1_phi_rel - (inertia6_phi - inertia5_phi);
  r[15] = inertia6_a * inertia6_J - (torque21_tau + inertia6_flange_a_tau);
  // The torque source as a residual, with relation 0 evaluated in the kvc::Plain flavour.
  r[16] = torque21_tau - (sineTerm<kvc::Plain>() + sine1_offset);
  // r[17] to r[28] tie each angle derivative to its speed and each speed derivative to its
  // acceleration, in the order of the state slots.
  r[17] = inertia2_w - der_inertia2_phi;
  r[18] = inertia2_a - der_inertia2_w;
  r[19] = inertia1_w - der_inertia1_phi;
  r[20] = inertia1_a - der_inertia1_w;
  r[21] = inertia3_w - der_inertia3_phi;
  r[22] = inertia3_a - der_inertia3_w;
  r[23] = inertia4_w - der_inertia4_phi;
  r[24] = inertia4_a - der_inertia4_w;
  r[25] = inertia5_w - der_inertia5_phi;
  r[26] = inertia5_a - der_inertia5_w;
  r[27] = inertia6_w - der_inertia6_phi;
  r[28] = inertia6_a - der_inertia6_w;
  // r[29] to r[33] compare each relative-angle derivative with the difference of the two inertia
  // angle derivatives it spans.
  r[29] = der_springDamper4_phi_rel - (der_inertia3_phi - der_inertia2_phi);
  r[30] = der_springDamper5_phi_rel - (der_inertia2_phi - der_inertia1_phi);
  r[31] = der_springDamper3_phi_rel - (der_inertia4_phi - der_inertia3_phi);
  r[32] = der_springDamper2_phi_rel - (der_inertia5_phi - der_inertia4_phi);
  r[33] = der_springDamper1_phi_rel - (der_inertia6_phi - der_inertia5_phi);
  r[34] = springDamper4_w_rel - der_springDamper4_phi_rel;
  r[35] = springDamper5_w_rel - der_springDamper5_phi_rel;
  r[36] = springDamper3_w_rel - der_springDamper3_phi_rel;
  r[37] = springDamper2_w_rel - der_springDamper2_phi_rel;
  r[38] = springDamper1_w_rel - der_springDamper1_phi_rel;
  // r[39] to r[87] are the connection equations. aliases assigns exactly the values that make each
  // of them zero.
  r[39] = inertia3_flange_a_tau + springDamper4_flange_b_tau;
  r[40] = springDamper4_flange_a_tau - inertia3_flange_a_tau;
  r[41] = inertia2_flange_a_phi - inertia2_phi;
  r[42] = inertia2_flange_b_phi - inertia2_phi;
  r[43] = inertia2_flange_a_tau + springDamper5_flange_b_tau;
  r[44] = springDamper5_flange_a_tau - inertia2_flange_a_tau;
  r[45] = inertia1_flange_a_phi - inertia1_phi;
  r[46] = inertia1_flange_b_phi - inertia1_phi;
  r[47] = inertia3_flange_a_phi - inertia3_phi;
  r[48] = inertia3_flange_b_phi - inertia3_phi;
  r[49] = inertia4_flange_a_tau + springDamper3_flange_b_tau;
  r[50] = springDamper3_flange_a_tau - inertia4_flange_a_tau;
  r[51] = inertia4_flange_a_phi - inertia4_phi;
  r[52] = inertia4_flange_b_phi - inertia4_phi;
  r[53] = inertia5_flange_a_tau + springDamper2_flange_b_tau;
  r[54] = springDamper2_flange_a_tau - inertia5_flange_a_tau;
  r[55] = inertia5_flange_a_phi - inertia5_phi;
  r[56] = inertia5_flange_b_phi - inertia5_phi;
  r[57] = inertia6_flange_a_tau + springDamper1_flange_b_tau;
  r[58] = springDamper1_flange_a_tau - inertia6_flange_a_tau;
  r[59] = inertia6_flange_a_phi - inertia6_phi;
  r[60] = inertia6_flange_b_phi - inertia6_phi;
  r[61] = torque21_flange_a_tau - torque21_tau;
  r[62] = torque21_tau + torque21_flange_b_tau;
  r[63] = inertia3_flange_a_tau + inertia2_flange_b_tau;
  r[64] = springDamper4_flange_a_phi - inertia2_phi;
  r[65] = inertia2_flange_a_tau + springDamper5_tau;
  r[66] = springDamper5_flange_b_phi - inertia2_phi;
  r[67] = inertia2_flange_a_tau + inertia1_flange_b_tau;
  r[68] = springDamper5_flange_a_phi - inertia1_phi;
  r[69] = inertia3_flange_a_tau + springDamper4_tau;
  r[70] = springDamper4_flange_b_phi - inertia3_phi;
  r[71] = inertia4_flange_a_tau + inertia3_flange_b_tau;
  r[72] = springDamper3_flange_a_phi - inertia3_phi;
  r[73] = inertia4_flange_a_tau + springDamper3_tau;
  r[74] = springDamper3_flange_b_phi - inertia4_phi;
  r[75] = inertia5_flange_a_tau + inertia4_flange_b_tau;
  r[76] = springDamper2_flange_a_phi - inertia4_phi;
  r[77] = inertia5_flange_a_tau + springDamper2_tau;
  r[78] = springDamper2_flange_b_phi - inertia5_phi;
  r[79] = inertia6_flange_a_tau + inertia5_flange_b_tau;
  r[80] = springDamper1_flange_a_phi - inertia5_phi;
  r[81] = inertia6_flange_a_tau + springDamper1_tau;
  r[82] = springDamper1_flange_b_phi - inertia6_phi;
  r[83] = sine1_y - torque21_tau;
  r[84] = torque21_tau + inertia1_flange_a_tau;
  r[85] = torque21_flange_a_phi - inertia1_phi;
  r[86] = inertia6_flange_b_tau - torque21_tau;
  r[87] = torque21_flange_b_phi - inertia6_phi;
  // r[88] to r[99] compare each of the 12 states with pre() of itself, matching the fixed marks
  // that init_fixed gives the states.
  r[88] = inertia6_w - pre(inertia6_w);
  r[89] = inertia6_phi - pre(inertia6_phi);
  r[90] = inertia5_w - pre(inertia5_w);
  r[91] = inertia5_phi - pre(inertia5_phi);
  r[92] = inertia4_w - pre(inertia4_w);
  r[93] = inertia4_phi - pre(inertia4_phi);
  r[94] = inertia3_w - pre(inertia3_w);
  r[95] = inertia3_phi - pre(inertia3_phi);
  r[96] = inertia1_w - pre(inertia1_w);
  r[97] = inertia1_phi - pre(inertia1_phi);
  r[98] = inertia2_w - pre(inertia2_w);
  r[99] = inertia2_phi - pre(inertia2_phi);
}

// A step of the explicit methods computes every algebraic.
constexpr kvc_heldValues kHeldValues{nullptr, 0, nullptr, 0, nullptr, 0};

// Every count must match its table: 12 states, 76 algebraics, 54 Real and 22 Integer parameters, 2
// functions, 68 equation rows, 100 residuals and one zero crossing. Members left unset, such as
// when or checkForDiscreteChanges, keep the zero value from m{}.
constexpr kvc_model_definition makeModel() {
  kvc_model_definition m{};
  // kHeldValues lists nothing, so no algebraic is held through a step of the explicit methods.
  m.heldValues = &kHeldValues;
  m.assertSource = "TestModels.RotationalModels.SpringInertia.Shaft";
  m.nStates = 12;
  m.nAlgebraic = 76;
  m.nParameters = 54;
  m.nInputVars = 0;
  m.nOutputVars = 0;
  m.nFunctions = 2;
  // 68 rows: one algorithm row and one assignment row for each of the 34 assignments in
  // derivatives().
  m.nEquations = 68;
  m.nProfileBlocks = 0;
  m.nZeroCrossings = 1;
  m.nJacobianVars = 0;
  // Matches r[0] through r[99] in initialResidual.
  m.nInitialResiduals = 100;
  // No help variables are needed, since the model has no when-clause.
  m.nHelpVars = 0;
  m.nRawSamples = 0;
  m.nIntAlgebraic = 0;
  m.nIntParameters = 22;
  m.nBoolAlgebraic = 0;
  m.nBoolParameters = 0;
  m.nStringAlgebraic = 0;
  m.nStringParameters = 0;
  // ode and updateDependents are separate functions with the same body and the same kvc::Live
  // flavour.
  m.ode = ode;
  m.odeFrozen = odeFrozen;
  // One function serves all three output hooks, since it only recomputes aliased values.
  m.aliases = aliases;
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

// makeModel is constexpr and reads only constants and function addresses, so kvc_model can be
// built as a constant before any dynamic initialisation runs.
const kvc_model_definition kvc_model = makeModel();
