// Model SineTorque2intertias: tables, equations against the two-inertia
// chain written independently, and the decoupled closed forms.
#include <cmath>
#include <cstdio>

#include "library_components.h"
#include "../../tests/support/held_values.h"

namespace {

const char* kProgram = "sim-sine-torque-two-inertias";

const components::ModelVars kVars = {
    "TestModels.RotationalModels.SpringInertia.SineTorque2intertias",
    {"inertia1.phi", "inertia1.w", "inertia2.phi", "inertia2.w"},
    {"der(springDamper1.phi_rel)", "fixed1.flange_b.tau", "spring1.phi_rel",
     "inertia1.flange_a.tau", "inertia1.a", "springDamper1.phi_rel", "inertia2.a", "torque1.tau",
     "fixed1.flange_b.phi", "spring1.tau", "spring1.flange_a.phi", "spring1.flange_a.tau",
     "spring1.flange_b.phi", "spring1.flange_b.tau", "inertia1.flange_a.phi",
     "inertia1.flange_b.phi", "inertia1.flange_b.tau", "springDamper1.tau",
     "springDamper1.flange_a.phi", "springDamper1.flange_a.tau", "springDamper1.flange_b.phi",
     "springDamper1.flange_b.tau", "inertia2.flange_a.phi", "inertia2.flange_a.tau",
     "inertia2.flange_b.phi", "inertia2.flange_b.tau", "torque1.flange_b.phi",
     "torque1.flange_b.tau", "torque1.bearing.phi", "torque1.bearing.tau", "sine1.y",
     "springDamper1.w_rel"},
    {"fixed1.phi0", "spring1.c", "spring1.phi_rel0", "inertia1.J", "inertia1.phi_start",
     "inertia1.w_start", "inertia1.a_start", "springDamper1.c", "springDamper1.phi_rel0",
     "springDamper1.d", "springDamper1.phi_rel_start", "springDamper1.w_rel_start", "inertia2.J",
     "inertia2.phi_start", "inertia2.w_start", "inertia2.a_start", "sine1.amplitude",
     "sine1.freqHz", "sine1.phase", "sine1.offset", "sine1.startTime"},
    {"inertia1.initType", "inertia1.stateSelection", "springDamper1.initType",
     "springDamper1.stateSelection", "inertia2.initType", "inertia2.stateSelection"}};

TEST(SineTorqueTwoInertiasTables, MatchTheModelDocumentation) {
  sim_DATA* d = initializeDataStruc();
  ASSERT_NE(d, nullptr);
  // The first three counts and the last agree with the sizes of the lists in kVars: 4 states, 32
  // algebraics, 21 real parameters and 6 Integer parameters.
  components::expectCounts(d, {4, 32, 21, 2, 24, 1, 38, 6});
  // The structure is released in two steps, first its contents and then the block itself, so both
  // calls are needed to avoid a leak between tests.
  deInitializeDataStruc(d);
  std::free(d);
  components::expectModelTables(kVars);
  components::expectMathFunctions(function_names, 1067);
  // The twelve names are the variables the equations assign, in the order the table lists them;
  // the three derivative-of-angle equations come first, ahead of the torque chain.
  components::expectEquations(equation_info, 1069,
                      {"der(inertia2.phi)", "der(inertia1.phi)", "der(springDamper1.phi_rel)",
                       "torque1.tau", "springDamper1.phi_rel", "inertia1.flange_a.tau",
                       "inertia2.a", "der(inertia2.w)", "spring1.phi_rel", "fixed1.flange_b.tau",
                       "inertia1.a", "der(inertia1.w)"});
}

TEST(SineTorqueTwoInertiasTables, LinearModelFrame) {
  const std::string M = "TestModels.RotationalModels.SpringInertia.SineTorque2intertias";
  // The frame has four states and no inputs or outputs, and x[1]..x[4] map to inertia1 then
  // inertia2 in the order of the states in kVars; the <...> placeholders stay unfilled.
  EXPECT_EQ(components::linearFrame(),
            "<previous>model linear_" + M +
                "\n  parameter Integer n = 4; // states \n  parameter Integer k = 0; // top-level "
                "inputs \n  parameter Integer l = 0; // top-level outputs \n"
                "  parameter Real x0[4] = {<x0>};\n"
                "  parameter Real u0[0] = {<u0>};\n"
                "  parameter Real A[4,4] = [<A>];\n"
                "  parameter Real B[4,0] = zeros(4,0);\n<B>"
                "  parameter Real C[0,4] = zeros(0,4);\n<C>"
                "  parameter Real D[0,0] = zeros(0,0);\n<D>"
                "  Real x[4](start=x0);\n  input Real u[0];\n  output Real y[0];\n"
                "\n  Real x_Pinertia1Pphi = x[1];\n  Real x_Pinertia1Pw = x[2];\n  Real "
                "x_Pinertia2Pphi = x[3];\n  Real x_Pinertia2Pw = x[4];\n      \n"
                "equation\n  der(x) = A * x + B * u;\n  y = C * x + D * u;\nend linear_" +
                M + ";\n");
}

class TwoInertiasModel : public components::ModelFixture {
 protected:
  // The base SetUp runs first because set writes into the data it prepares; the speeds -0.4 and
  // 0.6 give the relative speed w1 - w2 = -1.0 that the chain test checks.
  void SetUp() override {
    components::ModelFixture::SetUp();
    set({{"fixed1.phi0", 0.3}, {"spring1.c", 4.0}, {"spring1.phi_rel0", 0.1},
         {"inertia1.J", 2.0}, {"springDamper1.c", 6.0}, {"springDamper1.phi_rel0", -0.05},
         {"springDamper1.d", 0.7}, {"inertia2.J", 0.5}, {"sine1.amplitude", 1.5},
         {"sine1.freqHz", 0.5}, {"sine1.phase", 0.3}, {"sine1.offset", 0.25},
         {"sine1.startTime", 0.5}, {"inertia1.phi", 0.9}, {"inertia1.w", -0.4},
         {"inertia2.phi", -0.2}, {"inertia2.w", 0.6}});
  }
};

// torque -> inertia2 -> springDamper1 -> inertia1 -> spring1 -> housing, with
// the link tension F = c_d (phi1 - phi2 - rel0_d) + d (w1 - w2) and the spring
// torque S = c (phi0 - phi_rel0 - phi1) on inertia1.
TEST_F(TwoInertiasModel, AccelerationsFollowTheChain) {
  // Time 0.2 lies before startTime 0.5, so the torque is the offset alone; time 1.7 lies after it,
  // giving 0.25 + 1.5 sin(1.2 pi + 0.3).
  for (double t : {0.2, 1.7}) {
    SCOPED_TRACE(t);
    data->timeValue = t;
    functionODE();
    functionAliasEquations();
    const double tau =
        t < 0.5 ? 0.25 : 0.25 + 1.5 * std::sin((t - 0.5) * 0.5 * 6.283185307179586 + 0.3);
    EXPECT_NEAR(var("torque1.tau"), tau, 1e-14);
    // With the fixture values, F = 6 (0.9 + 0.2 + 0.05) + 0.7 (-1.0) = 6.9 - 0.7 = 6.2, which is
    // the same at both times because only the torque depends on time.
    const double F = 6.0 * (0.9 - (-0.2) - (-0.05)) + 0.7 * (-0.4 - 0.6);
    // S = 4 (0.3 - 0.1 - 0.9) = -2.8, so der(inertia1.w) = (-2.8 - 6.2) / 2 = -4.5.
    const double S = 4.0 * (0.3 - 0.1 - 0.9);
    EXPECT_NEAR(var("der(inertia2.w)"), (tau + F) / 0.5, 1e-13);
    EXPECT_NEAR(var("der(inertia1.w)"), (S - F) / 2.0, 1e-13);
    EXPECT_EQ(var("der(inertia1.phi)"), -0.4);
    EXPECT_EQ(var("der(inertia2.phi)"), 0.6);
    EXPECT_NEAR(var("springDamper1.tau"), F, 1e-13);
    EXPECT_EQ(var("springDamper1.w_rel"), -1.0);
    EXPECT_EQ(var("inertia2.flange_a.tau"), var("torque1.tau"));
    // The housing angle is the parameter fixed1.phi0 = 0.3 set in SetUp, independent of time.
    EXPECT_EQ(var("fixed1.flange_b.phi"), 0.3);
  }
}

// With zero speeds the rest angle of inertia1 is phi0 - phi_rel0: the
// housing then carries no torque.
TEST_F(TwoInertiasModel, HousingOffsetShiftsTheRestAngle) {
  set({{"inertia1.w", 0.0}, {"inertia2.w", 0.0}, {"fixed1.phi0", 0.5},
       {"spring1.phi_rel0", 0.25}, {"inertia1.phi", 0.25}});
  // With these values spring1's stretch is 0.5 - 0.25 - 0.25 = 0, so the housing torque is exactly
  // zero at any time.
  data->timeValue = 0.1;
  functionODE();
  EXPECT_EQ(var("fixed1.flange_b.tau"), 0.0);
}

// At 0.4 the relation time < startTime holds and is stored; at 0.9 functionODE_new still uses it
// and gives the offset, while functionODE re-evaluates and gives 0.25 + 1.5 sin(0.4 pi + 0.3).
TEST_F(TwoInertiasModel, RelationIsFrozenBetweenEvents) {
  int n = 0;
  data->timeValue = 0.4;
  functionDAE(&n);
  EXPECT_EQ(backuprelations[0], 1);
  saveall();
  data->timeValue = 0.9;
  functionODE_new();
  EXPECT_EQ(var("torque1.tau"), 0.25);
  functionODE();
  const double live = var("torque1.tau");
  EXPECT_NE(live, 0.25);
  // Only crossing 0 saves the torque into pre; crossing 1 leaves the value saved by saveall.
  handleZeroCrossing(1);
  EXPECT_EQ(pre(var("torque1.tau")), 0.25);
  handleZeroCrossing(0);
  EXPECT_EQ(pre(var("torque1.tau")), live);
}

TEST_F(TwoInertiasModel, InitialResidualsVanishAtAConsistentPoint) {
  data->timeValue = 0.8;
  components::expectResidualsVanish(data, 10.0);
}

// springDamper1 with c = d = 0 uncouples the inertias: inertia2 integrates
// the sine torque, inertia1 oscillates on spring1 about phi0 - phi_rel0.
TEST(SineTorqueTwoInertiasProgram, UncoupledInertiasFollowClosedForms) {
  const double pi = 3.14159265358979323846;
  components::Experiment e;
  e.stop = 4.0;
  e.values = {{"fixed1.phi0", 0.3},       {"spring1.c", 2.0},         {"spring1.phi_rel0", 0.1},
              {"inertia1.J", 0.5},        {"inertia1.phi_start", 0.5}, {"inertia1.w_start", 0.1},
              {"inertia2.J", 2.0},        {"inertia2.phi_start", -0.2}, {"sine1.amplitude", 1.0},
              {"sine1.freqHz", 0.5}};
  // The experiment leaves springDamper1's parameters out, so the uncoupling depends on the values
  // the program starts with.
  components::Run r = components::runModel(kProgram, kVars, e);
  ASSERT_EQ(r.result.status, 0) << r.result.err;
  // Stop 4 with the step h = 1/64 gives 4 * 64 = 256 steps, plus the start point, for 257 rows.
  ASSERT_EQ(r.csv.rows.size(), 257u);
  const int phi1 = r.csv.col("inertia1.phi"), w1 = r.csv.col("inertia1.w"),
            phi2 = r.csv.col("inertia2.phi"), w2 = r.csv.col("inertia2.w");
  // om = 2 pi * 0.5 = pi from freqHz; om0 = sqrt(c / J) = sqrt(2 / 0.5) = 2 for inertia1 on
  // spring1; the rest angle is phi0 - phi_rel0 = 0.2.
  const double om = pi, om0 = 2.0, rest = 0.3 - 0.1;
  for (const auto& row : r.csv.rows) {
    const double t = row[0];
    SCOPED_TRACE(t);
    // Runge-Kutta with h = 1/64: global error ~1e-7 at these frequencies.
    EXPECT_NEAR(row[w2], 1.0 / (2.0 * om) * (1 - std::cos(om * t)), 1e-6);
    // The angle of inertia2 integrates the speed above from phi_start = -0.2, giving (t - sin(om
    // t) / om) / (J om).
    EXPECT_NEAR(row[phi2], -0.2 + 1.0 / (2.0 * om) * (t - std::sin(om * t) / om), 1e-6);
    // This is a free oscillation about the rest angle, starting at phi_start 0.5 with speed
    // w_start 0.1, so the sine term has amplitude 0.1 / om0 = 0.05.
    EXPECT_NEAR(row[phi1], rest + (0.5 - rest) * std::cos(om0 * t) + 0.1 / om0 * std::sin(om0 * t),
                1e-6);
    EXPECT_NEAR(row[w1], -(0.5 - rest) * om0 * std::sin(om0 * t) + 0.1 * std::cos(om0 * t), 1e-6);
  }
}

TEST(SineTorqueTwoInertiasProgram, VerboseRunPrintsStartValues) {
  components::Experiment e;
  e.values = {{"inertia1.J", 1.0},          {"inertia2.J", 1.0},
              {"spring1.c", 4.0},           {"inertia2.w_start", 0.5},
              {"inertia2.phi_start", -0.25}, {"springDamper1.phi_rel_start", 0.75},
              {"inertia1.w_start", 1.5},    {"inertia1.phi_start", 2.0},
              {"springDamper1.w_rel_start", -3.0}};
  // The expected lines are in the order the program prints the start values, which is not the
  // order of e.values, each formatted with six decimals.
  components::expectVerboseStartValues(
      kProgram, kVars, e,
      {"Setting variable start value: $Pinertia2$Pw(start=0.500000)",
       "Setting variable start value: $Pinertia2$Pphi(start=-0.250000)",
       "Setting variable start value: $PspringDamper1$Pphi_rel(start=0.750000)",
       "Setting variable start value: $Pinertia1$Pw(start=1.500000)",
       "Setting variable start value: $Pinertia1$Pphi(start=2.000000)",
       "Setting variable start value: $PspringDamper1$Pw_rel(start=-3.000000)"});
}

TEST(SineTorqueTwoInertiasProgram, DefaultInitFileRuns) {
  // The model directory name keeps the spelling "intertias" of the model name.
  components::expectDefaultInitFileRuns(kProgram, "SineTorque2intertias", kVars);
}

TEST(SineTorqueTwoInertiasProgram, ZeroInertiaIsReportedOnce) {
  const struct {
    const char* J;
    const char* text;
  } cases[] = {
      {"inertia1.J",
       "(inertia1.flange_a.tau - fixed1.flange_b.tau) / inertia1.J because inertia1.J == 0"},
      {"inertia2.J", "(torque1.tau - inertia1.flange_a.tau) / inertia2.J because inertia2.J == 0"},
  };
  // Each case sets only the named inertia to zero and keeps every other value nonzero, so exactly
  // the one division given in text fails.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.J);
    components::Experiment e;
    e.values = {{"inertia1.J", 1.0}, {"inertia2.J", 1.0}, {"spring1.c", 4.0},
                {"springDamper1.c", 4.0}, {"sine1.amplitude", 1.0}, {"sine1.freqHz", 0.5}};
    // Indexing by name replaces the 1.0 given just above for that inertia.
    e.values[c.J] = 0.0;
    components::expectDivisionReportedOnce(kProgram, kVars, e, c.text);
  }
}

}  // namespace

// What the Euler loop carries from one point to the next (the model's
// declaration of the values its step leaves alone).
KVC_HELD_VALUES_TEST(SineTorqueTwoInertiasHeldValues, KVC_SOURCE_DIR "/models/SineTorque2intertias/TestModels.RotationalModels.SpringInertia.SineTorque2intertias_init.txt")
