// Every method on the same inputs, run as a user runs the programs: the
// output grid of start, stop and step, a pulse whose sample instants begin
// before the start time, delay() near the start, and the legacy driver's
// grid rows around events. Each is checked against values known in closed
// form, not against another method.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "solver_test_support.h"

using kvc::test::RunResult;
using kvc::test::TempDir;
using solvertest::Csv;

namespace {

const std::vector<std::string> kMethods = {"euler", "rungekutta", "dassl", "dassl2", "dasslold"};

// A program of the project (bin/) or a test model's program (test-bin/) run
// with -s method on its default init file with some lines replaced (0-based
// line number -> text), the result written to res.csv in a fresh directory.
struct Program {
  std::string binary;    // path under the build tree
  std::string initFile;  // default init file, under the source tree
  std::string initName;  // the name the program looks for
};

const Program kExpGrowth{"/test-bin/kvc-test-exp-growth", "/tests/models/ExpGrowth_init.txt", "ExpGrowth_init.txt"};
const Program kDelayLine{"/test-bin/kvc-test-delay-line", "/tests/models/DelayLine_init.txt", "DelayLine_init.txt"};
const Program kWeakAxis{"/bin/sim-weak-axis", "/models/WeakAxis/TestModels.Vestrale.WeakAxis_init.txt",
                        "TestModels.Vestrale.WeakAxis_init.txt"};
const Program kBall{"/bin/sim-japanese-bouncing-ball", "/models/JapaneseBouncingBall/JapaneseBouncingBall_init.txt",
                    "JapaneseBouncingBall_init.txt"};

struct MethodRun {
  RunResult result;
  Csv csv;
};

MethodRun runMethod(const Program& p, const std::string& method, const std::map<int, std::string>& edits) {
  std::vector<std::string> lines = kvc::test::splitLines(kvc::test::readFile(std::string(KVC_SOURCE_DIR) + p.initFile));
  for (const auto& e : edits) lines.at(static_cast<size_t>(e.first)) = e.second;
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  TempDir dir;
  dir.write(p.initName, text);
  MethodRun run;
  run.result =
      kvc::test::runProgram(std::string(KVC_BINARY_DIR) + p.binary, {"-s", method, "-r", "res.csv"}, dir.path());
  if (dir.exists("res.csv")) run.csv = solvertest::parseCsv(dir.read("res.csv"));
  return run;
}

// The 0-based line of a named value in an init file ("0.3 // name").
int lineOf(const Program& p, const std::string& name) {
  std::vector<std::string> lines = kvc::test::splitLines(kvc::test::readFile(std::string(KVC_SOURCE_DIR) + p.initFile));
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].size() > name.size() + 3 && lines[i].compare(lines[i].size() - name.size() - 3, std::string::npos,
                                                              "// " + name) == 0)
      return static_cast<int>(i);
  ADD_FAILURE() << "no line for " << name;
  return 0;
}

std::string num(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// Start, stop and step as a user writes them: the rows lie n + 1 apart at
// start + k (stop - start) / n, n being the count the step asks for. The
// quotients 0.6 / 0.1 and 1.8 / 0.1 lie an ulp or two below 6 and 18 and
// still mean 6 and 18 steps; 1 / 0.3 and 1 / 0.7 are truncated to 3 and 1
// steps of 1/3 and 1. The times are sums of n steps: 1e-12 covers their
// rounding many times over and is far below any grid fault (0.02 for 5
// steps of 0.12 in place of 6 of 0.1).
TEST(EveryMethod, RowsLieOnTheGridOfStartStopAndStep) {
  struct Case {
    const char *start, *stop, *step;
    int n;
  } cases[] = {
      {"0", "0.6", "0.1", 6}, {"0.25", "2.05", "0.1", 18}, {"0", "1", "0.3", 3},
      {"0", "1", "0.7", 1},   {"1", "2", "0.3", 3},
  };
  for (const Case& c : cases) {
    for (const std::string& method : kMethods) {
      SCOPED_TRACE(std::string(c.start) + " " + c.stop + " " + c.step + " " + method);
      MethodRun run = runMethod(kExpGrowth, method,
                          {{solvertest::kStart, c.start}, {solvertest::kStop, c.stop}, {solvertest::kStep, c.step}});
      ASSERT_EQ(run.result.status, 0) << run.result.out << run.result.err;
      std::vector<double> t = run.csv.column("time");
      const double start = std::strtod(c.start, nullptr), stop = std::strtod(c.stop, nullptr);
      // The legacy driver also writes the point after its first, tiny
      // integrator call (1000 ulps of the interval past the start).
      if (method == "dasslold" && t.size() > 1 && t[1] - start < 1e-12) t.erase(t.begin() + 1);
      ASSERT_EQ(t.size(), static_cast<size_t>(c.n + 1));
      for (int k = 0; k <= c.n; ++k) EXPECT_NEAR(t[k], start + k * (stop - start) / c.n, 1e-12) << k;
      EXPECT_EQ(t.back(), stop);
    }
  }
}

// The pulse of WeakAxis: amplitude 1 from each instant T = startTime + k
// period for width % of the period, 0 before startTime.
struct Pulse {
  double startTime, period, width;
  double widthTime() const { return width * period / 100; }
  double at(double t) const {
    if (t < startTime) return 0;
    double phase = t - (startTime + std::floor((t - startTime) / period) * period);
    return phase < widthTime() ? 1 : 0;
  }
  // Distance from t to the nearest switching time.
  double toSwitch(double t) const {
    if (t < startTime) return startTime - t;
    double T = startTime + std::floor((t - startTime) / period) * period;
    return std::min({t - T, std::fabs(t - T - widthTime()), T + period - t});
  }
  // The integral of the pulse from a to b, a period at a time.
  double integral(double a, double b) const {
    double sum = 0;
    for (double T = startTime; T < b; T += period) sum += std::max(0.0, std::min(b, T + widthTime()) - std::max(a, T));
    return sum;
  }
};

// WeakAxis started after a sample instant: instants before the start never
// fire, the first one at or after it does. The pulse output equals the
// analytic pulse at every row (rows within 1e-6 of a switch, the pairs
// around each event, may show either side). The three inertias (J = 1)
// are driven only by the pulse torque, so the sum of their speeds is the
// integral of the pulse since the start: a pulse period that began at the
// start time instead of at its instant would make it 0.24 too large. The
// tolerance 1e-3 covers the integrators' tolerances (1e-5 per step) and the
// location of each event.
TEST(EveryMethod, PulseFromInstantsBeforeTheStartFollowsTheAnalyticPulse) {
  struct Case {
    const char* what;
    double start, stop;
    Pulse pulse;
  } cases[] = {
      {"start 0.25 inside the first period of period 1", 0.25, 2.5, {0, 1, 50}},
      {"period 0.3 from 0.1, which does not divide the start 0.25", 0.25, 1.5, {0.1, 0.3, 50}},
      {"the start 0.6 on an instant fires it", 0.6, 1.5, {0, 0.3, 50}},
      {"pulse starting after the start time", 0.25, 1.5, {0.5, 0.4, 25}},
  };
  const int startTimeLine = lineOf(kWeakAxis, "pulse1.startTime");
  const int periodLine = lineOf(kWeakAxis, "pulse1.period");
  const int widthLine = lineOf(kWeakAxis, "pulse1.width");
  for (const Case& c : cases) {
    for (const std::string& method : kMethods) {
      SCOPED_TRACE(std::string(c.what) + ", " + method);
      MethodRun run = runMethod(kWeakAxis, method,
                          {{solvertest::kStart, num(c.start)},
                           {solvertest::kStop, num(c.stop)},
                           {startTimeLine, num(c.pulse.startTime)},
                           {periodLine, num(c.pulse.period)},
                           {widthLine, num(c.pulse.width)}});
      ASSERT_EQ(run.result.status, 0) << run.result.out << run.result.err;
      const std::vector<double> t = run.csv.column("time");
      const std::vector<double> y = run.csv.column("pulse1.y");
      const std::vector<double> w1 = run.csv.column("inertia1.w");
      const std::vector<double> w2 = run.csv.column("inertia2.w");
      const std::vector<double> w3 = run.csv.column("inertia3.w");
      ASSERT_GT(t.size(), 10u);
      EXPECT_EQ(t.front(), c.start);
      int mismatches = 0;
      for (size_t k = 0; k < t.size(); ++k) {
        if (c.pulse.toSwitch(t[k]) > 1e-6 && y[k] != c.pulse.at(t[k]) && ++mismatches <= 3)
          ADD_FAILURE() << "pulse1.y " << y[k] << " at " << t[k] << ", expected " << c.pulse.at(t[k]);
        if (std::fabs(w1[k] + w2[k] + w3[k] - c.pulse.integral(c.start, t[k])) > 1e-3 && ++mismatches <= 3)
          ADD_FAILURE() << "speed sum " << w1[k] + w2[k] + w3[k] << " at " << t[k] << ", expected "
                        << c.pulse.integral(c.start, t[k]);
      }
      EXPECT_EQ(mismatches, 0);
    }
  }
}

// z = delay(sin(x), 0.3) with x = time - start: until 0.3 after the start
// the delay reaches back to the start point, so z = sin(0) = 0 exactly;
// later z interpolates sin linearly between stored points at most 0.01
// apart, an error of at most 0.01^2 / 8 = 1.25e-5. y = delay(x, 0.3) of the
// ramp is exact up to rounding.
TEST(EveryMethod, DelayAtTheStartGivesTheStartValue) {
  for (const char* start : {"0", "0.2"}) {
    for (const std::string& method : kMethods) {
      SCOPED_TRACE(std::string("start ") + start + ", " + method);
      MethodRun run = runMethod(kDelayLine, method, {{solvertest::kStart, start}});
      ASSERT_EQ(run.result.status, 0) << run.result.out << run.result.err;
      const double t0 = std::strtod(start, nullptr);
      const std::vector<double> t = run.csv.column("time");
      const std::vector<double> y = run.csv.column("y");
      const std::vector<double> z = run.csv.column("z");
      ASSERT_GT(t.size(), 50u);
      int early = 0;
      for (size_t k = 0; k < t.size(); ++k) {
        const double s = t[k] - t0 - 0.3;  // the delayed time since the start
        if (s <= 0) {
          ++early;
          ASSERT_EQ(z[k], 0.0) << t[k];
          ASSERT_EQ(y[k], 0.0) << t[k];
        } else {
          ASSERT_NEAR(z[k], std::sin(s), 2e-5) << t[k];
          ASSERT_NEAR(y[k], s, 1e-9) << t[k];
        }
      }
      EXPECT_GE(early, 30);  // rows 0.01 apart over the first 0.3
    }
  }
}

// The legacy driver on the bouncing ball: every grid point k step has its
// row, also where an impact lies within the last 0.001 before it (at step
// 0.01 the impacts near 2.40, 3.95, 4.05 and 4.06 do so; the ball comes to
// rest after about a hundred impacts).
TEST(LegacyDriver, BouncingBallKeepsEveryGridRow) {
  for (const char* step : {"0.01", "0.001"}) {
    SCOPED_TRACE(step);
    MethodRun run = runMethod(kBall, "dasslold", {{solvertest::kStep, step}});
    ASSERT_EQ(run.result.status, 0) << run.result.out << run.result.err;
    const std::vector<double> t = run.csv.column("time");
    const std::vector<double> v = run.csv.column("'\xe9\x80\x9f\xe5\xba\xa6'");  // '速度'
    const double h = std::strtod(step, nullptr);
    const int n = static_cast<int>(std::lround(5.0 / h));
    std::vector<int> seen(static_cast<size_t>(n + 1), 0);
    int impacts = 0;
    for (size_t k = 0; k < t.size(); ++k) {
      const long g = std::lround(t[k] / h);
      if (std::fabs(t[k] - g * h) < 1e-9 && g >= 0 && g <= n) seen[static_cast<size_t>(g)] += 1;
      if (k > 0 && v[k - 1] < 0 && v[k] > 0) ++impacts;
    }
    int missing = 0;
    for (int g = 0; g <= n; ++g)
      if (seen[static_cast<size_t>(g)] == 0 && ++missing <= 5) ADD_FAILURE() << "no row at " << g * h;
    EXPECT_EQ(missing, 0);
    EXPECT_GT(impacts, 50);
  }
}

}  // namespace
