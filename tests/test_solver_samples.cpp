// Sample events: the table of sample instants, the sample() answers, the
// cutting of steps onto instants, and runs of a clock that starts pulses
// whose ends are state events.
#include <cmath>
#include <limits>

#include "events.h"
#include "solver_test_support.h"

using solvertest::ModelTest;
using solvertest::Point;

namespace {

class Samples : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    ownRaw_ = globalData->rawSampleExps;
    setClock(0.0, 1.0, 0.3);
  }
  void TearDown() override {
    globalData->rawSampleExps = ownRaw_;
    globalData->nRawSamples = 1;
    ModelTest::TearDown();
  }
  void setClock(double start, double interval, double width) {
    globalData->parameters[0] = start;
    globalData->parameters[1] = interval;
    globalData->parameters[2] = width;
  }
  // The model's own sample() call is raw sample 0 (from the parameters);
  // the others are given here.
  void useRawSamples(std::vector<rawSampleExp> raws) {
    raws_ = raws;
    setClock(raws_[0].start, raws_[0].interval, 0.3);
    globalData->rawSampleExps = raws_.data();
    globalData->nRawSamples = static_cast<sim_int>(raws_.size());
  }
  std::vector<sampleTime> table() const {
    return std::vector<sampleTime>(globalData->sampleTimes, globalData->sampleTimes + globalData->nSampleTimes);
  }
  // Column j of the model's algebraics over the recorded points.
  double lastAlgebraic(int j) const { return recorder.points.back().algebraics[j]; }

  rawSampleExp* ownRaw_ = nullptr;
  std::vector<rawSampleExp> raws_;
};

TEST_F(Samples, TableOfInstants) {
  struct Expected {
    double time;
    sim_int help;
  };
  struct Case {
    const char* what;
    std::vector<rawSampleExp> raws;
    double stop;
    std::vector<Expected> table;
  } cases[] = {
      {"sample(0, 0.5) up to 2", {{0, 0.5, 0}}, 2.0, {{0, 0}, {0.5, 0}, {1.0, 0}, {1.5, 0}, {2.0, 0}}},
      {"start after stop contributes nothing", {{3, 0.5, 0}}, 2.0, {}},
      {"same clock, two help variables", {{0, 1, 0}, {0, 1, 1}}, 1.0, {{0, 0}, {0, 1}, {1, 0}, {1, 1}}},
      {"two identical calls leave one entry", {{0, 1, 0}, {0, 1, 0}}, 1.0, {{0, 0}, {1, 0}}},
      {"1e-11 apart: merged", {{1, 5, 0}, {1 + 1e-11, 5, 0}}, 2.0, {{1, 0}}},
      {"1e-9 apart: both", {{1, 5, 0}, {1 + 1e-9, 5, 0}}, 2.0, {{1, 0}, {1 + 1e-9, 0}}},
      {"merged across another help variable in between",
       {{1, 5, 0}, {1 + 5e-11, 5, 1}, {1 + 6e-11, 5, 0}},
       2.0,
       {{1, 0}, {1 + 5e-11, 1}}},
      // Repeated addition of 0.1 reaches 0.7 exactly: eight instants (the
      // count (stop - start) / interval + 1 truncates to seven).
      {"every instant the addition produces",
       {{0, 0.1, 0}},
       0.7,
       {{0, 0}, {0.1, 0}, {0.2, 0}, {0.3, 0}, {0.4, 0}, {0.5, 0}, {0.6, 0}, {0.7, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    useRawSamples(c.raws);
    initSample(0.0, c.stop);
    std::vector<sampleTime> t = table();
    ASSERT_EQ(t.size(), c.table.size());
    for (size_t i = 0; i < t.size(); ++i) {
      EXPECT_NEAR(t[i].time, c.table[i].time, 1e-15) << i;
      EXPECT_EQ(t[i].helpVarIndex, c.table[i].help) << i;
      EXPECT_EQ(t[i].activated, 0);
    }
    // The entry after the last one is a zero entry.
    EXPECT_EQ(globalData->sampleTimes[t.size()].activated, 0);
    EXPECT_EQ(globalData->sampleTimeIndex, 0);
  }
}

// Instants before the start time are not part of the run; the first one at
// or after it is (an instant within the hit tolerance 1e-14 below the start
// counts as at the start).
TEST_F(Samples, InstantsBeforeTheStartAreLeftOut) {
  struct Case {
    double start;
    std::vector<double> times;
  } cases[] = {
      {0.25, {0.5, 1.0, 1.5, 2.0}},
      {0.5, {0.5, 1.0, 1.5, 2.0}},
      {0.5 + 5e-15, {0.5, 1.0, 1.5, 2.0}},
      {0.5 + 1e-12, {1.0, 1.5, 2.0}},
      {2.5, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    useRawSamples({{0, 0.5, 0}});
    initSample(c.start, 2.0);
    std::vector<sampleTime> t = table();
    ASSERT_EQ(t.size(), c.times.size());
    for (size_t i = 0; i < t.size(); ++i) EXPECT_EQ(t[i].time, c.times[i]) << i;
    EXPECT_EQ(globalData->sampleTimes[t.size()].activated, 0);
  }
}

TEST_F(Samples, IntervalThatIsNotPositiveAndFiniteIsRefused) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double start, interval;
    const char* message;
  } cases[] = {
      {0, 0, "interval"},
      {0, -1, "interval"},
      {0, std::nan(""), "interval"},
      {0, inf, "interval"},
      {-1e9, 1, "sample instants"},      // two thousand million instants
      {-inf, 1, "sample instants"},      // never reaches the stop time
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interval);
    useRawSamples({{c.start, c.interval, 0}});
    try {
      initSample(0.0, 1e9);
      ADD_FAILURE() << "not refused";
    } catch (TerminateSimulationException& e) {
      EXPECT_NE(e.message.find(c.message), std::string::npos) << e.message;
    }
  }
}

TEST_F(Samples, SampleAnswersFromTheTableOrArithmetically) {
  useRawSamples({{0, 0.1, 0}, {0, 0.1, 1}});
  initSample(0.0, 1.0);
  struct Case {
    int euler;
    double time;
    bool activate;
    double expected;
  } cases[] = {
      // Under the solver loop: 1 exactly while the instant is activated.
      {1, 0.3, true, 1.0},
      {1, 0.3, false, 0.0},
      // Arithmetic: 1 within 1e-4 after an instant, never before it.
      {0, 0.300005, false, 1.0},
      {0, 0.30002, false, 0.0},
      {0, 0.29999, false, 0.0},
      {0, 0.3, false, 0.0},  // 0.3 / 0.1 is 2.9999999999999996
      {0, 0.0, false, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    euler_in_use = c.euler;
    globalData->timeValue = c.time;
    globalData->sampleTimeIndex = 6;  // the instant near 0.3, help variable 0
    ASSERT_NEAR(globalData->sampleTimes[6].time, 0.3, 1e-15);
    globalData->sampleTimes[6].activated = c.activate ? 1 : 0;
    EXPECT_EQ(sample(0, 0.1, 0), c.expected);
    globalData->sampleTimes[6].activated = 0;
  }
}

TEST_F(Samples, StepIsCutToLandOnTheNextInstant) {
  useRawSamples({{0.25, 10, 0}});
  initSample(0.0, 1.0);
  struct Case {
    double time, step;
    int result;
    double stepAfter;
  } cases[] = {
      {0.2, 0.05 - 5e-15, 1, 0.05 - 5e-15},  // ends 5e-15 before: not cut, still the event
      {0.2, 0.1, 1, 0.05},                   // passes the instant: cut onto it
      {0.1, 0.1, 0, 0.1},                    // ends before it
  };
  for (const Case& c : cases) {
    globalData->timeValue = c.time;
    globalData->stepSize = c.step;
    EXPECT_EQ(checkForSampleEvent(), c.result) << c.step;
    EXPECT_NEAR(globalData->stepSize, c.stepAfter, 1e-16);
  }
}

// Far from zero a step end lands on the instant within the time's
// resolution (a few ulps; one ulp of 1000 is 1.1e-13, ten times the
// absolute tolerance): a step ending 2 ulps before the instant at 1000.25
// is the event, not a step followed by one of 2 ulps. Ten ulps before, it
// is an ordinary step.
TEST_F(Samples, StepEndWithinTheTimesResolutionLandsOnAFarInstant) {
  useRawSamples({{1000.25, 10, 0}});
  initSample(1000.0, 1001.0);
  ASSERT_EQ(globalData->nSampleTimes, 1);
  struct Case {
    int ulpsBefore;
    int result;
  } cases[] = {{0, 1}, {2, 1}, {10, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ulpsBefore);
    double end = 1000.25;
    for (int k = 0; k < c.ulpsBefore; ++k) end = std::nextafter(end, 0.0);
    globalData->timeValue = 1000.2;
    globalData->stepSize = end - 1000.2;  // exact: the two are within a factor 2
    ASSERT_EQ(globalData->timeValue + globalData->stepSize, end);
    EXPECT_EQ(checkForSampleEvent(), c.result);
    EXPECT_EQ(globalData->stepSize, end - 1000.2) << "the step is not cut";
  }
}

// The solver loop skips checkForSampleEvent where the next instant lies
// clearly after the step's end. Wherever the short test says so, the full
// test must find no event and leave the step as it is; and the short test
// must say so for ordinary steps that end far from the instant. Instants
// near 0, at 0.25, 1000.25 and 1e9 + 0.25; step ends from on the instant to
// 10^6 ulps before it, and from half the absolute tolerance to 10^6 times it
// before it.
TEST_F(Samples, ShortTestSaysLaterOnlyWhereTheFullTestFindsNoEvent) {
  const double instants[] = {1e-300, 0.25, 1000.25, 1e9 + 0.25};
  for (double instant : instants) {
    SCOPED_TRACE(instant);
    useRawSamples({{instant, 10, 0}});
    initSample(instant, instant + 1);
    ASSERT_EQ(globalData->nSampleTimes, 1);
    globalData->sampleTimeIndex = 0;
    std::vector<double> ends;
    double e = instant;
    for (int ulps = 0; ulps <= 200; ++ulps, e = std::nextafter(e, -1.0)) ends.push_back(e);
    const double ulp = std::nextafter(instant, 2 * instant) - instant;
    for (double k = 256; k <= 1e6; k *= 1.5) ends.push_back(instant - k * ulp);
    for (double k = 0.5; k <= 1e6; k *= 1.25) ends.push_back(instant - k * kSampleHitTolerance);
    int shortSaidLater = 0;
    for (double end : ends) {
      // A step from half the end (exact: end and its half add up to end).
      globalData->timeValue = end > 0 ? 0.5 * end : end - 1;
      globalData->stepSize = end - globalData->timeValue;
      const double stepBefore = globalData->stepSize;
      if (!nextSampleClearlyAfterStep(globalData)) continue;
      shortSaidLater += 1;
      EXPECT_EQ(checkForSampleEvent(), 0) << "instant - end " << instant - end;
      EXPECT_EQ(globalData->stepSize, stepBefore) << "instant - end " << instant - end;
    }
    EXPECT_GT(shortSaidLater, 0);
    // Ends well before the instant (a millionth of it, at least 1e-9) are
    // ordinary steps for the short test too.
    globalData->timeValue = instant - 0.5;
    globalData->stepSize = 0.5 - std::fmax(instant * 1e-6, 1e-9);
    EXPECT_TRUE(nextSampleClearlyAfterStep(globalData));
    // A step onto or past the instant, or with a NaN time, takes the full test.
    for (double step : {0.5, 1.0}) {
      globalData->timeValue = instant - 0.5;
      globalData->stepSize = step;
      EXPECT_FALSE(nextSampleClearlyAfterStep(globalData)) << step;
    }
    globalData->timeValue = std::numeric_limits<double>::quiet_NaN();
    globalData->stepSize = 0.1;
    EXPECT_FALSE(nextSampleClearlyAfterStep(globalData));
  }
}

TEST_F(Samples, InstantsUpToTheCurrentTimeAreActivated) {
  useRawSamples({{0, 0.5, 0}, {0, 0.5, 1}});
  initSample(0.0, 2.0);  // (0,0) (0,1) (0.5,0) (0.5,1) (1,0) ...
  globalData->sampleTimeIndex = 2;
  globalData->timeValue = 1.0 - 1e-15;
  activateSampleEvents();
  std::vector<int> flags;
  for (const sampleTime& s : table()) flags.push_back(s.activated);
  EXPECT_EQ(flags, (std::vector<int>{0, 0, 1, 1, 1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(globalData->sampleTimeIndex, 2);
}

// The clock ticks at 0, 1, 2 and 3 (the stop time); each tick starts a
// pulse of 0.3 whose end at 0.3, 1.3, 2.3 is a state event. Steps of 0.25
// do not land on the pulse ends, so each is located by bisection; the end
// at 1.3 is only found at its time when the direction of the crossing was
// updated by the tick at 1.
TEST_F(Samples, ClockTicksAndPulseEndsAreFoundAtTheirTimes) {
  initSample(0.0, 3.0);
  ASSERT_EQ(runSolver(0.0, 3.0, 0.25, 2), 0);
  EXPECT_EQ(lastAlgebraic(0), 4);  // ticks, the one at the stop time included
  EXPECT_EQ(lastAlgebraic(2), 3);  // pulse ends
  EXPECT_EQ(recorder.points.back().time, 3.0);
  // One point at the start and per step (12 grid steps, and after each
  // pulse end one more to return to the grid), plus the point before each
  // pulse end and before each tick after the start: 1 + 15 + 3 + 3. A
  // spurious event (a crossing judged from a stale side) adds points.
  EXPECT_EQ(recorder.points.size(), 22u);
  for (double end : {0.3, 1.3, 2.3}) {
    SCOPED_TRACE(end);
    // The pair of points around the end: ends goes up by one.
    size_t k = 0;
    while (k + 1 < recorder.points.size() && recorder.points[k + 1].time < end - 1e-3) ++k;
    ASSERT_LT(k + 2, recorder.points.size());
    const Point& before = recorder.points[k + 1];
    const Point& after = recorder.points[k + 2];
    EXPECT_NEAR(before.time, end, 1e-6);
    EXPECT_NEAR(after.time, end, 1e-6);
    EXPECT_EQ(after.algebraics[2], before.algebraics[2] + 1);
  }
}

// A tick at 0.25 with steps of 0.1: the step from 0.2 is cut to 0.05, the
// tick gives two points at 0.25 (before and after it), and the next step
// returns to the grid.
TEST_F(Samples, TickOffTheGridCutsTheStep) {
  setClock(0.25, 10, 10);
  globalData->algebraics[1] = 100;  // tEnd: no pulse end before the tick
  initSample(0.0, 0.5);
  ASSERT_EQ(runSolver(0.0, 0.5, 0.1, 1), 0);
  std::vector<double> expected = {0, 0.1, 0.2, 0.25, 0.25, 0.3, 0.4, 0.5};
  std::string got;
  for (const Point& p : recorder.points) got += std::to_string(p.time) + " ";
  ASSERT_EQ(recorder.points.size(), expected.size()) << got;
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(recorder.points[i].time, expected[i], 1e-12) << i;
  EXPECT_EQ(recorder.points[3].algebraics[0], 0);  // before the tick
  EXPECT_EQ(recorder.points[4].algebraics[0], 1);  // after it
}

// A pulse end and a tick in the same step: the state event comes first,
// the tick is handled by the next step, which lands on it.
TEST_F(Samples, StateEventPreemptsTheTickOfTheSameStep) {
  setClock(0.0, 1.0, 0.95);
  initSample(0.0, 2.0);
  ASSERT_EQ(runSolver(0.0, 2.0, 0.25, 2), 0);
  EXPECT_EQ(lastAlgebraic(0), 3);
  EXPECT_EQ(lastAlgebraic(2), 2);
  std::vector<double> times;
  for (const Point& p : recorder.points)
    if (p.time > 0.7 && p.time < 1.3) times.push_back(p.time);
  ASSERT_EQ(times.size(), 6u);
  std::vector<double> expected = {0.75, 0.95, 0.95, 1.0, 1.0, 1.25};
  for (size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], expected[i], 1e-6) << i;
}

TEST(SamplePulseProgram, TicksUpToTheStopTimeAndStatistics) {
  solvertest::ModelRun run = solvertest::runModel("SamplePulse", "kvc-test-sample-pulse", {}, {"-v"});
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  ASSERT_TRUE(run.hasCsv);
  EXPECT_EQ(run.csv.column("ticks").back(), 4);
  EXPECT_EQ(run.csv.column("ends").back(), 3);
  EXPECT_NE(run.result.out.find("Events: 6\nState Events: 3\nSample Events: 3\n"), std::string::npos);
}

TEST(SamplePulseProgram, ZeroIntervalEndsWithStatusOne) {
  solvertest::ModelRun run =
      solvertest::runModel("SamplePulse", "kvc-test-sample-pulse", {{solvertest::kFirstValue + 6, "0 // interval"}});
  EXPECT_EQ(run.result.status, 1);
  EXPECT_NE(run.result.err.find("interval that is not a positive finite number"), std::string::npos)
      << run.result.err;
}

}  // namespace
