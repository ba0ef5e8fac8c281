// The model TestModels.RotationalModels.SpringInertia.SineSpeed (a sine
// acceleration imposed on an inertia): its tables, its equations against its
// initial residuals in-process, and runs of sim-sine-speed whose free start
// values come from the start-value calculation, compared with the doubly
// integrated sine.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model_checks.h"
#include "../../tests/support/held_values.h"

using checks::Row;

namespace {

const char* R = "../../libraries/msl221/Modelica/Mechanics/Rotational.mo";
const double kTwoPi = 6.28318530717959;  // the sources' decimal 2 pi

enum Par {
  kPhi0 = 0, kC, kPhiRel0, kJ, kPhiStart, kWStart, kAStart, kAccPhiStart, kAccWStart, kAmplitude,
  kFreqHz, kPhase, kOffset, kStartTime
};
enum Alg { kDerDerPhi = 0, kAccPhi = 23, kAccW = 24 };

// ---------------------------------------------------------------------------
// Tables.

class SineSpeedTables : public checks::ModelFixture {};

TEST_F(SineSpeedTables, CountsAndModelConstants) {
  checks::expectCounts(data, {2, 26, 14, 2, 16, 1, 28, 0, 0, 2, 0, 0, 0});
  EXPECT_STREQ(model_name, "TestModels.RotationalModels.SpringInertia.SineSpeed");
  EXPECT_STREQ(model_fileprefix, "TestModels.RotationalModels.SpringInertia.SineSpeed");
}

TEST_F(SineSpeedTables, NameTables) {
  checks::expectRows(state_names, {{1000, "inertia1.phi"}, {1001, "inertia1.w"}}, "states");
  checks::expectRows(derivative_names, {{1002, "der(inertia1.phi)"}, {1003, "der(inertia1.w)"}},
                      "derivatives");
  const char* algebraics[26] = {
      "der(der(inertia1.phi))", "der(accelerate1.phi)", "fixed1.flange_b.tau",
      "spring1.phi_rel", "inertia1.a", "accelerate1.tau_support", "fixed1.flange_b.phi",
      "spring1.tau", "spring1.flange_a.phi", "spring1.flange_a.tau", "spring1.flange_b.phi",
      "spring1.flange_b.tau", "inertia1.flange_a.phi", "inertia1.flange_a.tau",
      "inertia1.flange_b.phi", "inertia1.flange_b.tau", "accelerate1.flange_b.phi",
      "accelerate1.flange_b.tau", "accelerate1.a", "accelerate1.bearing.phi",
      "accelerate1.bearing.tau", "der(der(accelerate1.phi))", "der(accelerate1.w)",
      "accelerate1.phi", "accelerate1.w", "sine1.y"};
  std::vector<Row> alg;
  for (int i = 0; i < 26; ++i) alg.push_back({1004 + i, algebraics[i]});
  checks::expectRows(algvars_names, alg, "algebraics");
  const char* parameters[14] = {
      "fixed1.phi0", "spring1.c", "spring1.phi_rel0", "inertia1.J", "inertia1.phi_start",
      "inertia1.w_start", "inertia1.a_start", "accelerate1.phi_start", "accelerate1.w_start",
      "sine1.amplitude", "sine1.freqHz", "sine1.phase", "sine1.offset", "sine1.startTime"};
  std::vector<Row> par;
  for (int i = 0; i < 14; ++i) par.push_back({1030 + i, parameters[i]});
  checks::expectRows(param_names, par, "parameters");
  checks::expectRows(int_param_names,
                      {{1044, "inertia1.initType"}, {1045, "inertia1.stateSelection"}},
                      "Integer parameters");
  for (const kvc_varInfo* t : {int_alg_names, bool_alg_names, bool_param_names, string_alg_names,
                               string_param_names, jacobian_names})
    checks::expectPlaceholder(t, "empty table");
  EXPECT_EQ(function_names[0].id, 1046);
  EXPECT_STREQ(function_names[0].name, "Modelica.Math.sin");
  EXPECT_EQ(function_names[1].id, 1047);
  EXPECT_STREQ(function_names[1].name, "Modelica.Math.asin");
}

TEST_F(SineSpeedTables, AccelerationSourceDeclarations) {
  const char* phi = "absolute rotation angle of flange flange_b";
  const char* w = "absolute angular velocity of flange flange_b";
  checks::expectPosition(algvars_names[1], phi, {R, 2449, 5, 2449, 103});
  checks::expectPosition(algvars_names[5], "Support torque", {R, 2451, 5, 2451, 43});
  checks::expectPosition(algvars_names[18], "absolute angular acceleration of flange_b as input signal",
                          {R, 2468, 5, 2468, 332});
  checks::expectPosition(algvars_names[21], phi, {R, 2449, 5, 2449, 103});
  checks::expectPosition(algvars_names[22], w, {R, 2450, 5, 2450, 111});
  checks::expectPosition(algvars_names[23], phi, {R, 2449, 5, 2449, 103});
  checks::expectPosition(algvars_names[24], w, {R, 2450, 5, 2450, 111});
  checks::expectPosition(algvars_names[0],
                          "Absolute rotation angle of component (= flange_a.phi = flange_b.phi)",
                          {R, 1004, 7, 1004, 90});
  checks::expectPosition(param_names[7], "Start angle", {R, 2447, 5, 2447, 49});
  checks::expectPosition(param_names[8], "Start angular velocity", {R, 2448, 5, 2448, 68});
  checks::expectPosition(state_names[1], "Absolute angular velocity of component",
                          {R, 1229, 5, 1229, 399});
}

TEST_F(SineSpeedTables, TypeAndFixedBytes) {
  // var_attr: 2 states, 26 algebraics, 14 parameters (Real), 2 Integer.
  for (int i = 0; i < 44; ++i) EXPECT_EQ(var_attr[i], i < 42 ? 0x01 : 0x14) << "var_attr " << i;
  // init_fixed: states and derivatives free, algebraics free except
  // accelerate1.phi and accelerate1.w, every parameter fixed.
  for (int i = 0; i < 2 + 2 + 26 + 14 + 2; ++i) {
    int expected = (i < 30) ? (i == 4 + 23 || i == 4 + 24 ? 1 : 0) : 1;
    EXPECT_EQ(init_fixed[i], expected) << "init_fixed " << i;
  }
}

TEST_F(SineSpeedTables, EquationRows) {
  const char* assigned[8] = {"der(inertia1.phi)", "der(accelerate1.phi)",
                             "der(der(inertia1.phi))", "der(inertia1.w)", "inertia1.a",
                             "spring1.phi_rel", "fixed1.flange_b.tau", "accelerate1.tau_support"};
  static std::vector<std::string> names;
  names.clear();
  for (int k = 0; k < 16; ++k)
    names.push_back((k % 2 ? "SES_SIMPLE_ASSIGN " : "SES_ALGORITHM ") + std::to_string(k));
  std::vector<checks::Equation> rows;
  for (int k = 0; k < 16; ++k)
    rows.push_back({1048 + k, names[k].c_str(), k % 2 ? assigned[k / 2] : nullptr});
  checks::expectEquations(rows);
}

TEST_F(SineSpeedTables, LinearModelText) {
  std::string out;
  EXPECT_EQ(linear_model_frame(out, "1,0;0,1", "", "", "", "0,0", ""), 0);
  // The model's linear model is named after SineSpeed itself.
  const std::string M = "TestModels.RotationalModels.SpringInertia.SineSpeed";
  const std::string expected =
      "model linear_" + M + "\n  parameter Integer n = 2; // states \n" +
      "  parameter Integer k = 0; // top-level inputs \n" +
      "  parameter Integer l = 0; // top-level outputs \n" +
      "  parameter Real x0[2] = {0,0};\n  parameter Real u0[0] = {};\n" +
      "  parameter Real A[2,2] = [1,0;0,1];\n  parameter Real B[2,0] = zeros(2,0);\n" +
      "  parameter Real C[0,2] = zeros(0,2);\n  parameter Real D[0,0] = zeros(0,0);\n" +
      "  Real x[2](start=x0);\n  input Real u[0];\n  output Real y[0];\n" +
      "\n  Real x_Pinertia1Pphi = x[1];\n  Real x_Pinertia1Pw = x[2];\n      \n" +
      "equation\n  der(x) = A * x + B * u;\n  y = C * x + D * u;\nend linear_" + M + ";\n";
  EXPECT_EQ(out, expected);
}

// ---------------------------------------------------------------------------
// Equations in-process.

class SineSpeedEquations : public checks::ModelFixture {
 protected:
  void SetUp() override {
    checks::ModelFixture::SetUp();
    double* p = data->parameters;
    p[kPhi0] = 0.3;
    p[kC] = 4.0;
    p[kPhiRel0] = 0.1;
    p[kJ] = 2.0;
    p[kPhiStart] = 0.2;
    p[kWStart] = 0.1;
    p[kAccPhiStart] = -0.25;
    p[kAccWStart] = 0.5;
    p[kAmplitude] = 1.5;
    p[kFreqHz] = 0.5;
    p[kPhase] = 0.0;
    p[kOffset] = 0.25;
    p[kStartTime] = 0.5;
  }
  double sine(double t) {
    double* p = data->parameters;
    if (t < p[kStartTime]) return p[kOffset];
    return p[kOffset] + p[kAmplitude] * std::sin((t - p[kStartTime]) * p[kFreqHz] * kTwoPi + p[kPhase]);
  }
};

TEST_F(SineSpeedEquations, ImposedAccelerationWhateverTheSpring) {
  data->states[1] = 0.75;
  for (double c : {0.0, 4.0, 1000.0}) {
    data->parameters[kC] = c;
    for (double t : {0.0, 0.5, 1.2}) {
      SCOPED_TRACE("c = " + std::to_string(c) + ", t = " + std::to_string(t));
      data->timeValue = t;
      functionODE();
      EXPECT_EQ(data->statesDerivatives[0], 0.75);
      EXPECT_NEAR(data->statesDerivatives[1], sine(t), 1e-15);
      EXPECT_EQ(data->algebraics[kDerDerPhi], data->statesDerivatives[1]);
    }
  }
}

TEST_F(SineSpeedEquations, ZeroInertiaNeedsNoGuard) {
  data->parameters[kJ] = 0.0;
  data->states[0] = 0.5;
  data->timeValue = 1.0;
  functionODE();
  functionAlgebraics();
  // Support torque = acceleration * 0 + the spring's reaction at the housing.
  EXPECT_EQ(data->algebraics[5], data->algebraics[2]);
  EXPECT_EQ(data->algebraics[2], -4.0 * ((0.3 - 0.5) - 0.1));
}

TEST_F(SineSpeedEquations, ZeroCrossingSavesTheImposedAcceleration) {
  data->algebraics[kDerDerPhi] = 1.25;
  saveall();
  data->algebraics[kDerDerPhi] = 2.5;
  handleZeroCrossing(3);
  EXPECT_EQ(pre(data->algebraics[kDerDerPhi]), 1.25);
  handleZeroCrossing(0);
  EXPECT_EQ(pre(data->algebraics[kDerDerPhi]), 2.5);
}

TEST_F(SineSpeedEquations, StoredRelationAndFrozenDerivatives) {
  data->timeValue = 0.25;  // before the start time
  int n = 0;
  functionDAE(&n);
  EXPECT_EQ(backuprelations[0], 1);
  EXPECT_EQ(data->statesDerivatives[1], 0.25);
  data->timeValue = 1.0;
  functionODE_new();
  EXPECT_EQ(data->statesDerivatives[1], 0.25) << "the frozen relation still says: before the start";
  functionDAE(&n);
  EXPECT_EQ(backuprelations[0], 0);
  EXPECT_NEAR(data->statesDerivatives[1], sine(1.0), 1e-15);
}

TEST_F(SineSpeedEquations, EquationsSatisfyTheirInitialResiduals) {
  initial_function();
  EXPECT_EQ(data->states[0], 0.2);
  EXPECT_EQ(data->states[1], 0.1);
  EXPECT_EQ(data->algebraics[kAccPhi], -0.25);
  EXPECT_EQ(data->algebraics[kAccW], 0.5);
  saveall();
  data->timeValue = 0.9;
  functionODE();
  functionDAE_output();
  functionDAE_output2();
  initial_residual();
  const double* r = data->initialResiduals;
  for (int i = 0; i < 26; ++i) EXPECT_NEAR(r[i], 0.0, 1e-14) << "residual " << i;
  EXPECT_EQ(r[26], 0.2 - (-0.25)) << "source angle against its fixed start value";
  EXPECT_EQ(r[27], 0.1 - 0.5) << "source speed against its fixed start value";
}

// ---------------------------------------------------------------------------
// Runs of the program.

const char* kProgram = "sim-sine-speed";
const char* kInitName = "TestModels.RotationalModels.SpringInertia.SineSpeed_init.txt";
const char* kResultName = "TestModels.RotationalModels.SpringInertia.SineSpeed_res.csv";

// Unit sine of 0.5 Hz as acceleration from rest (the source's fixed start
// values); the inertia's own start values, which initial_function writes into
// the free states, are off, so only the minimiser brings the states to rest.
checks::InitFile runInit() {
  checks::InitFile f(std::string(KVC_SOURCE_DIR) + "/models/SineSpeed/" + kInitName);
  f.set("start time", 0.0).set("stop time", 2.0).set("step size", 0.015625);
  f.set("method", "\"rungekutta\"").set("output format", "\"csv\"").set("variable filter", "\".*\"");
  f.set("sine1.amplitude", 1.0).set("sine1.freqHz", 0.5).set("sine1.phase", 0.0);
  f.set("sine1.offset", 0.0).set("sine1.startTime", 0.0);
  f.set("inertia1.J", 1.0).set("spring1.c", 4.0);
  f.set("inertia1.phi_start", 0.2).set("inertia1.w_start", 0.1);
  f.set("accelerate1.phi_start", 0.0).set("accelerate1.w_start", 0.0);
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
void PrintTo(const Method& m, std::ostream* os) { *os << m.name; }

class SineSpeedRun : public ::testing::TestWithParam<Method> {};

TEST_P(SineSpeedRun, StartValuesFromTheMinimiserAndDoublyIntegratedSine) {
  checks::ModelRun run = checks::runModel(kProgram, kInitName, runInit().text(), kResultName,
                                            {"-im", GetParam().name});
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  const checks::Csv& csv = run.csv;
  ASSERT_GT(csv.rows.size(), 128u);
  const double phi0 = csv.at(0, "inertia1.phi"), w0 = csv.at(0, "inertia1.w");
  // The objective is (phi - 0)^2 + (w - 0)^2.
  EXPECT_NEAR(phi0, 0.0, GetParam().startTolerance);
  EXPECT_NEAR(w0, 0.0, GetParam().startTolerance);

  // a = sin(om t): w = w0 + (1 - cos(om t)) / om, phi = phi0 + w0 t + t / om
  // - sin(om t) / om^2. Runge-Kutta with h = 1/64 on this smooth forcing:
  // error below 1e-8.
  const double om = 0.5 * kTwoPi;
  bool sawOne = false;
  for (size_t i = 0; i < csv.rows.size(); ++i) {
    double t = csv.at(i, "time");
    SCOPED_TRACE("t = " + std::to_string(t));
    EXPECT_NEAR(csv.at(i, "inertia1.w"), w0 + (1 - std::cos(om * t)) / om, 1e-8);
    EXPECT_NEAR(csv.at(i, "inertia1.phi"),
                phi0 + w0 * t + t / om - std::sin(om * t) / (om * om), 1e-8);
    EXPECT_EQ(csv.at(i, "accelerate1.w"), csv.at(i, "inertia1.w"));
    EXPECT_EQ(csv.at(i, "accelerate1.phi"), csv.at(i, "inertia1.phi"));
    if (t == 1.0) {
      sawOne = true;
      // Independent reference values: 1/pi and 2/pi, for a start at rest.
      double tol = GetParam().startTolerance * 2 + 1e-6;
      EXPECT_NEAR(csv.at(i, "inertia1.phi"), 0.318310, tol);
      EXPECT_NEAR(csv.at(i, "inertia1.w"), 0.636620, tol);
    }
  }
  EXPECT_TRUE(sawOne) << "t = 1 is a grid point of step 1/64";
}

INSTANTIATE_TEST_SUITE_P(StartValueMethods, SineSpeedRun,
                         ::testing::Values(Method{"simplex", 1e-6}, Method{"newuoa", 1e-6}),
                         [](const ::testing::TestParamInfo<Method>& info) {
                           return std::string(info.param.name);
                         });

TEST(SineSpeedEvent, DelayedStartOfTheSineIsOneStateEvent) {
  const double ts = 0.3;  // inside the step from 0.296875 to 0.3125
  checks::InitFile f = runInit();
  f.set("sine1.startTime", ts);
  checks::ModelRun run = checks::runModel(kProgram, kInitName, f.text(), kResultName);
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  const checks::Csv& csv = run.csv;
  ASSERT_GT(csv.rows.size(), 128u);
  // One pair of points around the start time (before and after the event),
  // within the bisection tolerance 1e-6; every other step is 1/64 long or
  // ends on the grid.
  std::vector<double> events;
  for (size_t i = 1; i < csv.rows.size(); ++i) {
    double t0 = csv.at(i - 1, "time"), t1 = csv.at(i, "time");
    if (t1 - t0 <= 1.0001e-6 && t1 > 0) events.push_back(t1);
  }
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NEAR(events[0], ts, 1e-6);
  // Before the start the inertia stays at rest; after it the closed form of
  // the shifted sine. The acceleration frozen at 0 until the event point
  // changes w by at most 1e-6 * sin(om * 1e-6): nothing visible.
  const double om = 0.5 * kTwoPi;
  for (size_t i = 0; i < csv.rows.size(); ++i) {
    double t = csv.at(i, "time");
    double s = std::max(0.0, t - ts);
    SCOPED_TRACE("t = " + std::to_string(t));
    EXPECT_NEAR(csv.at(i, "inertia1.w"), (1 - std::cos(om * s)) / om, 1e-8);
    EXPECT_NEAR(csv.at(i, "inertia1.phi"), s / om - std::sin(om * s) / (om * om), 1e-8);
    EXPECT_EQ(csv.at(i, "sine1.y"), t < ts ? 0.0 : csv.at(i, "der(der(inertia1.phi))"));
  }
}

TEST(SineSpeedVerbose, FourStartValueLines) {
  checks::InitFile f = runInit();
  f.set("stop time", 0.015625).set("accelerate1.phi_start", -0.25).set("accelerate1.w_start", 1.5);
  checks::ModelRun run = checks::runModel(kProgram, kInitName, f.text(), kResultName, {"-v"});
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  std::vector<std::string> found;
  for (const std::string& l : kvc::test::splitLines(run.result.out))
    if (l.rfind("Setting variable start value:", 0) == 0) found.push_back(l);
  const std::vector<std::string> expected = {
      "Setting variable start value: $Pinertia1$Pw(start=0.100000)",
      "Setting variable start value: $Pinertia1$Pphi(start=0.200000)",
      "Setting variable start value: $Paccelerate1$Pphi(start=-0.250000)",
      "Setting variable start value: $Paccelerate1$Pw(start=1.500000)"};
  EXPECT_EQ(found, expected);
}

TEST(SineSpeedDefaults, ShippedInitFileRuns) {
  checks::ModelRun run = checks::runModel(
      kProgram, kInitName,
      kvc::test::readFile(std::string(KVC_SOURCE_DIR) + "/models/SineSpeed/" + kInitName),
      kResultName);
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  ASSERT_FALSE(run.csv.rows.empty());
  EXPECT_EQ(run.csv.rows.back()[0], 5.0);
}

}  // namespace

// What the Euler loop carries from one point to the next (the model's
// declaration of the values its step leaves alone).
KVC_HELD_VALUES_TEST(SineSpeedHeldValues, KVC_SOURCE_DIR "/models/SineSpeed/TestModels.RotationalModels.SpringInertia.SineSpeed_init.txt")
