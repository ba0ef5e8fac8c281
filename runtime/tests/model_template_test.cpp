// The model template's shared entry points on the probe model: the
// zero-crossing formula, relation flavours and inUpdate, the pool bracket,
// name look-up of every kind and the linear model text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "probe_model.h"
#include "model_template.h"
#include "simulation_runtime.h"

namespace {

const double kMinNormal = 2.2250738585072014e-308;

struct Probe : ::testing::Test {
  void SetUp() override {
    saved = globalData;
    d = initializeDataStruc();
    ASSERT_NE(d, nullptr);
    globalData = d;
    setLocalData(d);
    relations.assign(3, 0);
    enabled.assign(3, 0);
    backuprelations = relations.data();
    zeroCrossingEnabled = enabled.data();
    d->parameters[0] = 3.0;
    d->states[1] = 1.0;
  }
  void TearDown() override {
    backuprelations = nullptr;
    zeroCrossingEnabled = nullptr;
    euler_in_use = 0;
    inUpdate = 0;
    deInitializeDataStruc(d);
    std::free(d);
    globalData = saved;
    setLocalData(saved);
  }
  sim_DATA* d = nullptr;
  sim_DATA* saved = nullptr;
  std::vector<char> relations;
  std::vector<sim_int> enabled;
};

TEST_F(Probe, EveryArrayOfAModelWithEveryKind) {
  const void* present[] = {d->parameters, d->intVariables.algebraics, d->intVariables.parameters,
                           d->intVariables.algebraicsFilterOutput, d->intVariables.algebraics_old2,
                           d->boolVariables.algebraics, d->boolVariables.parameters,
                           d->boolVariables.algebraicsFilterOutput, d->boolVariables.algebraics_old2,
                           d->stringVariables.algebraics, d->stringVariables.parameters};
  for (const void* p : present) EXPECT_NE(p, nullptr);
  EXPECT_EQ(d->stringVariables.algebraics[0], nullptr);  // texts start as null pointers
  EXPECT_EQ(d->helpVars, nullptr);
}

struct FormulaCase {
  const char* what;
  int euler;
  bool tableMissing;
  sim_int enabled[3];
  double expected[3];  // NAN where the sample value (close to 0) is expected
};

TEST_F(Probe, ZeroCrossingFormula) {
  // At t = 1: F0 = Less(1, 3) = -2; y = 1 (1 < 3), F2 = Greater(1, 0) = m - 1 = -1;
  // F1 = Sample(1, 0.5, 1) = sin(pi), zero to rounding.
  const FormulaCase cases[] = {
      {"euler: the raw functions", 1, false, {0, 0, 0}, {-2.0, NAN, -1.0}},
      {"directions multiply", 0, false, {-1, 1, 1}, {2.0, NAN, -1.0}},
      {"direction 0 gives 1", 0, false, {1, -1, 0}, {-2.0, NAN, 1.0}},
      {"no direction table yet", 0, true, {0, 0, 0}, {1.0, 1.0, 1.0}},
  };
  for (const FormulaCase& c : cases) {
    SCOPED_TRACE(c.what);
    euler_in_use = c.euler;
    for (int i = 0; i < 3; ++i) enabled[i] = c.enabled[i];
    zeroCrossingEnabled = c.tableMissing ? nullptr : enabled.data();
    d->timeValue = 0.25;
    double t = 1.0;
    double gout[3] = {9, 9, 9};
    sim_int neq = 3, ng = 3;
    function_zeroCrossing(&neq, &t, d->states, &ng, gout, nullptr, nullptr);
    EXPECT_EQ(d->timeValue, 0.25);  // restored
    for (int i = 0; i < 3; ++i) {
      if (std::isnan(c.expected[i]))
        EXPECT_NEAR(gout[i], 0.0, 1e-15) << i;  // sin(pi) in doubles
      else
        EXPECT_EQ(gout[i], c.expected[i]) << i;
    }
  }
}

TEST_F(Probe, OnlyZeroCrossingsLeavesSampleEntries) {
  // Current values, no equation evaluated: y = 0 gives F2 = Greater(0, 0) = m.
  d->algebraics[0] = 0.0;
  struct Case {
    int euler;
    sim_int enabled[3];
    double expected[3];
  };
  const Case cases[] = {
      {1, {0, 0, 0}, {-2.0, 7.0, kMinNormal}},
      {0, {0, 1, -1}, {1.0, 7.0, -kMinNormal}},
      {0, {1, -1, 1}, {-2.0, 7.0, kMinNormal}},
  };
  for (const Case& c : cases) {
    euler_in_use = c.euler;
    for (int i = 0; i < 3; ++i) enabled[i] = c.enabled[i];
    double gout[3] = {7, 7, 7};
    double t = 100.0;  // not read
    function_onlyZeroCrossings(gout, &t);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(gout[i], c.expected[i]) << "euler " << c.euler << " entry " << i;
    EXPECT_EQ(d->algebraics[0], 0.0);  // nothing evaluated
  }
}

TEST_F(Probe, RelationFlavoursAndInUpdate) {
  // a.b == p now; at the stored points a.b - p was 0.5 and 1.0 (falling):
  // the tie-break takes a.b < p as true inside an update.
  euler_in_use = 0;
  d->parameters[0] = 2.0;
  d->states[1] = 2.0;
  d->states_old[1] = 2.5;
  d->states_old2[1] = 3.0;
  struct Case {
    const char* what;
    int inInitialization;
    int (*entry)();
    int inUpdateInside;
    double y;
  };
  const Case cases[] = {
      {"update: tie-broken", 0, function_updateDependents, 1, 1.0},
      {"update during initialisation: plain", 1, function_updateDependents, 0, 0.0},
      {"derivatives: plain (inUpdate 0)", 0, functionODE, 0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    d->inInitialization = c.inInitialization;
    d->algebraics[0] = -1.0;
    c.entry();
    EXPECT_EQ(probeInUpdateSeen, c.inUpdateInside);
    EXPECT_EQ(d->algebraics[0], c.y);
    EXPECT_EQ(inUpdate, 0);
  }
  // functionDAE evaluates the relation plainly and freezes it for
  // functionODE_new: 1 < 3 stored as 1, then 5 < 3 as 0.
  d->inInitialization = 0;
  d->states[1] = 1.0;
  d->parameters[0] = 3.0;
  int iterate = 5;
  functionDAE(&iterate);
  EXPECT_EQ(iterate, 0);
  EXPECT_EQ(probeInUpdateSeen, 1);
  EXPECT_EQ(relations[0], 1);
  functionODE_new();
  EXPECT_EQ(d->statesDerivatives[0], 1.0);
  d->states[1] = 5.0;
  functionODE_new();  // still frozen
  EXPECT_EQ(d->statesDerivatives[0], 1.0);
  functionDAE(&iterate);
  EXPECT_EQ(relations[0], 0);
  functionODE_new();
  EXPECT_EQ(d->statesDerivatives[0], -1.0);
}

TEST_F(Probe, PoolBracketAroundBodies) {
  real_alloc(2);
  memory_state before = get_memory_state();
  functionODE();
  EXPECT_EQ(probeMarkInside.real_buffer_ptr, before.real_buffer_ptr + 5);
  memory_state after = get_memory_state();
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
  double t = 0.5, gout[3];
  sim_int n = 3;
  function_zeroCrossing(&n, &t, d->states, &n, gout, nullptr, nullptr);  // nested brackets
  after = get_memory_state();
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
  real_free(2);
}

TEST_F(Probe, ResidualWrapperWithStates) {
  d->states[0] = 1.0;
  d->states[1] = 2.0;
  d->states[2] = 3.0;
  d->statesDerivatives[0] = 0.5;
  d->statesDerivatives[1] = 0.5;
  d->statesDerivatives[2] = 0.5;
  d->algebraics[0] = -5.0;
  double t = 2.0, y[3] = {10.0, 20.0, 30.0}, yd[3] = {0, 0, 0}, delta[3];
  sim_int ires = 0;
  functionDAE_res(&t, y, yd, delta, &ires, nullptr, nullptr);
  // der = -y at the given y, minus the current derivatives.
  EXPECT_EQ(delta[0], -10.5);
  EXPECT_EQ(delta[1], -20.5);
  EXPECT_EQ(delta[2], -30.5);
  EXPECT_EQ(d->states[0], 1.0);
  EXPECT_EQ(d->statesDerivatives[0], 0.5);
  EXPECT_EQ(d->algebraics[0], -5.0);  // the scratch copy took the algebraic's change
}

TEST_F(Probe, NamesOfEveryKind) {
  EXPECT_STREQ(getNameReal(&d->states[1]), "a.b");
  EXPECT_STREQ(getNameReal(&d->statesDerivatives[2]), "der($x)");
  EXPECT_STREQ(getNameReal(&d->parameters[0]), "p");
  EXPECT_STREQ(getNameInt(&d->intVariables.algebraics[0]), "n");
  EXPECT_STREQ(getNameInt(&d->intVariables.parameters[0]), "k");
  EXPECT_STREQ(getNameBool(&d->boolVariables.algebraics[0]), "f");
  EXPECT_STREQ(getNameBool(&d->boolVariables.parameters[0]), "g");
  EXPECT_STREQ(getNameString(&d->stringVariables.algebraics[0]), "s");
  EXPECT_STREQ(getNameString(&d->stringVariables.parameters[0]), "sp");
  // Misaligned address inside an array is no variable.
  char* inside = reinterpret_cast<char*>(&d->states[0]) + 1;
  EXPECT_STREQ(getNameReal(reinterpret_cast<double*>(inside)), "");
}

TEST_F(Probe, LinearModelTextOfQuotedAndDottedNames) {
  std::string out;
  linear_model_frame(out, "", "", "", "", "", "");
  const std::string head =
      "model linear_'Probe'\n  parameter Integer n = 3; // states \n"
      "  parameter Integer k = 0; // top-level inputs \n"
      "  parameter Integer l = 0; // top-level outputs \n";
  EXPECT_EQ(out.compare(0, head.size(), head), 0) << out;
  // The quoted name's UTF-8 bytes E9 AB 98 E3 81 95 in upper-case hex.
  EXPECT_NE(out.find("  parameter Real A[3,3] = [];\n  parameter Real B[3,0] = zeros(3,0);\n"),
            std::string::npos);
  EXPECT_NE(out.find("\n  Real x_P_kvcQuot_E9AB98E38195 = x[1];\n  Real x_PaPb = x[2];\n"
                     "  Real x_P$x = x[3];\n      \nequation\n"),
            std::string::npos)
      << out;
  const std::string tail = "end linear_'Probe';\n";
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

}  // namespace
