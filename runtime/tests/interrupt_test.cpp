// SIGINT, SIGTERM and SIGHUP in the middle of a long output interval: the
// run ends after at most one more internal step of the method, whatever the
// interval, with a finished result file of the points so far, and an
// interrupted -l run writes no linear model; of two signals the first names
// the report and ends the process. Before the first output point (the
// start-value search): the run ends at its next evaluation and an earlier
// result file stays byte for byte. After the last check (the last step, the
// linearisation, the exit): the file is complete, and the signal is still
// reported and ends the process. The test model raises the signal itself at
// a chosen evaluation (or at exit) and counts the evaluations after it; a
// real program is signalled from outside once it is inside a long interval.
// A start that fails leaves an earlier result as it was, with every method.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "reference_runs.h"
#include "support/csv.h"
#include "support/run_program.h"

namespace {

using kvc::test::RunOptions;
using kvc::test::RunResult;
using kvc::test::TempDir;
using reference_runs::occurrences;

const std::string kModelProgram = KVC_BINARY_DIR "/test-bin/kvc-test-interrupting-model";
// The same model with its start value left to the start-value search.
const std::string kFreeStartProgram = KVC_BINARY_DIR "/test-bin/kvc-test-interrupting-free-start";
const std::string kSineAccelerate = KVC_BINARY_DIR "/bin/sim-sine-accelerate";
const std::string kSineAccelerateInit =
    KVC_BINARY_DIR "/bin/TestModels.RotationalModels.SpringInertia.SineAccelerate_init.txt";
const std::string kStepTorque = KVC_BINARY_DIR "/bin/sim-step-torque";
const std::string kStepTorqueInit =
    KVC_BINARY_DIR "/bin/TestModels.RotationalModels.SpringInertia.StepTorque_init.txt";

// An evaluation of the test model after the signal belongs to the step in
// progress or to the end of the run. One internal step of the DASSL methods
// costs a few corrector iterations, a difference Jacobian (two or three
// evaluations for one state) and a few retries at most: well under this
// bound. The output intervals of the cases need millions of evaluations.
const long kEvaluationsAfterSignal = 20;

// The init file of the test model (one state, no other variable), with the
// start value of x.
std::string modelInit(const std::string& stop, const std::string& step, const std::string& method,
                      const std::string& format = "csv", const std::string& x = "0.0") {
  return "0 // start\n" + stop + " // stop\n" + step + " // step\n1e-06\n\"" + method + "\"\n\"" + format +
         "\"\n\".*\"\n1\n0\n0\n0\n0\n0\n0\n0\n0\n" + x + "\n0.0\n";
}

// The first name of a comma-separated list of signals (the test model
// raises them in that order), and its number.
std::string firstSignal(const char* names) {
  const std::string text = names;
  return text.substr(0, text.find(','));
}

int signalNumber(const char* names) {
  const std::string name = firstSignal(names);
  return name == "SIGINT" ? SIGINT : name == "SIGHUP" ? SIGHUP : SIGTERM;
}

// The time after "Interrupted by <signal> at time " (NaN if none).
double interruptedAt(const std::string& text, const std::string& signalName) {
  const std::string key = "Interrupted by " + signalName + " at time ";
  const size_t at = text.find(key);
  if (at == std::string::npos) return std::nan("");
  return std::strtod(text.c_str() + at + key.size(), nullptr);
}

// The names in a folder that begin with prefix, sorted.
std::vector<std::string> filesIn(const TempDir& dir, const std::string& prefix = "") {
  std::vector<std::string> found;
  if (DIR* d = opendir(dir.path().c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != ".." && name.rfind(prefix, 0) == 0) found.push_back(name);
    }
    closedir(d);
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The linear model files ("linear_<model name>.mo") in a folder.
std::vector<std::string> linearModels(const TempDir& dir) { return filesIn(dir, "linear_"); }

struct SelfInterruptCase {
  const char* name;
  const char* method;                // in the init file
  const char* stop;
  const char* step;
  std::vector<std::string> args;
  const char* signal;                // "SIGINT", "SIGTERM", "SIGHUP", or two of them: "SIGINT,SIGTERM"
  bool onGrid;                       // the rows are the output grid (not dasslold's steps)
  bool linearise;                    // -l: no linear model may be written
};

void PrintTo(const SelfInterruptCase& c, std::ostream* os) { *os << c.name; }

class SelfInterruptedRun : public ::testing::TestWithParam<SelfInterruptCase> {
 protected:
  void SetUp() override { ASSERT_TRUE(kvc::test::fileExists(kModelProgram)) << kModelProgram; }
};

TEST_P(SelfInterruptedRun, EndsWithinAStepAndFinishesTheFile) {
  const SelfInterruptCase& c = GetParam();
  const int sig = signalNumber(c.signal);
  TempDir dir;
  dir.write("Interrupting_init.txt", modelInit(c.stop, c.step, c.method));
  RunOptions o = reference_runs::runOptions(dir);
  o.env["KVC_INTERRUPT_AT"] = "2000";  // well inside the run's first long interval
  o.env["KVC_INTERRUPT_SIGNAL"] = c.signal;
  o.timeoutSeconds = 120;  // a hang guard only: a correct run takes milliseconds
  const RunResult r = kvc::test::runProgram(kModelProgram, c.args, o);
  ASSERT_FALSE(r.timedOut) << "the run went on after the signal";
  EXPECT_EQ(r.signal, sig) << "status " << r.status << "\n" << r.err;

  ASSERT_TRUE(dir.exists("evaluations_after_signal")) << "the signal was never raised\n" << r.err;
  const long after = std::atol(dir.read("evaluations_after_signal").c_str());
  EXPECT_LE(after, kEvaluationsAfterSignal);

  // One report on standard error, the same time on standard output; it
  // names the first signal, by which the process ended.
  EXPECT_EQ(occurrences(r.err, "Interrupted by "), 1u) << r.err;
  const double t = interruptedAt(r.err, firstSignal(c.signal));
  ASSERT_FALSE(std::isnan(t)) << r.err;
  EXPECT_EQ(interruptedAt(r.out, firstSignal(c.signal)), t) << r.out;

  // The file is complete and ends at that time; each row holds the values
  // of its own time: der(x) = cos(time), the time printed with 16 digits,
  // so within 1e-11 below 1e5 where the methods evaluate the model at the
  // row's time; the legacy driver writes its integrator's derivative, which
  // is within a few times its tolerance of 1e-6.
  ASSERT_TRUE(dir.exists("Interrupting_res.csv"));
  const std::string text = dir.read("Interrupting_res.csv");
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const kvc::test::Csv csv = kvc::test::parseCsv(text);
  ASSERT_FALSE(csv.rows.empty());
  const std::vector<double> time = csv.column("time");
  EXPECT_EQ(time.front(), 0.0);
  EXPECT_NEAR(time.back(), t, 1e-9 * std::fabs(t)) << "the message prints 10 digits";
  ASSERT_LT(t, 1e5);
  const double derivativeTolerance = c.onGrid ? 1e-11 : 1e-5;
  for (size_t i = 0; i < csv.rows.size(); ++i) {
    if (i > 0) {
      EXPECT_GE(time[i], time[i - 1]);
    }
    EXPECT_NEAR(csv.at(i, "der(x)"), std::cos(time[i]), derivativeTolerance) << "row " << i;
  }
  if (c.onGrid) {
    // The points of the grid up to the time of the message, each once.
    const double step = std::strtod(c.step, nullptr);
    ASSERT_EQ(static_cast<double>(csv.rows.size()), t / step + 1);
    for (size_t i = 0; i < csv.rows.size(); ++i) EXPECT_EQ(time[i], static_cast<double>(i) * step);
  }

  if (c.linearise) {
    EXPECT_TRUE(linearModels(dir).empty());
    EXPECT_EQ(r.out.find("Linear model is created!"), std::string::npos);
  }
}

// Every method, each with an output interval far longer than the run
// before the signal can take (for the explicit methods the step is the
// interval); both signals; -l with its dassl and with dasslold chosen by -s.
INSTANTIATE_TEST_SUITE_P(
    Interrupt, SelfInterruptedRun,
    ::testing::Values(
        SelfInterruptCase{"euler", "euler", "1e10", "10", {}, "SIGTERM", true, false},
        SelfInterruptCase{"rungekutta", "rungekutta", "1e10", "10", {}, "SIGINT", true, false},
        SelfInterruptCase{"dassl", "dassl", "1e10", "1e10", {}, "SIGTERM", true, false},
        SelfInterruptCase{"dassl2", "dassl2", "1e10", "1e10", {}, "SIGINT", true, false},
        SelfInterruptCase{"dassl_numjac", "dassl", "1e10", "1e10", {"-numjac"}, "SIGTERM", true, false},
        SelfInterruptCase{"dasslold", "dasslold", "1e10", "1e10", {}, "SIGTERM", false, false},
        SelfInterruptCase{"linearise_dassl", "euler", "1", "0.1", {"-l", "1e10"}, "SIGTERM", true, true},
        SelfInterruptCase{"linearise_dasslold", "euler", "1", "0.1", {"-l", "1e10", "-s", "dasslold"},
                          "SIGINT", false, true},
        // A closed terminal (SIGHUP) ends the run as SIGTERM does.
        SelfInterruptCase{"euler_hangup", "euler", "1e10", "10", {}, "SIGHUP", true, false},
        SelfInterruptCase{"dasslold_hangup", "dasslold", "1e10", "1e10", {}, "SIGHUP", false, false},
        SelfInterruptCase{"linearise_dassl_hangup", "euler", "1", "0.1", {"-l", "1e10"}, "SIGHUP", true, true},
        // Two signals at once: the first one counts.
        SelfInterruptCase{"euler_interrupt_then_terminate", "euler", "1e10", "10", {}, "SIGINT,SIGTERM", true,
                          false},
        SelfInterruptCase{"dassl_terminate_then_interrupt", "dassl", "1e10", "1e10", {}, "SIGTERM,SIGINT", true,
                          false},
        SelfInterruptCase{"dasslold_interrupt_then_hangup", "dasslold", "1e10", "1e10", {}, "SIGINT,SIGHUP",
                          false, false}),
    [](const ::testing::TestParamInfo<SelfInterruptCase>& info) { return std::string(info.param.name); });

// Without a signal the same -l runs write the linear model and say so: the
// absence of both above is the interruption's doing.
TEST(SelfInterruptedRunBaseline, LinearisationWithoutSignal) {
  ASSERT_TRUE(kvc::test::fileExists(kModelProgram)) << kModelProgram;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-l", "1"}, std::vector<std::string>{"-l", "1", "-s", "dasslold"}}) {
    SCOPED_TRACE(args.size());
    TempDir dir;
    dir.write("Interrupting_init.txt", modelInit("1", "0.1", "euler"));
    RunOptions o = reference_runs::runOptions(dir);
    o.unsetEnv.push_back("KVC_INTERRUPT_AT");
    const RunResult r = kvc::test::runProgram(kModelProgram, args, o);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(linearModels(dir), std::vector<std::string>{"linear_Interrupting.mo"});
    EXPECT_NE(r.out.find("Linear model is created!"), std::string::npos) << r.out;
  }
}

// A real program linearising far ahead: sim-sine-accelerate -l 1e10 with
// dassl needs minutes of processor time for each output interval of 2e6
// seconds after the first. SIGTERM, sent once verbose output shows the
// second interval has begun, ends the run at the first point, 2e6: the
// interval is not finished first, the file ends there and no linear model is
// written. The only time limit is a hang guard.
TEST(InterruptedProgram, LongIntervalEndsAtTheLastPoint) {
  if (!kvc::test::fileExists(kSineAccelerate)) GTEST_SKIP() << kSineAccelerate << " is not built";
  TempDir dir;
  dir.write("TestModels.RotationalModels.SpringInertia.SineAccelerate_init.txt",
            kvc::test::readFile(kSineAccelerateInit));
  kvc::test::BackgroundProgram p(kSineAccelerate, {"-l", "1e10", "-m", "dassl", "-v"},
                                 reference_runs::runOptions(dir));
  const std::string secondInterval = "**Calling DDASRT from 2e+06 to 4e+06...";
  ASSERT_TRUE(kvc::test::waitUntil(60, [&] {
    return p.out().find(secondInterval) != std::string::npos || p.wait(0);
  }));
  ASSERT_FALSE(p.finished()) << p.err();
  p.signal(SIGTERM);
  ASSERT_TRUE(p.wait(120)) << "the run did not end after SIGTERM";
  const RunResult r = p.result();
  EXPECT_EQ(r.signal, SIGTERM) << r.status;
  EXPECT_EQ(occurrences(r.err, "Interrupted by SIGTERM at time 2000000.\n"), 1u)
      << r.err.substr(r.err.size() > 2000 ? r.err.size() - 2000 : 0);
  EXPECT_EQ(r.out.find("Linear model is created!"), std::string::npos);
  EXPECT_TRUE(linearModels(dir).empty());
  const std::string file = dir.file("TestModels.RotationalModels.SpringInertia.SineAccelerate_res.csv");
  ASSERT_TRUE(kvc::test::fileExists(file));
  const kvc::test::Csv csv = kvc::test::parseCsv(kvc::test::readFile(file));
  ASSERT_FALSE(csv.rows.empty());
  EXPECT_EQ(csv.rows.back()[0], 2e6);
  for (const std::vector<double>& row : csv.rows) EXPECT_LE(row[0], 2e6);
}

// The evaluation counts of a run of the test model that ended normally
// (KVC_EVALUATION_COUNTS): the number of the last evaluation of the
// start-value search, and of all.
struct EvaluationCounts {
  long searchEnd = -1;
  long all = -1;
};

// A run of program in dir without a signal, which must succeed: its result
// file (and linear model) are the earlier ones of the run that follows.
EvaluationCounts cleanRun(const std::string& program, const TempDir& dir, const std::vector<std::string>& args) {
  RunOptions o = reference_runs::runOptions(dir);
  o.unsetEnv.push_back("KVC_INTERRUPT_AT");
  o.env["KVC_EVALUATION_COUNTS"] = dir.file("evaluation_counts");
  const RunResult r = kvc::test::runProgram(program, args, o);
  EvaluationCounts counts;
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;
  if (dir.exists("evaluation_counts")) {
    const std::string text = dir.read("evaluation_counts");
    char* end = nullptr;
    counts.searchEnd = std::strtol(text.c_str(), &end, 10);
    counts.all = std::strtol(end, nullptr, 10);
    std::remove(dir.file("evaluation_counts").c_str());
  }
  return counts;
}

// The run of the test model with the signal raised at the given evaluation.
RunResult runRaisingAt(const std::string& program, const TempDir& dir, const std::vector<std::string>& args,
                       long at, const char* signalName) {
  RunOptions o = reference_runs::runOptions(dir);
  o.env["KVC_INTERRUPT_AT"] = std::to_string(at);
  o.env["KVC_INTERRUPT_SIGNAL"] = signalName;
  o.timeoutSeconds = 120;  // a hang guard only: a correct run takes milliseconds
  return kvc::test::runProgram(program, args, o);
}

// The files of dir now and the count file of the run that raises the
// signal: all a run may leave.
std::vector<std::string> filesAfterTheRun(const TempDir& dir) {
  std::vector<std::string> files = filesIn(dir);
  files.push_back("evaluations_after_signal");
  std::sort(files.begin(), files.end());
  return files;
}

long evaluationsAfterSignal(const TempDir& dir) {
  return dir.exists("evaluations_after_signal") ? std::atol(dir.read("evaluations_after_signal").c_str()) : -1;
}

bool lineariseArgs(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), "-l") != args.end();
}

// Where the signal comes before the first output point.
enum class Moment {
  kInSearch,     // an evaluation early in the start-value search
  kAtSearchEnd,  // its last evaluation: the initialisation then goes on to
                 // the first point without asking the search again
};

struct EarlyInterruptCase {
  std::string name;
  std::string method;  // in the init file
  std::string format;
  std::vector<std::string> args;
  const char* signal;
  Moment moment;
};

// An evaluation early in the search: the search of the free-start model
// takes thousands of evaluations with the simplex method, some 40 with
// NEWUOA.
const long kInsideTheSearch = 10;

void PrintTo(const EarlyInterruptCase& c, std::ostream* os) { *os << c.name; }

class InterruptedBeforeTheFirstPoint : public ::testing::TestWithParam<EarlyInterruptCase> {
 protected:
  void SetUp() override { ASSERT_TRUE(kvc::test::fileExists(kFreeStartProgram)) << kFreeStartProgram; }
};

// SIGINT, SIGTERM or SIGHUP before the run's first output point, in the start-value
// search or just after it: the run ends at once with the usual report and
// the signal's status, and leaves the earlier result file (and linear
// model) byte for byte as they were, with no other file beside them.
TEST_P(InterruptedBeforeTheFirstPoint, LeavesTheEarlierResultAsItWas) {
  const EarlyInterruptCase& c = GetParam();
  const int sig = signalNumber(c.signal);
  TempDir dir;
  // Start value 1; the initial equation x = 0 is what the search solves.
  dir.write("Interrupting_init.txt", modelInit("1", "0.1", c.method, c.format, "1.0"));
  const EvaluationCounts counts = cleanRun(kFreeStartProgram, dir, c.args);
  ASSERT_GT(counts.searchEnd, kInsideTheSearch + 20) << "the search goes on well past the signal";
  const std::string resultName = "Interrupting_res." + c.format;
  ASSERT_TRUE(dir.exists(resultName));
  const std::string earlier = dir.read(resultName);
  ASSERT_FALSE(earlier.empty());
  const bool linearise = lineariseArgs(c.args);
  const std::string earlierLinear = linearise ? dir.read("linear_Interrupting.mo") : "";
  if (linearise) {
    ASSERT_FALSE(earlierLinear.empty());
  }
  const std::vector<std::string> expectedFiles = filesAfterTheRun(dir);

  const long at = c.moment == Moment::kInSearch ? kInsideTheSearch : counts.searchEnd;
  const RunResult r = runRaisingAt(kFreeStartProgram, dir, c.args, at, c.signal);
  ASSERT_FALSE(r.timedOut) << "the run went on after the signal";
  EXPECT_EQ(r.signal, sig) << "status " << r.status << "\n" << r.err;
  // In the search, at most the rest of the evaluation in progress (its
  // initial residual): the search stops at its next evaluation. After it,
  // the few evaluations of the initialisation up to the first point.
  EXPECT_GE(evaluationsAfterSignal(dir), 0);
  EXPECT_LE(evaluationsAfterSignal(dir), c.moment == Moment::kInSearch ? 1 : 10);
  EXPECT_EQ(occurrences(r.err, "Interrupted by "), 1u) << r.err;
  EXPECT_EQ(interruptedAt(r.err, c.signal), 0.0) << r.err;
  EXPECT_EQ(interruptedAt(r.out, c.signal), 0.0) << r.out;

  EXPECT_TRUE(dir.read(resultName) == earlier) << "the earlier result file changed";
  EXPECT_EQ(filesIn(dir), expectedFiles);
  if (linearise) {
    EXPECT_TRUE(dir.read("linear_Interrupting.mo") == earlierLinear) << "the earlier linear model changed";
    EXPECT_EQ(r.out.find("Linear model is created!"), std::string::npos);
  }
}

// Every method with every format, the signal in the search and at the last
// evaluation before the first point; the second minimiser; -l.
std::vector<EarlyInterruptCase> earlyInterruptCases() {
  std::vector<EarlyInterruptCase> cases;
  const char* const signals[] = {"SIGINT", "SIGTERM", "SIGHUP"};
  int k = 0;
  for (const char* method : {"euler", "rungekutta", "dassl", "dassl2", "dasslold"}) {
    for (const char* format : {"csv", "mat", "plt"}) {
      for (Moment m : {Moment::kInSearch, Moment::kAtSearchEnd}) {
        const std::string where = m == Moment::kInSearch ? "search" : "search_end";
        cases.push_back({std::string(method) + "_" + format + "_" + where, method, format, {}, signals[k++ % 3], m});
      }
    }
  }
  cases.push_back({"newuoa_euler_csv_search", "euler", "csv", {"-im", "newuoa"}, "SIGTERM", Moment::kInSearch});
  cases.push_back({"newuoa_dasslold_mat_search", "dasslold", "mat", {"-im", "newuoa"}, "SIGINT", Moment::kInSearch});
  cases.push_back({"newuoa_euler_plt_search_end", "euler", "plt", {"-im", "newuoa"}, "SIGINT",
                   Moment::kAtSearchEnd});
  cases.push_back({"linearise_dassl_mat_search", "euler", "mat", {"-l", "1"}, "SIGINT", Moment::kInSearch});
  cases.push_back({"linearise_dassl_csv_search_end", "euler", "csv", {"-l", "1"}, "SIGTERM",
                   Moment::kAtSearchEnd});
  cases.push_back({"linearise_dasslold_plt_search", "euler", "plt", {"-l", "1", "-s", "dasslold"}, "SIGTERM",
                   Moment::kInSearch});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Interrupt, InterruptedBeforeTheFirstPoint, ::testing::ValuesIn(earlyInterruptCases()),
                         [](const ::testing::TestParamInfo<EarlyInterruptCase>& info) { return info.param.name; });

struct LateInterruptCase {
  const char* name;
  const char* method;  // in the init file
  const char* format;
  std::vector<std::string> args;
  std::vector<std::string> withoutLinearisation;  // -l runs: the same run without -l
  const char* signal;
};

void PrintTo(const LateInterruptCase& c, std::ostream* os) { *os << c.name; }

class InterruptedAfterTheLastPoint : public ::testing::TestWithParam<LateInterruptCase> {
 protected:
  void SetUp() override { ASSERT_TRUE(kvc::test::fileExists(kModelProgram)) << kModelProgram; }
};

// A signal at the run's last evaluation, after which no check comes (the
// last step of the solver loop, or the linearisation of -l): the result
// file is complete, the same as without the signal; -l writes no linear
// model (an earlier one stays as it was); the process still ends by the
// signal and says "Interrupted by <signal> at time <stop>." once.
TEST_P(InterruptedAfterTheLastPoint, EndsByTheSignalWithACompleteFile) {
  const LateInterruptCase& c = GetParam();
  const int sig = signalNumber(c.signal);
  TempDir dir;
  dir.write("Interrupting_init.txt", modelInit("1", "0.1", c.method, c.format));
  const EvaluationCounts counts = cleanRun(kModelProgram, dir, c.args);
  ASSERT_GT(counts.all, 0);
  const std::string resultName = std::string("Interrupting_res.") + c.format;
  const std::string complete = dir.read(resultName);
  ASSERT_FALSE(complete.empty());
  const bool linearise = lineariseArgs(c.args);
  const std::string earlierLinear = "an earlier linear model\n";
  if (linearise) {
    // The last evaluation is one of the linearisation's.
    TempDir plain;
    plain.write("Interrupting_init.txt", modelInit("1", "0.1", c.method, c.format));
    const EvaluationCounts plainCounts = cleanRun(kModelProgram, plain, c.withoutLinearisation);
    ASSERT_GT(counts.all, plainCounts.all) << "the linearisation evaluates the model";
    ASSERT_TRUE(plain.read(resultName) == complete) << "the same run without -l";
    dir.write("linear_Interrupting.mo", earlierLinear);
  }
  const std::vector<std::string> expectedFiles = filesAfterTheRun(dir);

  const RunResult r = runRaisingAt(kModelProgram, dir, c.args, counts.all, c.signal);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.signal, sig) << "status " << r.status << "\n" << r.err;
  EXPECT_EQ(evaluationsAfterSignal(dir), 0);
  EXPECT_EQ(occurrences(r.err, "Interrupted by "), 1u) << r.err;
  EXPECT_EQ(interruptedAt(r.err, c.signal), 1.0) << r.err;
  EXPECT_EQ(interruptedAt(r.out, c.signal), 1.0) << r.out;
  EXPECT_TRUE(dir.read(resultName) == complete) << "the result file is not the complete one";
  EXPECT_EQ(filesIn(dir), expectedFiles);
  if (linearise) {
    EXPECT_EQ(dir.read("linear_Interrupting.mo"), earlierLinear);
    EXPECT_EQ(r.out.find("Linear model is created!"), std::string::npos) << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Interrupt, InterruptedAfterTheLastPoint,
    ::testing::Values(LateInterruptCase{"euler_csv", "euler", "csv", {}, {}, "SIGTERM"},
                      LateInterruptCase{"rungekutta_plt", "rungekutta", "plt", {}, {}, "SIGINT"},
                      LateInterruptCase{"dassl_mat", "dassl", "mat", {}, {}, "SIGTERM"},
                      LateInterruptCase{"dasslold_csv", "dasslold", "csv", {}, {}, "SIGINT"},
                      LateInterruptCase{"linearise_dassl_csv", "euler", "csv", {"-l", "1"}, {"-s", "dassl"},
                                        "SIGTERM"},
                      LateInterruptCase{"linearise_dassl_plt", "euler", "plt", {"-l", "1"}, {"-s", "dassl"},
                                        "SIGINT"},
                      LateInterruptCase{"linearise_dasslold_mat", "euler", "mat", {"-l", "1", "-s", "dasslold"},
                                        {"-s", "dasslold"}, "SIGINT"},
                      LateInterruptCase{"dassl2_csv_hangup", "dassl2", "csv", {}, {}, "SIGHUP"},
                      LateInterruptCase{"linearise_dassl_mat_hangup", "euler", "mat", {"-l", "1"}, {"-s", "dassl"},
                                        "SIGHUP"}),
    [](const ::testing::TestParamInfo<LateInterruptCase>& info) { return std::string(info.param.name); });

struct AtExitCase {
  const char* name;
  const char* method;  // in the init file
  const char* format;
  std::vector<std::string> args;
  const char* signals;  // raised at exit, in this order
};

void PrintTo(const AtExitCase& c, std::ostream* os) { *os << c.name; }

class SignalAtExit : public ::testing::TestWithParam<AtExitCase> {
 protected:
  void SetUp() override { ASSERT_TRUE(kvc::test::fileExists(kModelProgram)) << kModelProgram; }
};

// A signal after the run's last check, as the program exits (after main has
// returned): the run is complete, so the result file is the complete one
// and a -l run's linear model is written and said to be ("Linear model is
// created!", before the report); the signal is still reported once, with
// the time the run reached, and the process ends by it (by the first of
// two). Before, such a signal was recorded and never looked at: status 0.
TEST_P(SignalAtExit, IsReportedAndEndsTheProcess) {
  const AtExitCase& c = GetParam();
  TempDir dir;
  dir.write("Interrupting_init.txt", modelInit("1", "0.1", c.method, c.format));
  cleanRun(kModelProgram, dir, c.args);
  const std::string resultName = std::string("Interrupting_res.") + c.format;
  const std::string complete = dir.read(resultName);
  ASSERT_FALSE(complete.empty());
  const bool linearise = lineariseArgs(c.args);
  std::string linearModel;
  if (linearise) {
    linearModel = dir.read("linear_Interrupting.mo");
    ASSERT_FALSE(linearModel.empty());
    dir.write("linear_Interrupting.mo", "an earlier linear model\n");
  }
  std::vector<std::string> expectedFiles = filesIn(dir);
  expectedFiles.push_back("raised_at_exit");
  std::sort(expectedFiles.begin(), expectedFiles.end());

  RunOptions o = reference_runs::runOptions(dir);
  o.unsetEnv.push_back("KVC_INTERRUPT_AT");
  o.env["KVC_INTERRUPT_AT_EXIT"] = c.signals;
  o.timeoutSeconds = 120;  // a hang guard only
  const RunResult r = kvc::test::runProgram(kModelProgram, c.args, o);
  ASSERT_FALSE(r.timedOut);
  ASSERT_TRUE(dir.exists("raised_at_exit")) << "the program did not reach its exit\n" << r.err;
  EXPECT_EQ(r.signal, signalNumber(c.signals)) << "status " << r.status << "\n" << r.err;
  const std::string first = firstSignal(c.signals);
  EXPECT_EQ(occurrences(r.err, "Interrupted by "), 1u) << r.err;
  EXPECT_EQ(occurrences(r.out, "Interrupted by "), 1u) << r.out;
  EXPECT_EQ(interruptedAt(r.err, first), 1.0) << r.err;
  EXPECT_EQ(interruptedAt(r.out, first), 1.0) << r.out;
  EXPECT_TRUE(dir.read(resultName) == complete) << "the result file is not the complete one";
  EXPECT_EQ(filesIn(dir), expectedFiles);
  if (linearise) {
    EXPECT_TRUE(dir.read("linear_Interrupting.mo") == linearModel) << "the linear model was not written";
    const size_t created = r.out.find("Linear model is created!\n");
    ASSERT_NE(created, std::string::npos) << r.out;
    EXPECT_LT(created, r.out.find("Interrupted by ")) << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Interrupt, SignalAtExit,
    ::testing::Values(AtExitCase{"euler_csv", "euler", "csv", {}, "SIGINT"},
                      AtExitCase{"dassl_mat", "dassl", "mat", {}, "SIGTERM"},
                      AtExitCase{"dasslold_plt", "dasslold", "plt", {}, "SIGHUP"},
                      AtExitCase{"rungekutta_csv_terminate_then_interrupt", "rungekutta", "csv", {}, "SIGTERM,SIGINT"},
                      AtExitCase{"linearise_dassl_csv", "euler", "csv", {"-l", "1"}, "SIGINT"},
                      AtExitCase{"linearise_dasslold_mat", "euler", "mat", {"-l", "1", "-s", "dasslold"}, "SIGTERM"}),
    [](const ::testing::TestParamInfo<AtExitCase>& info) { return std::string(info.param.name); });

// A program started with SIGHUP ignored (nohup) keeps ignoring it: SIGHUP in
// the middle of the run and at its exit change nothing, the run ends with
// status 0 and the file of a run without them.
TEST(IgnoredHangup, StaysIgnored) {
  ASSERT_TRUE(kvc::test::fileExists(kModelProgram)) << kModelProgram;
  TempDir dir;
  // Some 10,000 steps: the evaluation the signal is raised at comes early.
  dir.write("Interrupting_init.txt", modelInit("1", "0.0001", "euler"));
  cleanRun(kModelProgram, dir, {});
  const std::string complete = dir.read("Interrupting_res.csv");
  RunOptions o = reference_runs::runOptions(dir);
  o.ignoredSignals = {SIGHUP};
  o.env["KVC_INTERRUPT_AT"] = "2000";
  o.env["KVC_INTERRUPT_SIGNAL"] = "SIGHUP";
  o.env["KVC_INTERRUPT_AT_EXIT"] = "SIGHUP";
  o.timeoutSeconds = 120;  // a hang guard only
  const RunResult r = kvc::test::runProgram(kModelProgram, {}, o);
  ASSERT_FALSE(r.timedOut);
  ASSERT_TRUE(dir.exists("evaluations_after_signal"));
  ASSERT_TRUE(dir.exists("raised_at_exit"));
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("Interrupted by "), std::string::npos) << r.out;
  EXPECT_TRUE(dir.read("Interrupting_res.csv") == complete);
}

struct FailedStartCase {
  std::string name;
  std::string program;  // in bin/
  std::string initFile;
  int line;            // 0-based: the start value made NaN
  std::string value;   // that line as it stands
  std::string method;
  std::string format;
};

void PrintTo(const FailedStartCase& c, std::ostream* os) { *os << c.name; }

class FailedStart : public ::testing::TestWithParam<FailedStartCase> {};

// A start whose values cannot be made consistent (a NaN start value or
// parameter: the start-value search ends after its 50,000 evaluations)
// ends the run with status 1 and "Error in initialization. Exiting without
// storing results.", and leaves an earlier result of the same name byte for
// byte as it was, with no file beside it, with every method: the legacy
// driver (dasslold) used to replace it by a one-point file of the start
// values it never fitted.
TEST_P(FailedStart, LeavesTheEarlierResultAsItWas) {
  const FailedStartCase& c = GetParam();
  const std::string program = KVC_BINARY_DIR "/bin/" + c.program;
  if (!kvc::test::fileExists(program)) GTEST_SKIP() << program << " is not built";
  const std::string init = KVC_BINARY_DIR "/bin/" + c.initFile;
  const std::map<int, std::string> settings = {{4, "\"" + c.method + "\" // method"},
                                               {5, "\"" + c.format + "\" // output format"}};
  std::map<int, std::string> failing = settings;
  failing[c.line] = "nan" + c.value.substr(c.value.find(" //"));
  TempDir dir;
  const std::string original = kvc::test::editedInitText(init, settings);
  ASSERT_NE(original.find("\n" + c.value + "\n"), std::string::npos) << "the init file's layout changed";
  dir.write(c.initFile, original);
  RunOptions o = reference_runs::runOptions(dir);
  o.timeoutSeconds = 120;  // a hang guard only
  const RunResult clean = kvc::test::runProgram(program, {}, o);
  ASSERT_EQ(clean.status, 0) << clean.err;
  const std::string resultName =
      c.initFile.substr(0, c.initFile.size() - std::string("_init.txt").size()) + "_res." + c.format;
  ASSERT_TRUE(dir.exists(resultName));
  const std::string earlier = dir.read(resultName);
  const std::vector<std::string> files = filesIn(dir);

  dir.write(c.initFile, kvc::test::editedInitText(init, failing));
  const RunResult r = kvc::test::runProgram(program, {}, o);
  ASSERT_FALSE(r.timedOut);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE((r.out + r.err).find("Error in initialization. Exiting without storing results.\n"), std::string::npos)
      << r.out << r.err;
  EXPECT_TRUE(dir.read(resultName) == earlier) << "the earlier result file changed";
  EXPECT_EQ(filesIn(dir), files);
}

std::vector<FailedStartCase> failedStartCases() {
  struct Program {
    const char* name;
    const char* program;
    const char* initFile;
    int line;
    const char* value;
  };
  const Program programs[] = {
      {"sine_speed", "sim-sine-speed", "TestModels.RotationalModels.SpringInertia.SineSpeed_init.txt", 53,
       "0.0 // accelerate1.phi_start"},
      {"sine_accelerate", "sim-sine-accelerate", "TestModels.RotationalModels.SpringInertia.SineAccelerate_init.txt",
       49, "1.0 // sine1.amplitude"},
  };
  std::vector<FailedStartCase> cases;
  for (const Program& p : programs) {
    for (const char* method : {"dasslold", "euler", "rungekutta", "dassl", "dassl2"}) {
      for (const char* format : {"csv", "plt", "mat"}) {
        const std::string value = p.value;
        cases.push_back({std::string(p.name) + "_" + method + "_" + format, p.program, p.initFile, p.line,
                         value, method, format});
      }
    }
  }
  return cases;
}

// A verbose run writes points while it computes its start values: when
// they cannot be computed, the run says that it stores what it has, and its
// csv file holds the header and those points.
TEST(FailedStartVerbose, StoresThePointsOfTheStart) {
  const std::string program = KVC_BINARY_DIR "/bin/sim-sine-speed";
  if (!kvc::test::fileExists(program)) GTEST_SKIP() << program << " is not built";
  const std::string initFile = "TestModels.RotationalModels.SpringInertia.SineSpeed_init.txt";
  const std::string init = KVC_BINARY_DIR "/bin/" + initFile;
  TempDir dir;
  dir.write(initFile, kvc::test::editedInitText(init, {{4, "\"euler\" // method"},
                                                       {5, "\"csv\" // output format"},
                                                       {53, "nan // accelerate1.phi_start"}}));
  RunOptions o = reference_runs::runOptions(dir);
  o.timeoutSeconds = 120;  // a hang guard only
  const RunResult r = kvc::test::runProgram(program, {"-v", "-r", "r.csv"}, o);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("Error in initialization. Storing results and exiting.\n"), std::string::npos) << r.err;
  ASSERT_TRUE(dir.exists("r.csv"));
  EXPECT_GE(occurrences(dir.read("r.csv"), "\n"), 2u) << "the header and a point";
}

INSTANTIATE_TEST_SUITE_P(Start, FailedStart, ::testing::ValuesIn(failedStartCases()),
                         [](const ::testing::TestParamInfo<FailedStartCase>& info) { return info.param.name; });

class EventFarFromZero : public ::testing::TestWithParam<const char*> {};

// A state event at 1e10 + 0.5, where neighbouring times are 1.9e-6 apart,
// more than the bisection's tolerance of 1e-6: the bisection that locates
// it ends once no time lies between its ends (else it would never end,
// deaf to SIGINT, SIGTERM and SIGHUP too), and the run goes on to its stop time.
// sim-step-torque's step torque switches on at step1.startTime.
TEST_P(EventFarFromZero, IsLocatedAndTheRunEnds) {
  if (!kvc::test::fileExists(kStepTorque)) GTEST_SKIP() << kStepTorque << " is not built";
  TempDir dir;
  dir.write("TestModels.RotationalModels.SpringInertia.StepTorque_init.txt",
            kvc::test::editedInitText(kStepTorqueInit, {{0, "1e10 // start time"},
                                                       {1, "10000000001 // stop time"},
                                                       {2, "0.01 // step size"},
                                                       {4, std::string("\"") + GetParam() + "\" // method"},
                                                       {5, "\"csv\" // output format"},
                                                       {40, "10000000000.5 // step1.startTime"}}));
  ASSERT_NE(dir.read("TestModels.RotationalModels.SpringInertia.StepTorque_init.txt")
                .find("10000000000.5 // step1.startTime\n1.0 // step1.height"),
            std::string::npos)
      << "the init file's layout changed";
  RunOptions o = reference_runs::runOptions(dir);
  o.timeoutSeconds = 120;  // a hang guard only: the run takes milliseconds
  const RunResult r = kvc::test::runProgram(kStepTorque, {}, o);
  ASSERT_FALSE(r.timedOut) << "the run did not end";
  EXPECT_EQ(r.status, 0) << r.err;
  const kvc::test::Csv csv = kvc::test::parseCsv(
      dir.read("TestModels.RotationalModels.SpringInertia.StepTorque_res.csv"));
  ASSERT_FALSE(csv.rows.empty());
  EXPECT_EQ(csv.rows.back()[0], 10000000001.0);
  // The step is off before the event and on after it; the event lies within
  // two neighbouring times (4e-6) of 1e10 + 0.5.
  const double event = 10000000000.5;
  int eventRows = 0;
  for (size_t i = 0; i < csv.rows.size(); ++i) {
    const double t = csv.rows[i][0];
    const double y = csv.at(i, "step1.y");
    if (std::fabs(t - event) <= 4e-6) {
      ++eventRows;
    } else {
      EXPECT_EQ(y, t < event ? 0.0 : 1.0) << "at " << t;
    }
  }
  EXPECT_EQ(eventRows, 2) << "the points just before and just after the event";
}

INSTANTIATE_TEST_SUITE_P(Interrupt, EventFarFromZero, ::testing::Values("euler", "rungekutta", "dassl"));

}  // namespace
