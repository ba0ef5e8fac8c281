// The solver loop on y' = y: the Euler and Runge-Kutta steps against their
// closed forms, the output grid, the end of a run by terminate() and by an
// assert, the release of the run's data, and the reference program's grid.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "events.h"
#include "solver_main.h"
#include "solver_test_support.h"
#include "time_resolution.h"

using solvertest::ModelTest;
using solvertest::Point;

namespace {

class SolverLoop : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    globalData->states[0] = 1.0;           // y(0)
    globalData->parameters[0] = 1e30;      // tTerm: never
    globalData->parameters[1] = 1e30;      // yMax: never
    globalData->parameters[2] = 0;         // assert at error level
  }
  std::vector<double> times() const {
    std::vector<double> t;
    for (const Point& p : recorder.points) t.push_back(p.time);
    return t;
  }
};

// One Runge-Kutta step on y' = y reproduces the Taylor polynomial of e^h to
// degree 4 exactly in real arithmetic; the double result differs from it
// only by the rounding of about a dozen operations.
// The resolution of a time is four ulps of it, one ulp being the distance to
// the next double above, and at least the absolute tolerance.
TEST(TimeResolution, IsFourUlpsOfTheTimeAtLeastTheTolerance) {
  const double times[] = {0.0,  -0.0,   4.9e-324, 2.2250738585072014e-308, 1e-300, 0.1, 1.0, -1.0,
                          3.0,  128.5, 1e15,     -1e300, std::numeric_limits<double>::max()};
  for (double t : times) {
    const double a = std::fabs(t);
    EXPECT_EQ(kvc::timeResolution(t, 0), 4 * (std::nextafter(a, HUGE_VAL) - a)) << t;
    EXPECT_EQ(kvc::timeResolution(t, 1e-10), std::max(1e-10, 4 * (std::nextafter(a, HUGE_VAL) - a))) << t;
  }
  EXPECT_EQ(kvc::timeResolution(std::numeric_limits<double>::infinity(), 2e-14), 2e-14);
  EXPECT_EQ(kvc::timeResolution(std::numeric_limits<double>::quiet_NaN(), 2e-14), 2e-14);
}

TEST_F(SolverLoop, RungeKuttaStepOnExponentialIsTheDegreeFourTaylorPolynomial) {
  ASSERT_EQ(runSolver(0.0, 0.1, 0.1, 2), 0);
  ASSERT_EQ(recorder.points.size(), 2u);
  const double h = 0.1;
  const double taylor = 1 + h + h * h / 2 + h * h * h / 6 + h * h * h * h / 24;
  const double y = recorder.points[1].states[0];
  EXPECT_NEAR(y, taylor, 8 * DBL_EPSILON);
  // The documented result of the step with its sums in the given order.
  EXPECT_EQ(y, 1.1051708333333332);
  EXPECT_EQ(recorder.points[1].time, 0.1);
}

// Over ten steps the methods give (1 + h)^10 (Euler) and T(h)^10 with T the
// degree-4 Taylor polynomial (Runge-Kutta); rounding of about a hundred
// operations bounds the relative difference by 1e-13.
TEST_F(SolverLoop, TenStepsMatchTheClosedFormOfEachMethod) {
  const double h = 0.1;
  const double taylor = 1 + h + h * h / 2 + h * h * h / 6 + h * h * h * h / 24;
  struct Case {
    int flag;
    double expected;
  } cases[] = {{1, std::pow(1 + h, 10)}, {2, std::pow(taylor, 10)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag);
    recorder.points.clear();
    globalData->states[0] = 1.0;
    globalData->statesDerivatives[0] = 0.0;
    ASSERT_EQ(runSolver(0.0, 1.0, h, c.flag), 0);
    ASSERT_EQ(recorder.points.size(), 11u);
    EXPECT_NEAR(recorder.points.back().states[0] / c.expected, 1.0, 1e-13);
    EXPECT_EQ(recorder.points.back().time, 1.0);
  }
  // Runge-Kutta's global error on e^t with h = 0.1 is about 2e-6 at t = 1.
  EXPECT_NEAR(recorder.points.back().states[0], std::exp(1.0), 5e-6);
}

TEST_F(SolverLoop, OutputGridHasOnePointAtTheStartAndOnePerStep) {
  struct Case {
    const char* what;
    double start, stop, step;
    sim_int outputSteps;
    std::vector<double> times;  // expected, to 1e-15
  } cases[] = {
      {"four output steps", 0.0, 1.0, 0.0, 4, {0, 0.25, 0.5, 0.75, 1.0}},
      {"last step shortened to the stop time", 0.0, 1.0, 0.3, 0, {0, 0.3, 0.6, 0.9, 1.0}},
      {"start equals stop: the start point only", 1.0, 1.0, 0.1, 0, {1.0}},
      {"start after stop: the start point only", 2.0, 1.0, 0.1, 0, {2.0}},
      {"step 0 without output steps becomes 0.001", 0.0, 0.003, 0.0, 0, {0, 0.001, 0.002, 0.003}},
      {"nonzero start", 1.0, 2.0, 0.0, 2, {1.0, 1.5, 2.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    recorder.points.clear();
    double step = c.step;
    ASSERT_EQ(runSolverSteps(c.start, c.stop, step, c.outputSteps, 1), 0);
    std::vector<double> t = times();
    ASSERT_EQ(t.size(), c.times.size());
    for (size_t i = 0; i < t.size(); ++i) EXPECT_NEAR(t[i], c.times[i], 1e-15) << i;
    if (t.size() > 1) {
      EXPECT_EQ(t.back(), c.stop);  // the stop time is reached exactly
    }
  }
}

// The time arithmetic of the solver loop's output grid without a model:
// from start, the time moves on by the length stepWithinStop gives, with the
// slack of the steps taken so far, until it reaches stop (what the Euler,
// Runge-Kutta and DASSL steps do with the time: it becomes time + length).
struct GridWalk {
  long steps = 0;           // steps to the stop time
  long offGrid = 0;         // steps but the last whose length is not step
  double last = 0;          // the last time
  double lastLength = 0;    // the last step's length
};

GridWalk walkGrid(double start, double stop, double step, long bound) {
  GridWalk w;
  double t = start;
  while (t < stop && w.steps < bound) {
    const double h = stepWithinStop(t, step, stop, stopSlack(start, stop, step, static_cast<double>(w.steps)));
    if (h != step) ++w.offGrid;
    t += h;
    w.lastLength = h;
    ++w.steps;
  }
  if (w.lastLength != step) --w.offGrid;  // the last step may end on the stop time
  w.last = t;
  return w;
}

// Output times are sums of steps. Their rounding grows with the count of
// steps (about 5e-9 after 5e5 steps of 0.001 to 500, a thousand times the
// millionth of a step once allowed), yet the run has (stop - start) / step
// steps, one row more, up to 1e7 steps, and its last time is the stop time:
// the grid the driver makes of the init file's count, step = (stop - start)
// / count, at the sizes and offsets of long runs (times near 0 and far from
// it, negative ones, steps that are not binary fractions). (Where that
// rounding nears a step, as for 1e7 steps of 0.001 from 1e6, the sums
// themselves drift off the grid.)
TEST(OutputGrid, LongRunsEndOnTheStopTimeAfterTheirCountOfSteps) {
  const struct {
    double start, stop;
    long count;
  } cases[] = {
      {0, 500, 500000},  // the sine torque over 500 s at 0.001
      {0, 1000, 1000000},
      {0, 1e4, 10000000},
      {0, 10, 10000000},
      {0, 1, 10000000},
      {-5000, 5000, 10000000},
      {1e3, 1.1e3, 10000000},
      {0.1, 100000.1, 10000000},
      {0, 1.0 / 3.0, 10000000},
      {1e4, 2e4, 10000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.stop) + " in " + std::to_string(c.count));
    const double step = (c.stop - c.start) / static_cast<double>(c.count);
    const GridWalk w = walkGrid(c.start, c.stop, step, 2 * c.count);
    EXPECT_EQ(w.steps, c.count);
    EXPECT_EQ(w.last, c.stop);
    EXPECT_EQ(w.offGrid, 0) << "every step but the last is the output step";
    // The last step makes up for the rounding of the sums: each is within
    // half an ulp, DBL_EPSILON / 2 of the larger end's magnitude.
    const double magnitude = std::max(std::fabs(c.start), std::fabs(c.stop));
    EXPECT_NEAR(w.lastLength, step, static_cast<double>(c.count) * DBL_EPSILON / 2 * magnitude);
  }
}

// A stop time that is not on the grid keeps its short last step, of what
// is left up to the stop time, also after 1e7 steps; a remainder just above
// a millionth of a step does too, and one below it is a rounding error.
TEST(OutputGrid, StopOffTheGridKeepsItsShortLastStep) {
  const struct {
    double start, stop, step;
    long steps;
    double lastLength;
    double within;  // the rounding of the summed times
  } cases[] = {
      {0, 1.05, 0.1, 11, 0.05, 1e-15},
      {0, 1 + 2e-7, 0.1, 11, 2e-7, 1e-15},
      {0, 1 + 5e-8, 0.1, 10, 0.1 + 5e-8, 1e-15},
      {0, 1e4 + 5e-4, 1e-3, 10000001, 5e-4, 1e-5},
      {0, 1e4 + 1e-4, 1e-3, 10000001, 1e-4, 1e-5},
      {-5000, 5000.0007, 1e-3, 10000001, 7e-4, 1e-5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.stop) + " at " + std::to_string(c.step));
    const GridWalk w = walkGrid(c.start, c.stop, c.step, 2 * c.steps);
    EXPECT_EQ(w.steps, c.steps);
    EXPECT_EQ(w.last, c.stop);
    EXPECT_NEAR(w.lastLength, c.lastLength, c.within);
  }
}

// The slack: a millionth of a step at least, the summed rounding above that
// (growing with the steps taken and with the magnitude of the times), and
// never a whole step.
TEST(OutputGrid, StopSlackBoundsTheSummedRounding) {
  EXPECT_EQ(stopSlack(0, 1, 0.1, 10), 1e-7);
  EXPECT_EQ(stopSlack(0, 500, 0.001, 499999), (499999.0 + 4) * DBL_EPSILON * 500);
  EXPECT_EQ(stopSlack(-600, 500, 1e-6, 10), 14 * DBL_EPSILON * 600);
  EXPECT_EQ(stopSlack(0, 1e10, 1e-5, 1e9), 1e-5);
}

TEST_F(SolverLoop, StepSizeIsWrittenBack) {
  double step = 0.05;
  ASSERT_EQ(runSolverSteps(0.0, 1.0, step, 4, 1), 0);
  EXPECT_EQ(step, 0.25);
}

// A terminate() of the model ends the run at the end of the step that
// raised it, as a normal end.
TEST_F(SolverLoop, TerminateEndsTheRunNormally) {
  for (int flag : {1, 2}) {
    SCOPED_TRACE(flag);
    recorder.points.clear();
    globalData->states[0] = 1.0;
    globalData->parameters[0] = 0.35;  // tTerm
    testing::internal::CaptureStdout();
    int status = runSolver(0.0, 1.0, 0.1, flag);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0);
    EXPECT_NEAR(recorder.points.back().time, 0.4, 1e-12);
    EXPECT_NE(out.find("Simulation call terminate() at time 0.4"), std::string::npos) << out;
    EXPECT_NE(out.find("Message : tTerm reached"), std::string::npos) << out;
    terminationTerminate = 0;
  }
}

// y = 1.1^k under Euler first exceeds 1.5 at k = 5 (1.61051).
TEST_F(SolverLoop, AssertEndsTheRunAsAFailureAtErrorLevelOnly) {
  struct Case {
    double warning;
    int status;
    double lastTime;
    const char* level;
  } cases[] = {{0, 1, 0.5, "Level : error"}, {1, 0, 1.0, "Level : warning"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    recorder.points.clear();
    globalData->states[0] = 1.0;
    globalData->parameters[1] = 1.5;  // yMax
    globalData->parameters[2] = c.warning;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = runSolver(0.0, 1.0, 0.1, 1);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, c.status);
    EXPECT_NEAR(recorder.points.back().time, c.lastTime, 1e-12);
    EXPECT_NE(out.find("Simulation call assert() at time 0.5\n" + std::string(c.level) +
                       "\nMessage : y exceeds yMax\n"),
              std::string::npos)
        << out;
    if (c.status != 0) {
      EXPECT_NE(err.find("Simulation ended at time 0.5"), std::string::npos) << err;
    }
    terminationAssert = warningLevelAssert = 0;
  }
}

// Every run releases its event data and work vectors, also one that ends
// right after the initial point.
TEST_F(SolverLoop, RunReleasesItsEventDataAndWorkVectors) {
  for (double stop : {1.0, 0.0}) {
    SCOPED_TRACE(stop);
    ASSERT_EQ(runSolver(0.0, stop, 0.25, 2), 0);
    EXPECT_EQ(work_states, nullptr);
    EXPECT_EQ(gout, nullptr);
    EXPECT_EQ(zeroCrossingEnabled, nullptr);
    EXPECT_EQ(globalData->inInitialization, 0);
  }
}

// A step below the rounding of the time would leave the loop at one time
// for ever: every method ends such a run at once with a message and status
// 1, after the start point. At 1e16 the doubles lie 2 apart, so a step of 1
// does not move the time; -l 5e-324 gives steps of 5e-324 / 10 = 0.
TEST_F(SolverLoop, StepThatDoesNotAdvanceTheTimeEndsTheRun) {
  struct Case {
    double start, stop;
    sim_int outputSteps;
    int flag;
  } cases[] = {
      {1e16, 1e16 + 20, 20, 1}, {1e16, 1e16 + 20, 20, 2}, {1e16, 1e16 + 20, 20, 3},
      {0.0, 5e-324, 10, 1},     {0.0, 5e-324, 10, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + " flag " + std::to_string(c.flag));
    recorder.points.clear();
    globalData->states[0] = 1.0;
    globalData->statesDerivatives[0] = 0.0;
    double step = 0;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = runSolverSteps(c.start, c.stop, step, c.outputSteps, c.flag);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(recorder.points.size(), 1u);
    EXPECT_NE(out.find("does not advance the time"), std::string::npos) << out;
    EXPECT_NE(err.find("Simulation ended at time"), std::string::npos) << err;
  }
}

// y' = y from 1e308: Euler's y = 1.1^k 1e308 overflows at k = 7 (1.1^6 =
// 1.77 is below the largest double, 1.797e308, 1.1^7 = 1.95 above), Runge-
// Kutta's T(0.1)^k 1e308 at k = 6 (T^5 = 1.649, T^6 = 1.822). The run ends
// there with a message naming the state and the time, status 1, and keeps
// the finite points before it.
TEST_F(SolverLoop, StateThatIsNoLongerFiniteEndsTheRun) {
  struct Case {
    int flag;
    double failTime;
    const char* failText;
  } cases[] = {{1, 0.7, "0.7"}, {2, 0.6, "0.6"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag);
    recorder.points.clear();
    globalData->states[0] = 1e308;
    globalData->statesDerivatives[0] = 0.0;
    globalData->parameters[1] = std::numeric_limits<double>::infinity();  // yMax: the assert never fails
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = runSolver(0.0, 1.0, 0.1, c.flag);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find(std::string("the state y became inf at time ") + c.failText), std::string::npos)
        << out;
    EXPECT_NE(err.find(std::string("Simulation ended at time ") + c.failText), std::string::npos) << err;
    ASSERT_EQ(recorder.points.size(), static_cast<size_t>(std::lround(c.failTime / 0.1)));
    for (const Point& p : recorder.points) EXPECT_TRUE(std::isfinite(p.states[0])) << p.time;
  }
}

// The reference program from its default init file: rows r[i] = i * time on
// a grid of one point at the start and one per step up to the stop time.
TEST(ReferenceProgram, DefaultInitFileGivesRowsProportionalToTime) {
  kvc::test::TempDir dir;
  std::string init = kvc::test::readFile(std::string(KVC_SOURCE_DIR) + "/models/VariableFilter/VariableFilter_init.txt");
  ASSERT_FALSE(init.empty());
  dir.write("VariableFilter_init.txt", init);
  kvc::test::RunResult r = kvc::test::runProgram(std::string(KVC_BINARY_DIR) + "/bin/sim-variable-filter", {}, dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_TRUE(dir.exists("VariableFilter_res.csv"));
  solvertest::Csv csv = solvertest::parseCsv(dir.read("VariableFilter_res.csv"));
  std::vector<std::string> lines = kvc::test::splitLines(init);
  const double start = std::strtod(lines[0].c_str(), nullptr);
  const double stop = std::strtod(lines[1].c_str(), nullptr);
  const double step = std::strtod(lines[2].c_str(), nullptr);
  const size_t steps = static_cast<size_t>((stop - start) / step);
  const std::vector<double> t = csv.column("time");
  ASSERT_EQ(t.size(), steps + 1);
  EXPECT_EQ(t.front(), start);
  EXPECT_EQ(t.back(), stop);
  for (size_t k = 0; k < t.size(); ++k) EXPECT_NEAR(t[k], start + k * (stop - start) / steps, 1e-12);
  // The file keeps 16 significant digits: relative agreement to 1e-15.
  for (int i = 1; i <= 200; ++i) {
    const std::vector<double> r_i = csv.column("r[" + std::to_string(i) + "]");
    for (size_t k = 0; k < t.size(); ++k) ASSERT_NEAR(r_i[k], i * t[k], 1e-15 * i * std::fabs(t[k]) + 1e-300) << i << " " << k;
  }
}

}  // namespace
