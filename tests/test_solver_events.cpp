// State events on a falling body: crossing detection rules, location of the
// impact by bisection, the points around an event, the direction kept after
// an event, the iteration limit, and the program's statistics.
#include <cmath>
#include <limits>

#include "events.h"
#include "initialization.h"
#include "solver_main.h"
#include "solver_test_support.h"

using solvertest::ModelTest;
using solvertest::Point;

namespace {

const double kG = 9.81;
const double kH0 = 10.0;
// Free fall from kH0: the impact time.
const double kImpactTime = std::sqrt(2 * kH0 / kG);

class FallingBody : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    reset();
  }
  void reset() {
    globalData->states[0] = kH0;       // h
    globalData->states[1] = 0.0;       // v
    globalData->parameters[0] = kG;
    globalData->parameters[1] = 0.8;   // e
    globalData->parameters[2] = 0.0;   // chatter
  }
};

// The crossing test of the bisection: a sign change between the left and the
// current value, or a current value on the side opposite to the direction.
TEST_F(FallingBody, CheckZeroCrossingsRules) {
  ASSERT_EQ(initializeEventData(), 0);
  struct Case {
    double old, now;
    sim_int direction;
    bool crossed;
  } cases[] = {
      {1.0, -1.0, 1, true},   {-1.0, 1.0, -1, true},  {1.0, 0.5, 1, false},
      {1.0, 0.0, 1, false},   {0.0, -1.0, 1, true},   {0.0, -1.0, -1, false},
      {0.0, 1.0, -1, true},   {0.0, 1.0, 0, false},   {2.0, 1.0, -1, true},
  };
  for (const Case& c : cases) {
    gout_old[0] = c.old;
    gout[0] = c.now;
    zeroCrossingEnabled[0] = c.direction;
    EventList.assign(1, 0);
    std::list<sim_int> found;
    EXPECT_EQ(CheckZeroCrossings(&found), c.crossed) << c.old << " " << c.now << " " << c.direction;
    EXPECT_EQ(found.size(), c.crossed ? 1u : 0u);
  }
  EventList.clear();
  deinitializeEventData();
}

// After a step: no event unless the function changed sign, or left 0 to the
// side opposite to its direction. A direction of 0 is set from the value.
TEST_F(FallingBody, CheckForNewEventWithoutCrossing) {
  ASSERT_EQ(initializeEventData(), 0);
  struct Case {
    double old, h;
    sim_int direction, directionAfter;
  } cases[] = {
      {0.0, 0.5, 0, 1},     // starts at 0: the first non-zero value sets the side
      {0.5, 0.0, 1, 1},     // reaches 0 exactly: no event yet
      {0.0, 0.5, 1, 1},     // leaves 0 to its own side
      {0.5, 0.25, 1, 1},
  };
  for (const Case& c : cases) {
    gout_old[0] = c.old;
    globalData->states[0] = c.h;
    zeroCrossingEnabled[0] = c.direction;
    int sampleEvent = 0;
    EXPECT_EQ(CheckForNewEvent(&sampleEvent), 0) << c.old << " " << c.h;
    EXPECT_EQ(zeroCrossingEnabled[0], c.directionAfter);
    EXPECT_TRUE(EventList.empty());
  }
  deinitializeEventData();
}

// The comparison pass before the full check after a step lets a crossing
// pass only where the full check could neither find an event nor set its
// direction: its value kept its sign (both values non-zero, the direction
// known) or stayed exactly 0. Some of the others are no event either, but
// go to the full check.
TEST_F(FallingBody, ComparisonPassLetsOnlyUnchangedCrossingsPass) {
  ASSERT_EQ(initializeEventData(), 0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double old, now;
    sim_int direction;
    bool unchanged;
  } cases[] = {
      {1.0, 0.5, 1, true},   {-1.0, -0.5, -1, true}, {-1.0, -0.5, 1, true},  {0.0, 0.0, 1, true},
      {-0.0, 0.0, 0, true},  {1.0, -1.0, 1, false},  {-1.0, 1.0, 1, false},  {1.0, 0.0, 1, false},
      {0.0, 1.0, -1, false}, {0.0, 1.0, 1, false},   {1.0, 0.5, 0, false},   {nan, 1.0, 1, false},
      {1.0, nan, 1, false},  {nan, nan, 1, false},
  };
  for (const Case& c : cases) {
    gout_old[0] = c.old;
    gout[0] = c.now;
    zeroCrossingEnabled[0] = c.direction;
    EXPECT_EQ(zeroCrossingsUnchanged(1), c.unchanged) << c.old << " " << c.now << " " << c.direction;
    if (!c.unchanged) continue;
    int sampleEvent = 0;
    EXPECT_EQ(checkForNewEventEvaluated(&sampleEvent), 0);
    EXPECT_EQ(zeroCrossingEnabled[0], c.direction);
    EXPECT_TRUE(EventList.empty());
  }
  deinitializeEventData();
}

// SaveZeroCrossings makes the values at the last point the previous ones and
// evaluates the functions at the current point.
TEST_F(FallingBody, SaveZeroCrossingsKeepsTheLastValuesAsThePreviousOnes) {
  ASSERT_EQ(initializeEventData(), 0);
  euler_in_use = 1;  // raw function values, as under the solver loop
  globalData->states[0] = 2.0;
  SaveZeroCrossings();
  EXPECT_EQ(gout_old[0], 0.0);
  EXPECT_EQ(gout[0], 2.0);
  globalData->states[0] = 0.5;
  SaveZeroCrossings();
  EXPECT_EQ(gout_old[0], 2.0);
  EXPECT_EQ(gout[0], 0.5);
  globalData->states[0] = -1.0;
  SaveZeroCrossings();
  EXPECT_EQ(gout_old[0], 0.5);
  EXPECT_EQ(gout[0], -1.0);
  deinitializeEventData();
}

// The impact is placed within 1e-6 of its time: the bisection stops at
// intervals of 1e-6 and interpolates the states linearly over the step,
// which for a parabola errs by at most g dt^2 / 8 in height, i.e. below 1e-7
// in time for dt = 0.001. Runge-Kutta is exact on the parabola; Euler's
// heights satisfy h(t) = h0 - g t (t - dt) / 2 at the grid points.
TEST_F(FallingBody, ImpactIsLocatedAndVelocityReinitialised) {
  const double dt = 0.001;
  struct Case {
    int flag;
    double impactTime;
  } cases[] = {{1, (dt + std::sqrt(dt * dt + 8 * kH0 / kG)) / 2}, {2, kImpactTime}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag);
    recorder.points.clear();
    reset();
    ASSERT_EQ(runSolver(0.0, 1.5, dt, c.flag), 0);
    // The point before the event and the one after it straddle the impact.
    size_t k = 0;
    while (k + 1 < recorder.points.size() && recorder.points[k + 1].states[1] < 0) ++k;
    ASSERT_LT(k + 1, recorder.points.size());
    const Point& before = recorder.points[k];
    const Point& after = recorder.points[k + 1];
    EXPECT_LE(after.time - before.time, 1e-6);
    EXPECT_NEAR(0.5 * (before.time + after.time), c.impactTime, 1e-6);
    // Both methods keep v = -g t exactly (up to rounding) before the impact.
    EXPECT_NEAR(before.states[1], -kG * before.time, 1e-9);
    EXPECT_NEAR(after.states[1], 0.8 * -before.states[1], 1e-9);
    // The aliases equal what they alias in every point, the one before the
    // event included; speed, which only the alias equations set, shows
    // whether they were evaluated again after the reinit of v.
    for (const Point& p : recorder.points) {
      ASSERT_EQ(p.algebraics[0], p.states[0]) << p.time;
      ASSERT_EQ(p.algebraics[1], p.states[1]) << p.time;
    }
    // Once the body has left the ground again (a second event within a
    // microsecond), the next step ends on the output grid.
    size_t j = k + 2;
    while (j < recorder.points.size() && recorder.points[j].time < after.time + 1e-5) ++j;
    ASSERT_LT(j, recorder.points.size());
    EXPECT_NEAR(recorder.points[j].time, std::ceil(after.time / dt) * dt, 1e-12);
  }
}

// A reinit that fires on every evaluation ends the run after the 201st
// repetition with the iteration message, as a failed run.
TEST_F(FallingBody, NonConvergingIterationEndsTheRunAsAFailure) {
  globalData->parameters[2] = 1.0;  // chatter
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int status = runSolver(0.0, 2.0, 0.01, 2);
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find("ERROR: Too many Iteration. System is not consistent!\n"), std::string::npos) << out;
  EXPECT_NE(err.find("Too many Iteration"), std::string::npos) << err;
  // The run stopped at the impact (located to g dt^2 / 8 / v, below 1e-4 for
  // dt = 0.01); the points so far were written.
  EXPECT_NEAR(recorder.points.back().time, kImpactTime, 1e-4);
  EXPECT_EQ(gout, nullptr);
}

// How many repetitions the event iteration allows: the first evaluation of
// the event equations, then 200 repeated evaluations are examined, and the
// 201st repetition is followed by the error. With chatter the reinit
// v := -e pre(v) fires on every evaluation, and with e = 1/2 each one halves
// v and flips its sign exactly, so the velocity itself counts the
// evaluations: from the point before the event (whose v is the pre value of
// the first evaluation) to the end of the run v is multiplied by
// (-1/2)^(1 + 201). With -v every repetition is announced and emits a point
// at the event instant.
TEST_F(FallingBody, EventIterationEndsAfterThe201stRepetition) {
  const int kRepetitions = 201;
  struct Case {
    int flag;  // 1 explicit Euler, 2 Runge-Kutta: the iteration is the same
    bool verbose;
  } cases[] = {{2, false}, {2, true}, {1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.flag) + (c.verbose ? " verbose" : ""));
    const double dt = 0.01;
    recorder.points.clear();
    reset();
    globalData->parameters[1] = 0.5;  // e
    globalData->parameters[2] = 1.0;  // chatter
    sim_verbose = c.verbose ? 1 : 0;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = runSolver(0.0, 2.0, dt, c.flag);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    sim_verbose = 0;
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("ERROR: Too many Iteration. System is not consistent!\n"), std::string::npos);
    EXPECT_NE(err.find("Too many Iteration"), std::string::npos) << err;

    // The point before the event is the last one of the fall at some
    // -13.4 m/s; every evaluation of the reinit halves |v|.
    size_t k = 0;
    for (size_t i = 0; i < recorder.points.size(); ++i)
      if (recorder.points[i].states[1] < -10.0) k = i;
    const Point& before = recorder.points[k];
    ASSERT_LT(before.states[1], -10.0);
    // Euler's heights at the grid points are h0 - g t (t - dt) / 2.
    EXPECT_NEAR(before.time, c.flag == 1 ? (dt + std::sqrt(dt * dt + 8 * kH0 / kG)) / 2 : kImpactTime, 1e-4);
    EXPECT_EQ(globalData->states[1], std::ldexp(before.states[1], -(1 + kRepetitions)));

    if (c.verbose) {
      size_t announced = 0;
      for (size_t at = out.find("reinit call. Iteration needed!\n"); at != std::string::npos;
           at = out.find("reinit call. Iteration needed!\n", at + 1))
        ++announced;
      EXPECT_EQ(announced, static_cast<size_t>(kRepetitions));
      // After the point before the event: the first evaluation and every
      // repetition, each at the event instant with v halved and flipped.
      const std::vector<Point> after(recorder.points.begin() + k + 1, recorder.points.end());
      ASSERT_EQ(after.size(), static_cast<size_t>(1 + kRepetitions));
      for (size_t i = 0; i < after.size(); ++i) {
        ASSERT_EQ(after[i].time, after[0].time) << i;
        ASSERT_EQ(after[i].states[1], std::ldexp(before.states[1], -static_cast<int>(i + 1)) * (i % 2 == 0 ? -1 : 1))
            << "evaluation " << i + 1;
      }
    }
  }
}

// The discrete iterations of the initialisation have the same limit: a body
// that starts below the ground with chatter reinitialises v on every
// evaluation, from the first evaluation of the event equations on; the
// 201st repetition of the first iteration ends the initialisation with the
// error, which leaves the solver loop.
TEST_F(FallingBody, InitialIterationEndsAfterThe201stRepetition) {
  const int kRepetitions = 201;
  globalData->states[0] = -1.0;  // h
  globalData->states[1] = -3.0;  // v
  globalData->parameters[1] = 0.5;
  globalData->parameters[2] = 1.0;
  std::string message;
  try {
    runSolver(0.0, 1.0, 0.01, 2);
  } catch (const TerminateSimulationException& e) {
    message = e.message;
  }
  EXPECT_EQ(message, "ERROR: Too many Iteration. System is not consistent!\n");
  EXPECT_EQ(globalData->states[1], std::ldexp(-3.0, -(1 + kRepetitions)));
}

// NEWUOA under the explicit methods evaluates its final point once more
// with the discrete iteration, which has the same limit: with g marked
// free (an objective without residuals, so NEWUOA ends at once) and the
// body below the ground with chatter, every evaluation halves v and flips
// its sign, and the 201st repetition ends the calculation with the error.
TEST_F(FallingBody, StartValueIterationEndsAfterThe201stRepetition) {
  const int kRepetitions = 201;
  // h, v, der(h), der(v), height, speed, g, e, chatter: g free.
  static const char gFree[] = {1, 1, 1, 1, 1, 1, 0, 1, 1};
  globalData->initFixed = gFree;
  globalData->states[0] = -1.0;  // h
  globalData->states[1] = -3.0;  // v
  globalData->parameters[1] = 0.5;
  globalData->parameters[2] = 1.0;
  euler_in_use = 1;
  ASSERT_EQ(initializeEventData(), 0);
  saveall();
  std::string message = "<none>";
  try {
    testing::internal::CaptureStdout();
    initialize("newuoa");
  } catch (const TerminateSimulationException& e) {
    message = e.message;
  }
  testing::internal::GetCapturedStdout();
  deinitializeEventData();
  globalData->initFixed = init_fixed;
  EXPECT_EQ(message, "ERROR: Too many Iteration. System is not consistent!\n");
  EXPECT_EQ(globalData->states[1], std::ldexp(-3.0, -(1 + kRepetitions)));
}

// With -v the run prints its statistics; the body crosses the ground once
// on the way down and once back up within 1.6 s.
TEST_F(FallingBody, VerboseRunPrintsStatistics) {
  sim_verbose = 1;
  testing::internal::CaptureStdout();
  ASSERT_EQ(runSolver(0.0, 1.6, 0.1, 2), 0);
  std::string out = testing::internal::GetCapturedStdout();
  sim_verbose = 0;
  EXPECT_NE(out.find("\t*** Statistics ***\nEvents: 2\nState Events: 2\nSample Events: 0\n"), std::string::npos)
      << out.substr(out.size() > 2000 ? out.size() - 2000 : 0);
  EXPECT_NE(out.find("Handle Event caused by ZeroCrossing: 0"), std::string::npos);
}

// The program on its own init file: the impact row pair in the CSV file.
TEST(FallingBodyProgram, ImpactRowsInResultFile) {
  solvertest::ModelRun run = solvertest::runModel("FallingBody", "kvc-test-falling-body", {});
  ASSERT_EQ(run.result.status, 0) << run.result.out << run.result.err;
  ASSERT_TRUE(run.hasCsv);
  const std::vector<double> t = run.csv.column("time");
  const std::vector<double> v = run.csv.column("v");
  size_t k = 0;
  while (k + 1 < t.size() && v[k + 1] < 0) ++k;
  ASSERT_LT(k + 1, t.size());
  EXPECT_NEAR(0.5 * (t[k] + t[k + 1]), kImpactTime, 1e-6);
  EXPECT_EQ(run.csv.column("height"), run.csv.column("h"));
  // Not stale after the reinit: the row after the impact has the new v.
  const std::vector<double> speed = run.csv.column("speed");
  ASSERT_EQ(speed.size(), v.size());
  for (size_t i = 0; i < v.size(); ++i) ASSERT_EQ(speed[i], v[i]) << "row " << i << ", time " << t[i];
  EXPECT_EQ(t.back(), 2.0);
}

TEST(FallingBodyProgram, VerboseFlagPrintsStatistics) {
  solvertest::ModelRun run = solvertest::runModel("FallingBody", "kvc-test-falling-body",
                                                  {{solvertest::kStep, "0.01"}, {solvertest::kStop, "1.6"}}, {"-v"});
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_NE(run.result.out.find("Events: 2\nState Events: 2\nSample Events: 0\n"), std::string::npos);
}

TEST(FallingBodyProgram, NonConvergingIterationExitsWithStatusOne) {
  solvertest::ModelRun run = solvertest::runModel("FallingBody", "kvc-test-falling-body",
                                                  {{solvertest::kFirstValue + 8, "1 // chatter"}});
  EXPECT_EQ(run.result.status, 1);
  EXPECT_NE(run.result.out.find("ERROR: Too many Iteration. System is not consistent!"), std::string::npos)
      << run.result.out;
  ASSERT_TRUE(run.hasCsv);
  EXPECT_NEAR(run.csv.column("time").back(), kImpactTime, 1e-5);
}

// The legacy driver lets its integrator find the impact and runs the reinit
// as when-clause 0 from its event queue, in passes that end when no event
// is queued any more. Without chatter one pass reverses v (v after = -e v
// at the root); with chatter every pass queues the reinit again, and the
// 201st pass ends the run with the iteration error after 200 reinits, so
// that the last row has v at the root times (-1/2)^200. The rows are
// written with 16 significant digits: each ratio is good to 1e-15.
TEST(FallingBodyProgram, LegacyDriverEndsAfterThe200thEventPass) {
  struct Case {
    const char* name;
    const char* chatter;
    int status;
    double ratio;  // v of the row after the one at the root, over v at the root
  } cases[] = {
      {"settles", "0 // chatter", 0, -0.5},
      {"chatters", "1 // chatter", 1, std::ldexp(1.0, -200)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    solvertest::ModelRun run = solvertest::runModel(
        "FallingBody", "kvc-test-falling-body",
        {{solvertest::kMethod, "\"dasslold\" // method"}, {solvertest::kFirstValue + 7, "0.5 // e"},
         {solvertest::kFirstValue + 8, c.chatter}});
    EXPECT_EQ(run.result.status, c.status) << run.result.out << run.result.err;
    EXPECT_EQ(run.result.out.find("Too many Iteration") != std::string::npos, c.status != 0) << run.result.out;
    ASSERT_TRUE(run.hasCsv);
    const std::vector<double> t = run.csv.column("time");
    const std::vector<double> v = run.csv.column("v");
    // The row at the root: the last one of the fall at some -13.9 m/s.
    size_t k = 0;
    for (size_t i = 0; i < v.size(); ++i)
      if (v[i] < -10.0) k = i;
    ASSERT_LT(k + 1, v.size());
    EXPECT_NEAR(t[k], kImpactTime, 1e-6);
    EXPECT_NEAR(v[k], -kG * kImpactTime, 1e-4);
    EXPECT_NEAR(v[k + 1] / v[k], c.ratio, 4e-15 * std::fabs(c.ratio)) << v[k] << " " << v[k + 1];
    if (c.status != 0) {
      EXPECT_EQ(k + 2, v.size()) << "the row after the event is the last";
    }
  }
}

}  // namespace
