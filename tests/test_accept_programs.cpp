// The nine programs run as a user runs them: from a scratch directory that
// holds the model's default init file, with the flags a user would try.
// Each case here is a fault that showed up in such a run.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "support/csv.h"
#include "support/mat.h"
#include "support/nine_programs.h"
#include "support/plt.h"
#include "support/run_program.h"

using kvc::test::RunResult;
using kvc::test::TempDir;

namespace {

const std::string kBin = std::string(KVC_BINARY_DIR) + "/bin/";

using Program = kvc::test::ProgramAndInit;
const auto& kPrograms = kvc::test::kNinePrograms;

// The one file of dir whose name starts with "linear_" (the model name may
// hold quotes and UTF-8 bytes); empty when there is none.
std::string linearModelFile(const TempDir& dir) {
  std::string found;
  if (DIR* d = opendir(dir.path().c_str())) {
    while (dirent* e = readdir(d)) {
      if (std::string(e->d_name).rfind("linear_", 0) == 0) found = e->d_name;
    }
    closedir(d);
  }
  return found;
}

// The numbers of the matrix text after "parameter Real A[n,n] = [" up to "]".
std::vector<double> matrixA(const std::string& text) {
  std::vector<double> values;
  size_t start = text.find("parameter Real A[");
  if (start == std::string::npos) return values;
  start = text.find("= [", start);
  size_t end = text.find(']', start);
  if (start == std::string::npos || end == std::string::npos) return values;
  std::string body = text.substr(start + 3, end - start - 3);
  for (char& c : body)
    if (c == ',' || c == ';') c = ' ';
  const char* p = body.c_str();
  char* next = nullptr;
  for (double v = std::strtod(p, &next); next != p; v = std::strtod(p, &next)) {
    values.push_back(v);
    p = next;
  }
  return values;
}

class EveryProgram : public ::testing::TestWithParam<Program> {};

// -l 0.5 after a run of each program's default init file: the derivative
// functions of models with relations (the sine and step sources compare the
// time with their start time) read the frozen relation values, which the run
// has released by then; the numerical A must not read freed or null data.
TEST_P(EveryProgram, LinearisesAfterTheRunOfItsDefaultInitFile) {
  const Program& p = GetParam();
  TempDir dir;
  dir.write(p.initFile, kvc::test::readFile(kBin + p.initFile));
  RunResult r = kvc::test::runProgram(kBin + p.name, {"-l", "0.5", "-noemit"}, dir.path());
  ASSERT_TRUE(r.exited) << p.name << " ended by signal " << r.signal;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Linear model is created!"), std::string::npos) << r.out;
  std::string file = linearModelFile(dir);
  ASSERT_FALSE(file.empty());
  std::string text = dir.read(file);
  std::vector<double> a = matrixA(text);
  // "parameter Integer n = <states>;" gives the size A must have.
  size_t n = std::strtoul(text.c_str() + text.find("Integer n = ") + 12, nullptr, 10);
  EXPECT_EQ(a.size(), n * n) << text;
  for (double v : a) EXPECT_TRUE(std::isfinite(v)) << text;
}

// The lines of an init file that hold Integer values (parameters, then
// algebraics): after the sixteen header lines and the real values, one line
// each (the default files have no blank lines between values).
std::vector<size_t> integerLines(const std::vector<std::string>& lines) {
  const auto size = [&lines](size_t i) { return static_cast<size_t>(std::stoul(lines.at(i))); };
  const size_t first = 16 + 2 * size(7) + size(8) + size(9);
  std::vector<size_t> found;
  for (size_t i = first; i < first + size(10) + size(11); ++i) found.push_back(i);
  return found;
}

// Every Integer line of the default init file set to each extreme value at
// once: the run ends normally, and under the sanitizer build no arithmetic
// on the values overflows (UBSan ends the program). The bounce count of the
// ball is the one Integer a model computes with: one more at each bounce,
// the same bounces from any start, and never past the largest Integer (it
// does not wrap into the negative).
TEST_P(EveryProgram, RunsWithExtremeIntegersInItsInitFile) {
  const Program& p = GetParam();
  const std::vector<std::string> lines = kvc::test::splitLines(kvc::test::readFile(kBin + p.initFile));
  const std::vector<size_t> integers = integerLines(lines);
  const bool ball = std::string(p.name) == "sim-japanese-bouncing-ball";
  if (ball) {
    ASSERT_EQ(integers, std::vector<size_t>{23}) << "the bounce count on line 24";
  }
  const std::string countName = "'バウンスの数'";
  const int32_t kMax = INT32_MAX;
  const int32_t kMin = INT32_MIN;
  double bouncesFromZero = -1;
  for (const int32_t value : {0, kMin, kMin + 1, -1, 1, kMax - 1, kMax}) {
    SCOPED_TRACE(value);
    std::map<int, std::string> edits;
    for (size_t i : integers) edits[static_cast<int>(i)] = std::to_string(value) + " // extreme";
    TempDir dir;
    dir.write(p.initFile, kvc::test::editedInitText(kBin + p.initFile, edits));
    RunResult r = kvc::test::runProgram(kBin + p.name, {}, dir.path());
    ASSERT_TRUE(r.exited) << p.name << " ended by signal " << r.signal << "\n" << r.err;
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
    if (!ball) continue;
    const std::vector<double> count = kvc::test::parseCsv(dir.read("JapaneseBouncingBall_res.csv")).column(countName);
    ASSERT_FALSE(count.empty());
    EXPECT_EQ(count.front(), value);
    for (size_t k = 1; k < count.size(); ++k) {
      ASSERT_GE(count[k], count[k - 1]) << "row " << k;
      ASSERT_LE(count[k], kMax) << "row " << k;
    }
    // Runs from 0 first: its last count is the number of bounces.
    if (value == 0) bouncesFromZero = count.back();
    ASSERT_GT(bouncesFromZero, 1) << "the ball bounces more than once in the default run";
    EXPECT_EQ(count.back(), std::min(static_cast<double>(value) + bouncesFromZero, static_cast<double>(kMax)));
  }
}

// A bad typed value line (an Integer, a Real with text glued to its number,
// a Boolean other than true, false, 1 and 0) ends the program before the run
// with status 255 and a message naming the file and the line, and leaves no
// result file. A decimal comma would otherwise read 0.8 as 0 and 9.81 as 9.
TEST(BouncingBallProgram, BadValueLineIsRefusedNamingTheLine) {
  const std::string init = "JapaneseBouncingBall_init.txt";
  const std::string file = "Error, init file " + init;
  const std::string bounces = file + " line 24: the value of 'バウンスの数' ";
  const std::string flight = file + " line 25: the value of '飛行' is not a Boolean (true, false, 1 or 0): ";
  const struct {
    int index;  // 0-based line
    const char* line;
    std::string message;
  } cases[] = {
      {23, "abc", bounces + "is not an integer: abc\n"},
      {23, "3.7 // bounces", bounces + "is not an integer: 3.7 // bounces\n"},
      {23, "1e3", bounces + "is not an integer: 1e3\n"},
      {23, "12abc", bounces + "is not an integer: 12abc\n"},
      {23, "2147483648", bounces + "is out of the integer range: 2147483648\n"},
      {23, "-2147483649", bounces + "is out of the integer range: -2147483649\n"},
      {21, "0,8 // e", file + " line 22: the value of e is not a number: 0,8 // e\n"},
      {22, "9,81 // g", file + " line 23: the value of g is not a number: 9,81 // g\n"},
      {1, "5,0 // stop time", file + " line 2: the stop time is not a number: 5,0 // stop time\n"},
      {2, "0,001", file + " line 3: the step size is not a number: 0,001\n"},
      {24, "2 // '飛行'", flight + "2 // '飛行'\n"},
      {24, "yes", flight + "yes\n"},
      {24, "True // '飛行'", flight + "True // '飛行'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    TempDir dir;
    dir.write(init, kvc::test::editedInitText(kBin + init, {{c.index, c.line}}));
    RunResult r = kvc::test::runProgram(kBin + "sim-japanese-bouncing-ball", {}, dir.path());
    ASSERT_TRUE(r.exited) << "ended by signal " << r.signal;
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, c.message);
    EXPECT_FALSE(kvc::test::fileExists(dir.file("JapaneseBouncingBall_res.csv")));
  }
}

// On a Boolean line 1 is true and 0 is false, as the words are: the ball's
// default file says true (in flight) on line 25 and 0 (on the ground) on
// line 26, and each of its Booleans written either way gives the same result
// file. With 1 read as false the ball would float at its start height.
TEST(BouncingBallProgram, BooleanLinesTakeOneAndZero) {
  const std::string init = "JapaneseBouncingBall_init.txt";
  const std::string result = "JapaneseBouncingBall_res.csv";
  const auto run = [&](const std::map<int, std::string>& edits) {
    TempDir dir;
    dir.write(init, kvc::test::editedInitText(kBin + init, edits));
    RunResult r = kvc::test::runProgram(kBin + "sim-japanese-bouncing-ball", {}, dir.path());
    EXPECT_TRUE(r.exited && r.status == 0) << r.err;
    return dir.read(result);
  };
  const std::string byDefault = run({});
  const std::vector<double> height = kvc::test::parseCsv(byDefault).column("'高さ'");
  ASSERT_GT(height.size(), 2u);
  EXPECT_LT(*std::min_element(height.begin(), height.end()), 0.5) << "the ball falls";
  const std::vector<std::map<int, std::string>> same = {
      {{24, "1 // '飛行'"}},
      {{24, "1"}, {25, "false // '影響'"}},
      {{24, "  true//'飛行'"}, {25, "0\r"}},
  };
  for (const auto& edits : same) {
    SCOPED_TRACE(edits.begin()->second);
    EXPECT_TRUE(run(edits) == byDefault);
  }
  // And 0 is false as false is: the ball starts on the ground, so the two
  // spellings give one result, which differs from the default.
  const std::string grounded = run({{24, "0 // '飛行'"}});
  EXPECT_FALSE(grounded == byDefault);
  EXPECT_TRUE(run({{24, "false // '飛行'"}}) == grounded);
}

// ---- Long runs on the output grid --------------------------------------------

// The rows of a CSV result with the time alone (variable filter ""): their
// count and the text of the last three times.
struct TimeRows {
  long rows = 0;
  std::vector<std::string> last;
};

TimeRows timeRows(const std::string& csv) {
  TimeRows t;
  std::vector<std::string> lines = kvc::test::splitLines(csv);
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  t.rows = static_cast<long>(lines.size()) - 1;  // without the header
  for (size_t i = lines.size() >= 4 ? lines.size() - 3 : 1; i < lines.size(); ++i)
    t.last.push_back(lines[i].substr(0, lines[i].find(',')));
  return t;
}

// A long fixed-step run has (stop - start) / step steps, one row each after
// the row at the start time, and its last row is at the stop time exactly:
// the summed output times, about 5e-9 short of 500 after 5e5 steps of 0.001,
// once gave a row there and another at the stop time. Every method, with the
// count of steps from the init file's step size; dasslold also writes a row
// after the tiny first step of its integrator and one more there from its
// loop, and with a step above 0.001 sums its grid points as the others do
// (with one of at most 0.001 they are multiples of the step). A stop time off
// dasslold's grid still gets its short last interval.
TEST(LongRuns, RowCountIsTheCountOfStepsPlusOneWithTheLastAtTheStopTime) {
  const std::string sineTorque = "TestModels.RotationalModels.SpringInertia.SineTorque_init.txt";
  const struct {
    const char* program;
    const char* init;
    const char* method;
    const char* start;
    const char* stop;
    const char* step;
    long steps;  // (stop - start) / step
    long extraRows;  // dasslold's rows after its tiny first step
    const char* beforeLast;  // the time of the row before the last
  } cases[] = {
      {"sim-sine-torque", sineTorque.c_str(), "euler", "0", "500", "0.001", 500000, 0, "499.9989999950885"},
      {"sim-sine-torque", sineTorque.c_str(), "rungekutta", "0", "500", "0.001", 500000, 0, "499.9989999950885"},
      {"sim-sine-torque", sineTorque.c_str(), "dassl", "0", "500", "0.001", 500000, 0, "499.9989999950885"},
      {"sim-sine-torque", sineTorque.c_str(), "dassl2", "0", "500", "0.001", 500000, 0, "499.9989999950885"},
      {"sim-sine-torque", sineTorque.c_str(), "dasslold", "0", "500", "0.001", 500000, 2, "499.999"},
      {"sim-sine-torque", sineTorque.c_str(), "dasslold", "0", "1000", "0.002", 500000, 1, "999.9979999901769"},
      {"sim-variable-filter", "VariableFilter_init.txt", "euler", "0", "1000", "0.001", 1000000, 0,
       "999.9989999832651"},
      // Off dasslold's grid of multiples of 0.001: 500000 grid points from
      // 0.001 to 500 and the stop time 0.0005 after the last.
      {"sim-sine-torque", sineTorque.c_str(), "dasslold", "0.0005", "500.0005", "0.001", 500001, 2, "500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.method + " " + c.start + ".." + c.stop + " at " + c.step);
    TempDir dir;
    dir.write(c.init, kvc::test::editedInitText(kBin + c.init, {{0, c.start},
                                                                {1, c.stop},
                                                                {2, c.step},
                                                                {5, "\"csv\""},
                                                                {6, "\"\" // the time alone"}}));
    RunResult r = kvc::test::runProgram(kBin + c.program, {"-m", c.method, "-r", "res.csv"}, dir.path());
    ASSERT_TRUE(r.exited && r.status == 0) << r.err;
    const TimeRows t = timeRows(dir.read("res.csv"));
    EXPECT_EQ(t.rows, c.steps + 1 + c.extraRows);
    ASSERT_EQ(t.last.size(), 3u);
    EXPECT_EQ(t.last[1], c.beforeLast);
    EXPECT_EQ(std::strtod(t.last[2].c_str(), nullptr), std::strtod(c.stop, nullptr));
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, EveryProgram, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<Program>& info) {
                           std::string s = info.param.name + 4;  // without "sim-"
                           for (char& c : s)
                             if (c == '-') c = '_';
                           return s;
                         });

// A single inertia J on a spring c to the housing, driven by a source that
// does not depend on the states: der(phi) = w, der(w) = (tau(t) - c phi) / J,
// so A = [0, 1; -c/J, 0] exactly (J 1, c 4 in the default init files).
// Forward differences with an increment of 1e-8 on this linear system are
// exact up to round-off of about 1e-16 / 1e-8 = 1e-8 relative: tolerance 1e-6.
TEST(SingleInertiaModels, LinearModelHasTheSpringInertiaMatrix) {
  for (const char* program : {"sim-sine-torque", "sim-step-torque"}) {
    const Program* p = nullptr;
    for (const Program& q : kPrograms)
      if (std::string(q.name) == program) p = &q;
    ASSERT_NE(p, nullptr);
    TempDir dir;
    dir.write(p->initFile, kvc::test::readFile(kBin + p->initFile));
    RunResult r = kvc::test::runProgram(kBin + program, {"-l", "1", "-noemit"}, dir.path());
    ASSERT_TRUE(r.exited) << program << " ended by signal " << r.signal;
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<double> a = matrixA(dir.read(linearModelFile(dir)));
    ASSERT_EQ(a.size(), 4u) << program;
    const double expected[] = {0.0, 1.0, -4.0, 0.0};
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(a[k], expected[k], 1e-6) << program << " element " << k;
  }
}

// ---- A file-size limit -------------------------------------------------------

const char* kPython = kvc::test::kSystemPython;
const char* kOctave = "/usr/bin/octave-cli";

// Rows, columns and the last time of "data_2" as a reader of another program
// loads them ("rows cols last-time" with 17 digits), or the reader's error.
std::string loadedByScipy(const std::string& file) {
  RunResult r = kvc::test::runProgram(
      kPython, {"-c",
                "import sys, scipy.io\n"
                "d = scipy.io.loadmat(sys.argv[1], appendmat=False)['data_2']\n"
                "print('%d %d %.17g' % (d.shape[0], d.shape[1], d[0, -1]))\n",
                file});
  return r.status == 0 ? r.out : "scipy failed: " + r.out + r.err;
}

std::string loadedByOctave(const std::string& file) {
  RunResult r = kvc::test::runProgram(
      kOctave, {"--no-gui", "--quiet", "--no-window-system", "--eval",
                "m = load('-v4', '" + file + "'); d = m.data_2; "
                "printf('%d %d %.17g\\n', rows(d), columns(d), d(1, end));"});
  return r.status == 0 ? r.out : "octave failed: " + r.out + r.err;
}

// A file-size limit (a quota; a full disk shows the same way) stops a run in
// the middle of its result file. The programs do not die of SIGXFSZ (the
// test leaves it at its default action): the run ends with status 1 and one
// line naming the file and the reason, the same line in every format, and the file holds exactly the points that fit
// whole, every one of them: it is the file of the same run without the
// limit cut after its K-th point (the plt file: written with K points), and
// one point more would not fit. The project's readers load it, and so do
// scipy and GNU Octave the MAT file.
struct FileSizeCase {
  const char* program;
  const char* format;
  rlim_t limit;
  size_t atLeast;  // points the cut file holds at least
};

class WriteFailure : public ::testing::TestWithParam<FileSizeCase> {};

TEST_P(WriteFailure, FileSizeLimitLeavesEveryCompletePoint) {
  const bool scipy = kvc::test::haveScipy();
  const bool octave = kvc::test::fileExists(kOctave);
  const FileSizeCase& c = GetParam();
  const Program* p = nullptr;
  for (const Program& q : kPrograms)
    if (std::string(q.name) == c.program) p = &q;
  ASSERT_NE(p, nullptr);
  TempDir dir;
  dir.write(p->initFile, kvc::test::editedInitText(kBin + p->initFile,
                                                   {{5, std::string("\"") + c.format + "\" // output format"}}));
  const std::string whole = std::string("whole.") + c.format;
  const std::string limited = std::string("limited.") + c.format;
  RunResult full = kvc::test::runProgram(kBin + c.program, {"-r", whole}, dir.path());
  ASSERT_EQ(full.status, 0) << full.err;
  const std::string reference = dir.read(whole);
  ASSERT_GT(reference.size(), c.limit) << "the limit must cut the file";

  kvc::test::RunOptions o;
  o.workdir = dir.path();
  o.fileSizeLimit = c.limit;
  RunResult r = kvc::test::runProgram(kBin + c.program, {"-r", limited}, o);
  ASSERT_TRUE(r.exited) << "ended by signal " << r.signal;
  EXPECT_EQ(r.status, 1);
  // One line, the same in every format, with the system's reason.
  EXPECT_EQ(r.err, "Error, couldn't write to output file " + limited + ": File too large\n");
  const std::string file = dir.read(limited);
  EXPECT_LE(file.size(), c.limit);

  if (std::string(c.format) == "csv") {
    kvc::test::Csv csv = kvc::test::parseCsv(file);
    EXPECT_GE(csv.rows.size(), c.atLeast);
    ASSERT_EQ(reference.compare(0, file.size(), file), 0) << "not the start of the whole file";
    ASSERT_EQ(reference[file.size() - 1], '\n');
    const size_t next = reference.find('\n', file.size());
    ASSERT_NE(next, std::string::npos);
    EXPECT_GT(next + 1, c.limit) << "the next line would have fitted";
  } else if (std::string(c.format) == "plt") {
    kvc::test::Plt cut = kvc::test::parsePlt(file);
    kvc::test::Plt ref = kvc::test::parsePlt(reference);
    EXPECT_GE(cut.points, c.atLeast);
    ASSERT_LT(cut.points, ref.points);
    EXPECT_EQ(file, ref.textWith(cut.points));
    EXPECT_GT(ref.textWith(cut.points + 1).size(), c.limit) << "one point more would have fitted";
  } else {
    std::vector<kvc::test::Matrix> cut = kvc::test::readMat(file);
    std::vector<kvc::test::Matrix> ref = kvc::test::readMat(reference);
    ASSERT_EQ(cut.size(), 6u);
    ASSERT_EQ(ref.size(), 6u);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(cut[i].bytes, ref[i].bytes) << cut[i].name;
    const kvc::test::Matrix& data = cut[5];
    ASSERT_EQ(data.name, "data_2");
    ASSERT_EQ(data.rows, ref[5].rows);
    const size_t points = static_cast<size_t>(data.cols);
    const size_t rowBytes = 8 * static_cast<size_t>(data.rows);
    EXPECT_GE(points, c.atLeast);
    ASSERT_LT(points, static_cast<size_t>(ref[5].cols));
    EXPECT_EQ(data.bytes, ref[5].bytes.substr(0, points * rowBytes));
    EXPECT_GT(file.size() + rowBytes, c.limit) << "one point more would have fitted";
    char expected[96];
    std::snprintf(expected, sizeof expected, "%d %d %.17g\n", data.rows, data.cols,
                  data.reals()[(points - 1) * static_cast<size_t>(data.rows)]);
    if (scipy) {
      EXPECT_EQ(loadedByScipy(dir.file(limited)), expected);
    }
    if (octave) {
      EXPECT_EQ(loadedByOctave(dir.file(limited)), expected);
    }
  }
  if (std::string(c.format) == "mat") {
    if (!scipy || !octave)
      GTEST_SKIP() << "the MAT files were not loaded by " << (scipy ? "" : "scipy (python3-scipy) ")
                   << (octave ? "" : "GNU Octave (octave-cli)");
  }
}

// The reports' reproductions: ulimit -f 100 and 1000 (KiB).
INSTANTIATE_TEST_SUITE_P(
    Programs, WriteFailure,
    ::testing::Values(FileSizeCase{"sim-japanese-bouncing-ball", "csv", 100 << 10, 1000},
                      FileSizeCase{"sim-sine-accelerate", "mat", 1000 << 10, 3000},
                      FileSizeCase{"sim-sine-accelerate", "plt", 1000 << 10, 500},
                      FileSizeCase{"sim-sine-accelerate", "csv", 1000 << 10, 1000},
                      FileSizeCase{"sim-japanese-bouncing-ball", "mat", 100 << 10, 300},
                      FileSizeCase{"sim-japanese-bouncing-ball", "plt", 100 << 10, 100}),
    [](const ::testing::TestParamInfo<FileSizeCase>& info) {
      std::string name = std::string(info.param.program) + "_" + info.param.format;
      for (char& ch : name)
        if (ch == '-') ch = '_';
      return name;
    });

}  // namespace
