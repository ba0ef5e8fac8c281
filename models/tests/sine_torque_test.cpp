// Model SineTorque: tables, equations, the sine source's zero crossing, and
// program runs against the closed form of a sine-driven spring-inertia.
#include <cmath>

#include "library_components.h"
#include "../../tests/support/held_values.h"

namespace {

const char* kProgram = "sim-sine-torque";

const components::ModelVars kVars = {
    "TestModels.RotationalModels.SpringInertia.SineTorque",
    {"inertia1.phi", "inertia1.w"},
    {"spring1.phi_rel", "fixed1.flange_b.tau", "inertia1.a", "torque1.tau", "spring1.tau",
     "spring1.flange_a.phi", "spring1.flange_a.tau", "spring1.flange_b.phi",
     "spring1.flange_b.tau", "fixed1.flange_b.phi", "inertia1.flange_a.phi",
     "inertia1.flange_a.tau", "inertia1.flange_b.phi", "inertia1.flange_b.tau",
     "torque1.flange_b.phi", "torque1.flange_b.tau", "torque1.bearing.phi",
     "torque1.bearing.tau", "sine1.y"},
    {"spring1.c", "spring1.phi_rel0", "fixed1.phi0", "inertia1.J", "inertia1.phi_start",
     "inertia1.w_start", "inertia1.a_start", "sine1.amplitude", "sine1.freqHz", "sine1.phase",
     "sine1.offset", "sine1.startTime"},
    {"inertia1.initType", "inertia1.stateSelection"}};

TEST(SineTorqueTables, MatchTheModelDocumentation) {
  sim_DATA* d = initializeDataStruc();
  ASSERT_NE(d, nullptr);
  components::expectCounts(d, {2, 19, 12, 2, 12, 1, 21, 2});
  deInitializeDataStruc(d);
  std::free(d);
  components::expectModelTables(kVars);
  components::expectMathFunctions(function_names, 1037);
  components::expectEquations(equation_info, 1039,
                      {"der(inertia1.phi)", "torque1.tau", "spring1.phi_rel",
                       "fixed1.flange_b.tau", "inertia1.a", "der(inertia1.w)"});
}

TEST(SineTorqueTables, LinearModelFrame) {
  const std::string M = "TestModels.RotationalModels.SpringInertia.SineTorque";
  EXPECT_EQ(components::linearFrame(),
            "<previous>model linear_" + M +
                "\n  parameter Integer n = 2; // states \n  parameter Integer k = 0; // top-level "
                "inputs \n  parameter Integer l = 0; // top-level outputs \n"
                "  parameter Real x0[2] = {<x0>};\n"
                "  parameter Real u0[0] = {<u0>};\n"
                "  parameter Real A[2,2] = [<A>];\n"
                "  parameter Real B[2,0] = zeros(2,0);\n<B>"
                "  parameter Real C[0,2] = zeros(0,2);\n<C>"
                "  parameter Real D[0,0] = zeros(0,0);\n<D>"
                "  Real x[2](start=x0);\n  input Real u[0];\n  output Real y[0];\n"
                "\n  Real x_Pinertia1Pphi = x[1];\n  Real x_Pinertia1Pw = x[2];\n      \n"
                "equation\n  der(x) = A * x + B * u;\n  y = C * x + D * u;\nend linear_" +
                M + ";\n");
}

class SineTorqueModel : public components::ModelFixture {
 protected:
  void SetUp() override {
    components::ModelFixture::SetUp();
    set({{"spring1.c", 4.0}, {"spring1.phi_rel0", 0.1}, {"fixed1.phi0", 0.2},
         {"inertia1.J", 2.0}, {"sine1.amplitude", 1.5}, {"sine1.freqHz", 0.5},
         {"sine1.phase", 0.3}, {"sine1.offset", 0.25}, {"sine1.startTime", 0.5},
         {"inertia1.phi", 0.7}, {"inertia1.w", -0.4}});
  }
};

// The sine source and the spring-inertia dynamics J a = tau - c (phi - (phi0
// - phi_rel0)), evaluated by functionODE at times around the start time.
TEST_F(SineTorqueModel, DerivativesFollowSourceAndSpring) {
  const double pi = 3.14159265358979323846;
  const struct {
    double time;
    double torque;
  } cases[] = {
      {0.2, 0.25},                                 // before the start: the offset alone
      {0.5, 0.25 + 1.5 * std::sin(0.3)},           // at the start: the phase alone
      {1.0, 0.25 + 1.5 * std::sin(pi / 2 + 0.3)},  // a quarter period later
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time);
    data->timeValue = c.time;
    functionODE();
    functionAliasEquations();
    // 1e-14: the source's 2*pi constant differs from pi*2 by 5e-15.
    EXPECT_NEAR(var("torque1.tau"), c.torque, 1e-14);
    EXPECT_EQ(var("sine1.y"), var("torque1.tau"));
    EXPECT_EQ(var("der(inertia1.phi)"), -0.4);
    const double a = (c.torque - 4.0 * (0.7 - (0.2 - 0.1))) / 2.0;
    EXPECT_NEAR(var("der(inertia1.w)"), a, 1e-14);
    EXPECT_EQ(var("inertia1.a"), var("der(inertia1.w)"));
    EXPECT_EQ(var("inertia1.flange_b.tau"), -var("fixed1.flange_b.tau"));
    EXPECT_EQ(var("torque1.flange_b.tau"), -var("torque1.tau"));
  }
}

// functionDAE stores the relation time < startTime; functionODE_new keeps
// using the stored value after the start time has passed, functionODE does
// not. handleZeroCrossing(0) saves the torque, other numbers nothing.
TEST_F(SineTorqueModel, RelationIsFrozenBetweenEvents) {
  int n = 0;
  data->timeValue = 0.4;
  functionDAE(&n);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(backuprelations[0], 1);
  EXPECT_EQ(var("torque1.tau"), 0.25);
  saveall();

  data->timeValue = 0.6;
  functionODE_new();
  EXPECT_EQ(var("torque1.tau"), 0.25);
  functionODE();
  const double live = var("torque1.tau");
  EXPECT_GT(live, 0.25);
  handleZeroCrossing(1);
  EXPECT_EQ(pre(var("torque1.tau")), 0.25);
  handleZeroCrossing(0);
  EXPECT_EQ(pre(var("torque1.tau")), live);

  functionDAE(&n);
  EXPECT_EQ(backuprelations[0], 0);

  // The zero-crossing function of the relation is time - startTime.
  double g = 0;
  double t = 0.6;
  function_zeroCrossing(&data->nStates, &t, data->states, &data->nZeroCrossings, &g, nullptr, nullptr);
  EXPECT_NEAR(g, 0.1, 1e-15);
  EXPECT_EQ(data->timeValue, 0.6);
}

TEST_F(SineTorqueModel, InitialResidualsVanishAtAConsistentPoint) {
  data->timeValue = 0.8;
  components::expectResidualsVanish(data, 10.0);
}

// Divisions that must not report: the unguarded division of functionODE_new
// by a zero inertia, and a NaN inertia (not equal to 0) in functionODE.
TEST_F(SineTorqueModel, DivisionsWithoutReport) {
  const struct {
    double J;
    int (*entry)();
    bool infinite;
  } cases[] = {{0.0, functionODE_new, true}, {std::nan(""), functionODE, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.J);
    var("inertia1.J") = c.J;
    data->timeValue = 0.8;
    ::testing::internal::CaptureStderr();
    c.entry();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(std::isinf(var("inertia1.a")), c.infinite);
    EXPECT_EQ(std::isnan(var("inertia1.a")), !c.infinite);
  }
}

// J 1, c 4, unit sine of 0.5 Hz from rest: phi = A/(c - J w^2) (sin wt -
// (w/w0) sin w0 t) with w = pi, w0 = 2.
TEST(SineTorqueProgram, TrajectoryMatchesClosedForm) {
  components::Experiment e;
  e.stop = 5.0;
  e.values = {{"inertia1.J", 1.0}, {"spring1.c", 4.0}, {"sine1.amplitude", 1.0},
              {"sine1.freqHz", 0.5}};
  components::Run r = components::runModel(kProgram, kVars, e);
  ASSERT_EQ(r.result.status, 0) << r.result.err;
  const int phi = r.csv.col("inertia1.phi"), w = r.csv.col("inertia1.w");
  const double pi = 3.14159265358979323846, om = pi, om0 = 2.0, k = 1.0 / (4.0 - om * om);
  // Runge-Kutta with h = 1/64 on this smooth problem: global error ~1e-7.
  ASSERT_EQ(r.csv.rows.size(), 321u);
  for (const auto& row : r.csv.rows) {
    const double t = row[0];
    SCOPED_TRACE(t);
    EXPECT_NEAR(row[phi], k * (std::sin(om * t) - om / om0 * std::sin(om0 * t)), 1e-6);
    EXPECT_NEAR(row[w], k * om * (std::cos(om * t) - std::cos(om0 * t)), 1e-6);
  }
  ASSERT_NE(r.csv.rowAtTime(1.0), nullptr);
  ASSERT_NE(r.csv.rowAtTime(5.0), nullptr);
  EXPECT_NEAR((*r.csv.rowAtTime(1.0))[phi], 0.243342, 1e-5);
  EXPECT_NEAR((*r.csv.rowAtTime(1.0))[w], 0.312496, 1e-5);
  EXPECT_NEAR((*r.csv.rowAtTime(5.0))[phi], -0.145588, 1e-5);
}

// A start time between grid points is one state event: before it the torque
// is the offset, from it on the offset plus the sine of the time since.
TEST(SineTorqueProgram, StartTimeIsOneStateEvent) {
  components::Experiment e;
  e.stop = 1.0;
  e.step = 0.1;
  e.values = {{"inertia1.J", 1.0}, {"spring1.c", 4.0}, {"sine1.amplitude", 1.0},
              {"sine1.freqHz", 0.5}, {"sine1.offset", 0.5}, {"sine1.startTime", 0.33}};
  components::Run r = components::runModel(kProgram, kVars, e, {"-v"});
  ASSERT_EQ(r.result.status, 0) << r.result.err;
  EXPECT_EQ(components::linesStartingWith(r.result.out, "State Events: "),
            std::vector<std::string>{"State Events: 1"});
  const int tau = r.csv.col("torque1.tau");
  int before = 0, after = 0;
  for (const auto& row : r.csv.rows) {
    const double t = row[0];
    SCOPED_TRACE(t);
    if (t < 0.33) {
      ++before;
      EXPECT_EQ(row[tau], 0.5);
    } else {
      ++after;
      EXPECT_NEAR(row[tau], 0.5 + std::sin((t - 0.33) * 0.5 * 6.283185307179586), 1e-12);
    }
  }
  EXPECT_GT(before, 3);
  EXPECT_GT(after, 6);
}

TEST(SineTorqueProgram, VerboseRunPrintsStartValues) {
  components::Experiment e;
  e.values = {{"inertia1.J", 1.0}, {"spring1.c", 4.0}, {"inertia1.w_start", -1.5},
              {"inertia1.phi_start", 0.25}};
  components::expectVerboseStartValues(kProgram, kVars, e,
                               {"Setting variable start value: $Pinertia1$Pw(start=-1.500000)",
                                "Setting variable start value: $Pinertia1$Pphi(start=0.250000)"});
}

TEST(SineTorqueProgram, DefaultInitFileRuns) {
  components::expectDefaultInitFileRuns(kProgram, "SineTorque", kVars);
}

TEST(SineTorqueProgram, ZeroInertiaIsReportedOnce) {
  components::Experiment e;
  e.values = {{"spring1.c", 4.0}, {"sine1.amplitude", 1.0}, {"sine1.freqHz", 0.5}};
  components::expectDivisionReportedOnce(
      kProgram, kVars, e,
      "(torque1.tau - fixed1.flange_b.tau) / inertia1.J because inertia1.J == 0");
}

}  // namespace

// What the Euler loop carries from one point to the next (the model's
// declaration of the values its step leaves alone).
KVC_HELD_VALUES_TEST(SineTorqueHeldValues, KVC_SOURCE_DIR "/models/SineTorque/TestModels.RotationalModels.SpringInertia.SineTorque_init.txt")
