// Support for the solver-loop tests: the model record of the linked test
// model set up and torn down per test, a writer that keeps every output
// point in memory, a reader of CSV result files, and running a test model
// program on an init file edited from its default one.
#ifndef KVC_TESTS_SOLVER_TEST_SUPPORT_H
#define KVC_TESTS_SOLVER_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "simulation_runtime.h"
#include "support/csv.h"
#include "support/run_program.h"

namespace solvertest {

// One output point as a writer sees it.
struct Point {
  double time;
  std::vector<double> states;
  std::vector<double> algebraics;
};

// Keeps every emitted point; like every writer it first shifts the stored
// points.
class RecordingResult : public simulation_result {
 public:
  RecordingResult() : simulation_result("", 0) {}
  void emit() override {
    storeExtrapolationData();
    const sim_DATA* d = globalData;
    Point p;
    p.time = d->timeValue;
    p.states.assign(d->states, d->states + d->nStates);
    if (d->nAlgebraic > 0) p.algebraics.assign(d->algebraics, d->algebraics + d->nAlgebraic);
    points.push_back(p);
  }
  const char* result_type() override { return "recording"; }
  std::vector<Point> points;
};

// The linked model's record as the driver prepares it, with the recording
// writer installed. Runtime switches are reset for every test.
class ModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_verbose = 0;
    euler_in_use = 0;
    terminationAssert = terminationTerminate = warningLevelAssert = 0;
    TermMsg.clear();
    globalData = initializeDataStruc();
    ASSERT_NE(globalData, nullptr);
    setLocalData(globalData);
    sim_result = &recorder;
  }
  void TearDown() override {
    sim_result = nullptr;
    free(globalData->sampleTimes);
    deInitializeDataStruc(globalData);
    free(globalData);
    globalData = nullptr;
    sim_verbose = 0;
    terminationAssert = terminationTerminate = warningLevelAssert = 0;
  }

  // solver_main as callSolver calls it, with the number of output steps the
  // init-file reader derives from the step size.
  int runSolver(double start, double stop, double step, int flag, std::vector<std::string> args = {}) {
    return runSolverSteps(start, stop, step, static_cast<sim_int>((stop - start) / step), flag, args);
  }
  int runSolverSteps(double start, double stop, double& step, sim_int outputSteps, int flag,
                     std::vector<std::string> args = {}) {
    double tolerance = 1e-6;
    std::vector<std::string> store = {"test"};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : store) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    return solver_main(static_cast<int>(store.size()), argv.data(), start, stop, step, outputSteps,
                       tolerance, flag);
  }

  RecordingResult recorder;
};

// A model built for time measurement, run in a fresh working directory
// (dir_) where its profiling files are written, with the profiling clock
// sized for its functions and profile blocks as the driver sizes it.
class TimedModelTest : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    rt_init(globalData->nFunctions + globalData->nProfileBlocks + 12);
    ASSERT_EQ(getcwd(cwd_, sizeof cwd_), cwd_);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
  void TearDown() override {
    ASSERT_EQ(chdir(cwd_), 0);
    ModelTest::TearDown();
  }
  char cwd_[4096];
  kvc::test::TempDir dir_;
};

// CSV result files (support/csv.h).
using kvc::test::Csv;
using kvc::test::parseCsv;

// The default init file of a test model with some lines replaced: edits
// maps a 0-based line number to its new text.
inline std::string editedInitFile(const std::string& model, const std::map<int, std::string>& edits) {
  return kvc::test::editedInitText(std::string(KVC_SOURCE_DIR) + "/tests/models/" + model + "_init.txt", edits);
}

// Line numbers of the experiment settings in an init file.
enum InitLine { kStart = 0, kStop = 1, kStep = 2, kMethod = 4, kFormat = 5, kFilter = 6, kFirstValue = 16 };

// Runs the test model's program in a fresh directory on the edited init
// file; the result file, when there is one, is parsed into csv.
struct ModelRun {
  kvc::test::RunResult result;
  Csv csv;
  bool hasCsv = false;
};

inline ModelRun runModel(const std::string& model, const std::string& program,
                         const std::map<int, std::string>& edits, const std::vector<std::string>& args = {}) {
  kvc::test::TempDir dir;
  dir.write(model + "_init.txt", editedInitFile(model, edits));
  ModelRun run;
  run.result = kvc::test::runProgram(std::string(KVC_BINARY_DIR) + "/test-bin/" + program, args, dir.path());
  if (dir.exists(model + "_res.csv")) {
    run.hasCsv = true;
    run.csv = parseCsv(dir.read(model + "_res.csv"));
  }
  return run;
}

}  // namespace solvertest

#endif
