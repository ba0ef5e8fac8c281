// The README's "Programs that embed the runtime": its program is the one the
// suite builds (tests/embed/ball_steps.cpp, linked as the README says), and
// run as the README shows it prints what the README says. The printed
// values are the closed forms of free fall (height 1 - g t^2 / 2, velocity
// -g t with g = 9.81) up to 0.1 s and of flight at a constant velocity
// after gravity is switched off, in the six digits of %g.
#include <gtest/gtest.h>

#include <string>

#include "support/readme.h"
#include "support/run_program.h"

namespace {

using kvc::test::RunResult;
using kvc::test::TempDir;

class ReadmeEmbed : public ::testing::Test {
 protected:
  void SetUp() override {
    section = kvc::test::readmeSection("Programs that embed the runtime");
    ASSERT_FALSE(section.empty()) << "README.md has no \"## Programs that embed the runtime\" section";
  }
  std::string section;
};

TEST_F(ReadmeEmbed, ShowsTheProgramAndTheLinkLineTheSuiteBuilds) {
  EXPECT_EQ(kvc::test::fencedBlock(section, "cpp"), kvc::test::readFile(KVC_SOURCE_DIR "/tests/embed/ball_steps.cpp"));
  const std::string link = "model_JapaneseBouncingBall kvc_runtime kvc_interactive)";
  EXPECT_NE(kvc::test::fencedBlock(section, "cmake").find(link), std::string::npos);
  EXPECT_NE(kvc::test::readFile(KVC_SOURCE_DIR "/tests/CMakeLists.txt").find(link), std::string::npos);
}

// The README's commands build the program in a project beside the checkout
// and end by running it there with the checkout's init file of the ball.
TEST_F(ReadmeEmbed, ProgramPrintsWhatTheReadmeSays) {
  const std::string commands = kvc::test::fencedBlock(section, "sh");
  const std::string init = "models/JapaneseBouncingBall/JapaneseBouncingBall_init.txt";
  const std::string run = "\n./build/ball-steps -f ../kvcsim/" + init + "\n";
  ASSERT_GE(commands.size(), run.size()) << commands;
  ASSERT_EQ(commands.substr(commands.size() - run.size()), run) << commands;
  TempDir dir;
  RunResult r = kvc::test::runProgram(KVC_BINARY_DIR "/test-bin/kvc-embed-ball-steps",
                                      {"-f", KVC_SOURCE_DIR "/" + init}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, kvc::test::fencedBlock(section, "text"));
  EXPECT_EQ(r.out,
            "'高さ' = 1, '速度' = 0 at time 0\n"
            "'高さ' = 0.95095, '速度' = -0.981 at time 0.1\n"
            "'高さ' = 0.85285, '速度' = -0.981 at time 0.2\n");
  // The format "empty" writes no result file (the init file's format is csv).
  EXPECT_FALSE(dir.exists("JapaneseBouncingBall_res.csv"));
}

}  // namespace
