// How runs that cannot go on end: a step that does not advance the time, a
// linearisation time that is not finite, a state that is no longer a finite
// number, and failures before, during and after a linearisation. Each ends
// within seconds, with its message and a non-zero status, and the result
// file keeps the points computed so far.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "solver_test_support.h"

using kvc::test::RunResult;
using kvc::test::TempDir;

namespace {

const std::string kExpGrowth = std::string(KVC_BINARY_DIR) + "/test-bin/kvc-test-exp-growth";
const std::string kWeakAxis = std::string(KVC_BINARY_DIR) + "/bin/sim-weak-axis";
const std::string kWeakAxisInit = "TestModels.Vestrale.WeakAxis_init.txt";

std::string weakAxisInit(const std::map<std::string, std::string>& byName) {
  std::string out;
  for (std::string line : kvc::test::splitLines(
           kvc::test::readFile(std::string(KVC_SOURCE_DIR) + "/models/WeakAxis/" + kWeakAxisInit))) {
    for (const auto& e : byName) {
      const std::string tail = "// " + e.first;
      if (line.size() >= tail.size() && line.compare(line.size() - tail.size(), std::string::npos, tail) == 0)
        line = e.second + " " + tail;
    }
    out += line + "\n";
  }
  return out;
}

struct StatusCase {
  const char* what;
  std::map<int, std::string> edits;  // lines of the ExpGrowth init file
  std::vector<std::string> args;
  int status;                             // exit status as the shell sees it
  std::vector<std::string> messageParts;  // in standard output or error
};

// Each input ends within seconds (the time limit of 20 s is the guard
// against a run that never ends) with its message and status.
TEST(RunStatus, InputsThatCannotRunEndWithMessageAndStatus) {
  const StatusCase cases[] = {
      {"start 1e16 with step 1: the doubles there lie 2 apart",
       {{solvertest::kStart, "1e16"}, {solvertest::kStop, "1.00000000001e16"}, {solvertest::kStep, "1"}},
       {},
       kvc::test::exitCode(-1),
       {"ExpGrowth_init.txt lines 1 and 3", "does not advance the start time 1e+16"}},
      {"Unix-time start 1.7e9 with step 1e-7",
       {{solvertest::kStart, "1.7e9"}, {solvertest::kStop, "1700000001"}, {solvertest::kStep, "1e-7"}},
       {},
       kvc::test::exitCode(-1),
       {"lines 1 and 3", "step size 1e-07 does not advance the start time 1.7e+09"}},
      {"stop 2^53 with step 1: 2^53 + 1 rounds to 2^53",
       {{solvertest::kStart, "9007199254740980"}, {solvertest::kStop, "9007199254740992"}, {solvertest::kStep, "1"}},
       {},
       kvc::test::exitCode(-1),
       {"lines 2 and 3", "stop time 9.0072e+15"}},
      {"-l 5e-324: steps of 5e-324 / 10 are 0", {}, {"-l", "5e-324"}, 1, {"does not advance the time"}},
      {"-l 5e-324 with the legacy driver", {}, {"-l", "5e-324", "-s", "dasslold"}, 1,
       {"Error, simulation stopped at time: 0"}},
      {"-l inf", {}, {"-l", "inf"}, 1, {"linearization time inf is not a finite number"}},
      {"-l nan", {}, {"-l", "nan"}, 1, {"linearization time nan is not a finite number"}},
      {"-l 1e999 (beyond the doubles)", {}, {"-l", "1e999"}, 1, {"is not a finite number"}},
      // Refused before the run: nothing is simulated or linearised.
      {"-l with an unknown method", {}, {"-l", "0.5", "-s", "Euler"}, 1, {"Unrecognized solver: Euler"}},
      {"-l that is no number", {}, {"-l", "abc"}, 1, {"the value of -l, \"abc\", is not a number"}},
      // The linearisation succeeds in each of these; the run's failure stays.
      {"-l with a result file that cannot be written", {}, {"-l", "0.5", "-r", "/dev/full"}, 1, {"/dev/full"}},
      {"-l with a failed DASSL step: y' = y overflows",
       {{solvertest::kFirstValue, "1e300"}, {solvertest::kFirstValue + 3, "inf // yMax: no assert"}},
       {"-l", "1000"},
       1,
       {"Error in Simulation. Solver exit with error."}},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("ExpGrowth_init.txt", solvertest::editedInitFile("ExpGrowth", c.edits));
    kvc::test::RunOptions options;
    options.workdir = dir.path();
    options.timeoutSeconds = 60;
    options.env["TMPDIR"] = dir.path();
    RunResult r = kvc::test::runProgram(kExpGrowth, c.args, options);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    for (const std::string& part : c.messageParts)
      EXPECT_NE((r.out + r.err).find(part), std::string::npos) << "'" << part << "' missing in:\n" << r.out << r.err;
  }
}

// A stray init-file line that makes a moment of inertia 0 gives an infinite
// acceleration: euler and rungekutta end the run at the first step with a
// message naming the first state that is no longer finite and the time,
// status 1, and the result file keeps the start point (the one point
// before). Euler's step makes inertia1.w infinite; Runge-Kutta's stages
// carry the infinity into the angles, of which inertia2.phi comes first in
// the order of the states.
TEST(RunStatus, StateThatIsNoLongerFiniteEndsTheRun) {
  struct Case {
    const char* method;
    const char* state;
  } cases[] = {{"euler", "inertia1.w"}, {"rungekutta", "inertia2.phi"}};
  for (const Case& c : cases) {
    const char* method = c.method;
    SCOPED_TRACE(method);
    TempDir dir;
    dir.write(kWeakAxisInit, weakAxisInit({{"inertia1.J", "0.0"}}));
    kvc::test::RunOptions options;
    options.workdir = dir.path();
    options.timeoutSeconds = 60;
    RunResult r = kvc::test::runProgram(kWeakAxis, {"-s", method, "-r", "res.csv"}, options);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(std::string("Error: the state ") + c.state + " became inf at time 0.01"), std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find("Simulation ended at time 0.01"), std::string::npos) << r.err;
    ASSERT_TRUE(dir.exists("res.csv"));
    solvertest::Csv csv = solvertest::parseCsv(dir.read("res.csv"));
    EXPECT_EQ(csv.column("time"), std::vector<double>{0.0});
    for (const char* state : {"inertia1.w", "inertia1.phi", "inertia2.w", "inertia3.w"})
      EXPECT_TRUE(std::isfinite(csv.column(state).at(0))) << state;
  }
}

// Verbose output that cannot be written (standard output on a full device)
// is a failure, with and without a linearisation; without -v the same run
// writes nothing it must report and succeeds.
TEST(RunStatus, VerboseOutputThatCannotBeWrittenIsAFailure) {
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"-v"}, 1},
      {{"-v", "-l", "0.5"}, 1},
      {{}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size());
    TempDir dir;
    dir.write("ExpGrowth_init.txt", solvertest::editedInitFile("ExpGrowth", {}));
    kvc::test::RunOptions options;
    options.workdir = dir.path();
    options.outFile = "/dev/full";
    RunResult r = kvc::test::runProgram(kExpGrowth, c.args, options);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status != 0) {
      EXPECT_NE(r.err.find("could not be written"), std::string::npos);
    }
  }
}

}  // namespace
