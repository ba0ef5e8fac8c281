// The README's "Look at a result" commands, taken from the README itself and
// run on a fresh bouncing-ball result: the gnuplot line draws a PNG from the
// CSV file, the Python snippet (with the package kvcsim) and the Octave
// snippet read the MAT file and give the UTF-8 names back as text. A tool
// that is not installed skips its case (scripts/test.sh installs them all).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/readme.h"
#include "support/run_program.h"

namespace {

using kvc::test::RunResult;
using kvc::test::TempDir;

const std::string kProgram = KVC_BINARY_DIR "/bin/sim-japanese-bouncing-ball";
const std::string kInit = KVC_SOURCE_DIR "/models/JapaneseBouncingBall/JapaneseBouncingBall_init.txt";

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

bool isPng(const std::string& bytes) { return bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0; }

// A bouncing-ball run in dir with the default init file, its format line
// set to format.
void simulate(const TempDir& dir, const std::string& format) {
  std::string init = kvc::test::readFile(kInit);
  const std::string csvLine = "\n\"csv\" ";
  const size_t at = init.find(csvLine);
  ASSERT_NE(at, std::string::npos) << "the default init file no longer writes csv";
  init.replace(at + 1, csvLine.size() - 1, "\"" + format + "\" ");
  dir.write("JapaneseBouncingBall_init.txt", init);
  RunResult r = kvc::test::runProgram(kProgram, {}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
}

class ReadmePlots : public ::testing::Test {
 protected:
  void SetUp() override {
    section = kvc::test::readmeSection("Look at a result");
    ASSERT_FALSE(section.empty()) << "README.md has no \"## Look at a result\" section";
  }
  std::string section;
};

TEST_F(ReadmePlots, GnuplotLineDrawsThePngFromTheCsvResult) {
  if (!kvc::test::fileExists("/usr/bin/gnuplot")) GTEST_SKIP() << "gnuplot not installed";
  // The script between the quotes of the README's gnuplot -e "..." line.
  const std::string call = "\ngnuplot -e \"";
  const size_t at = section.find(call);
  ASSERT_NE(at, std::string::npos);
  const size_t begin = at + call.size();
  const size_t end = section.find("\"\n", begin);
  ASSERT_NE(end, std::string::npos);
  const std::string script = section.substr(begin, end - begin);
  EXPECT_TRUE(contains(script, "set output 'ball.png'")) << script;

  TempDir dir;
  simulate(dir, "csv");
  RunResult r = kvc::test::runProgram("/usr/bin/gnuplot", {"-e", script}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");  // not even a warning about the header line
  EXPECT_TRUE(isPng(dir.read("ball.png")));
}

TEST_F(ReadmePlots, PythonSnippetReadsTheNamesOfTheMatResult) {
  const char* python = "/usr/bin/python3";
  TempDir dir;
  // The checkout on Python's path, as the README says, for the package
  // kvcsim; matplotlib's caches and Python's byte code in the test's
  // folder, not in the home folder or the checkout.
  kvc::test::RunOptions o;
  o.workdir = dir.path();
  o.env["MPLCONFIGDIR"] = dir.path();
  o.env["PYTHONPATH"] = KVC_SOURCE_DIR;
  o.env["PYTHONPYCACHEPREFIX"] = dir.file("pycache");
  if (!kvc::test::fileExists(python) ||
      kvc::test::runProgram(python, {"-c", "import numpy, matplotlib"}, o).status != 0)
    GTEST_SKIP() << "python3 with numpy and matplotlib not installed";
  const std::string code = kvc::test::fencedBlock(section, "python");
  ASSERT_FALSE(code.empty());
  simulate(dir, "mat");
  dir.write("snippet.py", code);
  RunResult r = kvc::test::runProgram(python, {dir.file("snippet.py")}, o);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "['time', \"'高さ'\", \"'速度'\", \"der('高さ')\", \"der('速度')\", "
                              "\"'新しい速度'\", \"'バウンスの数'\", \"'飛行'\", \"'影響'\"]"))
      << r.out;
  EXPECT_TRUE(isPng(dir.read("ball-python.png")));
}

TEST_F(ReadmePlots, OctaveSnippetDecodesTheNamesOfTheMatResult) {
  const char* octave = "/usr/bin/octave-cli";
  if (!kvc::test::fileExists(octave)) GTEST_SKIP() << "octave-cli not installed";
  const std::string code = kvc::test::fencedBlock(section, "octave");
  ASSERT_FALSE(code.empty());
  TempDir dir;
  simulate(dir, "mat");
  // The snippet, then a check of what it left: the height column is the
  // state '高さ' (row 2 of data_2), 1 at the start.
  dir.write("snippet.m", code +
                             "printf('names %d, first %s, second %s\\n', numel(names), names{1}, names{2});\n"
                             "printf('height rows %d, start %g, same %d\\n', rows(height), height(1), "
                             "isequal(height, data(2, :)));\n");
  RunResult r = kvc::test::runProgram(octave, {"--no-gui", "-q", dir.file("snippet.m")}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // Nine recorded columns and the two parameters e and g.
  EXPECT_TRUE(contains(r.out, "names 11, first time, second '高さ'\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "height rows 1, start 1, same 1\n")) << r.out;
}

}  // namespace
