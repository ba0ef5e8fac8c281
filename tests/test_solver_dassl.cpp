// The DASSL methods in the solver loop ("dassl", "dassl2" and the legacy
// driver "dasslold"), the iteration matrices (-jac, -numjac) and the
// linearisation (-l), checked against closed-form solutions by running the
// programs as a user would.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "dassl_step.h"
#include "solver_test_support.h"

using namespace solvertest;
using kvc::test::RunResult;
using kvc::test::TempDir;

namespace {

const std::string kBin = std::string(KVC_BINARY_DIR) + "/bin/";
const std::string kTestBin = std::string(KVC_BINARY_DIR) + "/test-bin/";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The reference program on its default init file with extra flags, in a
// fresh directory; returns the run and the directory's files of interest.
struct ReferenceRun {
  RunResult result;
  Csv csv;
  std::string linearModel;
  bool hasLinearModel = false;
};

ReferenceRun runReference(const std::vector<std::string>& args) {
  TempDir dir;
  dir.write("VariableFilter_init.txt",
            kvc::test::readFile(std::string(KVC_SOURCE_DIR) + "/models/VariableFilter/VariableFilter_init.txt"));
  ReferenceRun run;
  run.result = kvc::test::runProgram(kBin + "sim-variable-filter", args, dir.path());
  if (dir.exists("VariableFilter_res.csv")) run.csv = parseCsv(dir.read("VariableFilter_res.csv"));
  if (dir.exists("linear_VariableFilter.mo")) {
    run.hasLinearModel = true;
    run.linearModel = dir.read("linear_VariableFilter.mo");
  }
  return run;
}

// Numbers of a matrix text "a,b;c,d" of a linear model file.
std::vector<double> matrixValues(const std::string& text) {
  std::vector<double> v;
  std::string cell;
  for (char c : text + ";") {
    if (c == ',' || c == ';') {
      if (!cell.empty()) v.push_back(std::strtod(cell.c_str(), nullptr));
      cell.clear();
    } else {
      cell += c;
    }
  }
  return v;
}

// The text between "<prefix>" and the next "<end>" in a linear model file.
std::string between(const std::string& text, const std::string& prefix, const std::string& end) {
  size_t a = text.find(prefix);
  if (a == std::string::npos) return "<missing>";
  a += prefix.size();
  return text.substr(a, text.find(end, a) - a);
}

}  // namespace

// r[i] = i*time holds exactly in every row, for every DASSL method name;
// "dassl" and "dassl2" write the output grid of euler, and the legacy driver
// writes every point of that grid (plus the points of its start-up). The
// reference model's derivative is 0, so the integrator must leave the dummy
// state alone.
TEST(DasslMethods, ReferenceModelGivesTheEulerRows) {
  ReferenceRun euler = runReference({"-s", "euler"});
  ASSERT_EQ(euler.result.status, 0) << euler.result.err;
  for (const char* method : {"dassl", "dassl2", "dasslold"}) {
    SCOPED_TRACE(method);
    ReferenceRun run = runReference({"-s", method});
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    const std::vector<double> time = run.csv.column("time");
    if (std::string(method) != "dasslold") {
      ASSERT_EQ(time, euler.csv.column("time"));
    } else {
      for (double t : euler.csv.column("time")) {
        bool found = false;
        for (double u : time) found = found || std::fabs(u - t) <= 1e-12;
        EXPECT_TRUE(found) << "no output point at " << t;
      }
    }
    for (int i = 1; i <= 200; i += 13) {
      const std::vector<double> r = run.csv.column("r[" + std::to_string(i) + "]");
      ASSERT_EQ(r.size(), time.size());
      for (size_t k = 0; k < r.size(); ++k) ASSERT_DOUBLE_EQ(r[k], i * time[k]) << "row " << k;
    }
  }
}

// A plain decay and a stiff Prothero-Robinson state (b = 1e4) against their
// exact solutions e^-t and cos t. The runtime integrates with rtol = atol =
// 1e-5; the global error of the BDF method stays within ten local
// tolerances on this horizon, so 1e-4 is the bound. The stiff state must not
// force steps of order 1/b: an explicit method would need about 2e4 steps.
TEST(DasslMethods, StiffDecayFollowsItsClosedFormWithEveryIterationMatrix) {
  struct Case {
    const char* flag;
  } cases[] = {{nullptr}, {"-jac"}, {"-numjac"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag ? c.flag : "(integrator's own differences)");
    std::vector<std::string> args;
    if (c.flag) args.push_back(c.flag);
    ModelRun run = runModel("StiffDecay", "kvc-test-stiff-decay", {}, args);
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    ASSERT_TRUE(run.hasCsv);
    const std::vector<double> t = run.csv.column("time");
    ASSERT_EQ(t.size(), 21u);
    EXPECT_NEAR(t.back(), 2.0, 1e-12);
    const std::vector<double> y = run.csv.column("y"), z = run.csv.column("z");
    for (size_t k = 0; k < t.size(); ++k) {
      EXPECT_NEAR(y[k], std::exp(-t[k]), 1e-4) << "t = " << t[k];
      EXPECT_NEAR(z[k], std::cos(t[k]), 1e-4) << "t = " << t[k];
    }
    // The verbose report of the last integrator call gives the step count.
    args.push_back("-v");
    ModelRun verbose = runModel("StiffDecay", "kvc-test-stiff-decay", {}, args);
    const std::string key = " number of steps taken so far: ";
    size_t at = verbose.result.out.rfind(key);
    ASSERT_NE(at, std::string::npos);
    int steps = std::atoi(verbose.result.out.c_str() + at + key.size());
    EXPECT_GT(steps, 0);
    EXPECT_LT(steps, 400) << "steps do not scale with the stiffness";
  }
}

// Without an analytic Jacobian in the model, -jac falls back to the
// forward-difference matrix: the run is the same as with -numjac.
TEST(DasslMethods, JacWithoutAnalyticJacobianUsesDifferences) {
  std::map<int, std::string> edits = {{kMethod, "\"dassl\""}, {kStep, "0.01"}};
  ModelRun jac = runModel("FallingBody", "kvc-test-falling-body", edits, {"-jac"});
  ModelRun num = runModel("FallingBody", "kvc-test-falling-body", edits, {"-numjac"});
  ASSERT_EQ(jac.result.status, 0) << jac.result.err;
  ASSERT_EQ(num.result.status, 0) << num.result.err;
  EXPECT_EQ(jac.csv.column("time"), num.csv.column("time"));
  EXPECT_EQ(jac.csv.column("h"), num.csv.column("h"));
  EXPECT_EQ(jac.csv.column("v"), num.csv.column("v"));
}

// The falling body (h0 = 10, g = 9.81, e = 0.8) hits the ground at
// t1 = sqrt(2 h0 / g); the points before and after the event lie within the
// bisection resolution 1e-6 of it (the bisection interpolates the states
// linearly over the 0.001 output step, an error of g dt^2 / 8 in height,
// 1e-7 in time), the velocity is reversed and scaled by e, and after the
// restart the integrator meets the second impact at t2 = t1 (1 + 2 e) (the
// bounce lasts 2 e v1 / g).
TEST(DasslMethods, FallingBodyImpactIsLocatedAndTheIntegratorRestarts) {
  const double g = 9.81, e = 0.8, t1 = std::sqrt(2 * 10.0 / g), t2 = t1 * (1 + 2 * e);
  ModelRun run = runModel("FallingBody", "kvc-test-falling-body", {{kMethod, "\"dassl\""}, {kStop, "4.0"}});
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  const std::vector<double> t = run.csv.column("time");
  const std::vector<double> v = run.csv.column("v");
  std::vector<size_t> bounces;  // first row after each reversal of v
  for (size_t k = 1; k < v.size(); ++k)
    if (v[k - 1] < 0 && v[k] > 0) bounces.push_back(k);
  ASSERT_EQ(bounces.size(), 2u);
  size_t k = bounces[0];
  EXPECT_NEAR(t[k - 1], t1, 1e-6);
  EXPECT_NEAR(t[k], t1, 1e-6);
  EXPECT_NEAR(v[k], -e * v[k - 1], 1e-4);
  EXPECT_NEAR(v[k - 1], -g * t1, 1e-3);
  EXPECT_NEAR(t[bounces[1]], t2, 1e-4);
  // No output point runs past the stop time.
  EXPECT_NEAR(t.back(), 4.0, 1e-12);
}

// The legacy driver lets the integrator find the roots: the bouncing ball
// (height 1, e 0.8, g 9.81) hits the floor at t1 = sqrt(2/g) and then after
// flights of 2 e^k v1 / g. The first impact is reported within 1e-6 (the
// root finder's resolution is far finer); later ones within 1e-5, as the
// integrator's error of each flight's speed (tolerance 1e-5) carries into
// the next flight. Two points at each impact, the velocity reversed.
TEST(DasslMethods, LegacyDriverLocatesTheBallImpacts) {
  TempDir dir;
  dir.write("JapaneseBouncingBall_init.txt",
            kvc::test::readFile(std::string(KVC_SOURCE_DIR) +
                                "/models/JapaneseBouncingBall/JapaneseBouncingBall_init.txt"));
  RunResult r = kvc::test::runProgram(kBin + "sim-japanese-bouncing-ball",
                                      {"-s", "dasslold", "-r", "ball.csv"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  Csv csv = parseCsv(dir.read("ball.csv"));
  const std::vector<double> t = csv.column("time");
  const std::vector<double> v = csv.column("'\xe9\x80\x9f\xe5\xba\xa6'");  // '速度'
  const double g = 9.81, e = 0.8, v1 = std::sqrt(2 * g);
  double expected = std::sqrt(2 / g), speed = v1;
  int found = 0;
  for (size_t k = 1; k < v.size() && found < 4; ++k) {
    if (!(v[k - 1] < 0 && v[k] > 0)) continue;
    SCOPED_TRACE(found);
    const double tolerance = found == 0 ? 1e-6 : 1e-5;
    EXPECT_NEAR(t[k - 1], expected, tolerance);
    EXPECT_NEAR(t[k], expected, tolerance);
    EXPECT_NEAR(v[k - 1], -speed, 1e-4);
    EXPECT_NEAR(v[k], e * speed, 1e-4);
    speed *= e;
    expected += 2 * speed / g;
    ++found;
  }
  EXPECT_EQ(found, 4);
}

// -l 0.5: the run stops at 0.5 and the linear model of the reference model
// is written in the model's frame, with the dummy state's value and its
// derivative's (identically 0) Jacobian.
TEST(Linearization, ReferenceModelFileIsExact) {
  ReferenceRun run = runReference({"-l", "0.5"});
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_TRUE(contains(run.result.out, "Linearization will performed at point of time: 0.5\n"));
  EXPECT_TRUE(contains(run.result.out, "Linear model is created!\n"));
  EXPECT_NEAR(run.csv.column("time").back(), 0.5, 1e-12);
  ASSERT_TRUE(run.hasLinearModel);
  const std::string expected =
      "model linear_VariableFilter\n"
      "  parameter Integer n = 1; // states \n"
      "  parameter Integer k = 0; // top-level inputs \n"
      "  parameter Integer l = 0; // top-level outputs \n"
      "  parameter Real x0[1] = {0};\n"
      "  parameter Real u0[0] = {};\n"
      "  parameter Real A[1,1] = [0];\n"
      "  parameter Real B[1,0] = zeros(1,0);\n"
      "  parameter Real C[0,1] = zeros(0,1);\n"
      "  parameter Real D[0,0] = zeros(0,0);\n"
      "  Real x[1](start=x0);\n"
      "  input Real u[0];\n"
      "  output Real y[0];\n"
      "\n"
      "  Real x_P$dummy = x[1];\n"
      "      \n"
      "equation\n"
      "  der(x) = A * x + B * u;\n"
      "  y = C * x + D * u;\n"
      "end linear_VariableFilter;\n"
      "\n";
  EXPECT_EQ(run.linearModel, expected);
}

// Where the run stops and which method it uses.
TEST(Linearization, TimeAndMethodFlags) {
  // -l as the last argument has no value: linearise at the start time.
  ReferenceRun atStart = runReference({"-l"});
  ASSERT_EQ(atStart.result.status, 0) << atStart.result.err;
  EXPECT_TRUE(contains(atStart.result.out, "Linearization will performed at point of time: 0\n"));
  EXPECT_TRUE(atStart.hasLinearModel);
  EXPECT_NEAR(atStart.csv.column("time").back(), 0.0, 1e-12);

  // -l picks "dassl"; -s wins over it.
  ReferenceRun dassl = runReference({"-l", "0.25", "-v"});
  EXPECT_TRUE(contains(dassl.result.out, "Recognized solver: dassl."));
  ReferenceRun euler = runReference({"-l", "0.25", "-s", "euler", "-v"});
  EXPECT_TRUE(contains(euler.result.out, "Recognized solver: euler."));
  EXPECT_FALSE(contains(euler.result.out, "Recognized solver: dassl."));
  EXPECT_TRUE(euler.hasLinearModel);
}

// A model without an analytic Jacobian is linearised with the
// forward-difference Jacobian of its derivatives: for the falling body
// der(h) = v, der(v) = -g gives A = [0, 1; 0, 0] (differences of linear
// functions: exact up to rounding of the 1e-8 increment, so 1e-6), and x0 is
// the state at 0.5: h = 10 - g/8, v = -g/2.
TEST(Linearization, NumericalMatrixOfAModelWithoutJacobian) {
  TempDir dir;
  dir.write("FallingBody_init.txt", editedInitFile("FallingBody", {{kStep, "0.01"}}));
  RunResult r = kvc::test::runProgram(kTestBin + "kvc-test-falling-body", {"-l", "0.5"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(dir.exists("linear_FallingBody.mo"));
  std::string text = dir.read("linear_FallingBody.mo");
  std::vector<double> A = matrixValues(between(text, "parameter Real A[2,2] = [", "]"));
  ASSERT_EQ(A.size(), 4u);
  const double expectedA[4] = {0, 1, 0, 0};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(A[i], expectedA[i], 1e-6) << i;
  std::vector<double> x0 = matrixValues(between(text, "parameter Real x0[2] = {", "}"));
  ASSERT_EQ(x0.size(), 2u);
  EXPECT_NEAR(x0[0], 10 - 9.81 / 8, 1e-4);
  EXPECT_NEAR(x0[1], -9.81 / 2, 1e-4);
}

// The numerical A of a model that is not linear, against its closed form:
// quadratic drag, der(s) = v, der(v) = -c v |v|, linearised at its start
// (x0 = the init file's values), has A = [0, 1; 0, -2 c |v|]. The forward
// difference of -c v |v| with the increment d = max(|v| 1e-8, 1e-8) is
// -c (2 v + d) sign(v) (exactly, on either side of 0 and at 0): it errs by
// c d. Rounding adds at most eps |v| / (2 d) relatively from the rounded
// v + d, and 2 eps |f| / d = 2 eps c v^2 / d from the two values of f:
// with d = |v| 1e-8 (|v| >= 1) together 6.6e-8 c |v|, with the truncation
// 7.6e-8 c |v| = 3.8e-8 |A22|. So A22 is checked to 1e-7 relatively, and
// to 2e-8 c where v = 0 (f = 0 there: the truncation c 1e-8 is all), which
// an increment a hundred times larger (truncation 1e-6 c |v|, 5e-7 |A22|;
// 1e-6 c at v = 0) misses. A11 and A21 are exact zeros (s enters no
// derivative) and A12 = 1 is off by the rounded v + d alone.
TEST(Linearization, NumericalMatrixOfANonlinearModelMatchesItsClosedForm) {
  const double c = 0.25, eps = 2.220446049250313e-16;
  for (const char* v0 : {"0", "1", "-3.7", "250", "-1e5"}) {
    SCOPED_TRACE(v0);
    TempDir dir;
    dir.write("QuadraticDrag_init.txt",
              editedInitFile("QuadraticDrag", {{kFirstValue + 1, std::string(v0) + " // v"}}));
    RunResult r = kvc::test::runProgram(kTestBin + "kvc-test-quadratic-drag", {"-l"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(dir.exists("linear_QuadraticDrag.mo"));
    const std::string text = dir.read("linear_QuadraticDrag.mo");
    const std::vector<double> x0 = matrixValues(between(text, "parameter Real x0[2] = {", "}"));
    ASSERT_EQ(x0.size(), 2u);
    const double v = std::strtod(v0, nullptr);
    EXPECT_EQ(x0[1], v);
    const std::vector<double> A = matrixValues(between(text, "parameter Real A[2,2] = [", "]"));
    ASSERT_EQ(A.size(), 4u);
    EXPECT_EQ(A[0], 0.0);
    EXPECT_NEAR(A[1], 1.0, eps / 1e-8);
    EXPECT_EQ(A[2], 0.0);
    const double a22 = -2 * c * std::fabs(v);
    EXPECT_NEAR(A[3], a22, v == 0 ? 2e-8 * c : 1e-7 * std::fabs(a22));
  }
}

// A model that provides its Jacobian keeps the analytic matrix, written
// exactly.
TEST(Linearization, AnalyticMatrixIsKept) {
  TempDir dir;
  dir.write("StiffDecay_init.txt", editedInitFile("StiffDecay", {}));
  RunResult r = kvc::test::runProgram(kTestBin + "kvc-test-stiff-decay", {"-l", "1"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  std::string text = dir.read("linear_StiffDecay.mo");
  EXPECT_EQ(between(text, "parameter Real A[2,2] = [", "]"), "-1,0;0,-10000");
}

// A linear model file that cannot be written is reported and the run fails;
// the success line is not printed.
TEST(Linearization, UnwritableFileFails) {
  TempDir dir;
  dir.write("FallingBody_init.txt", editedInitFile("FallingBody", {{kStep, "0.01"}}));
  ASSERT_EQ(::mkdir((dir.path() + "/linear_FallingBody.mo").c_str(), 0755), 0);
  RunResult r = kvc::test::runProgram(kTestBin + "kvc-test-falling-body", {"-l", "0.5"}, dir.path());
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(contains(r.err, "Error, can not write linear model file linear_FallingBody.mo"));
  EXPECT_FALSE(contains(r.out, "Linear model is created!"));
}

// A linearisation time later than the init file's stop time: the sample
// instants and events run up to it, as in the same run with that stop time
// in the init file. WeakAxis's pulse (period 1, width 50 %) starts a period
// at every whole second, so at 20 its last period has begun (T0 = 20) and
// it is on (y = 1); a sample table built to the init file's stop time, 5,
// would leave T0 near 5 and y = 0. -l keeps the init file's number of
// output intervals (500 from 5 / 0.01): the same run has step 20 / 500.
TEST(Linearization, LaterThanTheStopTimeRunsTheSamplesToIt) {
  const std::string init = std::string(KVC_SOURCE_DIR) + "/models/WeakAxis/TestModels.Vestrale.WeakAxis_init.txt";
  const std::string initName = "TestModels.Vestrale.WeakAxis_init.txt";
  const std::string resultName = "TestModels.Vestrale.WeakAxis_res.csv";
  TempDir linearised;
  linearised.write(initName, kvc::test::readFile(init));
  ASSERT_EQ(kvc::test::splitLines(linearised.read(initName)).at(kStop), "5.0 // stop time");
  RunResult r = kvc::test::runProgram(kBin + "sim-weak-axis", {"-l", "20"}, linearised.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "Linear model is created!\n"));
  EXPECT_TRUE(linearised.exists("linear_TestModels.Vestrale.WeakAxis.mo"));

  TempDir stopInInit;
  stopInInit.write(initName, kvc::test::editedInitText(init, {{kStop, "20.0 // stop time"},
                                                              {kStep, "0.04 // step size"},
                                                              {kMethod, "\"dassl\" // method"}}));
  RunResult same = kvc::test::runProgram(kBin + "sim-weak-axis", {}, stopInInit.path());
  ASSERT_EQ(same.status, 0) << same.err;

  const std::string text = linearised.read(resultName);
  EXPECT_TRUE(text == stopInInit.read(resultName)) << "the results differ";
  const Csv csv = parseCsv(text);
  ASSERT_FALSE(csv.rows.empty());
  const size_t last = csv.rows.size() - 1;
  EXPECT_EQ(csv.rows[last][0], 20.0);
  EXPECT_NEAR(csv.at(last, "pulse1.T0"), 20.0, 1e-9) << "the period that begins at 20";
  EXPECT_EQ(csv.at(last, "pulse1.y"), 1.0);
}

// The messages and decisions for the integrator's negative result codes.
TEST(DasslStep, ContinueDecisionsForResultCodes) {
  struct Case {
    sim_int idid;
    bool goOn;
    const char* message;
  } cases[] = {
      {-1, true, "DDASRT: A large amount of work has been expended.(About 500 steps). Trying to continue ..."},
      {-2, false, "DDASRT: The error tolerances are too stringent."},
      {-6, false, "DDASRT: DDASSL had repeated error test failures on the last attempted step."},
      {-7, false, "DDASRT: The corrector could not converge."},
      {-8, false, "DDASRT: The matrix of partial derivatives is singular."},
      {-9, false,
       "DDASRT: The corrector could not converge. There were repeated error test failures in this step."},
      {-10, false, "DDASRT: The corrector could not converge because IRES was equal to minus one."},
      {-11, false,
       "DDASRT: IRES equal to -2 was encountered and control is being returned to the calling program."},
      {-12, false, "DDASRT: DDASSL failed to compute the initial YPRIME."},
      {-33, false, "DDASRT: The code has encountered trouble from which it cannot recover. "},
      {-4, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.idid);
    double atol = 1e-5, rtol = 1e-5;
    sim_int idid = c.idid;
    testing::internal::CaptureStderr();
    bool goOn = continue_MINE(&idid, &atol, &rtol);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(goOn, c.goOn);
    EXPECT_EQ(err, c.message ? std::string(c.message) + "\n" : std::string());
    EXPECT_EQ(atol, 1e-5);
  }
  // -3: eleven retries with the absolute tolerance lowered, then a refusal.
  for (int retry = 0; retry < 11; ++retry) {
    double atol = 1e-5, rtol = 1e-5;
    sim_int idid = -3;
    EXPECT_TRUE(continue_MINE(&idid, &atol, &rtol)) << retry;
    EXPECT_EQ(atol, 1e-6);
  }
  double atol = 1e-5, rtol = 1e-5;
  sim_int idid = -3;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(continue_MINE(&idid, &atol, &rtol));
  EXPECT_TRUE(contains(testing::internal::GetCapturedStderr(), "a pure relative error test is impossible"));
}

// A step that fails ends the run with result 1; a verbose run first prints
// all the integrator's counters, a quiet one only the result code's message.
class FailedStep : public ModelTest {};

TEST_F(FailedStep, VerboseRunsPrintTheIntegratorStatistics) {
  for (int verbose : {0, 1}) {
    SCOPED_TRACE(verbose);
    sim_verbose = verbose;
    globalData->timeValue = 0.0;
    double h = 0.1, start = 0.0, stop = 1.0;
    bool trigger = false;
    const double savedAtol = abstol, savedRtol = reltol;
    abstol = reltol = 0.0;  // refused by the integrator: IDID -33
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int result = dasrt_step(&h, start, stop, trigger);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    abstol = savedAtol;
    reltol = savedRtol;
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(contains(err, "DDASRT: The code has encountered trouble")) << err;
    EXPECT_EQ(contains(out, " integrator statistics of the failed step:\nSteps                     = 0\n"),
              verbose == 1) << out;
    EXPECT_EQ(contains(out, "\nTime reached              = 0\n"), verbose == 1) << out;
  }
}

// The iteration matrix from the model's analytic Jacobian: PD = A - cj*I,
// column-major; and the forward-difference matrix of the same model.
class IterationMatrix : public ModelTest {};

TEST_F(IterationMatrix, AnalyticAndDifferenceMatricesAgree) {
  globalData->parameters[0] = 2.0;  // a
  globalData->parameters[1] = 50.0;  // b
  globalData->states[0] = 0.7;
  globalData->states[1] = -0.3;
  double t = 0.4, cj = 10.0;
  double pd[4] = {9, 9, 9, 9};
  jac_flag = 1;
  ASSERT_EQ(Jacobian(&t, globalData->states, nullptr, pd, &cj, nullptr, nullptr), 0);
  const double expected[4] = {-2.0 - 10.0, 0.0, 0.0, -50.0 - 10.0};
  for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(pd[i], expected[i]) << i;
  double num[4] = {9, 9, 9, 9};
  ASSERT_EQ(Jacobian_num(&t, globalData->states, nullptr, num, &cj, nullptr, nullptr), 0);
  // Differences of linear functions: exact but for rounding of x + 1e-8.
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(num[i], expected[i], 1e-5 * std::fabs(expected[i]) + 1e-7) << i;
  // The model is left at the unperturbed point.
  EXPECT_EQ(globalData->states[0], 0.7);
  EXPECT_EQ(globalData->states[1], -0.3);
  jac_flag = 0;
}

// The legacy driver ends its run through its handler when an event falls
// at the very end (the step just past the root reaches the stop time): that
// is a normal end, status 0, with the event handled (the step torque on).
TEST(DasslMethods, LegacyDriverEventAtTheStopTimeEndsNormally) {
  const std::string prefix = "TestModels.RotationalModels.SpringInertia.StepTorque";
  std::vector<std::string> lines = kvc::test::splitLines(
      kvc::test::readFile(std::string(KVC_SOURCE_DIR) + "/models/StepTorque/" + prefix + "_init.txt"));
  ASSERT_GT(lines.size(), 41u);
  ASSERT_NE(lines[40].find("step1.startTime"), std::string::npos);
  lines[1] = "1 // stop time";
  lines[5] = "\"csv\" // output format";
  lines[40] = "0.99999999999999 // step1.startTime";
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  TempDir dir;
  dir.write(prefix + "_init.txt", text);
  RunResult r = kvc::test::runProgram(kBin + "sim-step-torque", {"-s", "dasslold"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  auto csv = parseCsv(dir.read(prefix + "_res.csv"));
  EXPECT_NEAR(csv.column("time").back(), 1.0, 1e-12);
  EXPECT_EQ(csv.column("torque1.tau").back(), 1.0);
}

// How far from time 0 the legacy driver can start (the README's common
// mistakes): its first step is tiny = 1000 u L for a run of length
// L = stop - start (u = 2^-52), and its integrator refuses a step below
// 4 u |t|. For sim-step-torque's 5 s, t + tiny is rounded to the spacing
// of the doubles near t (1024 u in [1024, 2048)), so the step is 5120 u
// and the start fails beyond 1280 = 256 L. The solver loop's dassl has no
// such first step and runs there.
TEST(DasslMethods, LegacyDriverRefusesAStartFarFromZero) {
  const std::string prefix = "TestModels.RotationalModels.SpringInertia.StepTorque";
  struct Case {
    const char* method;
    double start;
    int status;
  } cases[] = {{"dasslold", 1279, 0}, {"dasslold", 1281, 1}, {"dassl", 1281, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " from " + std::to_string(c.start));
    TempDir dir;
    dir.write(prefix + "_init.txt",
              kvc::test::editedInitText(std::string(KVC_SOURCE_DIR) + "/models/StepTorque/" + prefix + "_init.txt",
                                        {{0, std::to_string(c.start) + " // start time"},
                                         {1, std::to_string(c.start + 5) + " // stop time"},
                                         {5, "\"csv\" // output format"}}));
    RunResult r = kvc::test::runProgram(kBin + "sim-step-torque", {"-s", c.method}, dir.path());
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(contains(r.out + r.err, "TOO CLOSE TO T"), c.status != 0) << r.out << r.err;
    EXPECT_EQ(contains(r.err, "with idid: -33"), c.status != 0) << r.err;
    const std::vector<double> t = parseCsv(dir.read(prefix + "_res.csv")).column("time");
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.back(), c.status == 0 ? c.start + 5 : c.start);
  }
}
