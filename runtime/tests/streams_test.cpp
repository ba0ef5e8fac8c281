// The reference program sim-variable-filter where its result file meets the
// outside world: started with standard error closed and then stopped by
// SIGTERM, and killed (SIGKILL) while it writes a CSV file. Each case a test
// of its own. Skipped when the program has not been built.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "reference_runs.h"
#include "support/csv.h"
#include "support/mat.h"
#include "support/plt.h"
#include "support/run_program.h"

namespace {

using namespace reference_runs;

// The time after "Interrupted by SIGTERM at time " in the text (NaN if none).
double interruptedAt(const std::string& text) {
  const std::string key = "Interrupted by SIGTERM at time ";
  const size_t at = text.find(key);
  return at == std::string::npos ? std::nan("") : std::strtod(text.c_str() + at + key.size(), nullptr);
}

class InterruptedWithoutStandardError : public ReferenceRunCases<const char*> {};

// Started with standard error closed (`2>&-`), the program opened its result
// file on descriptor 2, and the line of a SIGTERM went into the result, in
// the middle of a CSV row. Now that descriptor is /dev/null: the result
// holds every point up to the time the line names (on standard output) and
// nothing else, in every format.
TEST_P(InterruptedWithoutStandardError, KeepsTheLineOutOfTheResult) {
  const std::string format = GetParam();
  TempDir dir;
  dir.write("VariableFilter_init.txt", initFile("1e6", format, kFilter));
  RunOptions o = runOptions(dir);
  o.closedStreams = {2};
  BackgroundProgram p(kProgram, {}, o);
  // The result file, or the file that becomes it, exists once the run has
  // its handlers and its writer.
  const std::string file = dir.file("VariableFilter_res." + format);
  ASSERT_TRUE(kvc::test::waitUntil(
      60, [&] { return kvc::test::fileExists(file) || !kvc::test::workingFiles(file).empty(); }))
      << p.out();
  ASSERT_TRUE(p.waitForCpu(p.cpuSeconds() + 0.3)) << p.out();
  p.signal(SIGTERM);
  ASSERT_TRUE(p.wait(60)) << p.out();
  EXPECT_EQ(p.result().signal, SIGTERM) << p.result().status << p.out();
  const double t = interruptedAt(p.out());
  ASSERT_FALSE(std::isnan(t)) << p.out();
  const size_t points = static_cast<size_t>(std::lround(t / kStep)) + 1;
  const std::string text = kvc::test::readFile(file);
  EXPECT_EQ(text.find("Interrupted"), std::string::npos);
  // Each reader is strict: a stray line breaks the format.
  if (format == "csv") {
    const kvc::test::Csv csv = kvc::test::parseCsv(text);
    EXPECT_EQ(csv.names.size(), 11u);
    EXPECT_EQ(csv.rows.size(), points);
  } else if (format == "plt") {
    EXPECT_EQ(kvc::test::parsePlt(text).points, points);
  } else {
    const std::vector<kvc::test::Matrix> mats = kvc::test::readMat(text);
    ASSERT_EQ(mats.size(), 6u);
    EXPECT_EQ(static_cast<size_t>(kvc::test::matrixNamed(mats, "data_2").cols), points);
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, InterruptedWithoutStandardError, ::testing::Values("csv", "mat", "plt"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

// The state letter of a process in /proc (0 when it cannot be read).
char processState(pid_t pid) {
  const std::string stat = kvc::test::readFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

off_t fileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

class KilledCsvRun : public ReferenceRunCases<off_t> {};

// SIGKILL while a CSV run writes: the file holds whole lines, its last one
// with its line end, every value right; not a last line cut inside a number
// (-5.04 read for -5.043822502561797e-07). The kill comes once the file has
// reached a size (an event, not a moment on the clock), to a program that
// has been stopped first: a stopped program is not inside a write, so the
// file holds exactly what the writer had handed to the system.
TEST_P(KilledCsvRun, LeavesWholeLines) {
  const off_t size = GetParam();
  TempDir dir;
  dir.write("VariableFilter_init.txt", initFile("1e6", "csv", kFilter));
  BackgroundProgram p(kProgram, {}, runOptions(dir));
  const std::string file = dir.file("VariableFilter_res.csv");
  ASSERT_TRUE(kvc::test::waitUntil(120, [&] { return fileSize(file) >= size || p.finished(); })) << p.err();
  ASSERT_FALSE(p.finished()) << p.err();
  p.signal(SIGSTOP);
  ASSERT_TRUE(kvc::test::waitUntil(60, [&] { return processState(p.pid()) == 'T'; }));
  p.signal(SIGKILL);
  ASSERT_TRUE(p.wait(60));
  EXPECT_EQ(p.result().signal, SIGKILL);
  const std::string text = kvc::test::readFile(file);
  ASSERT_GE(static_cast<off_t>(text.size()), size);
  EXPECT_EQ(text.back(), '\n') << "the last line is cut: " << text.substr(text.rfind('\n') + 1);
  const kvc::test::Csv csv = kvc::test::parseCsv(text);
  ASSERT_EQ(csv.names.size(), 11u);
  ASSERT_GE(csv.rows.size(), 2u);
  // Point k at time k / 64 (exact), r[i] = i * time.
  for (size_t k : {size_t(0), csv.rows.size() / 2, csv.rows.size() - 1}) {
    EXPECT_EQ(csv.rows[k][0], static_cast<double>(k) * kStep);
    EXPECT_EQ(csv.rows[k][10], 19 * (static_cast<double>(k) * kStep));
  }
}

// Beyond the first buffer of 256 KiB, and a few buffers on.
INSTANTIATE_TEST_SUITE_P(Streams, KilledCsvRun, ::testing::Values(off_t(300000), off_t(1234567)),
                         [](const ::testing::TestParamInfo<off_t>& info) {
                           return "at_" + std::to_string(info.param) + "_bytes";
                         });

}  // namespace
