// Start values: the free values of a model (x and p with x = 2, p = 3 x)
// found by both minimisers, the way trial values reach Integer and Boolean
// parameters, the verbose report, and the refused method name.
#include <cmath>

#include "initialization.h"
#include "solver_test_support.h"

using solvertest::ModelTest;

namespace {

class StartValues : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    globalData->states[0] = 0.5;      // x
    globalData->parameters[0] = 0.0;  // p
    ASSERT_EQ(initializeEventDataForTest(), 0);
  }
  void TearDown() override {
    deinitializeEventData();
    globalData->initFixed = init_fixed;
    ModelTest::TearDown();
  }
  static int initializeEventDataForTest() { return initializeEventData(); }
  double x() const { return globalData->states[0]; }
  double p() const { return globalData->parameters[0]; }
};

// The objective at the solution is 0. The simplex stops when the spread of
// its vertex values falls below 1e-3, so its point is good to about
// sqrt(1e-3) in the residuals; NEWUOA ends with a trust region of 1e-6.
TEST_F(StartValues, BothMethodsFindTheFreeValues) {
  struct Case {
    const char* method;
    double tolerance;
  } cases[] = {{"simplex", 0.05}, {"newuoa", 1e-5}, {nullptr, 0.05}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method ? c.method : "default");
    globalData->states[0] = 0.5;
    globalData->parameters[0] = 0.0;
    euler_in_use = 1;
    testing::internal::CaptureStdout();
    int result = initialize(c.method);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 0);
    EXPECT_NEAR(x(), 2.0, c.tolerance);
    EXPECT_NEAR(p(), 6.0, 3 * c.tolerance);
    // The model data hold the values of the point returned.
    EXPECT_EQ(globalData->initialResiduals[0], x() - 2.0);
  }
}

// Trial values reach the free variables truncated toward zero for Integer
// and Boolean parameters.
TEST_F(StartValues, TrialValuesReachTheFreeVariables) {
  // x, der(x), q, p, k, b: all four of x, p, k, b free.
  static const char allFree[] = {0, 1, 1, 0, 0, 0};
  globalData->initFixed = allFree;
  struct Case {
    double z[4];
    sim_int k;
    signed char b;
  } cases[] = {
      {{1.0, 2.0, 3.7, 1.5}, 3, 1},
      {{1.0, 2.0, -2.9, 0.9}, -2, 0},
      {{1.0, 2.0, 0.0, -0.5}, 0, 0},
      {{1.0, 2.0, 1e12, 1.999}, 2147483647, 1},
      {{1.0, 2.0, std::nan(""), -1.5}, 0, -1},
  };
  for (const Case& c : cases) {
    double z[4] = {c.z[0], c.z[1], c.z[2], c.z[3]};
    double f = -1;
    sim_int n = 4;
    leastSquare(&n, z, &f);
    EXPECT_EQ(x(), 1.0);
    EXPECT_EQ(p(), 2.0);
    EXPECT_EQ(globalData->intVariables.parameters[0], c.k) << c.z[2];
    EXPECT_EQ(globalData->boolVariables.parameters[0], c.b) << c.z[3];
    // (1 - 2)^2 + (2 - 3)^2
    EXPECT_EQ(f, 2.0);
  }
}

TEST_F(StartValues, VerboseReportAndNothingToCalculate) {
  static const char allFixed[] = {1, 1, 1, 1, 1, 1};
  struct Case {
    const char* fixed;
    std::string expected;
  } cases[] = {
      {allFixed,
       "Initialization by method: simplex\nfixed attribute for states:\nx(fixed=true)\n"
       "number of non-fixed variables: 0\nNo initial values to calculate\n"},
      {init_fixed, "Initialization by method: newuoa\nfixed attribute for states:\nx(fixed=false)\n"
                   "number of non-fixed variables: 2\n"},
  };
  sim_verbose = 1;
  for (const Case& c : cases) {
    globalData->initFixed = c.fixed;
    testing::internal::CaptureStdout();
    int result = initialize(c.fixed == allFixed ? nullptr : "newuoa");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out.substr(0, c.expected.size()), c.expected);
    if (c.fixed != allFixed) {
      EXPECT_NE(out.find("initial residual: "), std::string::npos);
    }
  }
  sim_verbose = 0;
}

TEST_F(StartValues, UnknownMethodIsRefused) {
  for (const char* method : {"Simplex", "newuoa2", ""}) {
    testing::internal::CaptureStderr();
    int result = initialize(method);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(err, std::string("unrecognized option -im ") + method + "\ncurrent options are: simplex or newuoa\n");
    EXPECT_EQ(x(), 0.5);  // nothing evaluated
  }
}

TEST_F(StartValues, RemainingResidualIsReported) {
  globalData->initialResiduals[0] = 0.5;
  globalData->initialResiduals[1] = 1e-6;  // exactly 1e-6: not listed
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(reportResidualValue(0.25), 0);
  EXPECT_EQ(reportResidualValue(1e-5), 0);  // exactly 1e-5: no report
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "Error in initialization. System of initial equations are not consistent.\n"
            "(Least Square function value is 0.25)\n");
  EXPECT_EQ(out, "residual[0] = 0.5\n");
}

// The programs: -im picks the method; an unknown one gives the two lines
// and ends the run as a failure.
TEST(FreeStartProgram, MethodFlag) {
  struct Case {
    std::vector<std::string> args;
    int status;
    double tolerance;
  } cases[] = {
      {{"-im", "simplex"}, 0, 0.05},
      {{"-im", "newuoa"}, 0, 1e-5},
      {{}, 0, 0.05},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "default" : c.args[1]);
    solvertest::ModelRun run = solvertest::runModel("FreeStart", "kvc-test-free-start", {}, c.args);
    ASSERT_EQ(run.result.status, c.status) << run.result.out << run.result.err;
    ASSERT_TRUE(run.hasCsv);
    EXPECT_NEAR(run.csv.column("x")[0], 2.0, c.tolerance);
    EXPECT_NEAR(run.csv.column("q")[0], 6.0, 3 * c.tolerance);
  }
}

// An unknown method is refused before the run, with either solver loop:
// no result file is made (an earlier one would stay as it was).
TEST(FreeStartProgram, UnknownMethodEndsWithStatusOne) {
  for (const char* method : {"euler", "dasslold"}) {
    SCOPED_TRACE(method);
    solvertest::ModelRun run =
        solvertest::runModel("FreeStart", "kvc-test-free-start", {}, {"-im", "Simplex", "-s", method});
    EXPECT_EQ(run.result.status, 1);
    EXPECT_EQ(run.result.err, "unrecognized option -im Simplex\ncurrent options are: simplex or newuoa\n");
    EXPECT_FALSE(run.hasCsv);
  }
}

}  // namespace
