// The output filter (on the reference model's record), the stored points and
// the output-time grid.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "handmade_record.h"
#include "simulation_runtime.h"

namespace {

// The reference model's record, released at the end.
struct ReferenceRecord {
  ReferenceRecord() : d(initializeDataStruc()) {}
  ~ReferenceRecord() {
    deInitializeDataStruc(d);
    std::free(d);
  }
  sim_DATA* d;
};

// Indices i (1-based, r[i]) whose mark says written.
std::set<int> writtenAlgebraics(const sim_DATA* d) {
  std::set<int> written;
  for (sim_int i = 0; i < d->nAlgebraic; ++i)
    if (d->algebraicsFilterOutput[i] == 0) written.insert(i + 1);
  return written;
}

std::set<int> range(int from, int to) {
  std::set<int> s;
  for (int i = from; i <= to; ++i) s.insert(i);
  return s;
}

TEST(OutputFilter, ReferenceModelColumns) {
  struct Case {
    const char* filter;
    std::set<int> written;
    bool compileError;
  };
  const Case cases[] = {
      {".*", range(1, 200), false},
      {"r\\[1.\\]", range(10, 19), false},
      {"r", {}, false},                       // must match a whole name
      {"", {}, false},                         // matches only the empty name
      {"der\\(.*\\)", {}, false},              // derivatives only: no algebraic
      {"r\\[(1|200)\\]", {1, 200}, false},
      {"r\\[1\\]|r\\[2\\]", {1, 2}, false},    // alternatives inside the group
      {"R.*", {}, false},                      // case-sensitive
      {"(", range(1, 200), true},              // does not compile: everything
      // Intervals and bracket expressions of ordinary size are compiled.
      {"r\\[[0-9]{1,3}\\]", range(1, 200), false},
      {"r\\[1[0-9]{0,1}\\]", {1, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}, false},
      {"r\\[[[:digit:]]{3}\\]", range(100, 200), false},
      {"r\\[[]x0-9[]+\\]", range(1, 200), false},  // "]" first in a bracket is a member
      {"r\\[([0-9]{1,3}){1,3}\\]", range(1, 200), false},
      // Filters that once took minutes and gigabytes to compile (or were
      // refused for fear of it) are ordinary filters now.
      {"((.*){1,30}){1,30}", range(1, 200), false},
      {"((.*)*){1,24}", range(1, 200), false},
      {"r\\[(.*)*\\]", range(1, 200), false},
      {"C+++++++++++++++++++++++*+", {}, false},
      {"r+\\[[1-2]0+\\]", {10, 20, 100, 200}, false},
      {"(r\\[1)++9\\]", {19}, false},
      // A ")" that would close the group around the filter is refused (the
      // filter would then match parts of names), with repetitions of that
      // group after it or not.
      {"r|x)*+++++++++", range(1, 200), true},
      {"]+?+++++++", {}, false},
      {"-|||||||||||||||||||||||||||||||||||||||||||||||||||||||||||||||||||||||||||||||||||||||||9x{6,}){3,}",
       range(1, 200), true},
      {"r\\[1)|(2\\]", range(1, 200), true},
      {"r\\[(|1)(|0)\\]", {1, 10}, false},
      {"(r|)\\[(1|)*0\\]", {10, 110}, false},
      {"r\\[(.*)+\\]", range(1, 200), false},
      // Refused: repetition counts above 1000, alone or nested; an interval
      // with an escaped comma; back-references.
      {"(.*){1,1000}{1,1000}", range(1, 200), true},
      {"r{1,10000}", range(1, 200), true},
      {")+{\\,1444}-", range(1, 200), true},
      {"(.*)*(.*)*(.*)*(.*)*\\2\\3\\4\\5\\2\\3\\4\\5z", range(1, 200), true},
      {"(r)\\2", range(1, 200), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    ReferenceRecord r;
    testing::internal::CaptureStderr();
    initializeOutputFilter(r.d, c.filter);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(writtenAlgebraics(r.d), c.written);
    // The dummy state and its derivative are never written.
    EXPECT_EQ(r.d->statesFilterOutput[0], 1);
    EXPECT_EQ(r.d->statesDerivativesFilterOutput[0], 1);
    if (c.compileError) {
      std::string head = std::string("Failed to compile regular expression: ^(") + c.filter +
                         ")$ with error: ";
      EXPECT_EQ(err.compare(0, head.size(), head), 0) << err;
      const std::string tail = ". Defaulting to outputting all variables.\n";
      ASSERT_GT(err.size(), head.size() + tail.size());
      EXPECT_EQ(err.substr(err.size() - tail.size()), tail);
    } else {
      EXPECT_EQ(err, "");
    }
  }
}

// Long filters: an explicit list of every name is an ordinary filter, and
// so are forty parts that can match the empty text, each repeated; one of a
// million characters is refused, with only its start repeated in the
// message, and so is one whose intervals written out are too large.
TEST(OutputFilter, LongFilters) {
  std::string everyName;
  for (int i = 1; i <= 200; ++i)
    everyName += (i > 1 ? "|" : "") + std::string("r\\[") + std::to_string(i) + "\\]";
  std::string huge;
  while (huge.size() < 1000000) huge += "inertia1\\.flange_a\\.phi|";
  huge += "r\\[7\\]";
  std::string emptyLoops = "r";
  for (int i = 0; i < 40; ++i) emptyLoops += "(.*)*";
  std::string wide;
  for (int i = 0; i < 100; ++i) wide += "r.{1000}|";
  wide += "r\\[7\\]";
  struct Case {
    const std::string* filter;
    std::set<int> written;
    bool refused;
  };
  const Case cases[] = {{&everyName, range(1, 200), false},
                        {&huge, range(1, 200), true},
                        {&emptyLoops, range(1, 200), false},
                        {&wide, range(1, 200), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter->size());
    ReferenceRecord r;
    testing::internal::CaptureStderr();
    initializeOutputFilter(r.d, *c.filter);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(writtenAlgebraics(r.d), c.written);
    if (c.refused) {
      const std::string head = "Failed to compile regular expression: ^(" + c.filter->substr(0, 20);
      EXPECT_EQ(err.rfind(head, 0), 0u) << err;
      EXPECT_LT(err.size(), 400u);  // a long filter is shown by its start only
      const std::string tail = ". Defaulting to outputting all variables.\n";
      ASSERT_GT(err.size(), tail.size());
      EXPECT_EQ(err.substr(err.size() - tail.size()), tail);
    } else {
      EXPECT_EQ(err, "");
    }
  }
}

TEST(OutputFilter, AllGroupsAndMarksAlreadySet) {
  kvc::test::HandRecord r;
  r.d.algebraicsFilterOutput[0] = 2;  // left out already: stays, not tested again
  initializeOutputFilter(&r.d, "x1|der\\(x1\\)|i1|b1|y1");
  EXPECT_EQ(r.d.statesFilterOutput[0], 0);              // "x1" is no dummy state
  EXPECT_EQ(r.d.statesDerivativesFilterOutput[0], 0);
  EXPECT_EQ(r.d.algebraicsFilterOutput[0], 2);
  EXPECT_EQ(r.d.intVariables.algebraicsFilterOutput[0], 0);
  EXPECT_EQ(r.d.boolVariables.algebraicsFilterOutput[0], 0);
  initializeOutputFilter(&r.d, "x1");
  EXPECT_EQ(r.d.statesDerivativesFilterOutput[0], 1);
  EXPECT_EQ(r.d.intVariables.algebraicsFilterOutput[0], 1);
  EXPECT_EQ(r.d.boolVariables.algebraicsFilterOutput[0], 1);
}

// ---------------------------------------------------------------------------
// storeExtrapolationData

struct StoredPoints : ::testing::Test {
  void SetUp() override {
    saved = globalData;
    globalData = &r.d;
  }
  void TearDown() override { globalData = saved; }
  void setPoint(double t, double v) {
    r.d.timeValue = t;
    r.d.states[0] = v;
    r.d.statesDerivatives[0] = 10 * v;
    r.d.algebraics[0] = 100 * v;
    r.d.intVariables.algebraics[0] = static_cast<sim_int>(v);
    r.d.boolVariables.algebraics[0] = static_cast<signed char>(v);
  }
  sim_DATA* saved = nullptr;
  kvc::test::HandRecord r;
};

TEST_F(StoredPoints, ShiftsOncePerTime) {
  setPoint(1.0, 1);
  storeExtrapolationData();
  setPoint(2.0, 2);
  storeExtrapolationData();
  setPoint(2.0, 3);  // an event point at the same time
  storeExtrapolationData();
  EXPECT_EQ(r.d.timeValue_old, 2.0);
  EXPECT_EQ(r.d.timeValue_old2, 1.0);
  EXPECT_EQ(r.d.states_old[0], 2);
  EXPECT_EQ(r.d.states_old2[0], 1);
  EXPECT_EQ(r.d.statesDerivatives_old[0], 20);
  EXPECT_EQ(r.d.statesDerivatives_old2[0], 10);
  EXPECT_EQ(r.d.algebraics_old[0], 200);
  EXPECT_EQ(r.d.algebraics_old2[0], 100);
  EXPECT_EQ(r.d.intVariables.algebraics_old[0], 2);
  EXPECT_EQ(r.d.intVariables.algebraics_old2[0], 1);
  EXPECT_EQ(r.d.boolVariables.algebraics_old[0], 2);
  EXPECT_EQ(r.d.boolVariables.algebraics_old2[0], 1);
}

TEST_F(StoredPoints, EveryCallShiftsDuringInitialisation) {
  r.d.inInitialization = 1;
  setPoint(0.0, 5);
  storeExtrapolationData();
  storeExtrapolationData();
  EXPECT_EQ(r.d.states_old[0], 5);
  EXPECT_EQ(r.d.states_old2[0], 5);
  EXPECT_EQ(r.d.timeValue_old2, 0.0);
}

TEST_F(StoredPoints, NaNTimeCountsAsMoved) {
  setPoint(std::numeric_limits<double>::quiet_NaN(), 7);
  storeExtrapolationData();
  setPoint(std::numeric_limits<double>::quiet_NaN(), 8);
  storeExtrapolationData();
  EXPECT_EQ(r.d.states_old[0], 8);
  EXPECT_EQ(r.d.states_old2[0], 7);
}

// ---------------------------------------------------------------------------
// newTime

struct GridCase {
  double lastEmitted;
  double t, step, stop;
  double result;
  bool emits;               // forceEmit set and lastEmittedTime moved to the result
};

TEST_F(StoredPoints, NewTimeGrid) {
  const GridCase cases[] = {
      // step above 0.001: small steps of 0.001 between grid points
      {0.0, 0.0, 0.01, 1.0, 0.001, false},
      {0.0, 0.0095, 0.01, 1.0, 0.01, true},          // reaches the grid point 0.01
      {0.0, 0.00899, 0.01, 1.0, 0.00999, false},
      {0.0, 0.009 - 5e-11, 0.01, 1.0, 0.01, true},  // short of the grid point by < 1e-10
      {0.0, 0.009 - 2e-10, 0.01, 1.0, 0.01 - 2e-10, false},  // short by more
      {0.99, 0.9995, 0.01, 0.9997, 0.9997, true},   // capped at the stop time
      // step at or below 0.001: the next multiple of step
      {0.0, 0.25, 0.001, 1.0, 0.251, true},
      {0.0, 0.2509999999999, 0.001, 1.0, 0.252, true},  // t within 1e-10 below 0.251
      {0.0, 0.9999, 0.001, 0.99995, 0.99995, true},
  };
  for (const GridCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "t=" << c.t << " step=" << c.step);
    r.d.lastEmittedTime = c.lastEmitted;
    r.d.forceEmit = 0;
    double next = newTime(c.t, c.step, c.stop);
    // Grid points are sums and multiples of the step: a few ulps.
    EXPECT_NEAR(next, c.result, 1e-12);
    EXPECT_EQ(r.d.forceEmit, c.emits ? 1 : 0);
    if (c.emits) {
      EXPECT_GE(r.d.lastEmittedTime, next - 1e-12);
    } else {
      EXPECT_EQ(r.d.lastEmittedTime, c.lastEmitted);
    }
    EXPECT_NEAR(r.d.stepSize, next - c.t, 1e-15);
  }
}

}  // namespace
