// Table rows of the rotational library components (inertia, spring,
// spring-damper, fixed housing, torque sources) and of the signal sources
// that drive them, shared by the rotational test models.
//
// A model module builds its name tables from these declarations:
//
//   const kvc_varInfo state_names[] = {
//     kvc::rot::row(1000, "inertia1.phi", kvc::rot::kInertiaPhi), ...
//   };
//
// Every declaration carries the comment and the source position of the
// variable in the library file that declares it. All rows are writable
// (read-only mark 0). Everything here is constexpr, so the tables are
// constant-initialised and complete before any code runs.
#ifndef KVC_MODELS_ROTATIONAL_H
#define KVC_MODELS_ROTATIONAL_H

#include "sim_data.h"

namespace kvc {
namespace rot {

// Library files the declarations come from.
constexpr const char* kRotationalFile = "../../libraries/msl221/Modelica/Mechanics/Rotational.mo";
constexpr const char* kSourcesFile = "../../libraries/msl221/Modelica/Blocks/Sources.mo";
constexpr const char* kInterfacesFile = "../../libraries/msl221/Modelica/Blocks/Interfaces.mo";
constexpr const char* kMathFile = "../../libraries/msl221/Modelica/Math/package.mo";

// A writable source position: start line.column - end line.column.
constexpr kvc_sourceInfo at(const char* file, sim_int startLine, sim_int startCol, sim_int endLine,
                            sim_int endCol) {
  return kvc_sourceInfo{file, startLine, startCol, endLine, endCol, 0};
}

// The comment and source position of one declaration of a component.
struct Decl {
  const char* comment;
  kvc_sourceInfo info;
};

// One name-table row: the variable's id, its full name in the model, and the
// declaration it comes from. A derivative row uses the declaration of the
// differentiated variable.
constexpr kvc_varInfo row(sim_int id, const char* name, const Decl& d) {
  return kvc_varInfo{id, name, d.comment, d.info};
}

// ---- Inertia -----------------------------------------------------------------
constexpr Decl kInertiaPhi{"Absolute rotation angle of component (= flange_a.phi = flange_b.phi)",
                           at(kRotationalFile, 1004, 7, 1004, 90)};
constexpr Decl kInertiaW{"Absolute angular velocity of component",
                         at(kRotationalFile, 1229, 5, 1229, 399)};
constexpr Decl kInertiaA{"Absolute angular acceleration of component",
                         at(kRotationalFile, 1230, 5, 1230, 74)};
constexpr Decl kInertiaJ{"Moment of inertia", at(kRotationalFile, 1222, 5, 1222, 56)};
constexpr Decl kInertiaPhiStart{"Initial or guess value of rotor rotation angle phi",
                                at(kRotationalFile, 1224, 5, 1224, 147)};
constexpr Decl kInertiaWStart{"Initial or guess value of angular velocity w = der(phi)",
                              at(kRotationalFile, 1225, 5, 1225, 160)};
constexpr Decl kInertiaAStart{"Initial value of angular acceleration a = der(w)",
                              at(kRotationalFile, 1226, 5, 1226, 202)};
constexpr Decl kInertiaInitType{"Type of initialization (defines usage of start values below)",
                                at(kRotationalFile, 1223, 5, 1223, 187)};
constexpr Decl kInertiaStateSelection{"Priority to use phi and w as states",
                                      at(kRotationalFile, 1227, 5, 1227, 167)};

// ---- Spring and spring-damper (shared compliant base) ---------------------------
constexpr Decl kCompliantPhiRel{"Relative rotation angle (= flange_b.phi - flange_a.phi)",
                                at(kRotationalFile, 1022, 7, 1022, 90)};
constexpr Decl kCompliantTau{"Torque between flanges (= flange_b.tau)",
                             at(kRotationalFile, 1023, 7, 1023, 62)};
constexpr Decl kSpringC{"Spring constant", at(kRotationalFile, 1377, 5, 1377, 74)};
constexpr Decl kSpringPhiRel0{"Unstretched spring angle", at(kRotationalFile, 1378, 5, 1378, 61)};

constexpr Decl kSpringDamperWRel{"Relative angular velocity between flange_b and flange_a",
                                 at(kRotationalFile, 1423, 5, 1423, 424)};
constexpr Decl kSpringDamperC{"Spring constant", at(kRotationalFile, 1415, 5, 1415, 74)};
constexpr Decl kSpringDamperPhiRel0{"Unstretched spring angle",
                                    at(kRotationalFile, 1416, 5, 1416, 61)};
constexpr Decl kSpringDamperD{"Damping constant", at(kRotationalFile, 1417, 5, 1417, 79)};
constexpr Decl kSpringDamperPhiRelStart{
    "Initial or guess value of relative rotation angle phi_rel",
    at(kRotationalFile, 1419, 5, 1419, 158)};
constexpr Decl kSpringDamperWRelStart{
    "Initial or guess value of relative angular velocity w_rel = der(phi_rel)",
    at(kRotationalFile, 1420, 5, 1420, 181)};
constexpr Decl kSpringDamperInitType{"Type of initialization (defines usage of start values below)",
                                     at(kRotationalFile, 1418, 5, 1418, 193)};
constexpr Decl kSpringDamperStateSelection{"Priority to use phi_rel and w_rel as states",
                                           at(kRotationalFile, 1421, 5, 1421, 175)};

// ---- Fixed housing and torque sources -------------------------------------------
constexpr Decl kFixedPhi0{"Fixed offset angle of housing", at(kRotationalFile, 2560, 5, 2560, 62)};
constexpr Decl kTorqueTau{"Torque driving the flange (a positive value accelerates the flange)",
                          at(kRotationalFile, 2594, 5, 2594, 340)};
constexpr Decl kTorque2Tau{
    "Torque driving the two flanges (a positive value accelerates the flange)",
    at(kRotationalFile, 2618, 5, 2618, 345)};

// ---- Flanges (connector variables) -------------------------------------------------
// flange_a and bearing connectors share one declaration, flange_b another.
constexpr Decl kFlangeAPhi{"Absolute rotation angle of flange", at(kRotationalFile, 938, 7, 938, 55)};
constexpr Decl kFlangeATau{"Cut torque in the flange", at(kRotationalFile, 939, 7, 939, 52)};
constexpr Decl kFlangeBPhi{"Absolute rotation angle of flange", at(kRotationalFile, 971, 7, 971, 55)};
constexpr Decl kFlangeBTau{"Cut torque in the flange", at(kRotationalFile, 972, 7, 972, 52)};

// ---- Signal sources -----------------------------------------------------------------
constexpr Decl kSignalY{"Connector of Real output signal", at(kInterfacesFile, 104, 5, 104, 235)};

constexpr Decl kSineAmplitude{"Amplitude of sine wave", at(kSourcesFile, 127, 5, 127, 56)};
constexpr Decl kSineFreqHz{"Frequency of sine wave", at(kSourcesFile, 128, 5, 128, 66)};
constexpr Decl kSinePhase{"Phase of sine wave", at(kSourcesFile, 129, 5, 129, 57)};
constexpr Decl kSineOffset{"Offset of output signal", at(kSourcesFile, 130, 5, 130, 54)};
constexpr Decl kSineStartTime{"Output = offset for time < startTime",
                              at(kSourcesFile, 131, 5, 131, 78)};

// The step source's offset and start time come from its signal base class.
constexpr Decl kStepOffset{"offset of output signal", at(kInterfacesFile, 215, 5, 215, 54)};
constexpr Decl kStepStartTime{"output = offset for time < startTime",
                              at(kInterfacesFile, 216, 5, 216, 78)};
constexpr Decl kStepHeight{"Height of step", at(kSourcesFile, 104, 5, 104, 45)};

constexpr Decl kPulseT0{"Start time of current period", at(kSourcesFile, 191, 5, 191, 83)};
constexpr Decl kPulseTWidth{"", at(kSourcesFile, 192, 5, 192, 51)};
constexpr Decl kPulseAmplitude{"Amplitude of pulse", at(kSourcesFile, 181, 5, 181, 52)};
constexpr Decl kPulseWidth{"Width of pulse in % of periods", at(kSourcesFile, 182, 5, 182, 112)};
constexpr Decl kPulsePeriod{"Time for one period", at(kSourcesFile, 183, 5, 183, 103)};
constexpr Decl kPulseOffset{"Offset of output signals", at(kSourcesFile, 184, 5, 184, 55)};
constexpr Decl kPulseStartTime{"Output = offset for time < startTime",
                               at(kSourcesFile, 185, 5, 185, 87)};

// ---- Model functions ------------------------------------------------------------------
// The function_names rows of Modelica.Math.sin and Modelica.Math.asin.
constexpr kvc_functionInfo mathSinFunction(sim_int id) {
  return kvc_functionInfo{id, "Modelica.Math.sin", at(kMathFile, 2901, 3, 2911, 10)};
}
constexpr kvc_functionInfo mathAsinFunction(sim_int id) {
  return kvc_functionInfo{id, "Modelica.Math.asin", at(kMathFile, 2937, 3, 2947, 11)};
}

// ---- Equation rows -------------------------------------------------------------------
// Every assignment of the derivative code has an algorithm row ("SES_ALGORITHM
// <row>", no variable) followed by an assignment row ("SES_SIMPLE_ASSIGN
// <row>") that refers to the assigned variable's name-table row.
constexpr kvc_equationInfo algorithmRow(sim_int id, const char* name) {
  return kvc_equationInfo{id, name, 0, nullptr};
}
constexpr kvc_equationInfo assignRow(sim_int id, const char* name, const kvc_varInfo& var) {
  return kvc_equationInfo{id, name, 1, &var};
}

}  // namespace rot
}  // namespace kvc

#endif
