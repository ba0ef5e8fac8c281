// The example model Relay of the README's section on events: v discharges
// at rate k until it falls below Vth, then at rate kLeak. Its relation in
// the flavour of each entry point, in process; its program against the
// closed forms of the switch time and of v after it; and the README showing
// the module's code as it is.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "model_interface.h"
#include "support/csv.h"
#include "support/model_fixture.h"
#include "support/readme.h"
#include "support/run_program.h"

namespace {

// The default init file: v(0) = 1, k = 1, kLeak = 0.25, Vth = 0.5, 200
// steps of 0.01 up to 2.
const double kV0 = 1.0, kK = 1.0, kKLeak = 0.25, kVth = 0.5, kH = 0.01, kStop = 2.0;
const int kSteps = 200;
// The exact switch: v = V0 e^(-k t) reaches Vth at ln(V0 / Vth) / k.
const double kExactSwitch = std::log(kV0 / kVth) / kK;

class RelayModule : public kvc::test::ModelFixture {
 protected:
  void SetUp() override {
    ModelFixture::SetUp();
    data->parameters[0] = kK;
    data->parameters[1] = kKLeak;
    data->parameters[2] = kVth;
  }
};

// Each entry point decides v < Vth its own way: functionODE compares the
// current values, functionDAE compares and keeps the result for the steps,
// functionODE_new keeps the side of the last event whatever v is now; the
// zero crossing is v - Vth.
TEST_F(RelayModule, EachEntryPointTakesItsSideOfTheThreshold) {
  struct Case {
    const char* entry;
    double v;
    signed char kept;  // backuprelations[0] before the call
    double derV, open;
    signed char keptAfter;
  } cases[] = {
      {"ode above", 0.8, 1, -0.8 * kK, 0, 1},         // compares: above, the kept side stays
      {"ode below", 0.4, 0, -0.4 * kKLeak, 1, 0},     // compares: below
      {"dae above", 0.8, 1, -0.8 * kK, 0, 0},         // compares and keeps
      {"dae below", 0.4, 0, -0.4 * kKLeak, 1, 1},
      {"frozen above", 0.4, 0, -0.4 * kK, 0, 0},      // the kept side, not v's
      {"frozen below", 0.8, 1, -0.8 * kKLeak, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    data->states[0] = c.v;
    backuprelations[0] = c.kept;
    const std::string entry = c.entry;
    if (entry.compare(0, 3, "ode") == 0) {
      functionODE();
    } else if (entry.compare(0, 3, "dae") == 0) {
      int needToIterate = 7;
      functionDAE(&needToIterate);
      EXPECT_EQ(needToIterate, 0);  // no reinit in the model
    } else {
      functionODE_new();
    }
    EXPECT_EQ(data->statesDerivatives[0], c.derV);
    EXPECT_EQ(data->algebraics[0], c.open);
    EXPECT_EQ(backuprelations[0], c.keptAfter);
    double gout = 0;
    function_onlyZeroCrossings(&gout, &data->timeValue);
    EXPECT_EQ(gout, c.v - kVth);
  }
}

// The switch as the solver loop finds it for the explicit methods: the step
// that crosses Vth is taken on the side before, then bisection between its
// two ends, with the states interpolated linearly, narrows the crossing to
// 1e-6. After n steps v is V0 q^n for the method's factor q per step (1 - hk
// or the degree-4 Taylor polynomial of e^-hk), so the switch lies where the
// chord between the last point above Vth and the first below meets Vth.
double chordCrossing(double q) {
  int n = 0;
  while (kV0 * std::pow(q, n + 1) >= kVth) ++n;
  const double above = kV0 * std::pow(q, n), below = kV0 * std::pow(q, n + 1);
  return kH * (n + (above - kVth) / (above - below));
}

struct RelayRun {
  kvc::test::RunResult result;
  kvc::test::Csv csv;
};

// The program with the method and the default init file, its threshold
// Vth (line 22) replaced when vth is given.
RelayRun runRelay(const std::string& method, const std::string& vth = "") {
  kvc::test::TempDir dir;
  const std::string init = KVC_BINARY_DIR "/test-bin/Relay_init.txt";
  dir.write("Relay_init.txt", vth.empty() ? kvc::test::readFile(init)
                                          : kvc::test::editedInitText(init, {{21, vth + " // Vth"}}));
  RelayRun run;
  run.result = kvc::test::runProgram(KVC_BINARY_DIR "/test-bin/sim-example-relay", {"-m", method}, dir.path());
  if (dir.exists("Relay_res.csv")) run.csv = kvc::test::parseCsv(dir.read("Relay_res.csv"));
  return run;
}

// Every method finds the one switch: the result has the grid's points plus
// the two of the event, the point before it (open 0) and the point after it
// (open 1) at most 1e-6 apart, and both on the expected switch time:
// - euler and rungekutta: the chord crossing of their own solution, to the
//   bisection's 1e-6;
// - rungekutta, dassl and dasslold: also the exact switch time. The chord
//   of a step of h lies above e^-kt by at most h^2 k^2 / 8 times v, and
//   meets Vth at most h^2 k e^(hk) / 8 = 1.26e-5 later than the curve.
//   DASSL then adds its error of v over the slope k Vth; dasslold finds
//   the root itself, on v within a few of its tolerance 1e-6.
// After the switch v = Vth e^(-kLeak (t - ts)). The loop goes on from Vth at
// the found time, so at the stop time v is off by at most kLeak Vth times
// the error of the switch time, plus the method's own error of v.
TEST(RelayProgram, SwitchTimeAndDischargeMatchTheClosedForm) {
  const double z = kH * kK;
  const double rk4 = 1 - z + z * z / 2 - z * z * z / 6 + z * z * z * z / 24;
  const double chord = kH * kH * kK * std::exp(kH * kK) / 8;
  struct Case {
    const char* method;
    size_t rows;        // grid points and the two of the event
    double ownSwitch;   // switch of the method's own solution (NAN: not known)
    double switchTol;   // from the exact switch (NAN: not checked)
    double vTol;        // the method's own error of v (NAN: v not checked)
  } cases[] = {
      {"euler", kSteps + 3, chordCrossing(1 - z), NAN, NAN},
      // Runge-Kutta's own error of v: (hk)^5 / 120 a step, 1e-12 in all.
      {"rungekutta", kSteps + 3, chordCrossing(rk4), chord + 1e-6, 1e-10},
      // DASSL's tolerances are 1e-5: v within 2e-5.
      {"dassl", kSteps + 3, NAN, chord + 2e-5 / (kK * kVth), 2e-5},
      // dasslold also writes the point of its first tiny step.
      {"dasslold", kSteps + 4, NAN, 5e-6 / (kK * kVth), 5e-6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    const RelayRun run = runRelay(c.method);
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    // Nothing to say (a build for time measurement adds its report's notes).
    if (KVC_MEASURE_TIME_FLAG == 0) {
      EXPECT_EQ(run.result.err, "");
    }
    const kvc::test::Csv& csv = run.csv;
    ASSERT_EQ(csv.names, (std::vector<std::string>{"time", "v", "der(v)", "open"}));
    ASSERT_EQ(csv.rows.size(), c.rows);
    // Exactly one change of open, from 0 to 1, between two points close in time.
    size_t after = 0;
    for (size_t i = 1; i < csv.rows.size(); ++i)
      if (csv.at(i, "open") != csv.at(i - 1, "open")) {
        EXPECT_EQ(after, 0u) << "a second switch at " << csv.at(i, "time");
        after = i;
      }
    ASSERT_GT(after, 0u) << "open never changes";
    EXPECT_EQ(csv.at(0, "open"), 0);
    EXPECT_EQ(csv.at(after, "open"), 1);
    const double before = csv.at(after - 1, "time"), at = csv.at(after, "time");
    EXPECT_LE(at - before, 1e-6);
    EXPECT_GE(at - before, 0);
    if (!std::isnan(c.ownSwitch)) {
      EXPECT_NEAR(before, c.ownSwitch, 1e-6);
      EXPECT_NEAR(at, c.ownSwitch, 1e-6);
    }
    if (!std::isnan(c.switchTol)) {
      EXPECT_NEAR(before, kExactSwitch, c.switchTol);
      EXPECT_NEAR(at, kExactSwitch, c.switchTol);
    }
    // Each point's derivative is that of its side.
    for (size_t i = 0; i < csv.rows.size(); ++i)
      EXPECT_DOUBLE_EQ(csv.at(i, "der(v)"), -(i < after ? kK : kKLeak) * csv.at(i, "v")) << i;
    EXPECT_EQ(csv.rows.back()[0], kStop);
    if (!std::isnan(c.vTol)) {
      EXPECT_NEAR(csv.rows.back()[1], kVth * std::exp(-kKLeak * (kStop - kExactSwitch)),
                  kKLeak * kVth * c.switchTol + c.vTol);
    }
  }
}

// The rows around the switch at thresholds where the two kinds of driver
// differ (the README's section on events says which methods keep the
// pair). The solver loop of euler, rungekutta, dassl and dassl2 writes the
// point before the event (open 0) and the one after it (open 1) at most
// 1e-6 apart. dasslold writes the point at its integrator's root and,
// 1000 uround (stop - start) = 4.4e-13 later, the point after the event;
// with Vth 0.6 and 0.7 the root lies past the crossing, v a few rounding
// units below Vth: both rows show open 1, and the last open 0 row is the
// grid point before, less than one output step of 0.01 earlier; the root
// lies within 1e-5 / (k Vth) of the exact switch (ten times the init file's
// tolerance 1e-6 in v, over the slope of v there). Either way open changes
// once.
TEST(RelayProgram, RowsAroundTheSwitchForOtherThresholds) {
  for (const char* vth : {"0.6", "0.7"}) {
    const double threshold = std::strtod(vth, nullptr);
    const double exactSwitch = std::log(kV0 / threshold) / kK;
    for (const char* method : {"euler", "rungekutta", "dassl", "dassl2", "dasslold"}) {
      SCOPED_TRACE(std::string(method) + ", Vth " + vth);
      const RelayRun run = runRelay(method, vth);
      ASSERT_EQ(run.result.status, 0) << run.result.err;
      const kvc::test::Csv& csv = run.csv;
      size_t after = 0;  // the first row with open 1
      for (size_t i = 1; i < csv.rows.size(); ++i)
        if (csv.at(i, "open") != csv.at(i - 1, "open")) {
          EXPECT_EQ(after, 0u) << "a second switch at " << csv.at(i, "time");
          after = i;
        }
      ASSERT_GT(after, 0u) << "open never changes";
      ASSERT_LT(after + 1, csv.rows.size());
      EXPECT_EQ(csv.at(after, "open"), 1);
      const double before = csv.at(after - 1, "time"), at = csv.at(after, "time");
      if (std::string(method) != "dasslold") {
        EXPECT_LE(at - before, 1e-6);
        EXPECT_GE(at - before, 0);
        continue;
      }
      // The row at the root already below Vth, the row after the event
      // 4.4e-13 later.
      EXPECT_LT(csv.at(after, "v"), threshold);
      EXPECT_GT(csv.at(after, "v"), threshold - 1e-14);
      EXPECT_NEAR(at, exactSwitch, 1e-5 / (kK * threshold));
      const double eventStep = csv.at(after + 1, "time") - at;
      EXPECT_GT(eventStep, 0);
      EXPECT_LT(eventStep, 1e-12);
      EXPECT_EQ(csv.at(after + 1, "open"), 1);
      // The last row with open 0 is a grid point, up to one step earlier.
      EXPECT_GT(at - before, 1e-6);
      EXPECT_LT(at - before, kH);
      EXPECT_NEAR(before / kH, std::round(before / kH), 1e-9);
    }
  }
}

// The README's section on events shows the module's code as it is.
TEST(ReadmeEvents, ShowsTheRelaysCode) {
  const std::string section = kvc::test::readmeSection("Events in a model");
  ASSERT_FALSE(section.empty()) << "README.md has no \"## Events in a model\" section";
  const std::string module = kvc::test::readFile(KVC_SOURCE_DIR "/tests/example_model/Relay/Relay.cpp");
  const std::vector<std::string> blocks = kvc::test::fencedBlocks(section, "cpp");
  ASSERT_FALSE(blocks.empty());
  for (const std::string& b : blocks) EXPECT_NE(module.find(b), std::string::npos) << b;
}

}  // namespace
