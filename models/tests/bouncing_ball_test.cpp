// The bouncing-ball model '跳ねるボール': its tables, the event equations of
// one bounce evaluated in-process, and runs of sim-japanese-bouncing-ball
// compared with the closed form of a ball bouncing with restitution e.
#include <cmath>
#include <exception>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model_checks.h"
#include "../../tests/support/held_values.h"

using checks::Row;

namespace {

const double kE = 0.8;
const double kG = 9.81;

// ---------------------------------------------------------------------------
// Tables.

class BallTables : public checks::ModelFixture {};

TEST_F(BallTables, CountsAndModelConstants) {
  checks::expectCounts(data, {2, 1, 2, 0, 9, 2, 5, 8, 1, 0, 2, 0, 0});
  EXPECT_STREQ(model_name, "'跳ねるボール'");
  EXPECT_EQ(std::string(model_name).size(), 2u + 6u * 3u);  // two quotes, six 3-byte characters
  EXPECT_STREQ(model_fileprefix, "JapaneseBouncingBall");
  EXPECT_STREQ(model_dir, "");
  EXPECT_EQ(numDelayExpressionIndex, 0);
  EXPECT_EQ(measure_time_flag, KVC_MEASURE_TIME_FLAG);
  EXPECT_EQ(inline_work_states_ndims, 0);
  EXPECT_EQ(_kvc_force_solver, nullptr);
}

TEST_F(BallTables, NameTablesIdsCommentsAndPositions) {
  checks::expectRows(state_names, {{1000, "'高さ'"}, {1001, "'速度'"}}, "states");
  checks::expectRows(derivative_names, {{1002, "der('高さ')"}, {1003, "der('速度')"}},
                      "derivatives");
  checks::expectRows(algvars_names, {{1004, "'新しい速度'"}}, "algebraics");
  checks::expectRows(param_names, {{1005, "e"}, {1006, "g"}}, "parameters");
  checks::expectRows(int_alg_names, {{1007, "'バウンスの数'"}}, "Integer algebraics");
  checks::expectRows(bool_alg_names, {{1008, "'飛行'"}, {1009, "'影響'"}}, "Boolean algebraics");

  const char* f = "JapaneseBouncingBall.mo";
  checks::expectPosition(state_names[0], "ボールの高さ", {f, 7, 3, 7, 46});
  checks::expectPosition(state_names[1], "ボールの速度", {f, 8, 3, 8, 37});
  checks::expectPosition(derivative_names[0], "ボールの高さ", {f, 7, 3, 7, 46});
  checks::expectPosition(derivative_names[1], "ボールの速度", {f, 8, 3, 8, 37});
  checks::expectPosition(algvars_names[0], "", {f, 11, 3, 11, 25});
  checks::expectPosition(param_names[0], "反発係数", {f, 5, 3, 5, 38});
  checks::expectPosition(param_names[1], "重力加速度", {f, 6, 3, 6, 42});
  checks::expectPosition(int_alg_names[0], "", {f, 12, 3, 12, 49});
  checks::expectPosition(bool_alg_names[0], "trueの場合、ボールが飛んでいる場合、", {f, 9, 3, 9, 86});
  checks::expectPosition(bool_alg_names[1], "", {f, 10, 3, 10, 19});

  checks::expectPlaceholder(int_param_names, "Integer parameters");
  checks::expectPlaceholder(bool_param_names, "Boolean parameters");
  checks::expectPlaceholder(string_alg_names, "String algebraics");
  checks::expectPlaceholder(string_param_names, "String parameters");
  checks::expectPlaceholder(jacobian_names, "Jacobian variables");
  EXPECT_EQ(function_names[0].id, -1);
  EXPECT_STREQ(function_names[0].name, "");
}

TEST_F(BallTables, TypeAndFixedBytes) {
  const std::vector<int> attr = {0x01, 0x01, 0x11, 0x14, 0x18, 0x18, 0x01, 0x01};
  for (size_t i = 0; i < attr.size(); ++i) EXPECT_EQ(var_attr[i], attr[i]) << "var_attr " << i;
  // Only the new velocity (position 2 * nStates = 4) is free.
  const std::vector<int> fixed = {1, 1, 1, 1, 0, 1, 1, 1, 1, 1};
  for (size_t i = 0; i < fixed.size(); ++i) EXPECT_EQ(init_fixed[i], fixed[i]) << "init_fixed " << i;
}

TEST_F(BallTables, EquationRows) {
  checks::expectEquations({{1010, "SES_ALGORITHM 0", nullptr},
                            {1011, "SES_SIMPLE_ASSIGN 1", "der('高さ')"},
                            {1012, "SES_ALGORITHM 2", nullptr},
                            {1013, "SES_SIMPLE_ASSIGN 3", "'影響'"},
                            {1014, "SES_WHEN 4", nullptr},
                            {1015, "SES_WHEN 5", nullptr},
                            {1016, "SES_WHEN 6", nullptr},
                            {1017, "SES_ALGORITHM 7", nullptr},
                            {1018, "SES_SIMPLE_ASSIGN 8", "der('速度')"}});
}

TEST_F(BallTables, NamesByAddress) {
  EXPECT_STREQ(getNameReal(&data->states[0]), "'高さ'");
  EXPECT_STREQ(getNameReal(&data->statesDerivatives[1]), "der('速度')");
  EXPECT_STREQ(getNameReal(&data->algebraics[0]), "'新しい速度'");
  EXPECT_STREQ(getNameReal(&data->parameters[1]), "g");
  EXPECT_STREQ(getNameInt(&data->intVariables.algebraics[0]), "'バウンスの数'");
  EXPECT_STREQ(getNameBool(&data->boolVariables.algebraics[0]), "'飛行'");
  EXPECT_STREQ(getNameBool(&data->boolVariables.algebraics[1]), "'影響'");
  EXPECT_STREQ(getNameReal(&data->helpVars[0]), "");
}

TEST_F(BallTables, LinearModelText) {
  std::string out;
  EXPECT_EQ(linear_model_frame(out, "A", "B", "C", "D", "X0", "U0"), 0);
  const std::string expected =
      "model linear_'跳ねるボール'\n  parameter Integer n = 2; // states \n"
      "  parameter Integer k = 0; // top-level inputs \n"
      "  parameter Integer l = 0; // top-level outputs \n"
      "  parameter Real x0[2] = {X0};\n"
      "  parameter Real u0[0] = {U0};\n"
      "  parameter Real A[2,2] = [A];\n"
      "  parameter Real B[2,0] = zeros(2,0);\nB"
      "  parameter Real C[0,2] = zeros(0,2);\nC"
      "  parameter Real D[0,0] = zeros(0,0);\nD"
      "  Real x[2](start=x0);\n  input Real u[0];\n  output Real y[0];\n"
      "\n  Real x_P_kvcQuot_E9AB98E38195 = x[1];\n  Real x_P_kvcQuot_E9809FE5BAA6 = x[2];\n"
      "      \n"
      "equation\n  der(x) = A * x + B * u;\n  y = C * x + D * u;\nend linear_'跳ねるボール';\n";
  EXPECT_EQ(out, expected);
}

// ---------------------------------------------------------------------------
// The event equations, in-process, as the solver loop's event iteration
// evaluates them (euler_in_use = 1).

class BallEvents : public checks::ModelFixture {
 protected:
  double& h() { return data->states[0]; }
  double& v() { return data->states[1]; }
  double& newV() { return data->algebraics[0]; }
  sim_int& count() { return data->intVariables.algebraics[0]; }
  signed char& flying() { return data->boolVariables.algebraics[0]; }
  signed char& impact() { return data->boolVariables.algebraics[1]; }

  // A state with its derivatives, no help variable set, and the pre values
  // taken from it (the point before the event).
  void start(double height, double velocity, bool inFlight, bool onGround, double e = kE) {
    data->parameters[0] = e;
    data->parameters[1] = kG;
    h() = height;
    v() = velocity;
    flying() = inFlight;
    impact() = onGround;
    count() = 0;
    newV() = 0.0;
    for (int i = 0; i < data->nHelpVars; ++i) data->helpVars[i] = 0.0;
    functionODE();
    saveall();
  }
};

struct Bounce {
  const char* what;
  double hBefore, vBefore;  // the point before the event (pre values)
  bool impactBefore;        // '影響' there
  double hAfter, vAfter;    // the point after it, where the event iteration runs
  double e;
  double newV;              // expected '新しい速度' and re-initialised velocity
  bool flyingAfter;
};

TEST_F(BallEvents, OneEventIterationPerBounce) {
  const Bounce cases[] = {
      {"impact from flight", 1e-6, -4.0, false, -1e-6, -4.000004, kE, 3.2, true},
      {"shared condition rising on the ground: the ball comes to rest", -1e-9, 1e-5, true,
       -1e-9, -1e-5, kE, 0.0, false},
      {"e = 0 stops the ball at the first impact", 1e-6, -4.0, false, -1e-6, -4.000004, 0.0, 0.0,
       false},
  };
  for (const Bounce& c : cases) {
    SCOPED_TRACE(c.what);
    start(c.hBefore, c.vBefore, true, c.impactBefore, c.e);
    h() = c.hAfter;
    v() = c.vAfter;
    int n = 0;
    functionDAE(&n);
    EXPECT_EQ(n, 1) << "the reinit fires once";
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(newV(), c.newV) << "-e * pre(velocity), or 0 when already on the ground";
    EXPECT_EQ(v(), c.newV);
    EXPECT_EQ(flying(), c.flyingAfter ? 1 : 0);
    EXPECT_EQ(impact(), 1);
    EXPECT_EQ(checkForDiscreteChanges(), 1);

    // The next iteration fires nothing and converges.
    saveall();
    functionDAE(&n);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(v(), c.newV);
    EXPECT_EQ(checkForDiscreteChanges(), 0);
    EXPECT_EQ(data->statesDerivatives[0], c.newV);
    EXPECT_EQ(data->statesDerivatives[1], c.flyingAfter ? -kG : 0.0);
  }
}

TEST_F(BallEvents, ApexFiresNoWhenClause) {
  start(0.5, 1e-6, true, false);
  v() = -1e-6;  // the velocity crossed zero high above the ground
  newV() = 3.2;
  saveall();
  int n = 0;
  functionDAE(&n);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(count(), 0);
  EXPECT_EQ(v(), -1e-6);
  EXPECT_EQ(newV(), 3.2);
  EXPECT_EQ(flying(), 1);
  EXPECT_EQ(checkForDiscreteChanges(), 0);
}

TEST_F(BallEvents, RisingThroughTheGroundOnlyClearsTheImpactFlag) {
  start(-1e-6, 3.2, true, true);
  h() = 1e-6;
  int n = 0;
  functionDAE(&n);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(impact(), 0);
  EXPECT_EQ(count(), 0);
  EXPECT_EQ(v(), 3.2);
  EXPECT_EQ(checkForDiscreteChanges(), 1);
}

TEST_F(BallEvents, WhenClauseBodiesAndSavedVariables) {
  start(-1e-6, -4.0, true, false);
  newV() = 2.5;
  count() = 3;
  saveall();
  function_when(3);  // reinit without save
  EXPECT_EQ(v(), 2.5);
  EXPECT_EQ(pre(v()), -4.0);
  function_when(2);  // save, then pre + 1: the saved current value counts
  EXPECT_EQ(count(), 4);
  EXPECT_EQ(pre(count()), 3);
  double before[2] = {h(), v()};
  function_when(7);
  EXPECT_EQ(h(), before[0]);
  EXPECT_EQ(v(), before[1]);

  impact() = 1;
  handleZeroCrossing(1);
  EXPECT_EQ(pre(impact()), 0) << "crossing 1 saves nothing";
  handleZeroCrossing(0);
  EXPECT_EQ(pre(impact()), 1) << "crossing 0 saves the impact flag";
}

TEST_F(BallEvents, VerboseListOfChangedDiscreteVariables) {
  start(0.5, -1.0, true, false);
  flying() = 0;
  impact() = 1;
  newV() = 3.2;
  count() = 1;
  sim_verbose = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(checkForDiscreteChanges(), 1);
  std::string out = testing::internal::GetCapturedStdout();
  sim_verbose = 0;
  EXPECT_EQ(out,
            "Discrete Var '飛行' : 1 to 0\n"
            "Discrete Var '影響' : 0 to 1\n"
            "Discrete Var '新しい速度' : 0 to 3.2\n"
            "Discrete Var 'バウンスの数' : 0 to 1\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(checkForDiscreteChanges(), 1) << "still changed: the pre values were not taken";
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "silent without -v";
}

// On the legacy road (euler_in_use = 0) function_updateDependents decides an
// exact tie of a relation by the trend over the two stored points, read
// through the record's swapped pointers.
struct Tie {
  const char* what;
  double h, hOld, hOld2;
  double v, vOld, vOld2;
  bool impact;     // '高さ' <= 0
  bool condition;  // '高さ' <= 0 and '速度' <= 0
};

TEST_F(BallEvents, TieBrokenRelationsOfTheLegacyRoad) {
  const Tie cases[] = {
      {"on the ground while falling", 0.0, 0.5, 1.0, 0.0, -1.0, -0.5, true, true},
      {"on the ground while rising", 0.0, 0.2, 0.1, 0.0, -1.0, -0.5, false, false},
      {"velocity tie while it grows", 0.0, 0.5, 1.0, 0.0, 0.5, 0.25, true, false},
      {"below the ground, no tie", -0.1, 0.2, 0.1, -1.0, 1.0, 2.0, true, true},
      {"above the ground, no tie", 0.1, -0.2, -0.1, -1.0, -2.0, -3.0, false, false},
  };
  euler_in_use = 0;
  double* states = data->states;
  for (const Tie& c : cases) {
    SCOPED_TRACE(c.what);
    start(c.h, c.v, true, false);
    data->states_old[0] = c.hOld;
    data->states_old2[0] = c.hOld2;
    data->states_old[1] = c.vOld;
    data->states_old2[1] = c.vOld2;
    data->timeValue = 3.0;
    data->timeValue_old = 2.0;
    data->timeValue_old2 = 1.0;
    function_updateDependents();
    EXPECT_EQ(impact(), c.impact ? 1 : 0);
    for (int i : {0, 2, 4, 6}) {
      EXPECT_EQ(data->helpVars[i], c.condition ? 1.0 : 0.0) << "help variable " << i;
      EXPECT_EQ(data->helpVars[i + 1], c.impact ? 1.0 : 0.0) << "help variable " << i + 1;
    }
    EXPECT_EQ(data->states, states) << "the state pointer is restored";
    EXPECT_EQ(data->timeValue, 3.0) << "the time is restored";
    EXPECT_EQ(inUpdate, 0);
  }
  euler_in_use = 1;
}

TEST_F(BallEvents, ZeroCrossingFunctionsAndInitialResiduals) {
  start(0.75, -2.0, true, false);
  double g[2] = {0, 0};
  double t = 0;
  function_onlyZeroCrossings(g, &t);
  EXPECT_EQ(g[0], 0.75);
  EXPECT_EQ(g[1], -2.0);

  initial_residual();
  // Consistent and unchanged since the pre values were taken.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(data->initialResiduals[i], 0.0) << "residual " << i;
  h() = 0.5;
  flying() = 0;
  initial_residual();
  EXPECT_EQ(data->initialResiduals[0], -kG + 0.0) << "der(v) = -g no longer matches a resting ball";
  EXPECT_EQ(data->initialResiduals[3], -1.0);
  EXPECT_EQ(data->initialResiduals[4], -0.25);
}

// ---------------------------------------------------------------------------
// Runs of the program.

const char* kProgram = "sim-japanese-bouncing-ball";
const char* kInitName = "JapaneseBouncingBall_init.txt";
const char* kResultName = "JapaneseBouncingBall_res.csv";

checks::InitFile defaultInit() {
  return checks::InitFile(std::string(KVC_SOURCE_DIR) + "/models/JapaneseBouncingBall/" +
                           kInitName);
}

// Ball from height 1 at rest, e 0.8, g 9.81, rungekutta with step 0.001.
checks::InitFile referenceInit(double stop) {
  checks::InitFile f = defaultInit();
  f.set("start time", 0.0)
      .set("stop time", stop)
      .set("step size", 0.001)
      .set("method", "\"rungekutta\"")
      .set("output format", "\"csv\"")
      .set("variable filter", "\".*\"")
      .set("'高さ'", 1.0)
      .set("'速度'", 0.0)
      .set("e", kE)
      .set("g", kG)
      .set("'飛行'", "true")
      .set("'影響'", "false")
      .set("'バウンスの数'", "0");
  return f;
}

// Closed form: impact k (k = 1, 2, ...) at t_k, the ball leaving the ground
// with e^k sqrt(2 g h) and flying 2 e^k sqrt(2 g h) / g until the next one.
double impactTime(int k) {
  double v0 = std::sqrt(2 * kG * 1.0);
  double t = v0 / kG;
  for (int j = 1; j < k; ++j) t += 2 * std::pow(kE, j) * v0 / kG;
  return t;
}
double apexTime(int k) { return impactTime(k) + std::pow(kE, k) * std::sqrt(2 * kG) / kG; }
double zenoTime() { return impactTime(1) + 2 * kE * std::sqrt(2 * kG) / kG / (1 - kE); }

bool onGrid(double t) { return std::fabs(t / 0.001 - std::round(t / 0.001)) < 1e-6; }

class BallRun : public ::testing::Test {
 protected:
  // The one run all cases read. A run that cannot be made is recorded and
  // fails every case in SetUp, rather than leaving them unrun.
  static void SetUpTestSuite() {
    setupError_.clear();
    try {
      run_ = new checks::ModelRun(
          checks::runModel(kProgram, kInitName, referenceInit(5.0).text(), kResultName));
    } catch (const std::exception& e) {
      setupError_ = e.what();
    }
  }
  static void TearDownTestSuite() {
    delete run_;
    run_ = nullptr;
  }
  static const checks::Csv& csv() { return run_->csv; }
  void SetUp() override {
    ASSERT_NE(run_, nullptr) << "the model run could not be made: " << setupError_;
    ASSERT_EQ(run_->result.status, 0) << run_->result.err;
    ASSERT_GT(csv().rows.size(), 5000u);
  }
  // Rows where the bounce count goes up: the point after an impact.
  static std::vector<size_t> impactRows() {
    std::vector<size_t> rows;
    size_t c = csv().col("'バウンスの数'");
    for (size_t i = 1; i < csv().rows.size(); ++i)
      if (csv().rows[i][c] > csv().rows[i - 1][c]) rows.push_back(i);
    return rows;
  }
  static checks::ModelRun* run_;
  static std::string setupError_;
};
checks::ModelRun* BallRun::run_ = nullptr;
std::string BallRun::setupError_;

TEST_F(BallRun, ColumnsAreTheUtf8NamesWithTheirQuotes) {
  const std::vector<std::string> expected = {"time",         "'高さ'",        "'速度'",
                                             "der('高さ')",  "der('速度')",   "'新しい速度'",
                                             "'バウンスの数'", "'飛行'",       "'影響'"};
  EXPECT_EQ(csv().names, expected);
}

TEST_F(BallRun, ImpactTimesMatchTheClosedForm) {
  // Independent reference values of the first four impacts.
  const double expected[4] = {0.451524, 1.173961, 1.751912, 2.214272};
  std::vector<size_t> rows = impactRows();
  ASSERT_GE(rows.size(), 4u);
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE("impact " + std::to_string(k + 1));
    // The bisection places the event within 1e-6 of the crossing; the
    // Runge-Kutta error of the trajectory is far below 1e-4.
    EXPECT_NEAR(csv().at(rows[k], "time"), expected[k], 1e-4);
    EXPECT_NEAR(expected[k], impactTime(k + 1), 1e-6);
    EXPECT_EQ(csv().at(rows[k], "'バウンスの数'"), k + 1);
  }
}

TEST_F(BallRun, VelocityAfterImpactIsMinusETimesVelocityBefore) {
  std::vector<size_t> rows = impactRows();
  ASSERT_GE(rows.size(), 4u);
  for (size_t k = 0; k < 4; ++k) {
    SCOPED_TRACE("impact " + std::to_string(k + 1));
    double before = csv().at(rows[k] - 1, "'速度'");
    double after = csv().at(rows[k], "'速度'");
    ASSERT_LT(before, 0.0);
    // The file holds 16 significant digits.
    EXPECT_NEAR(after, -kE * before, 1e-14 * std::fabs(before));
    EXPECT_EQ(csv().at(rows[k], "'新しい速度'"), after);
    EXPECT_EQ(csv().at(rows[k], "'飛行'"), 1.0);
    // The point before lies within the bisection tolerance of the point after.
    EXPECT_LE(csv().at(rows[k], "time") - csv().at(rows[k] - 1, "time"), 1e-6 * 1.0001);
  }
}

TEST_F(BallRun, ExactlyOneEventAtEachApexAndNoBounceCounted) {
  const size_t t = csv().col("time");
  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE("flight " + std::to_string(k));
    // Between the steps right after impact k and right before impact k + 1
    // the only event is the apex: a pair of off-grid points within 1e-6.
    double from = impactTime(k) + 0.01, to = impactTime(k + 1) - 0.01;
    std::vector<double> events;
    for (size_t i = 1; i < csv().rows.size(); ++i) {
      double t0 = csv().rows[i - 1][t], t1 = csv().rows[i][t];
      if (t0 < from || t1 > to) continue;
      if (t1 - t0 <= 1.0001e-6 && !onGrid(t0) && !onGrid(t1)) events.push_back(t1);
      EXPECT_EQ(csv().rows[i][csv().col("'バウンスの数'")], k);
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NEAR(events[0], apexTime(k), 1e-4);
  }
}

TEST_F(BallRun, BallComesToRestAfterTheZenoTime) {
  const std::vector<double> time = csv().column("time");
  const std::vector<double> h = csv().column("'高さ'");
  const std::vector<double> v = csv().column("'速度'");
  const std::vector<double> flying = csv().column("'飛行'");
  size_t rest = 0;
  while (rest < time.size() && flying[rest] != 0.0) ++rest;
  ASSERT_LT(rest, time.size()) << "the ball never came to rest";
  // The ball is put to rest once a whole flight fits into a step or two (the
  // root finder interpolates the height linearly inside a step, so it sees
  // the ball on the ground at the apex); the flights left out add up to
  // about 2 * step / (1 - e) = 0.01.
  EXPECT_NEAR(time[rest], zenoTime(), 0.02);
  EXPECT_NEAR(zenoTime(), 4.064, 1e-3);
  for (size_t i = 0; i < time.size(); ++i) {
    // Never below the floor by more than the bisection tolerance allows.
    ASSERT_GT(h[i], -1e-4) << "at time " << time[i];
    if (i >= rest) {
      ASSERT_EQ(v[i], 0.0) << "at time " << time[i];
      ASSERT_EQ(h[i], h[rest]) << "at time " << time[i];
      ASSERT_EQ(flying[i], 0.0);
    }
  }
  EXPECT_EQ(time.back(), 5.0);
}

TEST(BallVerbose, ListsDiscreteChangesFoundWithoutAReinit) {
  checks::InitFile f = referenceInit(0.5);
  f.set("step size", 0.01);
  checks::ModelRun run = checks::runModel(kProgram, kInitName, f.text(), kResultName, {"-v"});
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  const std::string& out = run.result.out;
  // The impact itself re-initialises the velocity, so its event iteration
  // evaluates again without asking for the changes; the ball leaving the
  // ground right after is a plain discrete change.
  EXPECT_TRUE(checks::hasLine(out, "Discrete Var '影響' : 1 to 0")) << out.substr(0, 4000);
  EXPECT_EQ(out.find("Setting variable start value"), std::string::npos)
      << "the model sets no start values itself";
  ASSERT_FALSE(run.csv.rows.empty());
  EXPECT_EQ(run.csv.rows.back()[run.csv.col("'バウンスの数'")], 1.0);
}

}  // namespace

// What the Euler loop carries from one point to the next (the model's
// declaration of the values its step leaves alone).
KVC_HELD_VALUES_TEST(BallHeldValues, KVC_SOURCE_DIR "/models/JapaneseBouncingBall/JapaneseBouncingBall_init.txt")
