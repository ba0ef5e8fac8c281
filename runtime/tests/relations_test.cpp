// Zero-crossing functions of relations and samples, the tie-break of
// relations, and the discrete-value functions save, pre, edge, change and
// saveall.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <set>
#include <vector>

#include "handmade_record.h"
#include "model_template.h"
#include "relations.h"
#include "stored_points.h"
#include "simulation_runtime.h"

namespace {

const double kMinNormal = 2.2250738585072014e-308;
const double kPi = 3.141592653589793;

TEST(ZeroCrossingFunctions, Values) {
  struct Case {
    const char* what;
    double value, expected;
  };
  const Case cases[] = {
      {"Less(1,3)", Less(1, 3), -2},
      {"Less(3,1)", Less(3, 1), 2},
      {"LessEq(2,2)", LessEq(2, 2), 0},
      {"LessEq(1,3)", LessEq(1, 3), -2},
      {"Greater(0,0) is the smallest normal", Greater(0, 0), kMinNormal},
      {"Greater(5,2)", Greater(5, 2), -3},
      {"Greater(1,1) equals GreaterEq away from 0", Greater(1, 1), 0},
      {"GreaterEq(0,0)", GreaterEq(0, 0), 0},
      {"GreaterEq(5,2)", GreaterEq(5, 2), -3},
      {"Sample well before start", Sample(0.0, 1.0, 0.4), -1.0},
      {"Sample just before start - interval/4", Sample(0.8999, 1.0, 0.4), -1.0},
      {"Sample at start", Sample(1.0, 1.0, 0.4), 0.0},
      {"Sample a quarter period on", Sample(1.1, 1.0, 0.4), std::sin(kPi / 2)},
      {"Sample at start - interval/4", Sample(0.9, 1.0, 0.4), std::sin(-0.1 * 2 * kPi / 0.4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Differences are exact; the sines agree to rounding of the argument.
    EXPECT_NEAR(c.value, c.expected, 1e-15);
  }
  EXPECT_EQ(Greater(0, 0), kMinNormal);
  EXPECT_EQ(GreaterEq(0, 0), 0.0);
}

// A hand-built record as globalData with pre-value arrays of its own.
struct Discrete : ::testing::Test {
  void SetUp() override {
    savedGlobal = globalData;
    globalData = &r.d;
    kvc::localData = &r.d;
    x.assign(r.d.nStates, 0);
    xd.assign(r.d.nStates, 0);
    y.assign(r.d.nAlgebraic, 0);
    h.assign(r.d.nHelpVars, 0);
    i.assign(r.d.intVariables.nAlgebraic, 0);
    b.assign(r.d.boolVariables.nAlgebraic, 0);
    s.assign(r.d.stringVariables.nAlgebraic, nullptr);
    x_saved = x.data();
    xd_saved = xd.data();
    y_saved = y.data();
    h_saved = h.data();
    int_saved = i.data();
    bool_saved = b.data();
    str_saved = s.data();
  }
  void TearDown() override {
    preValuesAtStoredPoint = false;
    x_saved = xd_saved = y_saved = h_saved = nullptr;
    int_saved = nullptr;
    bool_saved = nullptr;
    str_saved = nullptr;
    globalData = savedGlobal;
    kvc::localData = savedGlobal;
    sim_verbose = 0;
  }
  sim_DATA* savedGlobal = nullptr;
  kvc::test::HandRecord r;
  std::vector<double> x, xd, y, h;
  std::vector<sim_int> i;
  std::vector<signed char> b;
  std::vector<const char*> s;
};

TEST_F(Discrete, BeforeTheFirstSaveallPreIsZero) {
  r.d.states[0] = 3;
  r.d.algebraics[0] = 4;
  r.d.intVariables.algebraics[0] = 5;
  r.d.boolVariables.algebraics[0] = 1;
  const char* text = "t";
  r.d.stringVariables.algebraics[0] = text;
  EXPECT_EQ(pre(r.d.states[0]), 0.0);
  EXPECT_EQ(pre(r.d.algebraics[0]), 0.0);
  EXPECT_EQ(pre(r.d.intVariables.algebraics[0]), 0);
  EXPECT_EQ(pre(r.d.boolVariables.algebraics[0]), 0);
  EXPECT_EQ(pre(r.d.stringVariables.algebraics[0]), nullptr);
}

TEST_F(Discrete, EveryGroupIsSavedAndRead) {
  r.d.states[0] = 1;
  r.d.statesDerivatives[0] = 2;
  r.d.algebraics[0] = 3;
  r.d.helpVars[0] = 4;
  r.d.intVariables.algebraics[0] = 5;
  r.d.boolVariables.algebraics[0] = 1;
  const char* text = "a";
  r.d.stringVariables.algebraics[0] = text;
  saveall();
  r.d.states[0] = r.d.statesDerivatives[0] = r.d.algebraics[0] = r.d.helpVars[0] = -1;
  r.d.intVariables.algebraics[0] = -1;
  r.d.boolVariables.algebraics[0] = 0;
  const char* other = "b";
  r.d.stringVariables.algebraics[0] = other;
  EXPECT_EQ(pre(r.d.states[0]), 1);
  EXPECT_EQ(pre(r.d.statesDerivatives[0]), 2);
  EXPECT_EQ(pre(r.d.algebraics[0]), 3);
  EXPECT_EQ(pre(r.d.helpVars[0]), 4);
  EXPECT_EQ(pre(r.d.intVariables.algebraics[0]), 5);
  EXPECT_EQ(pre(r.d.boolVariables.algebraics[0]), 1);
  EXPECT_EQ(pre(r.d.stringVariables.algebraics[0]), text);
  // save copies one variable only.
  save(r.d.algebraics[0]);
  save(r.d.intVariables.algebraics[0]);
  save(r.d.boolVariables.algebraics[0]);
  save(r.d.stringVariables.algebraics[0]);
  EXPECT_EQ(pre(r.d.algebraics[0]), -1);
  EXPECT_EQ(pre(r.d.intVariables.algebraics[0]), -1);
  EXPECT_EQ(pre(r.d.boolVariables.algebraics[0]), 0);
  EXPECT_EQ(pre(r.d.stringVariables.algebraics[0]), other);
  EXPECT_EQ(pre(r.d.states[0]), 1);
}

// The values of one point in every group.
struct PointValues {
  double x, xd, y, h;
  sim_int i;
  signed char b;
  const char* s;
};

void setPoint(sim_DATA& d, double t, const PointValues& v) {
  d.timeValue = t;
  d.states[0] = v.x;
  d.statesDerivatives[0] = v.xd;
  d.algebraics[0] = v.y;
  d.helpVars[0] = v.h;
  d.intVariables.algebraics[0] = v.i;
  d.boolVariables.algebraics[0] = v.b;
  d.stringVariables.algebraics[0] = v.s;
}

void expectPreValues(sim_DATA& d, const PointValues& v) {
  EXPECT_EQ(pre(d.states[0]), v.x);
  EXPECT_EQ(pre(d.statesDerivatives[0]), v.xd);
  EXPECT_EQ(pre(d.algebraics[0]), v.y);
  EXPECT_EQ(pre(d.helpVars[0]), v.h);
  EXPECT_EQ(pre(d.intVariables.algebraics[0]), v.i);
  EXPECT_EQ(pre(d.boolVariables.algebraics[0]), v.b);
  EXPECT_EQ(pre(d.stringVariables.algebraics[0]), v.s);
}

// The solver loop's saveall at a point whose time has moved on: the point is
// stored (as the emit that follows would store it) and the pre values are
// read from there. They are those saveall() gives, also after the current
// values change; edge and change compare with them.
TEST_F(Discrete, SaveallBeforeEmitReadsThePreValuesFromTheStoredPoint) {
  const char* a = "a";
  const char* b = "b";
  const PointValues point{1, 2, 3, 0, 5, 1, a};
  setPoint(r.d, 1.0, point);
  saveallBeforeEmit();
  EXPECT_TRUE(preValuesAtStoredPoint);
  EXPECT_EQ(r.d.timeValue_old, 1.0);
  EXPECT_EQ(r.d.timeValue_old2, 0.0);
  EXPECT_EQ(r.d.states_old[0], 1);
  EXPECT_EQ(r.d.algebraics_old[0], 3);
  // The emit that follows finds the point stored and moves nothing.
  storeExtrapolationData();
  EXPECT_EQ(r.d.timeValue_old2, 0.0);
  EXPECT_EQ(r.d.states_old2[0], 0);

  setPoint(r.d, 1.5, PointValues{-1, -2, -3, 1, -5, 0, b});
  expectPreValues(r.d, point);
  EXPECT_EQ(edge(r.d.helpVars[0]), 1);
  EXPECT_EQ(change(r.d.algebraics[0]), 1);
  EXPECT_EQ(change(r.d.intVariables.algebraics[0]), 1);
  EXPECT_EQ(change(r.d.stringVariables.algebraics[0]), 1);
  r.d.algebraics[0] = 3;
  EXPECT_EQ(change(r.d.algebraics[0]), 0);
}

// The Euler loop's form (stored_points.h): with spare arrays the point is
// stored without a copy (the current arrays become the last stored ones),
// the next step takes the former last-but-one arrays with only the held
// values copied, and the end of the run gives the current point arrays of
// its own again with all its values. A group whose values are all held
// (here the Integers) moves with a copy. Every group keeps its three arrays.
TEST(SpareArrays, PointsMoveByExchangingArrays) {
  kvc::test::RecordSizes sizes;
  sizes.states = 4;
  sizes.algebraics = 10;
  sizes.intAlgebraics = 2;
  kvc::test::HandRecord r(sizes);
  sim_DATA& d = r.d;
  sim_DATA* const savedGlobal = globalData;
  globalData = &d;
  std::vector<double> preX(4), preXd(4), preY(10);
  std::vector<sim_int> preI(2);
  std::vector<signed char> preB(1);
  x_saved = preX.data(), xd_saved = preXd.data(), y_saved = preY.data();
  int_saved = preI.data();
  bool_saved = preB.data();
  const sim_int heldReals[] = {1};
  const sim_int heldInts[] = {0, 1};
  const kvc_heldValues held{heldReals, 1, heldInts, 2, nullptr, 0};
  kvc::SpareArrays spare;
  // Groups rotate where a value is not held: not the Integers.
  EXPECT_TRUE(kvc::startSpareArrays(&d, held, spare));
  EXPECT_TRUE(spare.rotateStates);
  EXPECT_TRUE(spare.rotateAlgebraics);
  EXPECT_FALSE(spare.rotateInts);
  EXPECT_TRUE(spare.rotateBools);
  {
    // One state, one value of each other kind, none held: the rotation
    // would spare copying 5 values, fewer than it costs.
    kvc::test::HandRecord few;
    kvc::SpareArrays none;
    EXPECT_FALSE(kvc::startSpareArrays(&few.d, kvc_heldValues{nullptr, 0, nullptr, 0, nullptr, 0}, none));
  }

  double* const x[3] = {d.states, d.states_old, d.states_old2};
  double* const y[3] = {d.algebraics, d.algebraics_old, d.algebraics_old2};
  sim_int* const ints[3] = {d.intVariables.algebraics, d.intVariables.algebraics_old,
                            d.intVariables.algebraics_old2};
  for (int k = 0; k < 10; ++k) y[2][k] = 99;  // what the point before last left
  d.timeValue = 1;
  d.states[0] = 10, d.states[1] = 11;
  d.algebraics[0] = 20, d.algebraics[1] = 21, d.algebraics[2] = 22;
  d.intVariables.algebraics[0] = 30, d.intVariables.algebraics[1] = 31;

  saveallBeforeEmit(spare);
  EXPECT_TRUE(spare.pending);
  EXPECT_EQ(d.timeValue_old, 1);
  EXPECT_EQ(d.states_old, x[0]) << "the current arrays are the stored point";
  EXPECT_EQ(d.states, x[0]);
  EXPECT_EQ(d.states_old2, x[1]);
  EXPECT_EQ(spare.states, x[2]);
  EXPECT_EQ(d.algebraics_old, y[0]);
  EXPECT_EQ(spare.algebraics, y[2]);
  EXPECT_EQ(d.intVariables.algebraics, ints[0]) << "moved with a copy";
  EXPECT_EQ(d.intVariables.algebraics_old, ints[2]);
  EXPECT_EQ(d.intVariables.algebraics_old[1], 31);
  EXPECT_EQ(pre(d.algebraics[2]), 22);
  storeExtrapolationData();  // the emit: nothing moves
  EXPECT_EQ(d.states_old2, x[1]);

  kvc::takeSpareArrays(&d, spare, held);
  EXPECT_FALSE(spare.pending);
  EXPECT_EQ(d.states, x[2]);
  EXPECT_EQ(d.algebraics, y[2]);
  EXPECT_EQ(d.algebraics[1], 21) << "held: carried";
  EXPECT_EQ(d.algebraics[0], 99) << "the step writes it";
  EXPECT_EQ(d.algebraics[2], 99) << "the step writes it";
  EXPECT_EQ(d.algebraics_old[2], 22);
  EXPECT_EQ(pre(d.algebraics[2]), 22);

  d.timeValue = 2;
  d.states[0] = 12, d.states[1] = 13;
  d.algebraics[0] = 23, d.algebraics[2] = 25;
  saveallBeforeEmit(spare);
  EXPECT_EQ(d.states_old, x[2]);
  EXPECT_EQ(d.states_old2, x[0]);
  EXPECT_EQ(d.states_old2[1], 11) << "the point before is intact";
  EXPECT_EQ(d.algebraics_old2[2], 22);

  kvc::giveBackSpareArrays(&d, spare);
  EXPECT_FALSE(spare.pending);
  EXPECT_EQ(d.states, x[1]);
  EXPECT_NE(d.states, d.states_old);
  EXPECT_EQ(d.states[0], 12);
  EXPECT_EQ(d.states[1], 13);
  EXPECT_EQ(d.algebraics[0], 23);
  EXPECT_EQ(d.algebraics[1], 21);
  EXPECT_EQ(d.algebraics[2], 25);
  kvc::giveBackSpareArrays(&d, spare);  // nothing pending: nothing moves
  EXPECT_EQ(d.states, x[1]);
  const std::set<double*> xs{d.states, d.states_old, d.states_old2};
  EXPECT_EQ(xs, (std::set<double*>{x[0], x[1], x[2]}));
  const std::set<double*> ys{d.algebraics, d.algebraics_old, d.algebraics_old2};
  EXPECT_EQ(ys, (std::set<double*>{y[0], y[1], y[2]}));
  preValuesAtStoredPoint = false;
  x_saved = xd_saved = y_saved = nullptr;
  int_saved = nullptr;
  bool_saved = nullptr;
  globalData = savedGlobal;
}

// save() writes the pre value of one variable and leaves the stored point
// and the other pre values as they are.
TEST_F(Discrete, SaveAfterSaveallBeforeEmitWritesOnlyThePreValue) {
  const PointValues point{1, 2, 3, 4, 5, 1, nullptr};
  setPoint(r.d, 1.0, point);
  saveallBeforeEmit();
  r.d.algebraics[0] = 7;
  save(r.d.algebraics[0]);
  EXPECT_FALSE(preValuesAtStoredPoint);
  EXPECT_EQ(pre(r.d.algebraics[0]), 7);
  EXPECT_EQ(r.d.algebraics_old[0], 3);
  PointValues expected = point;
  expected.y = 7;
  expectPreValues(r.d, expected);
}

// When the stored point moves on, the pre values stay those of the point
// they were taken at.
TEST_F(Discrete, PreValuesStayWhenTheStoredPointMovesOn) {
  const PointValues point{1, 2, 3, 4, 5, 1, nullptr};
  setPoint(r.d, 1.0, point);
  saveallBeforeEmit();
  setPoint(r.d, 2.0, PointValues{10, 20, 30, 40, 50, 0, nullptr});
  storeExtrapolationData();
  EXPECT_FALSE(preValuesAtStoredPoint);
  EXPECT_EQ(r.d.states_old[0], 10);
  EXPECT_EQ(r.d.states_old2[0], 1);
  expectPreValues(r.d, point);
}

// At a time already stored (an event point) and during initialisation the
// emit would not move the stored point, or moves it on every call: a plain
// saveall() into the pre-value arrays, the stored point left to the emit.
TEST_F(Discrete, SaveallBeforeEmitWithoutAMoveIsAPlainSaveall) {
  for (int initialising = 0; initialising < 2; ++initialising) {
    SCOPED_TRACE(initialising);
    r.d.inInitialization = initialising;
    r.d.timeValue_old = 1.0;
    r.d.states_old[0] = -9;
    const PointValues point{1, 2, 3, 4, 5, 1, nullptr};
    setPoint(r.d, 1.0, point);
    saveallBeforeEmit();
    EXPECT_FALSE(preValuesAtStoredPoint);
    EXPECT_EQ(x_saved[0], 1);
    EXPECT_EQ(y_saved[0], 3);
    EXPECT_EQ(r.d.states_old[0], -9);
    expectPreValues(r.d, point);
  }
  r.d.inInitialization = 0;
}

TEST_F(Discrete, UngroupedVariables) {
  r.d.parameters[0] = 6.5;
  r.d.intVariables.parameters[0] = 3;
  double local = 2.0;
  save(r.d.parameters[0]);
  r.d.parameters[0] = 7.5;
  EXPECT_EQ(pre(r.d.parameters[0]), 7.5);  // no pre value: the current value
  EXPECT_EQ(pre(local), 2.0);
  EXPECT_EQ(pre(r.d.intVariables.parameters[0]), 3);
  EXPECT_EQ(edge(local), 0);               // non-zero, but no pre value
  EXPECT_EQ(change(local), 0);
  EXPECT_EQ(change(r.d.intVariables.parameters[0]), 0);
  double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(change(nan), 1);               // a NaN differs from itself
}

TEST_F(Discrete, EdgeAndChange) {
  struct Case {
    const char* what;
    double before, now;
    signed char edge, change;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"0 to 1", 0.0, 1.0, 1, 1},
      {"1 to 1", 1.0, 1.0, 0, 0},
      {"1 to 0", 1.0, 0.0, 0, 1},
      {"0 to 0", 0.0, 0.0, 0, 0},
      {"0 to NaN", 0.0, nan, 1, 1},
      {"NaN to NaN", nan, nan, 0, 1},
      {"-0 to 0", -0.0, 0.0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    r.d.helpVars[0] = c.before;
    saveall();
    r.d.helpVars[0] = c.now;
    EXPECT_EQ(edge(r.d.helpVars[0]), c.edge);
    EXPECT_EQ(change(r.d.helpVars[0]), c.change);
  }
  // After the next saveall the edge is gone while the value stays 1.
  r.d.helpVars[0] = 0.0;
  saveall();
  r.d.helpVars[0] = 1.0;
  EXPECT_EQ(edge(r.d.helpVars[0]), 1);
  saveall();
  EXPECT_EQ(edge(r.d.helpVars[0]), 0);

  r.d.intVariables.algebraics[0] = 0;
  r.d.boolVariables.algebraics[0] = 0;
  saveall();
  r.d.intVariables.algebraics[0] = 2;
  r.d.boolVariables.algebraics[0] = 1;
  EXPECT_EQ(edge(r.d.intVariables.algebraics[0]), 1);
  EXPECT_EQ(edge(r.d.boolVariables.algebraics[0]), 1);
  EXPECT_EQ(change(r.d.intVariables.algebraics[0]), 1);
  EXPECT_EQ(change(r.d.boolVariables.algebraics[0]), 1);
}

TEST_F(Discrete, StringChangeComparesPointers) {
  std::string first = "same";
  std::string second = "same";
  r.d.stringVariables.algebraics[0] = first.c_str();
  saveall();
  EXPECT_EQ(change(r.d.stringVariables.algebraics[0]), 0);
  r.d.stringVariables.algebraics[0] = second.c_str();  // equal characters, new text
  EXPECT_EQ(change(r.d.stringVariables.algebraics[0]), 1);
}

TEST_F(Discrete, VerboseSaveLines) {
  sim_verbose = 1;
  r.d.algebraics[0] = 2.5;
  r.d.parameters[0] = 1.0;
  r.d.intVariables.algebraics[0] = -4;
  r.d.boolVariables.algebraics[0] = 1;
  const char* text = "abc";
  r.d.stringVariables.algebraics[0] = text;
  double local = 0.5;
  testing::internal::CaptureStdout();
  save(r.d.algebraics[0]);
  save(r.d.parameters[0]);
  save(r.d.intVariables.algebraics[0]);
  save(r.d.boolVariables.algebraics[0]);
  save(r.d.stringVariables.algebraics[0]);
  save(local);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "save y1 = 2.500000\n"
            "save p1 = 1.000000\n"
            "save i1 = -4\n"
            "save b1 = 1\n"
            "save s1 = abc\n"
            "save  = 0.500000\n");
}

// ---------------------------------------------------------------------------
// Tie-break of relations: the operands are read from the record, so that the
// evaluation at the stored points sees the values stored there.

TEST_F(Discrete, TieBreak) {
  // a = states[0], b = algebraics[0]; equal now. At the last stored point
  // a - b = 0.5, at the point before 1.0: the difference is falling.
  auto operands = [] { return kvc::Operands{kvc::localData->states[0], kvc::localData->algebraics[0]}; };
  struct Case {
    const char* what;
    int euler, update;
    double dOld, dOld2;
    bool lt, le, gt, ge;
  };
  const Case cases[] = {
      {"falling difference in an update", 0, 1, 0.5, 1.0, true, true, false, false},
      {"rising difference in an update", 0, 1, 1.0, 0.5, false, false, true, true},
      {"flat difference in an update", 0, 1, 0.5, 0.5, true, true, true, true},
      {"outside an update: plain", 0, 0, 0.5, 1.0, false, true, false, true},
      {"under euler: plain", 1, 1, 0.5, 1.0, false, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    euler_in_use = c.euler;
    inUpdate = c.update;
    r.d.timeValue = 3.0;
    r.d.states[0] = 2.0;
    r.d.algebraics[0] = 2.0;
    r.d.states_old[0] = 2.0 + c.dOld;
    r.d.algebraics_old[0] = 2.0;
    r.d.states_old2[0] = 2.0 + c.dOld2;
    r.d.algebraics_old2[0] = 2.0;
    double* statesBefore = r.d.states;
    double* algebraicsBefore = r.d.algebraics;
    EXPECT_EQ(kvc::tieBroken(kvc::LT, operands), c.lt);
    EXPECT_EQ(kvc::tieBroken(kvc::LE, operands), c.le);
    EXPECT_EQ(kvc::tieBroken(kvc::GT, operands), c.gt);
    EXPECT_EQ(kvc::tieBroken(kvc::GE, operands), c.ge);
    // The stored-point evaluation leaves the record as it was.
    EXPECT_EQ(r.d.states, statesBefore);
    EXPECT_EQ(r.d.algebraics, algebraicsBefore);
    EXPECT_EQ(r.d.timeValue, 3.0);
  }
  // Off a tie the sign decides; a NaN operand is false and no tie.
  euler_in_use = 0;
  inUpdate = 1;
  r.d.states[0] = 1.0;
  r.d.algebraics[0] = 2.0;
  EXPECT_TRUE(kvc::tieBroken(kvc::LT, operands));
  EXPECT_FALSE(kvc::tieBroken(kvc::GE, operands));
  r.d.states[0] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(kvc::tieBroken(kvc::LT, operands));
  EXPECT_FALSE(kvc::tieBroken(kvc::GE, operands));
  inUpdate = 0;
}

TEST_F(Discrete, TieBreakSeesTheStoredTime) {
  // a = time, b = 1: tied at time 1; stored times 0.75 and 0.5 give
  // differences -0.25 and -0.5: rising, so time > 1 is taken as true.
  euler_in_use = 0;
  inUpdate = 1;
  r.d.timeValue = 1.0;
  r.d.timeValue_old = 0.75;
  r.d.timeValue_old2 = 0.5;
  auto operands = [] { return kvc::Operands{kvc::localData->timeValue, 1.0}; };
  EXPECT_TRUE(kvc::tieBroken(kvc::GT, operands));
  EXPECT_FALSE(kvc::tieBroken(kvc::LT, operands));
  EXPECT_EQ(r.d.timeValue, 1.0);
  inUpdate = 0;
}

}  // namespace
