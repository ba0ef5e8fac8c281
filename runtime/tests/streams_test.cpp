// The reference program sim-variable-filter where its result file meets the
// outside world: started with standard error closed and then stopped by
// SIGTERM. Each case a test of its own. Skipped when the program has not
// been built.
#include <gtest/gtest.h>
#include <signal.h>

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

}  // namespace
