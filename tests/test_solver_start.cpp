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

// ScaledRoot's program: one free state x and the initial equation
// S (x - x0)^n = D, its init file edited (lines of S, x0, n, D).
solvertest::ModelRun runScaledRoot(const char* S, const char* x0, const char* n, const char* D,
                                   const std::vector<std::string>& args) {
  return solvertest::runModel("ScaledRoot", "kvc-test-scaled-root",
                              {{solvertest::kFirstValue + 2, std::string(S) + " // S"},
                               {solvertest::kFirstValue + 3, std::string(x0) + " // x0"},
                               {solvertest::kFirstValue + 4, std::string(n) + " // n"},
                               {solvertest::kFirstValue + 5, std::string(D) + " // D"}},
                              args);
}

// NEWUOA ends when its trust region has come down to RHOEND = 1e-6. On the
// flat minimum of (x - 2)^4 its quadratic models cannot place the point more
// finely than their interpolation points, about RHO apart: from a distance
// e well above RHO a model step takes x to about e/3 (Newton's step on a
// quartic), and a step shorter than RHO/2 is not tried. So x ends within a
// few RHOEND of 2 (1e-5 allows ten), where a RHOEND of 1e-4 leaves it some
// 1e-4 away. The simplex runs 6000 cycles before its first stopping test
// and has shrunk onto the minimum by then.
TEST(ScaledRootProgram, BothMethodsEndCloseToAFlatMinimum) {
  for (const char* method : {"newuoa", "simplex"}) {
    SCOPED_TRACE(method);
    solvertest::ModelRun run = runScaledRoot("1", "2", "2", "0", {"-im", method});
    ASSERT_EQ(run.result.status, 0) << run.result.out << run.result.err;
    EXPECT_EQ(run.result.err, "");
    ASSERT_TRUE(run.hasCsv);
    EXPECT_NEAR(run.csv.column("x")[0], 2.0, 1e-5);
  }
}

// The simplex stops when the RMS deviation of its vertex values from their
// mean is at most STOPCR = 1e-3 (and their mean then stays within 1e-3 for
// another 6000 cycles). With n = 1 and S = 2^k the objective
// (S (x - x0) - D)^2 changes by a set amount between neighbouring doubles.
// x0 = 2 + 3u (u = 2^-51, the spacing of the doubles in [2, 4); odd last bit)
// with 0 < D < S u / 2: the minimum lies between x0 and x0 + u, nearer x0.
// The search ends with its two vertices on these two doubles: its
// contraction to their midpoint rounds to the even one, x0 + u, the worse
// vertex, so the simplex cannot shrink further and keeps the values
// D^2 and (S u - D)^2, an RMS deviation of ((S u - D)^2 - D^2) / 2:
// - S = 2^46, D = 1/128: residuals -1/128 and 3/128, deviation 2.4e-4: the
//   search stops at the centroid, which rounds to x0 + u, and reports its
//   residual 3/128 (an objective of 9/16384 = 0.000549316);
// - S = 2^48, D = 1/32: residuals -1/32 and 3/32, deviation 3.9e-3: the
//   search never stops and ends after 50000 evaluations as a failure.
// Each deviation lies a factor 4 from 1e-3.
TEST(ScaledRootProgram, SimplexStopsOnceItsVertexValuesAgreeTo1e3) {
  struct Case {
    const char* name;
    const char* S;
    const char* D;
    int status;
    const char* out;
    const char* err;
  } cases[] = {
      {"deviation 2.4e-4", "70368744177664", "0.0078125", 0, "residual[0] = 0.0234375\n",
       "Error in initialization. System of initial equations are not consistent.\n"
       "(Least Square function value is 0.000549316)\n"},
      {"deviation 3.9e-3", "281474976710656", "0.03125", 1,
       "Error in initialization. Solver iterated 50000 times without finding a solution\n",
       "Simulation ended at time 0: Error in initialization. Exiting without storing results.\n"},
  };
  const double x0 = 2 + 3 * std::ldexp(1.0, -51);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    solvertest::ModelRun run = runScaledRoot(c.S, "2.0000000000000013", "1", c.D, {});
    EXPECT_EQ(run.result.status, c.status) << run.result.out << run.result.err;
    EXPECT_NE(run.result.out.find(c.out), std::string::npos) << run.result.out;
    EXPECT_NE(run.result.err.find(c.err), std::string::npos) << run.result.err;
    if (c.status == 0) {
      ASSERT_TRUE(run.hasCsv);
      // x0 + u, written with 16 digits.
      EXPECT_NEAR(run.csv.column("x")[0], x0 + std::ldexp(1.0, -51), 1e-15);
    } else {
      // A start that fails writes no point, so no result file either.
      EXPECT_FALSE(run.hasCsv);
    }
  }
}

}  // namespace
