// Model Shaft: tables, the chain's equations against an independent
// spring-damper chain, momentum conservation and the damped first mode of
// the free-free chain.
#include <cmath>
#include <cstdio>

#include "library_components.h"
#include "../../tests/support/held_values.h"

namespace {

// Program name that components::runModel and the other program checks launch; every ShaftProgram
// test runs this one binary.
const char* kProgram = "sim-shaft";

// Builds the 22 Integer parameter names, two per instance in the listed order, initType before
// stateSelection; the first two are springDamper4.initType and springDamper4.stateSelection. The
// instance list is in table order, so sorting it would break the table check.
std::vector<std::string> shaftIntParameters() {
  std::vector<std::string> out;
  for (const char* inst : {"springDamper4", "inertia2", "springDamper5", "inertia1", "inertia3",
                           "springDamper3", "inertia4", "springDamper2", "inertia5",
                           "springDamper1", "inertia6"}) {
    out.push_back(std::string(inst) + ".initType");
    out.push_back(std::string(inst) + ".stateSelection");
  }
  return out;
}

// The model name and its expected state, algebraic, Real parameter and Integer parameter names,
// each in table order. The table, verbose, default-init and division checks all read it. States
// come in phi/w pairs starting with inertia2, then inertia1, then inertia3 to inertia6.
const components::ModelVars kVars = {
    "TestModels.RotationalModels.SpringInertia.Shaft",
    {"inertia2.phi", "inertia2.w", "inertia1.phi", "inertia1.w", "inertia3.phi", "inertia3.w",
     "inertia4.phi", "inertia4.w", "inertia5.phi", "inertia5.w", "inertia6.phi", "inertia6.w"},
    {"der(springDamper1.phi_rel)", "der(springDamper2.phi_rel)", "der(springDamper3.phi_rel)",
     "der(springDamper5.phi_rel)", "der(springDamper4.phi_rel)", "springDamper4.phi_rel",
     "inertia2.flange_a.tau", "inertia2.a", "springDamper5.phi_rel", "inertia1.a",
     "inertia3.flange_a.tau", "inertia3.a", "springDamper3.phi_rel", "inertia4.flange_a.tau",
     "inertia4.a", "springDamper2.phi_rel", "inertia5.flange_a.tau", "inertia5.a",
     "springDamper1.phi_rel", "inertia6.flange_a.tau", "inertia6.a", "torque21.tau",
     "springDamper4.tau", "springDamper4.flange_a.phi", "springDamper4.flange_a.tau",
     "springDamper4.flange_b.phi", "springDamper4.flange_b.tau", "inertia2.flange_a.phi",
     "inertia2.flange_b.phi", "inertia2.flange_b.tau", "springDamper5.tau",
     "springDamper5.flange_a.phi", "springDamper5.flange_a.tau", "springDamper5.flange_b.phi",
     "springDamper5.flange_b.tau", "inertia1.flange_a.phi", "inertia1.flange_a.tau",
     "inertia1.flange_b.phi", "inertia1.flange_b.tau", "inertia3.flange_a.phi",
     "inertia3.flange_b.phi", "inertia3.flange_b.tau", "springDamper3.tau",
     "springDamper3.flange_a.phi", "springDamper3.flange_a.tau", "springDamper3.flange_b.phi",
     "springDamper3.flange_b.tau", "inertia4.flange_a.phi", "inertia4.flange_b.phi",
     "inertia4.flange_b.tau", "springDamper2.tau", "springDamper2.flange_a.phi",
     "springDamper2.flange_a.tau", "springDamper2.flange_b.phi", "springDamper2.flange_b.tau",
     "inertia5.flange_a.phi", "inertia5.flange_b.phi", "inertia5.flange_b.tau",
     "springDamper1.tau", "springDamper1.flange_a.phi", "springDamper1.flange_a.tau",
     "springDamper1.flange_b.phi", "springDamper1.flange_b.tau", "inertia6.flange_a.phi",
     "inertia6.flange_b.phi", "inertia6.flange_b.tau", "torque21.flange_a.phi",
     "torque21.flange_a.tau", "torque21.flange_b.phi", "torque21.flange_b.tau", "sine1.y",
     "springDamper4.w_rel", "springDamper5.w_rel", "springDamper3.w_rel", "springDamper2.w_rel",
     "springDamper1.w_rel"},
    {"springDamper4.c", "springDamper4.phi_rel0", "springDamper4.d",
     "springDamper4.phi_rel_start", "springDamper4.w_rel_start", "inertia2.J",
     "inertia2.phi_start", "inertia2.w_start", "inertia2.a_start", "springDamper5.c",
     "springDamper5.phi_rel0", "springDamper5.d", "springDamper5.phi_rel_start",
     "springDamper5.w_rel_start", "inertia1.J", "inertia1.phi_start", "inertia1.w_start",
     "inertia1.a_start", "inertia3.J", "inertia3.phi_start", "inertia3.w_start",
     "inertia3.a_start", "springDamper3.c", "springDamper3.phi_rel0", "springDamper3.d",
     "springDamper3.phi_rel_start", "springDamper3.w_rel_start", "inertia4.J",
     "inertia4.phi_start", "inertia4.w_start", "inertia4.a_start", "springDamper2.c",
     "springDamper2.phi_rel0", "springDamper2.d", "springDamper2.phi_rel_start",
     "springDamper2.w_rel_start", "inertia5.J", "inertia5.phi_start", "inertia5.w_start",
     "inertia5.a_start", "springDamper1.c", "springDamper1.phi_rel0", "springDamper1.d",
     "springDamper1.phi_rel_start", "springDamper1.w_rel_start", "inertia6.J",
     "inertia6.phi_start", "inertia6.w_start", "inertia6.a_start", "sine1.amplitude",
     "sine1.freqHz", "sine1.phase", "sine1.offset", "sine1.startTime"},
    shaftIntParameters()};

// inertia(k) numbers the inertias 1..6 along the chain, while link counts the spring-dampers down:
// link(1) is springDamper5 and link(5) is springDamper1. Every loop over k below relies on this
// pairing.
std::string inertia(int k) { return "inertia" + std::to_string(k); }
// The spring-damper between inertia k and inertia k + 1 (k = 1 .. 5).
std::string link(int k) { return "springDamper" + std::to_string(6 - k); }

// Distinct parameters for every element of the chain.
std::map<std::string, double> chainParameters() {
  // Index k - 1 holds the value for inertia(k) or link(k); J has six entries and the link arrays
  // five, matching the loop bounds below.
  const double J[] = {1.0, 2.0, 0.5, 1.5, 3.0, 0.75};
  const double c[] = {4.0, 10.0, 2.0, 6.0, 8.0};
  const double dmp[] = {0.1, 0.3, 0.2, 0.5, 0.4};
  // Nonzero offsets on four links make the phi_rel0 term in the tension checks count; link(3)
  // keeps 0.
  const double rel0[] = {0.05, -0.02, 0.0, 0.03, 0.01};
  std::map<std::string, double> p;
  for (int k = 1; k <= 6; ++k) p[inertia(k) + ".J"] = J[k - 1];
  for (int k = 1; k <= 5; ++k) {
    p[link(k) + ".c"] = c[k - 1];
    p[link(k) + ".d"] = dmp[k - 1];
    p[link(k) + ".phi_rel0"] = rel0[k - 1];
  }
  return p;
}

TEST(ShaftTables, MatchTheModelDocumentation) {
  sim_DATA* d = initializeDataStruc();
  ASSERT_NE(d, nullptr);
  // Eight expected counts; the first, 12, equals the number of state names in kVars.
  components::expectCounts(d, {12, 76, 54, 2, 68, 1, 100, 22});
  // The record's contents are released before the record itself is freed with std::free; the
  // reverse order would leave deInitializeDataStruc reading freed memory.
  deInitializeDataStruc(d);
  std::free(d);
  components::expectModelTables(kVars);
  components::expectMathFunctions(function_names, 1176);
  // Expected rows are named after what each equation assigns: first the der(phi) of every state
  // and der(phi_rel) of every link, then torque21.tau, then, for each inertia from inertia6 down,
  // a relative angle, a flange torque, the acceleration and der(w).
  components::expectEquations(
      equation_info, 1178,
      {"der(inertia6.phi)", "der(inertia5.phi)", "der(springDamper1.phi_rel)",
       "der(inertia4.phi)", "der(springDamper2.phi_rel)", "der(inertia3.phi)",
       "der(springDamper3.phi_rel)", "der(inertia1.phi)", "der(inertia2.phi)",
       "der(springDamper5.phi_rel)", "der(springDamper4.phi_rel)", "torque21.tau",
       "springDamper1.phi_rel", "inertia6.flange_a.tau", "inertia6.a", "der(inertia6.w)",
       "springDamper2.phi_rel", "inertia5.flange_a.tau", "inertia5.a", "der(inertia5.w)",
       "springDamper3.phi_rel", "inertia4.flange_a.tau", "inertia4.a", "der(inertia4.w)",
       "springDamper5.phi_rel", "inertia2.flange_a.tau", "inertia1.a", "der(inertia1.w)",
       "springDamper4.phi_rel", "inertia3.flange_a.tau", "inertia3.a", "der(inertia3.w)",
       "inertia2.a", "der(inertia2.w)"});
}

// The expected text contains the markers <previous>, <x0>, <u0>, <A>, <B>, <C> and <D> where
// linearFrame's output holds them. With no inputs or outputs, B, C and D are empty zeros matrices,
// and the x_ aliases follow kVars' state order with each dot written as P.
TEST(ShaftTables, LinearModelFrame) {
  const std::string M = "TestModels.RotationalModels.SpringInertia.Shaft";
  EXPECT_EQ(components::linearFrame(),
            "<previous>model linear_" + M +
                "\n  parameter Integer n = 12; // states \n  parameter Integer k = 0; // "
                "top-level inputs \n  parameter Integer l = 0; // top-level outputs \n"
                "  parameter Real x0[12] = {<x0>};\n"
                "  parameter Real u0[0] = {<u0>};\n"
                "  parameter Real A[12,12] = [<A>];\n"
                "  parameter Real B[12,0] = zeros(12,0);\n<B>"
                "  parameter Real C[0,12] = zeros(0,12);\n<C>"
                "  parameter Real D[0,0] = zeros(0,0);\n<D>"
                "  Real x[12](start=x0);\n  input Real u[0];\n  output Real y[0];\n"
                "\n  Real x_Pinertia2Pphi = x[1];\n  Real x_Pinertia2Pw = x[2];\n  Real "
                "x_Pinertia1Pphi = x[3];\n  Real x_Pinertia1Pw = x[4];\n  Real x_Pinertia3Pphi = "
                "x[5];\n  Real x_Pinertia3Pw = x[6];\n  Real x_Pinertia4Pphi = x[7];\n  Real "
                "x_Pinertia4Pw = x[8];\n  Real x_Pinertia5Pphi = x[9];\n  Real x_Pinertia5Pw = "
                "x[10];\n  Real x_Pinertia6Pphi = x[11];\n  Real x_Pinertia6Pw = x[12];\n      \n"
                "equation\n  der(x) = A * x + B * u;\n  y = C * x + D * u;\nend linear_" +
                M + ";\n");
}

class ShaftModel : public components::ModelFixture {
 protected:
  void SetUp() override {
    // The base SetUp must run first; the parameter and state writes below go into the record it
    // creates.
    components::ModelFixture::SetUp();
    set(chainParameters());
    set({{"sine1.amplitude", 1.5}, {"sine1.freqHz", 0.5}, {"sine1.phase", 0.3},
         {"sine1.offset", 0.25}, {"sine1.startTime", 0.5}});
    for (int k = 1; k <= 6; ++k) {
      // For k = 1..6 phi runs -0.2, -0.2, 0, 0.4, 1.0, 1.8. Link(1) therefore has no angle
      // difference and is stretched only by its offset and speed difference. Speeds are 0.2 sin k.
      var(inertia(k) + ".phi") = 0.1 * k * k - 0.3 * k;
      var(inertia(k) + ".w") = 0.2 * std::sin(1.0 * k);
    }
  }
};

// Every acceleration against the chain written independently: the tension
// of link k is F_k = c (phi_k+1 - phi_k - phi_rel0) + d (w_k+1 - w_k), and
// J_k a_k = F_k - F_k-1, with -tau on inertia1 and +tau on inertia6.
TEST_F(ShaftModel, AccelerationsFollowTheChain) {
  // 0.2 lies before sine1.startTime 0.5 and 1.3 after it, so both branches of the torque source
  // are checked.
  for (double t : {0.2, 1.3}) {
    SCOPED_TRACE(t);
    data->timeValue = t;
    functionODE();
    // Alias values such as the flange torques and w_rel are read below, so they are filled after
    // the ODE step.
    functionAliasEquations();
    // Worked value at t = 1.3: the angle is 0.8 * 0.5 * 2 pi + 0.3 = 2.813 and sin = 0.322, so tau
    // = 0.25 + 1.5 * 0.322 = 0.734.
    const double tau = t < 0.5 ? 0.25 : 0.25 + 1.5 * std::sin((t - 0.5) * 0.5 * 6.283185307179586 + 0.3);
    EXPECT_NEAR(var("torque21.tau"), tau, 1e-14);
    // F[0] and F[6] stay zero because nothing lies beyond the ends. That lets F[k] - F[k - 1]
    // cover inertia1 and inertia6 without special cases.
    double F[7] = {0, 0, 0, 0, 0, 0, 0};
    for (int k = 1; k <= 5; ++k) {
      const std::string l = link(k);
      // Example for link(1), springDamper5 with c 4, d 0.1 and phi_rel0 0.05: the angle difference
      // is 0 and the speed difference is 0.2 (sin 2 - sin 1) = 0.0136. So F[1] = 4 (0 - 0.05) +
      // 0.1 * 0.0136 = -0.1986.
      F[k] = var(l + ".c") * (var(inertia(k + 1) + ".phi") - var(inertia(k) + ".phi") -
                              var(l + ".phi_rel0")) +
             var(l + ".d") * (var(inertia(k + 1) + ".w") - var(inertia(k) + ".w"));
      EXPECT_NEAR(var(l + ".tau"), F[k], 1e-13) << l;
      // Exact equality: w_rel and der(phi_rel) must hold the same value bit for bit.
      EXPECT_EQ(var(l + ".w_rel"), var("der(" + l + ".phi_rel)"));
    }
    for (int k = 1; k <= 6; ++k) {
      SCOPED_TRACE(inertia(k));
      double net = F[k] - F[k - 1];
      // The source acts with -tau on inertia1's flange_a and +tau on inertia6's flange_b, matching
      // the two flange checks after the loop.
      if (k == 1) net -= tau;
      if (k == 6) net += tau;
      // 1e-13 leaves room for rounding differences between this sum and the model's; the der(phi)
      // check below is exact.
      EXPECT_NEAR(var("der(" + inertia(k) + ".w)"), net / var(inertia(k) + ".J"), 1e-13);
      EXPECT_EQ(var("der(" + inertia(k) + ".phi)"), var(inertia(k) + ".w"));
    }
    EXPECT_EQ(var("inertia1.flange_a.tau"), -var("torque21.tau"));
    EXPECT_EQ(var("inertia6.flange_b.tau"), var("torque21.tau"));
  }
}

// At rest before the start time only the offset acts, on the two ends.
TEST_F(ShaftModel, OffsetTorqueAtRestMovesOnlyTheEnds) {
  // All angles and speeds at zero, together with the zero offsets set next, leave every link
  // unstretched, so every link torque is 0.
  for (int k = 1; k <= 6; ++k) var(inertia(k) + ".phi") = var(inertia(k) + ".w") = 0.0;
  for (int k = 1; k <= 5; ++k) var(link(k) + ".phi_rel0") = 0.0;
  // 0.1 is before sine1.startTime 0.5, so the torque is the offset 0.25 alone.
  data->timeValue = 0.1;
  functionODE();
  // Exact equalities: each is a single division of the offset by J, 0.25 / 0.75 for inertia6 and
  // -0.25 / 1.0 for inertia1.
  EXPECT_EQ(var("der(inertia6.w)"), 0.25 / 0.75);
  EXPECT_EQ(var("der(inertia1.w)"), -0.25 / 1.0);
  for (int k = 2; k <= 5; ++k) EXPECT_EQ(var("der(" + inertia(k) + ".w)"), 0.0) << k;
}

// Order matters here. functionDAE at 0.4 records the relation as true, before the start time.
// saveall then stores pre values with tau 0.25. At 0.9, functionODE_new still uses the recorded
// relation, while functionODE evaluates it anew.
TEST_F(ShaftModel, RelationIsFrozenBetweenEvents) {
  int n = 0;
  data->timeValue = 0.4;
  functionDAE(&n);
  EXPECT_EQ(backuprelations[0], 1);
  saveall();
  data->timeValue = 0.9;
  functionODE_new();
  EXPECT_EQ(var("torque21.tau"), 0.25);
  functionODE();
  const double live = var("torque21.tau");
  EXPECT_NE(live, 0.25);
  // handleZeroCrossing(2) leaves the saved pre torque unchanged, while handleZeroCrossing(0)
  // stores the live value computed at 0.9.
  handleZeroCrossing(2);
  EXPECT_EQ(pre(var("torque21.tau")), 0.25);
  handleZeroCrossing(0);
  EXPECT_EQ(pre(var("torque21.tau")), live);
}

TEST_F(ShaftModel, InitialResidualsVanishAtAConsistentPoint) {
  // A time after sine1.startTime, so the residuals are checked with the sine branch of the source
  // active.
  data->timeValue = 0.8;
  components::expectResidualsVanish(data, 10.0);
}

// Without external torque the spring-damper torques cancel pairwise, so the
// angular momentum sum J_k w_k stays at its start value up to round-off.
TEST(ShaftProgram, MomentumIsConservedWithoutTorque) {
  // Both integrators must keep the sum within the same bound.
  for (const char* method : {"euler", "rungekutta"}) {
    SCOPED_TRACE(method);
    components::Experiment e;
    e.method = method;
    e.stop = 2.0;
    // 2 s at 1/128 gives 256 steps, hence 257 rows with the start row.
    e.step = 1.0 / 128;
    e.values = chainParameters();
    for (int k = 1; k <= 6; ++k) {
      // Start angles 0.05 k (k mod 3) - 0.1 give -0.05, 0.1, -0.1, 0.1, 0.4 and -0.1 for k = 1..6.
      e.values[inertia(k) + ".phi_start"] = 0.05 * k * (k % 3) - 0.1;
      e.values[inertia(k) + ".w_start"] = 0.3 * std::cos(2.0 * k);
    }
    components::Run r = components::runModel(kProgram, kVars, e);
    ASSERT_EQ(r.result.status, 0) << r.result.err;
    ASSERT_EQ(r.csv.rows.size(), 257u);
    // p0 comes from the requested values, not from the first CSV row, so a start row that differed
    // from w_start would also show up as drift.
    double p0 = 0;
    for (int k = 1; k <= 6; ++k)
      p0 += e.values[inertia(k) + ".J"] * e.values[inertia(k) + ".w_start"];
    double largest = 0;
    for (const auto& row : r.csv.rows) {
      double p = 0;
      for (int k = 1; k <= 6; ++k)
        p += e.values[inertia(k) + ".J"] * row[r.csv.col(inertia(k) + ".w")];
      // The largest absolute drift over every row, time 0 included.
      largest = std::max(largest, std::fabs(p - p0));
    }
    // 256 steps with a few ulps (1e-16 of speeds ~1) lost per step and term.
    EXPECT_LT(largest, 1e-12);
    // The speeds themselves do change: the chain is not at rest.
    EXPECT_GT(std::fabs(r.csv.rows.back()[r.csv.col("inertia1.w")] -
                        e.values["inertia1.w_start"]), 1e-3);
  }
}

// Equal J, c, d and no torque: the free-free chain's first mode
// phi_k = eps cos(pi (k - 1/2) / 6) q(t) decays as a damped oscillator with
// lambda = 2 - 2 cos(pi / 6): J q'' + d lambda q' + c lambda q = 0, q(0) = 1.
TEST(ShaftProgram, FirstModeDecaysAsTheDampedOscillator) {
  // With J = 1, c = 4 and d = 0.2: lambda = 0.268, alpha = 0.2 * 0.268 / 2 = 0.0268 and wd =
  // sqrt(4 * 0.268 - alpha^2) = 1.035.
  const double pi = 3.14159265358979323846, eps = 0.1, J = 1.0, c = 4.0, dmp = 0.2;
  components::Experiment e;
  e.stop = 6.0;
  for (int k = 1; k <= 6; ++k) {
    e.values[inertia(k) + ".J"] = J;
    // Start angles are eps times the mode shape; k = 1 gives 0.1 cos(pi/12) = 0.0966 and k = 6
    // gives -0.0966.
    e.values[inertia(k) + ".phi_start"] = eps * std::cos(pi * (k - 0.5) / 6);
  }
  for (int k = 1; k <= 5; ++k) {
    e.values[link(k) + ".c"] = c;
    e.values[link(k) + ".d"] = dmp;
  }
  components::Run r = components::runModel(kProgram, kVars, e);
  ASSERT_EQ(r.result.status, 0) << r.result.err;
  // 385 rows are 384 steps of 1/64 over 6 s, plus the start row.
  ASSERT_EQ(r.csv.rows.size(), 385u);
  const double lambda = 2 - 2 * std::cos(pi / 6);
  const double alpha = dmp * lambda / (2 * J);
  const double wd = std::sqrt(c * lambda / J - alpha * alpha);
  for (const auto& row : r.csv.rows) {
    // Column 0 is read as time.
    const double t = row[0];
    // q(0) = 1 and dq(0) = 0. dq is the time derivative of q; the cosine terms cancel, leaving a
    // single sine term.
    const double q = std::exp(-alpha * t) * (std::cos(wd * t) + alpha / wd * std::sin(wd * t));
    const double dq = -std::exp(-alpha * t) * (wd + alpha * alpha / wd) * std::sin(wd * t);
    for (int k = 1; k <= 6; ++k) {
      SCOPED_TRACE(std::to_string(t) + " " + inertia(k));
      const double shape = eps * std::cos(pi * (k - 0.5) / 6);
      // Runge-Kutta with h = 1/64 at wd ~ 1: global error far below 1e-8.
      EXPECT_NEAR(row[r.csv.col(inertia(k) + ".phi")], shape * q, 1e-8);
      EXPECT_NEAR(row[r.csv.col(inertia(k) + ".w")], shape * dq, 1e-8);
    }
  }
}

TEST(ShaftProgram, VerboseRunPrintsStartValues) {
  // order and ident are paired by index: ident[i] is order[i] with a leading $P and each dot
  // written as $P.
  const char* order[] = {
      "inertia6.w", "inertia6.phi", "springDamper1.phi_rel", "inertia5.w", "inertia5.phi",
      "springDamper2.phi_rel", "inertia4.w", "inertia4.phi", "springDamper3.phi_rel",
      "inertia3.w", "inertia3.phi", "inertia1.w", "inertia1.phi", "springDamper5.phi_rel",
      "inertia2.w", "inertia2.phi", "springDamper4.phi_rel", "springDamper4.w_rel",
      "springDamper5.w_rel", "springDamper3.w_rel", "springDamper2.w_rel", "springDamper1.w_rel"};
  const char* ident[] = {
      "$Pinertia6$Pw", "$Pinertia6$Pphi", "$PspringDamper1$Pphi_rel", "$Pinertia5$Pw",
      "$Pinertia5$Pphi", "$PspringDamper2$Pphi_rel", "$Pinertia4$Pw", "$Pinertia4$Pphi",
      "$PspringDamper3$Pphi_rel", "$Pinertia3$Pw", "$Pinertia3$Pphi", "$Pinertia1$Pw",
      "$Pinertia1$Pphi", "$PspringDamper5$Pphi_rel", "$Pinertia2$Pw", "$Pinertia2$Pphi",
      "$PspringDamper4$Pphi_rel", "$PspringDamper4$Pw_rel", "$PspringDamper5$Pw_rel",
      "$PspringDamper3$Pw_rel", "$PspringDamper2$Pw_rel", "$PspringDamper1$Pw_rel"};
  components::Experiment e;
  e.values = chainParameters();
  std::vector<std::string> expected;
  for (int i = 0; i < 22; ++i) {
    // Distinct values -0.875, -0.75, ..., 1.75 for i = 0..21; i = 7 gives 0.
    const double value = 0.125 * (i + 1) - 1.0;
    e.values[std::string(order[i]) + "_start"] = value;
    char line[200];
    // %f prints six decimals, so the expected line for i = 0 ends in (start=-0.875000).
    std::snprintf(line, sizeof line, "Setting variable start value: %s(start=%f)", ident[i], value);
    expected.push_back(line);
  }
  components::expectVerboseStartValues(kProgram, kVars, e, expected);
}

TEST(ShaftProgram, DefaultInitFileRuns) {
  components::expectDefaultInitFileRuns(kProgram, "Shaft", kVars);
}

// Each case sets one J to zero. The text is the expected report of the division by that J; at the
// two ends the numerator contains torque21.tau instead of a neighbour's flange torque.
TEST(ShaftProgram, ZeroInertiaIsReportedOnce) {
  const struct {
    int k;
    const char* text;
  } cases[] = {
      {1, "((-inertia2.flange_a.tau) - torque21.tau) / inertia1.J because inertia1.J == 0"},
      {2, "(inertia2.flange_a.tau - inertia3.flange_a.tau) / inertia2.J because inertia2.J == 0"},
      {3, "(inertia3.flange_a.tau - inertia4.flange_a.tau) / inertia3.J because inertia3.J == 0"},
      {4, "(inertia4.flange_a.tau - inertia5.flange_a.tau) / inertia4.J because inertia4.J == 0"},
      {5, "(inertia5.flange_a.tau - inertia6.flange_a.tau) / inertia5.J because inertia5.J == 0"},
      {6, "(torque21.tau + inertia6.flange_a.tau) / inertia6.J because inertia6.J == 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.k);
    components::Experiment e;
    e.values = chainParameters();
    // Only inertia(c.k).J is zero; the rest of the chain keeps chainParameters.
    e.values[inertia(c.k) + ".J"] = 0.0;
    e.values["sine1.amplitude"] = 1.0;
    e.values["sine1.freqHz"] = 0.5;
    components::expectDivisionReportedOnce(kProgram, kVars, e, c.text);
  }
}

}  // namespace

// What the Euler loop carries from one point to the next (the model's
// declaration of the values its step leaves alone).
KVC_HELD_VALUES_TEST(ShaftHeldValues, KVC_SOURCE_DIR "/models/Shaft/TestModels.RotationalModels.SpringInertia.Shaft_init.txt")
