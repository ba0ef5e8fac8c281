// Model StepTorque: tables, equations, the step's zero crossing, and program
// runs against the closed form of a step-driven spring-inertia.
#include <cmath>

#include "library_components.h"
#include "../../tests/support/held_values.h"

namespace {

const char* kProgram = "sim-step-torque";

const components::ModelVars kVars = {
    "TestModels.RotationalModels.SpringInertia.StepTorque",
    {"inertia1.phi", "inertia1.w"},
    {"torque1.tau", "inertia1.a", "spring1.phi_rel", "fixed1.flange_b.tau", "step1.y",
     "torque1.flange_b.phi", "torque1.flange_b.tau", "torque1.bearing.phi",
     "torque1.bearing.tau", "inertia1.flange_a.phi", "inertia1.flange_a.tau",
     "inertia1.flange_b.phi", "inertia1.flange_b.tau", "spring1.tau", "spring1.flange_a.phi",
     "spring1.flange_a.tau", "spring1.flange_b.phi", "spring1.flange_b.tau",
     "fixed1.flange_b.phi"},
    {"step1.offset", "step1.startTime", "step1.height", "inertia1.J", "inertia1.phi_start",
     "inertia1.w_start", "inertia1.a_start", "spring1.c", "spring1.phi_rel0", "fixed1.phi0"},
    {"inertia1.initType", "inertia1.stateSelection"}};

TEST(StepTorqueTables, MatchTheModelDocumentation) {
  sim_DATA* d = initializeDataStruc();
  ASSERT_NE(d, nullptr);
  components::expectCounts(d, {2, 19, 10, 0, 12, 1, 21, 2});
  deInitializeDataStruc(d);
  std::free(d);
  components::expectModelTables(kVars);
  // No model function: the placeholder row.
  EXPECT_EQ(function_names[0].id, -1);
  EXPECT_STREQ(function_names[0].name, "");
  EXPECT_STREQ(function_names[0].info.filename, "");
  EXPECT_EQ(function_names[0].info.startline, -1);
  EXPECT_EQ(function_names[0].info.readonly, 1);
  components::expectEquations(equation_info, 1035,
                      {"der(inertia1.phi)", "spring1.phi_rel", "fixed1.flange_b.tau",
                       "torque1.tau", "inertia1.a", "der(inertia1.w)"});
}

TEST(StepTorqueTables, LinearModelFrame) {
  const std::string M = "TestModels.RotationalModels.SpringInertia.StepTorque";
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

class StepTorqueModel : public components::ModelFixture {
 protected:
  void SetUp() override {
    components::ModelFixture::SetUp();
    set({{"spring1.c", 4.0}, {"spring1.phi_rel0", 0.1}, {"fixed1.phi0", 0.2},
         {"inertia1.J", 2.0}, {"step1.offset", 0.25}, {"step1.startTime", 0.5},
         {"step1.height", 2.0}, {"inertia1.phi", 0.7}, {"inertia1.w", -0.4}});
  }
};

// The step and the spring-inertia dynamics J a = tau - c (phi - (phi0 -
// phi_rel0)) around the start time; a zero height still has its relation.
TEST_F(StepTorqueModel, DerivativesFollowStepAndSpring) {
  const struct {
    double time, height, torque;
  } cases[] = {
      {0.2, 2.0, 0.25},  // before the start: the offset
      {0.5, 2.0, 2.25},  // at the start time the step has happened
      {3.0, 2.0, 2.25},
      {3.0, 0.0, 0.25},  // zero height: no change of the torque
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time);
    data->timeValue = c.time;
    var("step1.height") = c.height;
    functionODE();
    functionAliasEquations();
    EXPECT_EQ(var("torque1.tau"), c.torque);
    EXPECT_EQ(var("step1.y"), c.torque);
    EXPECT_EQ(var("inertia1.flange_a.tau"), c.torque);
    EXPECT_EQ(var("der(inertia1.phi)"), -0.4);
    EXPECT_NEAR(var("der(inertia1.w)"), (c.torque - 4.0 * (0.7 - (0.2 - 0.1))) / 2.0, 1e-14);
    EXPECT_EQ(var("spring1.tau"), -var("fixed1.flange_b.tau"));
  }
}

// functionDAE stores the relation; functionODE_new keeps it until the next
// event evaluation; handleZeroCrossing(0) saves the torque.
TEST_F(StepTorqueModel, RelationIsFrozenBetweenEvents) {
  int n = 0;
  data->timeValue = 0.4;
  functionDAE(&n);
  EXPECT_EQ(backuprelations[0], 1);
  EXPECT_EQ(var("torque1.tau"), 0.25);
  saveall();
  data->timeValue = 0.6;
  functionODE_new();
  EXPECT_EQ(var("torque1.tau"), 0.25);
  functionODE();
  EXPECT_EQ(var("torque1.tau"), 2.25);
  handleZeroCrossing(7);
  EXPECT_EQ(pre(var("torque1.tau")), 0.25);
  handleZeroCrossing(0);
  EXPECT_EQ(pre(var("torque1.tau")), 2.25);
  functionDAE(&n);
  EXPECT_EQ(backuprelations[0], 0);
  functionODE_new();
  EXPECT_EQ(var("torque1.tau"), 2.25);
}

TEST_F(StepTorqueModel, InitialResidualsVanishAtAConsistentPoint) {
  data->timeValue = 0.8;
  components::expectResidualsVanish(data, 10.0);
}

// J 1, c 4, a step of 2 at 0.5 from rest: phi = H/c (1 - cos(2 (t - 0.5)))
// from the step on; the step is handled as one state event.
TEST(StepTorqueProgram, TrajectoryMatchesClosedForm) {
  components::Experiment e;
  e.stop = 5.0;
  e.values = {{"inertia1.J", 1.0}, {"spring1.c", 4.0}, {"step1.height", 2.0},
              {"step1.startTime", 0.5}};
  components::Run r = components::runModel(kProgram, kVars, e);
  ASSERT_EQ(r.result.status, 0) << r.result.err;
  const int phi = r.csv.col("inertia1.phi"), w = r.csv.col("inertia1.w"),
            tau = r.csv.col("torque1.tau");
  int changes = 0;
  for (size_t i = 0; i < r.csv.rows.size(); ++i) {
    const auto& row = r.csv.rows[i];
    const double t = row[0], s = t > 0.5 ? t - 0.5 : 0.0;
    SCOPED_TRACE(t);
    // Runge-Kutta error ~1e-7; the event is located within 1e-6 in time.
    EXPECT_NEAR(row[phi], 0.5 * (1 - std::cos(2 * s)), 5e-6);
    EXPECT_NEAR(row[w], std::sin(2 * s), 5e-6);
    if (i > 0 && row[tau] != r.csv.rows[i - 1][tau]) {
      ++changes;
      EXPECT_GT(t, 0.5);
      EXPECT_LE(t, 0.5 + 2e-6);
    }
    // The step at a grid point is detected in the step after it: the point
    // at 0.5 itself still shows the torque before the event.
    EXPECT_EQ(row[tau], t <= 0.5 ? 0.0 : 2.0);
  }
  EXPECT_EQ(changes, 1);
  ASSERT_NE(r.csv.rowAtTime(1.0), nullptr);
  ASSERT_NE(r.csv.rowAtTime(5.0), nullptr);
  EXPECT_NEAR((*r.csv.rowAtTime(1.0))[phi], 0.229849, 1e-5);
  EXPECT_NEAR((*r.csv.rowAtTime(1.0))[w], 0.841471, 1e-5);
  EXPECT_NEAR((*r.csv.rowAtTime(5.0))[phi], 0.955565, 1e-5);

  components::Run v = components::runModel(kProgram, kVars, e, {"-v"});
  ASSERT_EQ(v.result.status, 0) << v.result.err;
  EXPECT_EQ(components::linesStartingWith(v.result.out, "State Events: "),
            std::vector<std::string>{"State Events: 1"});
  EXPECT_EQ(components::linesStartingWith(v.result.out, "Sample Events: "),
            std::vector<std::string>{"Sample Events: 0"});
}

TEST(StepTorqueProgram, VerboseRunPrintsStartValues) {
  components::Experiment e;
  e.values = {{"inertia1.J", 1.0}, {"spring1.c", 4.0}, {"inertia1.w_start", 2.0},
              {"inertia1.phi_start", -0.125}};
  components::expectVerboseStartValues(kProgram, kVars, e,
                               {"Setting variable start value: $Pinertia1$Pw(start=2.000000)",
                                "Setting variable start value: $Pinertia1$Pphi(start=-0.125000)"});
}

TEST(StepTorqueProgram, DefaultInitFileRuns) {
  components::expectDefaultInitFileRuns(kProgram, "StepTorque", kVars);
}

TEST(StepTorqueProgram, ZeroInertiaIsReportedOnce) {
  components::Experiment e;
  e.values = {{"spring1.c", 4.0}, {"step1.height", 1.0}, {"step1.startTime", 0.1}};
  components::expectDivisionReportedOnce(
      kProgram, kVars, e,
      "(torque1.tau - fixed1.flange_b.tau) / inertia1.J because inertia1.J == 0");
}

}  // namespace

// What the Euler loop carries from one point to the next (the model's
// declaration of the values its step leaves alone).
KVC_HELD_VALUES_TEST(StepTorqueHeldValues, KVC_SOURCE_DIR "/models/StepTorque/TestModels.RotationalModels.SpringInertia.StepTorque_init.txt")
