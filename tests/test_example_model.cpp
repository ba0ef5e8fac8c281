// The example model Cooling (der(T) = -k (T - Ta)): its equations in
// process, its program on its own default init file against the closed
// forms of the two fixed-step methods and of the exact solution under
// dasslold, the same module built for time measurement, and the README
// showing the module and the init file as they are.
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

const std::string kTestBin = KVC_BINARY_DIR "/test-bin/";

// The default init file: T(0) = 90, k = 0.5, Ta = 20, 100 steps of 0.1.
const double kT0 = 90.0, kK = 0.5, kTa = 20.0, kH = 0.1;
const int kSteps = 100;

class CoolingModule : public kvc::test::ModelFixture {};

// The record has the module's sizes, and one evaluation gives the
// derivative and the algebraic variable exactly (one subtraction, one
// multiplication).
TEST_F(CoolingModule, EquationsGiveTheDerivativeAndTheExcess) {
  EXPECT_EQ(data->nStates, 1);
  EXPECT_EQ(data->nAlgebraic, 1);
  EXPECT_EQ(data->nParameters, 2);
  struct Case {
    double T, k, Ta, excess, derT;
  } cases[] = {
      {90, 0.5, 20, 70, -35},   // warmer than the surroundings: cools
      {5, 2, 20, -15, 30},      // colder: warms
      {20, 0.5, 20, 0, 0},      // at the ambient temperature: at rest
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.T);
    data->states[0] = c.T;
    data->parameters[0] = c.k;
    data->parameters[1] = c.Ta;
    functionODE();
    EXPECT_EQ(data->algebraics[0], c.excess);
    EXPECT_EQ(data->statesDerivatives[0], c.derT);
  }
}

// One step of either method multiplies the excess T - Ta by a fixed factor:
// 1 - hk (Euler) or the degree-4 Taylor polynomial of e^-hk (Runge-Kutta).
// After n steps the excess is 70 times its n-th power, up to the rounding of
// a few operations per step (1e-12 relative covers 100 steps with room).
// Runge-Kutta also stays within its own truncation error of the exact
// 70 e^-kt: 100 steps of relative local error (hk)^5 / 120, 2.7e-7 in all.
TEST(CoolingProgram, DefaultInitFileRunMatchesEachMethodsClosedForm) {
  const double z = kH * kK;
  struct Case {
    const char* method;
    double factor;
  } cases[] = {
      {"euler", 1 - z},
      {"rungekutta", 1 - z + z * z / 2 - z * z * z / 6 + z * z * z * z / 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    kvc::test::TempDir dir;
    dir.write("Cooling_init.txt", kvc::test::readFile(kTestBin + "Cooling_init.txt"));
    kvc::test::RunResult r =
        kvc::test::runProgram(kTestBin + "sim-example-cooling", {"-m", c.method}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(dir.exists("Cooling_res.csv"));
    kvc::test::Csv csv = kvc::test::parseCsv(dir.read("Cooling_res.csv"));
    EXPECT_EQ(csv.names, (std::vector<std::string>{"time", "T", "der(T)", "excess"}));
    ASSERT_EQ(csv.rows.size(), static_cast<size_t>(kSteps + 1));
    for (int n = 0; n <= kSteps; ++n) {
      const double expected = (kT0 - kTa) * std::pow(c.factor, n);
      EXPECT_NEAR(csv.at(n, "time"), n * kH, 1e-12) << n;
      EXPECT_NEAR(csv.at(n, "excess"), expected, 1e-12 * (kT0 - kTa)) << n;
      EXPECT_NEAR(csv.at(n, "T"), kTa + expected, 1e-12 * kT0) << n;
    }
  }
  // Runge-Kutta against the exact solution at the stop time.
  const double exact = (kT0 - kTa) * std::exp(-kK * kSteps * kH);
  const double z4 = 1 - z + z * z / 2 - z * z * z / 6 + z * z * z * z / 24;
  EXPECT_NEAR((kT0 - kTa) * std::pow(z4, kSteps), exact, 4e-7 * exact);
}

// dasslold integrates on copies of the record and writes each point after
// daeOutput: every row must hold the algebraic variable and the derivative
// of its own T (one subtraction and one multiplication: equal to rounding),
// and T the exact solution Ta + 70 e^-kt within the integrator's error. Its
// tolerance is the init file's 1e-6 (relative and absolute) a step; over the
// run the error of T - Ta stays below 1e-4 of it (2.7e-5 measured).
TEST(CoolingProgram, DasslOldWritesTheValuesOfEachPoint) {
  kvc::test::TempDir dir;
  dir.write("Cooling_init.txt", kvc::test::readFile(kTestBin + "Cooling_init.txt"));
  kvc::test::RunResult r = kvc::test::runProgram(kTestBin + "sim-example-cooling", {"-m", "dasslold"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  kvc::test::Csv csv = kvc::test::parseCsv(dir.read("Cooling_res.csv"));
  // The grid's points and the point of the integrator's first tiny step.
  ASSERT_EQ(csv.rows.size(), static_cast<size_t>(kSteps + 2));
  for (size_t n = 0; n < csv.rows.size(); ++n) {
    const double t = csv.at(n, "time"), T = csv.at(n, "T"), excess = csv.at(n, "excess");
    EXPECT_NEAR(excess, T - kTa, 1e-13 * kT0) << t;
    EXPECT_NEAR(csv.at(n, "der(T)"), -kK * excess, 1e-13 * kK * kT0) << t;
    const double exact = (kT0 - kTa) * std::exp(-kK * t);
    EXPECT_NEAR(T - kTa, exact, 1e-4 * exact) << t;
  }
  EXPECT_EQ(csv.rows.back()[0], kSteps * kH);
}

// Built for time measurement (as -DKVC_MEASURE_TIME=ON builds every model),
// the module's run ends with the profiling report; built without, it writes
// none. Without VIDIDOZORIDO the report is the XML and the script, and the
// program says what is missing. (The example's own program follows the
// build's option, as this test does through KVC_MEASURE_TIME_FLAG.)
TEST(CoolingProgram, ProfilingReportFollowsTheBuild) {
  struct Case {
    const char* program;
    bool report;
  } cases[] = {{"kvc-test-cooling-timed", true}, {"sim-example-cooling", KVC_MEASURE_TIME_FLAG == 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    kvc::test::TempDir dir;
    dir.write("Cooling_init.txt", kvc::test::readFile(kTestBin + "Cooling_init.txt"));
    kvc::test::RunOptions o;
    o.workdir = dir.path();
    o.unsetEnv = {"VIDIDOZORIDO"};
    o.env["TMPDIR"] = dir.path();
    kvc::test::RunResult r = kvc::test::runProgram(kTestBin + c.program, {}, o);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(dir.exists("Cooling_res.csv"));
    EXPECT_EQ(dir.exists("Cooling_prof.xml"), c.report);
    EXPECT_EQ(dir.exists("Cooling_prof.plt"), c.report);
    EXPECT_EQ(r.err.find("VIDIDOZORIDO missing") != std::string::npos, c.report) << r.err;
  }
}

// The README's guide shows the module's code and the init file as they are.
TEST(ReadmeAddingAModel, ShowsTheExampleAsItIs) {
  const std::string section = kvc::test::readmeSection("Adding a model");
  ASSERT_FALSE(section.empty()) << "README.md has no \"## Adding a model\" section";
  const std::string dir = KVC_SOURCE_DIR "/tests/example_model/Cooling/";
  const std::string module = kvc::test::readFile(dir + "Cooling.cpp");
  const std::vector<std::string> code = kvc::test::fencedBlocks(section, "cpp");
  ASSERT_FALSE(code.empty());
  for (const std::string& b : code) EXPECT_NE(module.find(b), std::string::npos) << b;
  EXPECT_EQ(kvc::test::fencedBlock(section, "text"), kvc::test::readFile(dir + "Cooling_init.txt"));
}

}  // namespace
