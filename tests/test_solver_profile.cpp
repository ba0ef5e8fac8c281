// The binary profiling data file of a model built for time measurement: one
// little-endian record per step with the record number, the time, the
// step's seconds and the calls and seconds of each model function.
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "solver_test_support.h"

using solvertest::ModelTest;

namespace {

class Profiling : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    globalData->states[0] = 1.0;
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

uint32_t u32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

double f64(const std::string& b, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  double d;
  std::memcpy(&d, &v, sizeof d);
  return d;
}

TEST_F(Profiling, OneRecordPerStep) {
  ASSERT_EQ(runSolver(0.0, 1.0, 0.25, 1), 0);
  std::string data = dir_.read("Profiled_prof.data");
  const size_t n = 2;                // model functions, no profile blocks
  const size_t record = 20 + 12 * n;
  ASSERT_EQ(data.size(), 4 * record);
  for (size_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    size_t at = k * record;
    EXPECT_EQ(u32(data, at), k);
    EXPECT_EQ(f64(data, at + 4), 0.25 * (k + 1));
    EXPECT_GE(f64(data, at + 12), 0.0);
    // One derivative evaluation per Euler step, counted afresh each step.
    EXPECT_EQ(u32(data, at + 20), 1u);
    EXPECT_EQ(u32(data, at + 24), 0u);
    EXPECT_GE(f64(data, at + 28), 0.0);
    EXPECT_EQ(f64(data, at + 36), 0.0);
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
}

}  // namespace
