// Runs of the reference program sim-variable-filter that would grow
// without bound: a disk that fills up cuts the MAT file back to a complete
// point, and inputs that would run for ever or fill the disk or the memory
// end at once with their message and status. Skipped when the program has
// not been built.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "reference_runs.h"
#include "support/mat.h"
#include "support/run_program.h"

namespace {

using namespace reference_runs;
using kvc::test::haveScipy;

const std::string kCheckMat = KVC_SOURCE_DIR "/runtime/tests/check_mat_points.py";
const char* kPython = kvc::test::kSystemPython;

struct FullDiskCase {
  const char* name;
  rlim_t limit;
};

class FullDisk : public ReferenceRunCases<FullDiskCase> {};

// A disk that fills up in the middle of a MAT run: the run stops at once
// with status 1, and the file is cut back to its last complete point, so it
// loads with every point it holds right, and holds every point that fit.
TEST_P(FullDisk, CutsTheMatFileBackToACompletePoint) {
  if (!haveScipy()) GTEST_SKIP() << "python3 with scipy not installed";
  const rlim_t limit = GetParam().limit;
  TempDir dir;
  dir.write("VariableFilter_init.txt", initFile("1e6", "mat", kFilter));
  const RunResult p = kvc::test::runProgram(kProgram, {}, runOptions(dir, limit));
  ASSERT_TRUE(p.exited) << p.signal << p.err;
  EXPECT_EQ(p.status, 1);
  EXPECT_EQ(p.err, "Error, couldn't write to output file VariableFilter_res.mat: File too large\n");
  const std::string file = dir.file("VariableFilter_res.mat");
  RunResult r = kvc::test::runProgram(kPython, {kCheckMat, file, "0.015625", kFactors});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const long points = std::atol(r.out.substr(std::string("points ").size()).c_str());
  EXPECT_EQ(points, declaredPoints(file));
  // Nothing after the last point, and less than a point of the limit
  // left unused.
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_LE(static_cast<rlim_t>(st.st_size), limit);
  EXPECT_GT(static_cast<rlim_t>(st.st_size), limit - 88);
}

// Limits that fall inside a point (11 values, 88 bytes) in different ways.
INSTANTIATE_TEST_SUITE_P(Limits, FullDisk,
                         ::testing::Values(FullDiskCase{"3MiB", rlim_t(3) << 20},
                                           FullDiskCase{"5MiB_and_37_bytes", (rlim_t(5) << 20) + 37}),
                         [](const ::testing::TestParamInfo<FullDiskCase>& info) { return info.param.name; });

using HeaderThatDoesNotFit = ReferenceRuns;

// A disk too full for even the start of the MAT file (its first matrices
// take more than 100 bytes): the run ends with status 1 and the message, and
// leaves no result file, nor a part of one.
TEST_F(HeaderThatDoesNotFit, LeavesNoFile) {
  TempDir dir;
  dir.write("VariableFilter_init.txt", initFile("1", "mat", kFilter));
  const RunResult p = kvc::test::runProgram(kProgram, {}, runOptions(dir, 100));
  ASSERT_TRUE(p.exited) << p.signal << p.err;
  EXPECT_EQ(p.status, 1);
  EXPECT_EQ(p.err, "Error, couldn't write to output file VariableFilter_res.mat: File too large\n");
  EXPECT_FALSE(dir.exists("VariableFilter_res.mat"));
  EXPECT_EQ(kvc::test::workingFiles(dir.file("VariableFilter_res.mat")), std::vector<std::string>{});
}

using BadInput = ReferenceRuns;

// Inputs that used to run for ever, fill the disk or the memory, or fail
// only after the whole run: each ends before or at once after the start,
// with its message and status. What bounds them is the work, the processor
// time of the program (the long run would take minutes of it), not the
// time on the clock, which a loaded machine stretches; the run's time limit
// only catches a hang.
TEST_F(BadInput, EndsWithinSeconds) {
  const std::string longLine(size_t(17) << 20, '1');
  const struct {
    const char* what;
    std::string init;  // empty: the long run's init file
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {"endless init file", "", {"-f", "/dev/zero"}, 255,
       "Error, init file /dev/zero line 1: the line (start time) is longer than 16 MiB."},
      {"long line", "0.0\n" + longLine + "\n", {}, 255,
       "line 2: the line (stop time) is longer than 16 MiB."},
      {"plt to a missing folder", "", {"-r", "no/such/folder/r.plt"}, 1,
       "Error, couldn't create output file: [no/such/folder/r.plt] because of No such file or directory\n"},
      {"csv to a full disk", "csv", {"-r", "/dev/full"}, 1,
       "Error, couldn't write to output file /dev/full: No space left on device\n"},
      {"mat to a full disk", "mat", {"-r", "/dev/full"}, 1,
       "Error, couldn't write to output file /dev/full: No space left on device\n"},
      {"plt of too many points", "plt-huge", {}, 1, "Use the output format \"csv\" or \"mat\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    if (c.init.empty() || c.init == "csv" || c.init == "mat")
      dir.write("VariableFilter_init.txt",
                initFile("1e6", c.init.empty() ? "plt" : c.init, kFilter));
    else if (c.init == "plt-huge")
      // 1.6e7 / (1/64) = 1.0e9 points of 201 values: 1.6 TB.
      dir.write("VariableFilter_init.txt", initFile("1.6e7", "plt", ".*"));
    else
      dir.write("VariableFilter_init.txt", c.init);
    RunResult r = runToEnd(dir, c.args, {}, 600, 30);
    ASSERT_FALSE(r.timedOut);
    ASSERT_TRUE(r.exited) << "ended by signal " << r.signal << " after " << r.cpuSeconds << " s of work";
    EXPECT_LT(r.cpuSeconds, 10.0);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

}  // namespace
