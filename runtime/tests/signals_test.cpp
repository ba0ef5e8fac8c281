// Runs of the reference program sim-variable-filter ended by a signal:
// SIGINT and SIGTERM end a long run within one step of the integrator with a complete result
// file and one message, SIGKILL at a random moment leaves a MAT file that
// loads. Each case a test of its own. Skipped when the program has not been
// built.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "reference_runs.h"
#include "support/csv.h"
#include "support/mat.h"
#include "support/run_program.h"

namespace {

using namespace reference_runs;
using kvc::test::haveScipy;

const std::string kCheckMat = KVC_SOURCE_DIR "/runtime/tests/check_mat_points.py";
const char* kPython = kvc::test::kSystemPython;
const char* kOctave = "/usr/bin/octave-cli";

using kvc::test::describe;
using kvc::test::runReader;

// Readers of result files run within kReaderCpuSeconds of processor time:
// many times what scipy or Octave need for the largest file of a killed run
// below (some 200 MB: a few seconds, up to 15 on a loaded machine).

// The time after "Interrupted by SIG... at time " in the text (NaN if none).
double interruptedAt(const std::string& err, const std::string& signalName) {
  const std::string key = "Interrupted by " + signalName + " at time ";
  size_t at = err.find(key);
  if (at == std::string::npos) return std::nan("");
  return std::strtod(err.c_str() + at + key.size(), nullptr);
}

struct InterruptionCase {
  const char* format;
  int sig;
  const char* name;
  const char* method;
};

class InterruptedRun : public ReferenceRunCases<InterruptionCase> {};

// SIGINT and SIGTERM end a long run at its next step: the file holds every
// point up to the time the message names, complete, and the process ends by
// the signal (a shell shows 130 or 143). Every method reports the
// interruption once on standard error (and, as it always has, on standard
// output).
TEST_P(InterruptedRun, LeavesACompleteFile) {
  const bool scipy = haveScipy();
  const InterruptionCase& c = GetParam();
  TempDir dir;
  std::string init = initFile("1e6", c.format, kFilter);
  const std::string methodLine = "\"euler\" // method\n";
  ASSERT_NE(init.find(methodLine), std::string::npos);
  init.replace(init.find(methodLine), methodLine.size(), std::string("\"") + c.method + "\" // method\n");
  dir.write("VariableFilter_init.txt", init);
  BackgroundProgram p(kProgram, {}, runOptions(dir));
  // The result file, or the file that becomes it (a plt file is renamed
  // onto its name at the end), exists once the run has its handlers and
  // its writer.
  const std::string file = dir.file(std::string("VariableFilter_res.") + c.format);
  ASSERT_TRUE(kvc::test::waitUntil(
      60, [&] { return kvc::test::fileExists(file) || !kvc::test::workingFiles(file).empty(); }))
      << p.err();
  ASSERT_TRUE(p.waitForCpu(p.cpuSeconds() + 0.3)) << p.err();
  p.signal(c.sig);
  ASSERT_TRUE(p.wait(60)) << p.err();
  ASSERT_NE(p.result().signal, 0) << p.result().status << p.err();
  EXPECT_EQ(p.result().signal, c.sig);
  const double t = interruptedAt(p.err(), c.name);
  ASSERT_FALSE(std::isnan(t)) << p.err();
  ASSERT_GT(t, 0);
  EXPECT_EQ(occurrences(p.err(), "Interrupted by "), 1u) << p.err();
  EXPECT_EQ(interruptedAt(p.out(), c.name), t) << p.out();
  if (std::string(c.method) == "dasslold") {
    // The legacy driver stops after any of its own integrator steps and
    // writes the point reached there after the grid points before it:
    // the header, the start, the point just after the start that it
    // always writes, the grid points k / 64 (k = 1 .. K), then that point
    // at a time in (K / 64, (K + 1) / 64].
    std::string text = kvc::test::readFile(file);
    ASSERT_EQ(text.back(), '\n');
    std::vector<std::string> lines = kvc::test::splitLines(text);
    ASSERT_GE(lines.size(), 5u);
    const long grid = static_cast<long>(lines.size()) - 4;
    auto row = [&](size_t i) {
      std::vector<std::string> v = kvc::test::csvFields(lines.at(i));
      std::vector<double> x;
      for (const std::string& f : v)
        if (!f.empty()) x.push_back(std::strtod(f.c_str(), nullptr));
      return x;
    };
    for (long k : {1L, grid / 2, grid}) {
      std::vector<double> v = row(static_cast<size_t>(k + 2));
      ASSERT_EQ(v.size(), 11u) << lines.at(static_cast<size_t>(k + 2));
      EXPECT_EQ(v[0], k * kStep);
      EXPECT_EQ(v[10], 19 * (k * kStep));
    }
    std::vector<double> last = row(lines.size() - 1);
    ASSERT_EQ(last.size(), 11u) << lines.back();
    EXPECT_GT(last[0], grid * kStep);
    EXPECT_LE(last[0], (grid + 1) * kStep);
    // The message prints the time with 10 significant digits.
    EXPECT_NEAR(last[0], t, 1e-9 * t);
    // The values of that time (r[i] = i * time), not those of an earlier
    // step (about 1e-6 relative away): time and value are printed with
    // 16 significant digits (each within 5e-16 relative), so they agree
    // to 3e-15 with one rounding of the product to spare.
    EXPECT_NEAR(last[1], 10 * last[0], 3e-15 * 10 * last[0]) << lines.back();
    EXPECT_NEAR(last[10], 19 * last[0], 3e-15 * 19 * last[0]) << lines.back();
    return;
  }
  // The points are k / 64 for k = 0 .. t * 64.
  const long points = std::lround(t / kStep) + 1;
  if (std::string(c.format) == "csv") {
    std::string text = kvc::test::readFile(file);
    ASSERT_EQ(text.back(), '\n');
    std::vector<std::string> lines = kvc::test::splitLines(text);
    ASSERT_EQ(static_cast<long>(lines.size()), points + 1);
    for (long k : {0L, points / 2, points - 1}) {
      std::vector<std::string> v = kvc::test::csvFields(lines[static_cast<size_t>(k + 1)]);
      ASSERT_EQ(v.size(), 11u) << lines[static_cast<size_t>(k + 1)];
      EXPECT_EQ(std::strtod(v[0].c_str(), nullptr), k * kStep);
      EXPECT_EQ(std::strtod(v[10].c_str(), nullptr), 19 * (k * kStep));
    }
  } else if (std::string(c.format) == "plt") {
    std::vector<std::string> lines = kvc::test::splitLines(kvc::test::readFile(file));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], "#IntervalSize=" + std::to_string(points));
    // Header, then 11 data sets of a name line, the points and an empty line.
    ASSERT_EQ(static_cast<long>(lines.size()), 5 + 11 * (points + 2));
    const size_t lastSet = 5 + 10 * static_cast<size_t>(points + 2);
    EXPECT_EQ(lines[lastSet], "DataSet: r[19]");
    char expected[128];
    std::snprintf(expected, sizeof expected, "%.16g, %.16g", (points - 1) * kStep,
                  19 * ((points - 1) * kStep));
    EXPECT_EQ(lines[lastSet + static_cast<size_t>(points)], expected);
  } else {
    EXPECT_EQ(declaredPoints(file), points);
    if (scipy) {
      RunResult r = kvc::test::runProgram(kPython, {kCheckMat, file, "0.015625", kFactors});
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_EQ(r.out, "points " + std::to_string(points) + "\n");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, InterruptedRun,
    ::testing::Values(InterruptionCase{"csv", SIGINT, "SIGINT", "euler"},
                      InterruptionCase{"plt", SIGINT, "SIGINT", "euler"},
                      InterruptionCase{"mat", SIGINT, "SIGINT", "euler"},
                      InterruptionCase{"csv", SIGTERM, "SIGTERM", "euler"},
                      InterruptionCase{"mat", SIGTERM, "SIGTERM", "euler"},
                      InterruptionCase{"csv", SIGINT, "SIGINT", "dassl"},
                      InterruptionCase{"csv", SIGINT, "SIGINT", "dasslold"},
                      InterruptionCase{"csv", SIGTERM, "SIGTERM", "dasslold"}),
    [](const ::testing::TestParamInfo<InterruptionCase>& info) {
      return std::string(info.param.format) + "_" + info.param.name + "_" + info.param.method;
    });

struct KillCase {
  const char* name;
  const char* filter;
  const char* factors;
  bool link;  // the result name is a symbolic link to a file in another folder
};

class KilledMatRun : public ReferenceRunCases<KillCase> {};

// SIGKILL at a random moment: the MAT file is loadable by scipy and Octave,
// every point it holds is right, and it holds at least the points it had
// declared a moment before the kill, which grow while it runs. The moments
// are measured in the program's processor time, so that a loaded machine
// only stretches the test: a fifth of a second of computing adds some
// 30 MB of points, many times the largest block the writer collects for a
// file below 128 MiB (1 or 2 MiB), so the declared count has grown by
// then. (That it grows at least once a second, however few the points, is
// MatWriterTest.DeclaresItsPointsEverySecond.) The file stays between some
// 30 and 200 MB, which its readers take in a few seconds of processor time.
TEST_P(KilledMatRun, LeavesALoadableFile) {
  if (!haveScipy()) GTEST_SKIP() << "python3 with scipy not installed";
  const bool octave = kvc::test::fileExists(kOctave);
  std::srand(static_cast<unsigned>(getpid()));
  const KillCase& c = GetParam();
  TempDir dir;
  dir.write("VariableFilter_init.txt", initFile("1e6", "mat", c.filter));
  const std::string file = dir.file("VariableFilter_res.mat");
  if (c.link) {
    // The file behind the link is replaced, the link stays.
    ASSERT_EQ(mkdir(dir.file("data").c_str(), 0777), 0);
    ASSERT_EQ(symlink("data/target.mat", file.c_str()), 0);
  }
  BackgroundProgram p(kProgram, {}, runOptions(dir));
  ASSERT_TRUE(kvc::test::waitForFile(file)) << p.err();
  ASSERT_TRUE(p.waitForCpu(p.cpuSeconds() + 0.1)) << p.err();
  const int32_t first = declaredPoints(file);
  // A random moment 0.2 to 0.6 processor seconds later.
  ASSERT_TRUE(p.waitForCpu(p.cpuSeconds() + 0.2 + (std::rand() % 400) / 1000.0)) << p.err();
  const int32_t before = declaredPoints(file);
  p.signal(SIGKILL);
  ASSERT_TRUE(p.wait(60));
  ASSERT_NE(p.result().signal, 0);
  EXPECT_GT(before, first) << "the count is declared as the points come";
  RunResult r = runReader(kPython, {kCheckMat, file, "0.015625", c.factors, "--allow-pending"}, dir.path(), false);
  ASSERT_EQ(r.status, 0) << describe(r);
  const long loaded = std::atol(r.out.substr(std::string("points ").size()).c_str());
  EXPECT_GE(loaded, before);
  if (c.link) {
    struct stat st;
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
  }
  if (octave) {
    // Octave neither reads start-up files nor keeps a history, which it
    // would save at its end in the home folder (the test's own folder).
    // Its output is flushed as soon as it is printed.
    RunResult o = runReader(
        kOctave, {"--no-gui", "--norc", "--no-history", "--quiet", "--no-window-system", "--eval",
                  "load('" + file + "'); n = columns(data_2); "
                  "ok = isequal(real(data_2(1, :)), (0:n-1) * 0.015625); printf('%d %d\\n', n, ok); fflush(stdout);"},
        dir.path(), true);
    EXPECT_EQ(o.out, std::to_string(loaded) + " 1\n") << describe(o);
    EXPECT_EQ(o.status, 0) << describe(o);
  }
}

// One column at two random moments, ten columns, and ten columns through a
// symbolic link.
INSTANTIATE_TEST_SUITE_P(Signals, KilledMatRun,
                         ::testing::Values(KillCase{"r1_first_moment", "r\\[1\\]", "1", false},
                                           KillCase{"r1_second_moment", "r\\[1\\]", "1", false},
                                           KillCase{"r10_to_r19", kFilter, kFactors, false},
                                           KillCase{"r10_to_r19_through_a_link", kFilter, kFactors, true}),
                         [](const ::testing::TestParamInfo<KillCase>& info) { return info.param.name; });

}  // namespace
