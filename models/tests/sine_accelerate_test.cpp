// The model TestModels.RotationalModels.SpringInertia.SineAccelerate (a
// sine reference speed followed through a first-order filter): its tables,
// its equations against its initial residuals in-process, and runs of
// sim-sine-accelerate whose free start values come from the start-value
// calculation, compared with the filter's closed form.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model_checks.h"
#include "../../tests/support/held_values.h"

using checks::Row;

namespace {

// The source file whose declaration positions SpeedSourceDeclarations checks for the speed source,
// inertia and flange variables.
const char* R = "../../libraries/msl221/Modelica/Mechanics/Rotational.mo";
// The constants derived from it are compared with EXPECT_EQ, as for w_crit below. 2 pi to full
// double precision, 6.283185307179586, differs from this value in the last digits.
const double kTwoPi = 6.28318530717959;  // the sources' decimal 2 pi

// Indices into data->parameters in parameter table order, so kAmplitude is id 1033 and kPhi0 is id
// 1046.
enum Par {
  kAmplitude = 0, kFreqHz, kPhase, kOffset, kStartTime, kFCrit, kWCrit, kJ, kPhiStart, kWStart,
  kAStart, kC, kPhiRel0, kPhi0
};
// Indices into data->states and data->statesDerivatives, in state table order.
enum State { kPhiRef = 0, kPhi, kW };

// ---------------------------------------------------------------------------
// Tables.

class SineAccelerateTables : public checks::ModelFixture {};

TEST_F(SineAccelerateTables, CountsAndModelConstants) {
  // In Counts order: 3 states, 27 algebraics, 14 parameters, 2 functions, 20 equations, 1 zero
  // crossing, 31 initial residuals, 2 Integer parameters and 1 Boolean parameter. Each matches a
  // table checked below; for example, the 31 residuals are r[0] to r[30] in
  // EquationsSatisfyTheirInitialResiduals.
  checks::expectCounts(data, {3, 27, 14, 2, 20, 1, 31, 0, 0, 2, 0, 1, 0});
  EXPECT_STREQ(model_name, "TestModels.RotationalModels.SpringInertia.SineAccelerate");
  EXPECT_STREQ(model_fileprefix, "TestModels.RotationalModels.SpringInertia.SineAccelerate");
}

TEST_F(SineAccelerateTables, NameTables) {
  // Ids run on without gaps across the tables: states 1000-1002, derivatives 1003-1005, algebraics
  // 1006-1032, parameters 1033-1046, Integer 1047-1048, Boolean 1049, functions 1050-1051 and
  // equations from 1052.
  checks::expectRows(state_names,
                      {{1000, "speed1.phi_ref"}, {1001, "speed1.phi"}, {1002, "speed1.w"}},
                      "states");
  checks::expectRows(derivative_names,
                      {{1003, "der(speed1.phi_ref)"}, {1004, "der(speed1.phi)"},
                       {1005, "der(speed1.w)"}},
                      "derivatives");
  const char* algebraics[27] = {
      "der(der(speed1.phi))", "der(inertia1.phi)", "speed1.a", "speed1.tau_support",
      "speed1.w_ref", "spring1.phi_rel", "fixed1.flange_b.tau", "sine1.y",
      "speed1.flange_b.phi", "speed1.flange_b.tau", "speed1.bearing.phi", "speed1.bearing.tau",
      "inertia1.flange_a.phi", "inertia1.flange_a.tau", "inertia1.flange_b.phi",
      "inertia1.flange_b.tau", "spring1.tau", "spring1.flange_a.phi", "spring1.flange_a.tau",
      "spring1.flange_b.phi", "spring1.flange_b.tau", "fixed1.flange_b.phi",
      "der(der(inertia1.phi))", "der(inertia1.w)", "inertia1.phi", "inertia1.w", "inertia1.a"};
  std::vector<Row> alg;
  for (int i = 0; i < 27; ++i) alg.push_back({1006 + i, algebraics[i]});
  checks::expectRows(algvars_names, alg, "algebraics");
  const char* parameters[14] = {
      "sine1.amplitude", "sine1.freqHz", "sine1.phase", "sine1.offset", "sine1.startTime",
      "speed1.f_crit", "speed1.w_crit", "inertia1.J", "inertia1.phi_start", "inertia1.w_start",
      "inertia1.a_start", "spring1.c", "spring1.phi_rel0", "fixed1.phi0"};
  std::vector<Row> par;
  for (int i = 0; i < 14; ++i) par.push_back({1033 + i, parameters[i]});
  checks::expectRows(param_names, par, "parameters");
  checks::expectRows(int_param_names,
                      {{1047, "inertia1.initType"}, {1048, "inertia1.stateSelection"}},
                      "Integer parameters");
  checks::expectRows(bool_param_names, {{1049, "speed1.exact"}}, "Boolean parameters");
  // Each table without variables still holds the single placeholder row.
  for (const kvc_varInfo* t :
       {int_alg_names, bool_alg_names, string_alg_names, string_param_names, jacobian_names})
    checks::expectPlaceholder(t, "empty table");

  EXPECT_EQ(function_names[0].id, 1050);
  EXPECT_STREQ(function_names[0].name, "Modelica.Math.sin");
  EXPECT_EQ(function_names[0].info.startline, 2901);
  EXPECT_EQ(function_names[0].info.endcol, 10);
  EXPECT_EQ(function_names[1].id, 1051);
  EXPECT_STREQ(function_names[1].name, "Modelica.Math.asin");
  EXPECT_EQ(function_names[1].info.startline, 2937);
  EXPECT_EQ(function_names[1].info.endcol, 11);
  // Only the second function's file name is checked; both functions' start line and end column
  // are.
  EXPECT_STREQ(function_names[1].info.filename, "../../libraries/msl221/Modelica/Math/package.mo");
}

TEST_F(SineAccelerateTables, SpeedSourceDeclarations) {
  const char* phiRef = "reference angle defined by time integration of input signal";
  const char* phi = "absolute rotation angle of flange flange_b";
  const char* w = "absolute angular velocity of flange flange_b";
  // expectPosition also requires readonly 0, unlike the placeholder row's 1.
  checks::expectPosition(state_names[0], phiRef, {R, 2377, 5, 2377, 83});
  checks::expectPosition(state_names[1], phi, {R, 2378, 5, 2378, 62});
  checks::expectPosition(state_names[2], w, {R, 2379, 5, 2379, 72});
  // A derivative row carries the comment and position of its state's declaration.
  checks::expectPosition(derivative_names[0], phiRef, {R, 2377, 5, 2377, 83});
  checks::expectPosition(derivative_names[2], w, {R, 2379, 5, 2379, 72});
  // Algebraic row 0, der(der(speed1.phi)), is expected to carry speed1.phi's declaration.
  checks::expectPosition(algvars_names[0], phi, {R, 2378, 5, 2378, 62});
  checks::expectPosition(algvars_names[2], "absolute angular acceleration of flange flange_b",
                          {R, 2380, 5, 2380, 80});
  checks::expectPosition(algvars_names[3], "Support torque", {R, 2381, 5, 2381, 43});
  checks::expectPosition(algvars_names[4], "Reference angular velocity of flange_b as input signal",
                          {R, 2420, 5, 2420, 329});
  // Row 10 is speed1.bearing.phi and row 26 is inertia1.a; their positions lie far from the speed
  // source's lines.
  checks::expectPosition(algvars_names[10], "Absolute rotation angle of flange",
                          {R, 938, 7, 938, 55});
  checks::expectPosition(algvars_names[26], "Absolute angular acceleration of component",
                          {R, 1230, 5, 1230, 74});
  checks::expectPosition(param_names[5],
                          "if exact=false, critical frequency of filter to filter input signal",
                          {R, 2376, 5, 2376, 107});
  checks::expectPosition(param_names[6], "critical frequency in [1/s]", {R, 2423, 5, 2423, 78});
  checks::expectPosition(bool_param_names[0],
                          "true/false exact treatment/filtering the input signal",
                          {R, 2375, 5, 2375, 90});
}

TEST_F(SineAccelerateTables, TypeAndFixedBytes) {
  // var_attr: 3 states, 27 algebraics, 14 parameters (Real), 2 Integer, 1 Boolean.
  for (int i = 0; i < 47; ++i) {
    // 47 entries = 3 + 27 + 14 + 2 + 1: indices 0-43 are the Real variables, 44-45 the Integer
    // parameters and 46 the Boolean one.
    int expected = i < 44 ? 0x01 : (i < 46 ? 0x14 : 0x18);
    EXPECT_EQ(var_attr[i], expected) << "var_attr " << i;
  }
  // init_fixed: states and derivatives free, algebraics free except
  // inertia1.phi and inertia1.w, every parameter fixed.
  for (int i = 0; i < 3 + 3 + 27 + 14 + 2 + 1; ++i) {
    // 50 entries cover states, derivatives, algebraics, parameters, Integer and Boolean variables.
    // Indices 30 and 31 are algebraics 24 and 25, inertia1.phi and inertia1.w, and every index
    // from 33 on is fixed.
    int expected = (i < 33) ? (i == 6 + 24 || i == 6 + 25 ? 1 : 0) : 1;
    EXPECT_EQ(init_fixed[i], expected) << "init_fixed " << i;
  }
}

TEST_F(SineAccelerateTables, EquationRows) {
  const char* assigned[10] = {"der(speed1.phi)", "der(inertia1.phi)", "spring1.phi_rel",
                              "fixed1.flange_b.tau", "speed1.w_ref", "der(speed1.phi_ref)",
                              "speed1.a", "der(speed1.w)", "der(der(speed1.phi))",
                              "speed1.tau_support"};
  // rows keeps pointers from c_str(), so names must outlive expectEquations and must not grow
  // while rows is built. clear() empties the static vector in case the test runs more than once.
  static std::vector<std::string> names;
  names.clear();
  for (int k = 0; k < 20; ++k)
    names.push_back((k % 2 ? "SES_SIMPLE_ASSIGN " : "SES_ALGORITHM ") + std::to_string(k));
  std::vector<checks::Equation> rows;
  for (int k = 0; k < 20; ++k)
    rows.push_back({1052 + k, names[k].c_str(), k % 2 ? assigned[k / 2] : nullptr});
  checks::expectEquations(rows);
}

TEST_F(SineAccelerateTables, LinearModelText) {
  std::string out;
  // With six empty arguments every insertion point stays empty, giving {} and [] in the text; the
  // return value 0 is checked too.
  EXPECT_EQ(linear_model_frame(out, "", "", "", "", "", ""), 0);
  const std::string M = "TestModels.RotationalModels.SpringInertia.SineAccelerate";
  const std::string expected =
      "model linear_" + M + "\n  parameter Integer n = 3; // states \n" +
      "  parameter Integer k = 0; // top-level inputs \n" +
      "  parameter Integer l = 0; // top-level outputs \n" +
      "  parameter Real x0[3] = {};\n  parameter Real u0[0] = {};\n" +
      "  parameter Real A[3,3] = [];\n  parameter Real B[3,0] = zeros(3,0);\n" +
      "  parameter Real C[0,3] = zeros(0,3);\n  parameter Real D[0,0] = zeros(0,0);\n" +
      "  Real x[3](start=x0);\n  input Real u[0];\n  output Real y[0];\n" +
      "\n  Real x_Pspeed1Pphi_ref = x[1];\n  Real x_Pspeed1Pphi = x[2];\n" +
      "  Real x_Pspeed1Pw = x[3];\n      \n" +
      "equation\n  der(x) = A * x + B * u;\n  y = C * x + D * u;\nend linear_" + M + ";\n";
  EXPECT_EQ(out, expected);
}

// ---------------------------------------------------------------------------
// Equations in-process.

class SineAccelerateEquations : public checks::ModelFixture {
 protected:
  // The base SetUp must run first. kWCrit is not written because bound_parameters derives it, and
  // a nonzero return aborts the test here.
  void SetUp() override {
    checks::ModelFixture::SetUp();
    double* p = data->parameters;
    p[kAmplitude] = 2.0;
    p[kFreqHz] = 0.5;
    p[kPhase] = 0.25;
    p[kOffset] = 0.5;
    p[kStartTime] = 0.2;
    p[kFCrit] = 3.0;
    p[kJ] = 1.5;
    p[kPhiStart] = 0.125;
    p[kWStart] = -0.5;
    p[kC] = 4.0;
    p[kPhiRel0] = 0.1;
    p[kPhi0] = 0.3;
    ASSERT_EQ(bound_parameters(), 0);
  }
  // Reference for sine1.y. At t = 0.9 the angle is 0.7 * 0.5 * 2 pi + 0.25 = 2.449 and sin =
  // 0.638, giving 0.5 + 2 * 0.638 = 1.777. Before t = 0.2 it returns the offset 0.5.
  double sine(double t) {
    double* p = data->parameters;
    if (t < p[kStartTime]) return p[kOffset];
    return p[kOffset] + p[kAmplitude] * std::sin((t - p[kStartTime]) * p[kFreqHz] * kTwoPi + p[kPhase]);
  }
};

TEST_F(SineAccelerateEquations, CriticalFrequencyFromTheFilterFrequency) {
  // f_crit 3 gives w_crit = 6 pi, about 18.85, compared exactly; f_crit 0 then gives exactly 0.
  EXPECT_EQ(data->parameters[kWCrit], kTwoPi * 3.0);
  data->parameters[kFCrit] = 0.0;
  ASSERT_EQ(bound_parameters(), 0);
  EXPECT_EQ(data->parameters[kWCrit], 0.0);
}

TEST_F(SineAccelerateEquations, FilteredReferenceSpeed) {
  data->states[kW] = 0.75;
  // 0.19 is just before the start time and 0.2 equals it. At 0.2, t < startTime is false, so the
  // sine branch gives 0.5 + 2 sin 0.25 = 0.995.
  for (double t : {0.0, 0.19, 0.2, 0.9, 2.3}) {
    SCOPED_TRACE("t = " + std::to_string(t));
    data->timeValue = t;
    functionODE();
    // Algebraic 4 is speed1.w_ref, per the name table.
    double wRef = data->algebraics[4];
    EXPECT_NEAR(wRef, sine(t), 1e-15);
    EXPECT_EQ(data->statesDerivatives[kPhiRef], wRef);
    EXPECT_EQ(data->statesDerivatives[kPhi], 0.75);
    // The filter law der(w) = (w_ref - w) w_crit, compared exactly; at t = 0 it is (0.5 - 0.75) *
    // 18.85 = -4.71.
    EXPECT_EQ(data->statesDerivatives[kW], (wRef - 0.75) * data->parameters[kWCrit]);
  }
}

TEST_F(SineAccelerateEquations, FrozenAndStoredRelation) {
  data->timeValue = 1.0;  // after the start time
  // Forcing relation 0 to 1 makes functionODE_new use the offset even though the time is past the
  // start.
  backuprelations[0] = 1;  // frozen as "before the start time"
  functionODE_new();
  EXPECT_EQ(data->algebraics[4], 0.5) << "offset only while the relation is frozen true";
  int n = 0;
  // functionDAE evaluates the relation anew, stores 0 for the false result and recomputes w_ref
  // from the sine; n stays 0.
  functionDAE(&n);
  EXPECT_EQ(backuprelations[0], 0);
  EXPECT_NEAR(data->algebraics[4], sine(1.0), 1e-15);
  EXPECT_EQ(n, 0);
  // 7 is a sentinel, so the check proves the call wrote g. The crossing value is time minus
  // startTime, 1.0 - 0.2.
  double g = 7;
  function_onlyZeroCrossings(&g, &data->timeValue);
  EXPECT_NEAR(g, 1.0 - 0.2, 1e-15);
}

// At time equal to sine1.startTime on the legacy road the tie-broken
// relation of function_updateDependents holds only when the time did not
// advance between the two stored points.
TEST_F(SineAccelerateEquations, TieAtTheStartTime) {
  struct Case {
    const char* what;
    double tOld, tOld2;
    bool beforeStart;
  } cases[] = {{"time advanced", 0.15, 0.1, false}, {"time stood still", 0.15, 0.15, true}};
  // euler_in_use = 0 selects the road under test. It is set back to 1 after the loop, and because
  // the checks are EXPECTs, a failure does not skip that reset.
  euler_in_use = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    data->timeValue = 0.2;  // == sine1.startTime
    data->timeValue_old = c.tOld;
    data->timeValue_old2 = c.tOld2;
    function_updateDependents();
    // Before the start, w_ref is the offset 0.5; otherwise it is 0.5 + 2 sin 0.25 = 0.995.
    EXPECT_EQ(data->algebraics[4], c.beforeStart ? 0.5 : 0.5 + 2.0 * std::sin(0.25));
    // function_updateDependents must leave the time it was called at unchanged.
    EXPECT_EQ(data->timeValue, 0.2);
  }
  euler_in_use = 1;
}

TEST_F(SineAccelerateEquations, ZeroCrossingSavesTheReferenceSpeed) {
  data->algebraics[4] = 1.25;
  saveall();
  data->algebraics[4] = 2.5;
  // Index 1 leaves the value stored by saveall; index 0 stores the current 2.5 as pre.
  handleZeroCrossing(1);
  EXPECT_EQ(pre(data->algebraics[4]), 1.25);
  handleZeroCrossing(0);
  EXPECT_EQ(pre(data->algebraics[4]), 2.5);
}

TEST_F(SineAccelerateEquations, EquationsSatisfyTheirInitialResiduals) {
  initial_function();
  saveall();  // pre(inertia1.phi) = 0.125, pre(inertia1.w) = -0.5
  // Distinct state values let each of the last residuals pick out one of them.
  data->states[kPhiRef] = 0.3;
  data->states[kPhi] = 0.2;
  data->states[kW] = 0.1;
  data->timeValue = 0.7;
  // The evaluation order of the start-value objective.
  functionODE();
  functionDAE_output();
  functionDAE_output2();
  initial_residual();
  const double* r = data->initialResiduals;
  // Residuals 0-27 vanish because they compare equations just evaluated at this point; only the
  // last three depend on the chosen states.
  for (int i = 0; i < 28; ++i) EXPECT_NEAR(r[i], 0.0, 1e-14) << "residual " << i;
  // sine(0.7) = 0.5 + 2 sin(1.821) = 2.438, so r[28] = 0.1 - 2.438 = -2.338.
  EXPECT_NEAR(r[28], 0.1 - sine(0.7), 1e-15) << "the filter starts at the reference speed";
  EXPECT_EQ(r[29], 0.2 - 0.125) << "inertia angle against its fixed start value";
  EXPECT_EQ(r[30], 0.1 - (-0.5)) << "inertia speed against its fixed start value";
  // The aliases tie the inertia to the source.
  EXPECT_EQ(data->algebraics[24], 0.2);
  EXPECT_EQ(data->algebraics[25], 0.1);
  EXPECT_EQ(data->algebraics[26], data->statesDerivatives[kW]);
}

// ---------------------------------------------------------------------------
// Runs of the program.

const char* kProgram = "sim-sine-accelerate";
// runModel writes the init text under kInitName and reads kResultName back from the run directory.
// If the program used other names, the CSV would stay empty and the row-count check would fail.
const char* kInitName = "TestModels.RotationalModels.SpringInertia.SineAccelerate_init.txt";
const char* kResultName = "TestModels.RotationalModels.SpringInertia.SineAccelerate_res.csv";

// wc = 2 pi * 2 = 12.57, used both in the init file and in the closed form.
const double kFilterHz = 2.0;

// Unit sine of 0.5 Hz as reference speed, filter of 2 Hz; the inertia at
// rest at the start; the source's states start far from that.
checks::InitFile runInit() {
  // The constructor throws if the default file cannot be read, and each set throws on a missing
  // label, so a renamed entry fails the test at once.
  checks::InitFile f(std::string(KVC_SOURCE_DIR) + "/models/SineAccelerate/" + kInitName);
  // 0 to 2 s at 0.001 yields 2001 rows, hence the check for more than 2000.
  f.set("start time", 0.0).set("stop time", 2.0).set("step size", 0.001);
  // String entries keep their double quotes, as the file writes them.
  f.set("method", "\"rungekutta\"").set("output format", "\"csv\"").set("variable filter", "\".*\"");
  f.set("sine1.amplitude", 1.0).set("sine1.freqHz", 0.5).set("sine1.phase", 0.0);
  f.set("sine1.offset", 0.0).set("sine1.startTime", 0.0);
  f.set("speed1.f_crit", kFilterHz).set("inertia1.J", 1.0).set("spring1.c", 4.0);
  f.set("inertia1.phi_start", 0.0).set("inertia1.w_start", 0.0);
  // The label speed1.phi does not match the speed1.phi_ref line, because set requires the label to
  // be followed by a blank or to end the line.
  f.set("speed1.phi_ref", 0.2).set("speed1.phi", 0.4).set("speed1.w", -0.3);
  return f;
}

// How close each minimiser brings the free states to the minimum of the
// quadratic objective: Nelder-Mead makes its first stopping test only after
// NLOOP = 6000 evaluations, by which the simplex has shrunk far below 1e-6;
// NEWUOA ends with a trust region of radius RHOEND = 1e-6.
struct Method {
  const char* name;
  double startTolerance;
};
// Lets gtest print the parameter by its name in failure messages.
void PrintTo(const Method& m, std::ostream* os) { *os << m.name; }

class SineAccelerateRun : public ::testing::TestWithParam<Method> {};

TEST_P(SineAccelerateRun, StartValuesFromTheMinimiserAndFilterClosedForm) {
  checks::ModelRun run =
      checks::runModel(kProgram, kInitName, runInit().text(), kResultName,
                        {"-im", GetParam().name});
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  const checks::Csv& csv = run.csv;
  ASSERT_GT(csv.rows.size(), 2000u);

  // The objective is 2 w^2 + phi^2 near its minimum (inertia at rest at
  // angle 0, speed equal to the reference 0).
  const double w0 = csv.at(0, "speed1.w"), phi0 = csv.at(0, "speed1.phi");
  // Both methods get 1e-6, as reasoned in the Method comment.
  EXPECT_NEAR(w0, 0.0, GetParam().startTolerance);
  EXPECT_NEAR(phi0, 0.0, GetParam().startTolerance);
  // phi_ref's start is read from the output and used as the closed form's constant.
  const double phiRef0 = csv.at(0, "speed1.phi_ref");

  // w' = wc (sin(om t) - w): w = wp(t) + (w0 - wp(0)) exp(-wc t) with the
  // particular solution wp = wc / (wc^2 + om^2) (wc sin(om t) - om cos(om t)).
  // phi_ref' = sin(om t): phi_ref = phi_ref0 + (1 - cos(om t)) / om.
  const double om = 0.5 * kTwoPi, wc = kFilterHz * kTwoPi;
  // wp(0) = -wc om / (wc^2 + om^2) = -4/17 = -0.235 for wc = 4 pi and om = pi. With w0 near 0, the
  // transient therefore starts at +0.235 and decays at rate 12.57.
  auto wp = [&](double t) { return wc / (wc * wc + om * om) * (wc * std::sin(om * t) - om * std::cos(om * t)); };
  // Every 50th row, that is every 0.05 s.
  for (size_t i = 0; i < csv.rows.size(); i += 50) {
    double t = csv.at(i, "time");
    SCOPED_TRACE("t = " + std::to_string(t));
    // Runge-Kutta with h wc = 0.0126: global error of order (h wc)^4 ~ 1e-8.
    EXPECT_NEAR(csv.at(i, "speed1.w"), wp(t) + (w0 - wp(0)) * std::exp(-wc * t), 1e-7);
    EXPECT_NEAR(csv.at(i, "speed1.phi_ref"), phiRef0 + (1 - std::cos(om * t)) / om, 1e-7);
    // Exact equality: the inertia's angle and speed are the source's values.
    EXPECT_EQ(csv.at(i, "inertia1.w"), csv.at(i, "speed1.w"));
    EXPECT_EQ(csv.at(i, "inertia1.phi"), csv.at(i, "speed1.phi"));
    // With amplitude 1, offset 0, phase 0 and start 0, the source is sin(om t).
    EXPECT_NEAR(csv.at(i, "sine1.y"), std::sin(om * t), 1e-12);
  }
}

INSTANTIATE_TEST_SUITE_P(StartValueMethods, SineAccelerateRun,
                         ::testing::Values(Method{"simplex", 1e-6}, Method{"newuoa", 1e-6}),
                         [](const ::testing::TestParamInfo<Method>& info) {
                           return std::string(info.param.name);
                         });

TEST(SineAccelerateVerbose, StartValueLinesAngleFirst) {
  checks::InitFile f = runInit();
  // The short run only needs the verbose output; distinct nonzero start values make their printed
  // text checkable.
  f.set("stop time", 0.01).set("inertia1.phi_start", 0.25).set("inertia1.w_start", -1.5);
  checks::ModelRun run = checks::runModel(kProgram, kInitName, f.text(), kResultName, {"-v"});
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  std::vector<std::string> lines = kvc::test::splitLines(run.result.out);
  std::vector<std::string> found;
  for (const std::string& l : lines)
    if (l.rfind("Setting variable start value:", 0) == 0) found.push_back(l);
  const std::vector<std::string> expected = {
      "Setting variable start value: $Pinertia1$Pphi(start=0.250000)",
      "Setting variable start value: $Pinertia1$Pw(start=-1.500000)"};
  EXPECT_EQ(found, expected);
  EXPECT_EQ(run.result.out.find("Discrete Var"), std::string::npos) << "no discrete variables";
}

TEST(SineAccelerateDefaults, ShippedInitFileRuns) {
  checks::ModelRun run = checks::runModel(
      kProgram, kInitName,
      kvc::test::readFile(std::string(KVC_SOURCE_DIR) + "/models/SineAccelerate/" + kInitName),
      kResultName);
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  ASSERT_FALSE(run.csv.rows.empty());
  // Exact equality: the last output time must land on 5.0 without rounding drift.
  EXPECT_EQ(run.csv.rows.back()[0], 5.0);
  EXPECT_NEAR(run.csv.at(0, "speed1.w"), 0.0, 1e-6) << "started at the inertia's speed 0";
}

}  // namespace

// What the Euler loop carries from one point to the next (the model's
// declaration of the values its step leaves alone).
KVC_HELD_VALUES_TEST(SineAccelerateHeldValues, KVC_SOURCE_DIR "/models/SineAccelerate/TestModels.RotationalModels.SpringInertia.SineAccelerate_init.txt")
