// The binary profiling data file of a model built for time measurement: one
// little-endian record per step with the record number, the time, the
// step's seconds and the calls and seconds of each model function.
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "model_info.h"
#include "solver_test_support.h"
#include "support/little_endian.h"


namespace {

class Profiling : public solvertest::TimedModelTest {
 protected:
  void SetUp() override {
    TimedModelTest::SetUp();
    globalData->states[0] = 1.0;
  }
};

using kvc::test::leF64;
using kvc::test::leU32;

TEST_F(Profiling, OneRecordPerStep) {
  ASSERT_EQ(runSolver(0.0, 1.0, 0.25, 1), 0);
  // The file takes its name with the report; until then it has a working name.
  EXPECT_FALSE(dir_.exists("Profiled_prof.data"));
  ASSERT_TRUE(kvc::profilingData().commit());
  std::string data = dir_.read("Profiled_prof.data");
  const size_t n = 2;                // model functions, no profile blocks
  const size_t record = 20 + 12 * n;
  ASSERT_EQ(data.size(), 4 * record);
  for (size_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    size_t at = k * record;
    EXPECT_EQ(leU32(data, at), k);
    EXPECT_EQ(leF64(data, at + 4), 0.25 * (k + 1));
    EXPECT_GE(leF64(data, at + 12), 0.0);
    // One derivative evaluation per Euler step, counted afresh each step.
    EXPECT_EQ(leU32(data, at + 20), 1u);
    EXPECT_EQ(leU32(data, at + 24), 0u);
    EXPECT_GE(leF64(data, at + 28), 0.0);
    EXPECT_EQ(leF64(data, at + 36), 0.0);
  }
}

TEST_F(Profiling, FileThatCannotBeOpenedOnlyWarns) {
  ASSERT_EQ(mkdir("Profiled_prof.data", 0700), 0);  // a directory in its place
  testing::internal::CaptureStderr();
  int status = runSolver(0.0, 1.0, 0.25, 1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(recorder.points.size(), 5u);
  EXPECT_EQ(err.find("Warning: Time measurements output file Profiled_prof.data could not be opened: "), 0u)
      << err;
  // The report of the run then cannot be complete.
  EXPECT_TRUE(kvc::profilingData().failed());
  EXPECT_FALSE(kvc::profilingData().commit());
}

// An earlier data file stays as it was while the run fills its own: the new
// one takes the name only when it is put in place (with the report); a run
// whose file is dropped leaves the earlier one.
TEST_F(Profiling, EarlierFileStaysUntilTheNewOneIsPutInPlace) {
  const std::string earlier = "earlier data, not a record layout";
  const size_t record = 20 + 12 * 2;
  struct Case {
    const char* label;
    bool commit;
    size_t size;  // of the data file afterwards; 0: the earlier one
  };
  for (const Case& c : {Case{"put in place", true, 4 * record}, Case{"dropped", false, 0}}) {
    SCOPED_TRACE(c.label);
    dir_.write("Profiled_prof.data", earlier);
    ASSERT_EQ(runSolver(0.0, 1.0, 0.25, 1), 0);
    EXPECT_EQ(dir_.read("Profiled_prof.data"), earlier);
    ASSERT_EQ(kvc::test::workingFiles(dir_.file("Profiled_prof.data")).size(), 1u);
    if (c.commit)
      ASSERT_TRUE(kvc::profilingData().commit());
    else
      kvc::profilingData().discard();
    if (c.size == 0)
      EXPECT_EQ(dir_.read("Profiled_prof.data"), earlier);
    else
      EXPECT_EQ(dir_.read("Profiled_prof.data").size(), c.size);
    EXPECT_TRUE(kvc::test::workingFiles(dir_.file("Profiled_prof.data")).empty());
  }
}

}  // namespace
