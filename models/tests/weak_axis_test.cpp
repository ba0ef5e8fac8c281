// The model TestModels.Vestrale.WeakAxis: its tables, the pulse source and
// its when-clause evaluated in-process, and runs of sim-weak-axis checked
// against the pulse shape and the balance of angular momentum.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model_checks.h"
#include "../../tests/support/held_values.h"

using checks::Row;

namespace {

// Indices into the record (the order of the name tables).
enum Par { kAmplitude = 0, kWidth, kPeriod, kOffset, kStartTime };
enum Alg { kT0 = 0, kTorque = 1, kTWidth = 34 };
const int kJ[3] = {15, 11, 5};  // parameters inertia1.J, inertia2.J, inertia3.J

// ---------------------------------------------------------------------------
// Tables.

class WeakAxisTables : public checks::ModelFixture {};

TEST_F(WeakAxisTables, CountsAndModelConstants) {
  checks::expectCounts(data, {6, 35, 21, 0, 29, 3, 43, 1, 0, 6, 0, 0, 1});
  EXPECT_STREQ(model_name, "TestModels.Vestrale.WeakAxis");
  EXPECT_STREQ(model_fileprefix, "TestModels.Vestrale.WeakAxis");
  EXPECT_STREQ(model_dir, "");
}

TEST_F(WeakAxisTables, NameTables) {
  checks::expectRows(state_names,
                      {{1000, "inertia3.phi"}, {1001, "inertia3.w"}, {1002, "inertia2.phi"},
                       {1003, "inertia2.w"}, {1004, "inertia1.phi"}, {1005, "inertia1.w"}},
                      "states");
  checks::expectRows(derivative_names,
                      {{1006, "der(inertia3.phi)"}, {1007, "der(inertia3.w)"},
                       {1008, "der(inertia2.phi)"}, {1009, "der(inertia2.w)"},
                       {1010, "der(inertia1.phi)"}, {1011, "der(inertia1.w)"}},
                      "derivatives");
  const char* algebraics[35] = {
      "pulse1.T0", "torque1.tau", "inertia3.flange_a.tau", "inertia3.a", "spring2.phi_rel",
      "inertia2.flange_a.tau", "inertia2.a", "inertia1.a", "spring1.phi_rel", "pulse1.y",
      "torque1.flange_b.phi", "torque1.flange_b.tau", "torque1.bearing.phi",
      "torque1.bearing.tau", "inertia3.flange_a.phi", "inertia3.flange_b.phi",
      "inertia3.flange_b.tau", "spring2.tau", "spring2.flange_a.phi", "spring2.flange_a.tau",
      "spring2.flange_b.phi", "spring2.flange_b.tau", "inertia2.flange_a.phi",
      "inertia2.flange_b.phi", "inertia2.flange_b.tau", "inertia1.flange_a.phi",
      "inertia1.flange_a.tau", "inertia1.flange_b.phi", "inertia1.flange_b.tau", "spring1.tau",
      "spring1.flange_a.phi", "spring1.flange_a.tau", "spring1.flange_b.phi",
      "spring1.flange_b.tau", "pulse1.T_width"};
  std::vector<Row> alg;
  for (int i = 0; i < 35; ++i) alg.push_back({1012 + i, algebraics[i]});
  checks::expectRows(algvars_names, alg, "algebraics");
  const char* parameters[21] = {
      "pulse1.amplitude", "pulse1.width", "pulse1.period", "pulse1.offset", "pulse1.startTime",
      "inertia3.J", "inertia3.phi_start", "inertia3.w_start", "inertia3.a_start", "spring2.c",
      "spring2.phi_rel0", "inertia2.J", "inertia2.phi_start", "inertia2.w_start",
      "inertia2.a_start", "inertia1.J", "inertia1.phi_start", "inertia1.w_start",
      "inertia1.a_start", "spring1.c", "spring1.phi_rel0"};
  std::vector<Row> par;
  for (int i = 0; i < 21; ++i) par.push_back({1047 + i, parameters[i]});
  checks::expectRows(param_names, par, "parameters");
  checks::expectRows(int_param_names,
                      {{1068, "inertia3.initType"}, {1069, "inertia3.stateSelection"},
                       {1070, "inertia2.initType"}, {1071, "inertia2.stateSelection"},
                       {1072, "inertia1.initType"}, {1073, "inertia1.stateSelection"}},
                      "Integer parameters");
  for (const kvc_varInfo* t : {int_alg_names, bool_alg_names, bool_param_names, string_alg_names,
                               string_param_names, jacobian_names})
    checks::expectPlaceholder(t, "empty table");
  EXPECT_EQ(function_names[0].id, -1);
}

TEST_F(WeakAxisTables, PulseRowsCarryTheirDeclarations) {
  const char* S = "../../libraries/msl221/Modelica/Blocks/Sources.mo";
  const char* I = "../../libraries/msl221/Modelica/Blocks/Interfaces.mo";
  checks::expectPosition(algvars_names[0], "Start time of current period", {S, 191, 5, 191, 83});
  checks::expectPosition(algvars_names[9], "Connector of Real output signal",
                          {I, 104, 5, 104, 235});
  checks::expectPosition(algvars_names[34], "", {S, 192, 5, 192, 51});
  checks::expectPosition(param_names[0], "Amplitude of pulse", {S, 181, 5, 181, 52});
  checks::expectPosition(param_names[1], "Width of pulse in % of periods", {S, 182, 5, 182, 112});
  checks::expectPosition(param_names[2], "Time for one period", {S, 183, 5, 183, 103});
  checks::expectPosition(param_names[3], "Offset of output signals", {S, 184, 5, 184, 55});
  checks::expectPosition(param_names[4], "Output = offset for time < startTime",
                          {S, 185, 5, 185, 87});
}

TEST_F(WeakAxisTables, TypeAndFixedBytes) {
  // var_attr: 6 states, 35 algebraics, 21 parameters, 6 Integer parameters.
  for (int i = 0; i < 6 + 35 + 21 + 6; ++i) {
    int expected = i == 6 ? 0x11 : (i >= 62 ? 0x14 : 0x01);
    EXPECT_EQ(var_attr[i], expected) << "var_attr " << i;
  }
  // init_fixed: 6 states, 6 derivatives, 35 algebraics, 21 + 6 parameters.
  for (int i = 0; i < 6 + 6 + 35 + 21 + 6; ++i) {
    bool algebraic = i >= 12 && i < 47;
    int expected = algebraic && i != 12 ? 0 : 1;
    EXPECT_EQ(init_fixed[i], expected) << "init_fixed " << i;
  }
}

TEST_F(WeakAxisTables, EquationRows) {
  const char* assigned[11] = {"spring1.phi_rel", "inertia2.flange_a.tau", "spring2.phi_rel",
                              "inertia3.flange_a.tau", "inertia2.a", "der(inertia2.w)",
                              "inertia3.a", "der(inertia3.w)", "torque1.tau", "inertia1.a",
                              "der(inertia1.w)"};
  std::vector<checks::Equation> rows = {
      {1074, "SES_ALGORITHM 0", nullptr},       {1075, "SES_SIMPLE_ASSIGN 1", "der(inertia1.phi)"},
      {1076, "SES_ALGORITHM 2", nullptr},       {1077, "SES_SIMPLE_ASSIGN 3", "der(inertia2.phi)"},
      {1078, "SES_ALGORITHM 4", nullptr},       {1079, "SES_SIMPLE_ASSIGN 5", "der(inertia3.phi)"},
      {1080, "SES_WHEN 6", nullptr}};
  static std::vector<std::string> names;  // keeps the texts alive
  names.clear();
  for (int k = 7; k < 29; ++k)
    names.push_back((k % 2 ? "SES_ALGORITHM " : "SES_SIMPLE_ASSIGN ") + std::to_string(k));
  for (int k = 7; k < 29; ++k)
    rows.push_back({1074 + k, names[k - 7].c_str(), k % 2 ? nullptr : assigned[(k - 8) / 2]});
  checks::expectEquations(rows);
}

TEST_F(WeakAxisTables, LinearModelText) {
  std::string out;
  EXPECT_EQ(linear_model_frame(out, "a", "", "", "", "x", ""), 0);
  const std::string expected =
      "model linear_TestModels.Vestrale.WeakAxis\n  parameter Integer n = 6; // states \n"
      "  parameter Integer k = 0; // top-level inputs \n"
      "  parameter Integer l = 0; // top-level outputs \n"
      "  parameter Real x0[6] = {x};\n  parameter Real u0[0] = {};\n"
      "  parameter Real A[6,6] = [a];\n"
      "  parameter Real B[6,0] = zeros(6,0);\n  parameter Real C[0,6] = zeros(0,6);\n"
      "  parameter Real D[0,0] = zeros(0,0);\n"
      "  Real x[6](start=x0);\n  input Real u[0];\n  output Real y[0];\n"
      "\n  Real x_Pinertia3Pphi = x[1];\n  Real x_Pinertia3Pw = x[2];\n"
      "  Real x_Pinertia2Pphi = x[3];\n  Real x_Pinertia2Pw = x[4];\n"
      "  Real x_Pinertia1Pphi = x[5];\n  Real x_Pinertia1Pw = x[6];\n      \n"
      "equation\n  der(x) = A * x + B * u;\n  y = C * x + D * u;\n"
      "end linear_TestModels.Vestrale.WeakAxis;\n";
  EXPECT_EQ(out, expected);
}

// ---------------------------------------------------------------------------
// The pulse source in-process.

class WeakAxisPulse : public checks::ModelFixture {
 protected:
  void SetUp() override {
    checks::ModelFixture::SetUp();
    double* p = data->parameters;
    p[kAmplitude] = 2.0;
    p[kWidth] = 40.0;
    p[kPeriod] = 0.5;
    p[kOffset] = 0.25;
    p[kStartTime] = 1.0;
    for (int j : kJ) p[j] = 1.0;
    ASSERT_EQ(bound_parameters(), 0);
  }
  double torqueAt(double t, double T0) {
    data->timeValue = t;
    data->algebraics[kT0] = T0;
    functionODE();
    return data->algebraics[kTorque];
  }
};

TEST_F(WeakAxisPulse, BoundWidthAndSampleCall) {
  EXPECT_DOUBLE_EQ(data->algebraics[kTWidth], 0.2);  // 40 % of 0.5
  function_sampleInit();
  EXPECT_EQ(data->rawSampleExps[0].start, 1.0);
  EXPECT_EQ(data->rawSampleExps[0].interval, 0.5);
  EXPECT_EQ(data->rawSampleExps[0].helpVarIndex, 0);
}

TEST_F(WeakAxisPulse, TorqueOverOnePeriod) {
  struct Case {
    double t, T0, torque;
  } cases[] = {
      {0.5, 1.0, 0.25},    // before the start time: offset only
      {1.0, 1.0, 2.25},    // the start of the period: on
      {1.1, 1.0, 2.25},    // inside the width
      {1.2, 1.0, 0.25},    // t >= T0 + T_width: off (the width ends exactly here)
      {1.199, 1.0, 2.25},  // just before the end
      {1.45, 1.0, 0.25},   // rest of the period
      {1.5, 1.5, 2.25},    // next period once T0 moved on
  };
  for (const Case& c : cases) EXPECT_EQ(torqueAt(c.t, c.T0), c.torque) << "t = " << c.t;
}

// On the legacy road an exact tie of time >= T_width + T0 is decided by the
// difference at the two stored points, with the stored values of T0 and
// T_width (not the current ones).
TEST_F(WeakAxisPulse, TieAtThePulseEndUsesTheStoredPeriodStart) {
  struct Case {
    const char* what;
    double T0Old, T0Old2;
    double torque;
  } cases[] = {
      // d_old = 1.4 - (0.2 + 1.2) = 0 >= d_old2 = 1.3 - (0.2 + 1.2) = -0.1: past the width.
      {"difference growing", 1.2, 1.2, 0.25},
      // d_old = 1.4 - 0.2 = 1.2 < d_old2 = 1.3 - (0.2 - 1.0) = 2.1: still inside.
      {"difference shrinking", 0.0, -1.0, 2.25},
  };
  euler_in_use = 0;
  double* algebraics = data->algebraics;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    data->timeValue = 1.4;  // exactly T0 + T_width with T0 = 1.2
    data->timeValue_old = 1.4;
    data->timeValue_old2 = 1.3;
    data->algebraics[kT0] = 1.2;
    data->algebraics_old[kT0] = c.T0Old;
    data->algebraics_old2[kT0] = c.T0Old2;
    data->algebraics_old[kTWidth] = data->algebraics[kTWidth];
    data->algebraics_old2[kTWidth] = data->algebraics[kTWidth];
    ASSERT_EQ(data->timeValue, data->algebraics[kT0] + data->algebraics[kTWidth]) << "a tie";
    function_updateDependents();
    EXPECT_EQ(data->algebraics[kTorque], c.torque);
    EXPECT_EQ(data->algebraics, algebraics);
    EXPECT_EQ(data->timeValue, 1.4);
  }
  euler_in_use = 1;
}

TEST_F(WeakAxisPulse, ZeroWidthGivesTheOffsetThroughout) {
  data->parameters[kWidth] = 0.0;
  ASSERT_EQ(bound_parameters(), 0);
  for (double t : {0.5, 1.0, 1.1, 2.0}) EXPECT_EQ(torqueAt(t, 1.0), 0.25) << "t = " << t;
}

TEST_F(WeakAxisPulse, FrozenRelationsKeepTheTorqueBetweenEvents) {
  data->timeValue = 1.3;  // outside the pulse
  data->algebraics[kT0] = 1.0;
  saveall();
  backuprelations[1] = 0;
  backuprelations[2] = 0;  // frozen before the end of the pulse
  functionODE_new();
  EXPECT_EQ(data->algebraics[kTorque], 2.25);
  int n = 0;
  functionDAE(&n);  // refreshes the frozen values
  EXPECT_EQ(backuprelations[1], 0);
  EXPECT_EQ(backuprelations[2], 1);
  EXPECT_EQ(data->algebraics[kTorque], 0.25);
  EXPECT_EQ(n, 0);
}

TEST_F(WeakAxisPulse, ZeroCrossingFunctions) {
  data->timeValue = 1.05;
  data->algebraics[kT0] = 1.0;
  double g[3] = {7.0, 7.0, 7.0};
  double t = data->timeValue;
  function_onlyZeroCrossings(g, &t);
  EXPECT_EQ(g[0], 7.0) << "the sample crossing is a time event: left as it was";
  EXPECT_DOUBLE_EQ(g[1], 1.05 - 1.0);
  EXPECT_DOUBLE_EQ(g[2], (0.2 + 1.0) - 1.05);
}

TEST_F(WeakAxisPulse, SaveOnZeroCrossings) {
  data->algebraics[kTorque] = 2.25;
  for (sim_int i : {0, 1, 2, 5}) {
    saveall();  // pre(torque) = 2.25
    data->algebraics[kTorque] = 0.25;
    handleZeroCrossing(i);
    bool saves = i == 1 || i == 2;
    EXPECT_EQ(pre(data->algebraics[kTorque]), saves ? 0.25 : 2.25) << "crossing " << i;
    data->algebraics[kTorque] = 2.25;
  }
}

TEST_F(WeakAxisPulse, SampleInstantRestartsThePeriod) {
  // The arithmetic sample clock of the legacy road decides the instant here.
  euler_in_use = 0;
  data->timeValue = 1.5;
  data->algebraics[kT0] = 1.0;
  data->helpVars[0] = 0.0;
  saveall();
  int n = 0;
  functionDAE(&n);
  EXPECT_EQ(data->helpVars[0], 1.0);
  EXPECT_EQ(data->algebraics[kT0], 1.5);
  EXPECT_EQ(data->algebraics[kTorque], 2.25);
  sim_verbose = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(checkForDiscreteChanges(), 1);
  std::string out = testing::internal::GetCapturedStdout();
  sim_verbose = 0;
  EXPECT_EQ(out, "Discrete Var pulse1.T0 : 1 to 1.5\n");
  // Off the instant the when-equation keeps pre(T0).
  saveall();
  data->timeValue = 1.6;
  functionDAE(&n);
  EXPECT_EQ(data->helpVars[0], 0.0);
  EXPECT_EQ(data->algebraics[kT0], 1.5);
  EXPECT_EQ(checkForDiscreteChanges(), 0);
  euler_in_use = 1;
}

TEST_F(WeakAxisPulse, WhenClauseBody) {
  data->timeValue = 2.0;
  data->algebraics[kT0] = 1.5;
  saveall();
  data->algebraics[kT0] = 1.75;
  function_when(0);
  EXPECT_EQ(data->algebraics[kT0], 2.0);
  EXPECT_EQ(pre(data->algebraics[kT0]), 1.75) << "saved before the assignment";
  function_when(1);
  EXPECT_EQ(data->algebraics[kT0], 2.0);
}

// ---------------------------------------------------------------------------
// Runs of the program.

const char* kProgram = "sim-weak-axis";
const char* kInitName = "TestModels.Vestrale.WeakAxis_init.txt";
const char* kResultName = "TestModels.Vestrale.WeakAxis_res.csv";

checks::InitFile defaultInit() {
  return checks::InitFile(std::string(KVC_SOURCE_DIR) + "/models/WeakAxis/" + kInitName);
}

// Period 1, width 50 %, amplitude A from time 0; unequal inertias and
// springs, everything at rest at the start.
const double kA = 1.5;
const double kJs[3] = {1.0, 2.0, 0.5};

checks::InitFile pulseInit(double stop, double step) {
  checks::InitFile f = defaultInit();
  f.set("start time", 0.0).set("stop time", stop).set("step size", step);
  f.set("method", "\"rungekutta\"").set("output format", "\"csv\"");
  f.set("variable filter", "\".*\"");
  f.set("pulse1.amplitude", kA).set("pulse1.width", 50.0).set("pulse1.period", 1.0);
  f.set("pulse1.offset", 0.0).set("pulse1.startTime", 0.0);
  f.set("inertia1.J", kJs[0]).set("inertia2.J", kJs[1]).set("inertia3.J", kJs[2]);
  f.set("spring1.c", 4.0).set("spring2.c", 9.0);
  f.set("spring1.phi_rel0", 0.0).set("spring2.phi_rel0", 0.0);
  for (const char* s : {"inertia1", "inertia2", "inertia3"}) {
    f.set(std::string(s) + ".phi_start", 0.0).set(std::string(s) + ".w_start", 0.0);
  }
  return f;
}

// Integral of the torque from 0 to t: A during the first half of every
// period.
double torqueIntegral(double t) {
  double k = std::floor(t);
  return kA * (0.5 * k + std::min(t - k, 0.5));
}

struct GridCase {
  const char* what;
  double step;
};
void PrintTo(const GridCase& c, std::ostream* os) { *os << c.what; }

class WeakAxisRun : public ::testing::TestWithParam<GridCase> {};

TEST_P(WeakAxisRun, PulseEveryPeriodAndMomentumBalance) {
  const double stop = 4.0;
  checks::ModelRun run = checks::runModel(kProgram, kInitName,
                                            pulseInit(stop, GetParam().step).text(), kResultName);
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  const checks::Csv& csv = run.csv;
  ASSERT_GT(csv.rows.size(), 10u);
  EXPECT_EQ(csv.rows.back()[csv.col("time")], stop);

  // The pulse switches within the bisection tolerance (1e-6) of its edges;
  // points closer than that to an edge are not judged.
  const double edgeTol = 2e-6;
  int onPoints[4] = {0, 0, 0, 0}, offPoints[4] = {0, 0, 0, 0};
  for (size_t i = 0; i < csv.rows.size(); ++i) {
    double t = csv.at(i, "time");
    double tau = csv.at(i, "torque1.tau");
    double k = std::floor(t + edgeTol);
    double phase = t - k;
    int period = static_cast<int>(k);
    if (std::fabs(phase) < edgeTol || std::fabs(phase - 0.5) < edgeTol || period >= 4) continue;
    if (phase < 0.5) {
      EXPECT_EQ(tau, kA) << "torque off inside the pulse at t = " << t;
      ++onPoints[period];
    } else {
      EXPECT_EQ(tau, 0.0) << "torque on after the pulse at t = " << t;
      ++offPoints[period];
    }
    // Internal spring torques cancel: the total angular momentum grows by the
    // integral of the driving torque. Each pulse end is located within 1e-6,
    // so the momentum may differ by A * 1e-6 per period; round-off is far
    // smaller.
    double L = kJs[0] * csv.at(i, "inertia1.w") + kJs[1] * csv.at(i, "inertia2.w") +
               kJs[2] * csv.at(i, "inertia3.w");
    EXPECT_NEAR(L, torqueIntegral(t), kA * 1e-6 * (period + 1) + 1e-9) << "t = " << t;
  }
  for (int k = 0; k < 4; ++k) {
    EXPECT_GT(onPoints[k], 0) << "period " << k;
    EXPECT_GT(offPoints[k], 0) << "period " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(
    OutputGrids, WeakAxisRun,
    ::testing::Values(GridCase{"pulse ends and period starts on grid points", 0.25},
                      GridCase{"grid of 0.1, built by repeated addition", 0.1},
                      GridCase{"pulse ends inside steps", 0.3}),
    [](const ::testing::TestParamInfo<GridCase>& info) {
      return std::string(info.index == 0 ? "EdgesOnGrid" : info.index == 1 ? "Step0p1" : "Step0p3");
    });

// Long runs of the shipped model with a pulse of period 1, width 50 % and
// amplitude 1 from time 0: far from the start a pulse edge falls on a grid point within the
// rounding of the time (one ulp of 128.5 is 2.8e-14), and the step back onto
// the grid must not shrink below it. Every method runs to the stop time, and
// every row holds the analytic pulse: 1 in the first half of each period, 0
// in the second. Rows within the event location tolerance of an edge (the
// points just before and after the switch) may show either value.
struct LongRunCase {
  const char* method;
  double step;
  double stop;
};

class WeakAxisLongRun : public ::testing::TestWithParam<LongRunCase> {};

TEST_P(WeakAxisLongRun, EveryMethodReachesTheStopTimeWithThePulseRight) {
  const LongRunCase& c = GetParam();
  checks::InitFile f = defaultInit();
  f.set("stop time", c.stop).set("step size", c.step);
  f.set("method", std::string("\"") + c.method + "\"").set("output format", "\"csv\"");
  f.set("pulse1.amplitude", 1.0).set("pulse1.width", 50.0).set("pulse1.period", 1.0);
  f.set("pulse1.offset", 0.0).set("pulse1.startTime", 0.0);
  checks::ModelRun run = checks::runModel(kProgram, kInitName, f.text(), kResultName);
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_EQ(run.result.err, "");
  const checks::Csv& csv = run.csv;
  ASSERT_FALSE(csv.rows.empty());
  EXPECT_EQ(csv.rows.back()[0], c.stop);
  // At least one row per output step.
  EXPECT_GE(csv.rows.size(), static_cast<size_t>(c.stop / c.step));
  const size_t time = csv.col("time"), torque = csv.col("torque1.tau");
  // The edges are located within the root finder's tolerance (1e-6 for
  // DASSL; the bisection of the explicit methods is finer).
  const double edgeTol = 2e-6;
  size_t wrong = 0;
  double previous = -1;
  for (const std::vector<double>& row : csv.rows) {
    const double t = row[time];
    ASSERT_GE(t, previous) << "the time goes back";
    previous = t;
    const double phase = t - std::floor(t);
    if (phase < edgeTol || 1 - phase < edgeTol || std::fabs(phase - 0.5) < edgeTol) continue;
    const double pulse = phase < 0.5 ? 1.0 : 0.0;
    if (row[torque] != pulse && ++wrong <= 5)
      ADD_FAILURE() << "torque " << row[torque] << " at t = " << t << ", the pulse is " << pulse;
  }
  EXPECT_EQ(wrong, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Methods, WeakAxisLongRun,
    ::testing::Values(LongRunCase{"euler", 0.01, 1000}, LongRunCase{"rungekutta", 0.01, 1000},
                      LongRunCase{"dassl", 0.01, 1000}, LongRunCase{"dassl2", 0.01, 1000},
                      LongRunCase{"dasslold", 0.01, 1000}, LongRunCase{"euler", 0.02, 1000},
                      LongRunCase{"rungekutta", 0.02, 1000}, LongRunCase{"dassl", 0.02, 1000},
                      LongRunCase{"dassl2", 0.02, 1000}, LongRunCase{"dasslold", 0.02, 1000},
                      LongRunCase{"rungekutta", 0.01, 200}),
    [](const ::testing::TestParamInfo<LongRunCase>& info) {
      // "dassl_step_0_02_stop_1000"
      std::string step = std::to_string(info.param.step);
      step = step.substr(0, step.find_last_not_of('0') + 1);
      for (char& ch : step)
        if (ch == '.') ch = '_';
      return std::string(info.param.method) + "_step_" + step + "_stop_" +
             std::to_string(static_cast<int>(info.param.stop));
    });
TEST(WeakAxisVerbose, StartValuesAndThePeriodRestart) {
  checks::InitFile f = pulseInit(1.0, 0.25);
  f.set("inertia1.w_start", 0.5).set("inertia1.phi_start", 0.25);
  f.set("inertia2.w_start", -1.5).set("inertia2.phi_start", 2.0);
  f.set("inertia3.w_start", 3.0).set("inertia3.phi_start", -0.125);
  checks::ModelRun run = checks::runModel(kProgram, kInitName, f.text(), kResultName, {"-v"});
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  const std::vector<std::string> expected = {
      "Setting variable start value: $Pinertia1$Pw(start=0.500000)",
      "Setting variable start value: $Pinertia1$Pphi(start=0.250000)",
      "Setting variable start value: $Pinertia2$Pw(start=-1.500000)",
      "Setting variable start value: $Pinertia2$Pphi(start=2.000000)",
      "Setting variable start value: $Pinertia3$Pw(start=3.000000)",
      "Setting variable start value: $Pinertia3$Pphi(start=-0.125000)",
      "Setting variable start value: $Ppulse1$PT0(start=0.000000)"};
  std::vector<std::string> lines = kvc::test::splitLines(run.result.out);
  size_t first = 0;
  while (first < lines.size() && lines[first].rfind("Setting variable start value", 0) != 0) ++first;
  ASSERT_LE(first + expected.size(), lines.size()) << run.result.out.substr(0, 3000);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[first + i], expected[i]);
  EXPECT_TRUE(checks::hasLine(run.result.out, "Discrete Var pulse1.T0 : 0 to 1"));
  // The start values reached the first output point.
  EXPECT_EQ(run.csv.at(0, "inertia2.phi"), 2.0);
  EXPECT_EQ(run.csv.at(0, "pulse1.T0"), 0.0);
}

// The division is reported once; the acceleration it leaves (0/0) makes the
// states NaN at the first step, which ends the run there with status 1 and
// keeps the start point in the result file.
TEST(WeakAxisDivision, ZeroInertiaReportedOnceAndTheRunEnds) {
  checks::InitFile f = pulseInit(0.1, 0.01);
  f.set("inertia2.J", 0.0);
  checks::ModelRun run = checks::runModel(kProgram, kInitName, f.text(), kResultName);
  EXPECT_EQ(run.result.status, 1);
  EXPECT_EQ(run.result.err,
            "ERROR: Division by zero in partial equation: (inertia2.flange_a.tau - "
            "inertia3.flange_a.tau) / inertia2.J because inertia2.J == 0.\n"
            "Simulation ended at time 0.01: Error: the state inertia3.phi became NaN at time 0.01; the "
            "simulation cannot go on.\n");
  ASSERT_FALSE(run.csv.rows.empty());
  EXPECT_EQ(run.csv.rows.back()[0], 0.0);
}

TEST(WeakAxisDefaults, ShippedInitFileRuns) {
  checks::ModelRun run = checks::runModel(
      kProgram, kInitName, kvc::test::readFile(std::string(KVC_SOURCE_DIR) + "/models/WeakAxis/" +
                                               kInitName),
      kResultName);
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  ASSERT_FALSE(run.csv.rows.empty());
  EXPECT_EQ(run.csv.rows.back()[0], 5.0);
  EXPECT_EQ(run.csv.at(0, "pulse1.T_width"), 0.5);
}

}  // namespace

// What the Euler loop carries from one point to the next (the model's
// declaration of the values its step leaves alone).
KVC_HELD_VALUES_TEST(WeakAxisHeldValues, KVC_SOURCE_DIR "/models/WeakAxis/TestModels.Vestrale.WeakAxis_init.txt")
