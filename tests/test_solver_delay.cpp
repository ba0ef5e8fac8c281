// Delay buffers: lookup and interpolation, discarding, growth, refused
// expression numbers, and a run of y = delay(x, 0.3) with x = time.
#include <cmath>

#include "delay.h"
#include "solver_test_support.h"

using solvertest::ModelTest;

namespace {

class Delay : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    initDelay(0.0);
  }
  void TearDown() override {
    deinitDelay();
    ModelTest::TearDown();
  }
  void store(std::vector<std::pair<double, double>> entries) {
    for (const auto& e : entries) {
      globalData->timeValue = e.first;
      storeDelayedExpression(0, e.second);
    }
  }
  delayRing* ring() const { return delayStructure[0]; }
};

TEST_F(Delay, LookupInterpolatesBetweenStoredEntries) {
  using Entries = std::vector<std::pair<double, double>>;
  struct Case {
    const char* what;
    Entries entries;
    double exprValue, time, delayTime, delayMax;
    double expected;
    int countAfter;
  } cases[] = {
      {"empty ring: the current value", {}, 5.0, 1.0, 0.5, 0.5, 5.0, 0},
      {"between two entries", {{0, 0}, {1, 10}, {2, 20}}, 99, 2.5, 1, 2, 15, 3},
      {"delayMax equal: entry i-1 = 0 stays", {{0, 0}, {1, 10}, {2, 20}}, 99, 2.5, 1, 1, 15, 3},
      {"delayMax equal: older entries discarded", {{0, 0}, {1, 10}, {2, 20}, {3, 30}}, 99, 3.5, 1, 1, 25, 3},
      {"beyond the newest entry: towards the current point", {{0, 0}, {1, 10}, {2, 20}}, 40, 3, 0.5, 1, 30, 3},
      {"not yet delayTime after the start: the oldest value", {{0, 7}, {0.2, 8}}, 99, 0.4, 0.5, 1, 7, 2},
      {"exactly on an entry", {{0, 0}, {1, 10}, {2, 20}}, 99, 2, 1, 2, 10, 3},
      // Off the midpoint, so that weights given to the wrong end show:
      // a quarter of the way from (1, 10) to (2, 20) is 12.5 (swapped: 17.5).
      {"a quarter past an entry", {{0, 0}, {1, 10}, {2, 20}}, 99, 2.25, 1, 2, 12.5, 3},
      // Unequal spacing: ts = 1.5 lies a quarter of the way from (1, 10) to
      // (3, 12): 10.5 (swapped: 11.5).
      {"a quarter into a long interval", {{0, 0}, {1, 10}, {3, 12}}, 99, 2.5, 1, 2, 10.5, 3},
      // Beyond the newest entry, three quarters of the way from (2, 20) to
      // the current point (3, 40): 35 (swapped: 25).
      {"three quarters towards the current point", {{0, 0}, {1, 10}, {2, 20}}, 40, 3, 0.25, 1, 35, 3},
      // Two entries at one time (before and after an event) and ts before
      // them: the earlier value, not 0/0.
      {"entries of equal time", {{1, 10}, {1, 20}, {2, 30}}, 99, 1.5, 1, 2, 10, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    initDelay(0.0);
    store(c.entries);
    double v = delayImpl(0, c.exprValue, c.time, c.delayTime, c.delayMax);
    EXPECT_NEAR(v, c.expected, 1e-12);
    EXPECT_EQ(ring()->count, c.countAfter);
  }
}

TEST_F(Delay, FullRingDoublesAndKeepsTheOrder) {
  for (int i = 0; i < 1025; ++i) store({{i * 0.5, static_cast<double>(i)}});
  EXPECT_EQ(ring()->capacity, 2048);
  EXPECT_EQ(ring()->count, 1025);
  EXPECT_EQ(ring()->first, 0);
  for (int i = 0; i < 1025; ++i) {
    ASSERT_EQ(ring()->buffer[i].time, i * 0.5);
    ASSERT_EQ(ring()->buffer[i].value, i);
  }
  // A wrapped ring (oldest entries discarded) grows in logical order too.
  initDelay(0.0);
  for (int i = 0; i < 1024; ++i) store({{double(i), double(i)}});
  EXPECT_EQ(delayImpl(0, 0, 1000.5, 1, 1), 999.5);  // discards 998 entries
  EXPECT_EQ(ring()->first, 998);
  for (int i = 1024; i < 2048; ++i) store({{double(i), double(i)}});
  EXPECT_EQ(ring()->first, 0);
  EXPECT_EQ(ring()->capacity, 2048);
  for (int i = 0; i < ring()->count; ++i) ASSERT_EQ(ring()->buffer[i].value, 998 + i);
}

TEST_F(Delay, RefusedCallsTouchNoRing) {
  store({{0, 1}});
  testing::internal::CaptureStderr();
  storeDelayedExpression(-1, 5);
  storeDelayedExpression(2, 5);  // the model has two delay() expressions
  globalData->timeValue = -1;
  storeDelayedExpression(0, 5);
  double a = delayImpl(2, 3.0, 2.0, 1, 1);
  double b = delayImpl(-1, 4.0, 2.0, 1, 1);
  double c = delayImpl(0, 6.0, -0.5, 1, 1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(ring()->count, 1);
  EXPECT_EQ(a, 3.0);
  EXPECT_EQ(b, 4.0);
  EXPECT_EQ(c, 6.0);
  EXPECT_NE(err.find("storeDelayedExpression: Invalid expression number -1.\n"), std::string::npos);
  EXPECT_NE(err.find("storeDelayedExpression: Invalid expression number 2.\n"), std::string::npos);
  EXPECT_NE(err.find("storeDelayedExpression: Time is smaller than starting time. Value ignored.\n"),
            std::string::npos);
  EXPECT_NE(err.find("delayImpl: Invalid expression number 2.\n"), std::string::npos);
  EXPECT_NE(err.find("delayImpl: Entered at time < starting time.\n"), std::string::npos);
}

TEST_F(Delay, NegativeDelayEndsTheRun) {
  store({{0, 1}});
  globalData->timeValue = 0.7;
  try {
    delayImpl(0, 1.0, 1.0, -1.0, 1.0);
    ADD_FAILURE() << "no exception";
  } catch (TerminateSimulationException& e) {
    EXPECT_EQ(e.message, "Negative delay requested.\n");
    EXPECT_EQ(e.time, 0.7);
  }
}

// x = time, so y = delay(x, 0.3) is time - 0.3 once time > 0.3 (linear
// interpolation of a linear function is exact up to rounding).
TEST(DelayLineProgram, DelayedRampFollowsTheRamp) {
  solvertest::ModelRun run = solvertest::runModel("DelayLine", "kvc-test-delay-line", {});
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  ASSERT_TRUE(run.hasCsv);
  const std::vector<double> t = run.csv.column("time");
  const std::vector<double> y = run.csv.column("y");
  ASSERT_EQ(t.size(), 101u);
  EXPECT_EQ(y[0], 0.0);
  int checked = 0;
  for (size_t k = 0; k < t.size(); ++k) {
    if (t[k] > 0.3 + 1e-9) {
      EXPECT_NEAR(y[k], t[k] - 0.3, 1e-12) << t[k];
      ++checked;
    }
  }
  EXPECT_EQ(checked, 70);
}

TEST(DelayLineProgram, NegativeDelayEndsWithStatusOne) {
  solvertest::ModelRun run =
      solvertest::runModel("DelayLine", "kvc-test-delay-line", {{solvertest::kFirstValue + 4, "-1 // delayTime"}});
  EXPECT_EQ(run.result.status, 1);
  EXPECT_NE((run.result.out + run.result.err).find("Negative delay requested."), std::string::npos)
      << run.result.out << run.result.err;
}

}  // namespace
