// The nine programs with their standard streams closed (`<&-`, `>&-`,
// `2>&-`, as a front end or a service manager may start them) or on a pipe
// whose reader has gone (`| head -1`, `| true`): the result file stays whole
// and clean, and output that could not be written is a failed run, as a
// full disk is.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/nine_programs.h"
#include "support/run_program.h"

using kvc::test::RunOptions;
using kvc::test::RunResult;
using kvc::test::TempDir;

namespace {

const std::string kBin = std::string(KVC_BINARY_DIR) + "/bin/";
using Program = kvc::test::ProgramAndInit;
const char* const kFormats[] = {"csv", "mat", "plt"};

// The program's default init file in dir, with the output format replaced.
void writeInit(const TempDir& dir, const Program& p, const std::string& format) {
  dir.write(p.initFile, kvc::test::editedInitText(kBin + p.initFile,
                                                  {{5, "\"" + format + "\" // output format"}}));
}

RunOptions optionsIn(const TempDir& dir) {
  RunOptions o;
  o.workdir = dir.path();
  o.env["TMPDIR"] = dir.path();
  o.unsetEnv.push_back("enableSendData");
  return o;
}

// ---- Closed streams ---------------------------------------------------------

struct ClosedCase {
  Program program;
  const char* name;
  std::vector<int> closed;
};

void PrintTo(const ClosedCase& c, std::ostream* os) { *os << c.program.name << " " << c.name; }

class ClosedStream : public ::testing::TestWithParam<ClosedCase> {};

// A program started with standard output or error closed opened its result
// file on that descriptor and wrote its verbose text and messages into it.
// Now the closed streams are /dev/null: the verbose run ends with 0 and its
// result is, byte for byte, that of the same run with its streams open, in
// every format.
TEST_P(ClosedStream, LeavesTheResultAsWithOpenStreams) {
  const ClosedCase& c = GetParam();
  for (const char* format : kFormats) {
    SCOPED_TRACE(format);
    TempDir dir;
    writeInit(dir, c.program, format);
    const std::string open = std::string("open.") + format;
    const std::string closed = std::string("closed.") + format;
    RunResult reference = kvc::test::runProgram(kBin + c.program.name, {"-v", "-r", open}, optionsIn(dir));
    ASSERT_EQ(reference.status, 0) << kvc::test::describe(reference);
    ASSERT_NE(reference.out.find("Allocated simulation result data storage"), std::string::npos);
    RunOptions o = optionsIn(dir);
    o.closedStreams = c.closed;
    RunResult r = kvc::test::runProgram(kBin + c.program.name, {"-v", "-r", closed}, o);
    ASSERT_TRUE(r.exited) << kvc::test::describe(r);
    EXPECT_EQ(r.status, 0) << kvc::test::describe(r);
    ASSERT_TRUE(dir.exists(closed));
    EXPECT_TRUE(dir.read(closed) == dir.read(open)) << "the result differs from the run with open streams";
    EXPECT_TRUE(kvc::test::workingFiles(dir.file(closed)).empty());
  }
}

std::vector<ClosedCase> closedCases() {
  std::vector<ClosedCase> cases;
  for (const Program& p : kvc::test::kNinePrograms) {
    cases.push_back({p, "stdout", {1}});
    cases.push_back({p, "stderr", {2}});
    cases.push_back({p, "all", {0, 1, 2}});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Programs, ClosedStream, ::testing::ValuesIn(closedCases()),
                         [](const ::testing::TestParamInfo<ClosedCase>& info) {
                           std::string name = std::string(info.param.program.name) + "_" + info.param.name;
                           for (char& ch : name)
                             if (ch == '-') ch = '_';
                           return name;
                         });

// ---- A pipe whose reader has gone -------------------------------------------

const Program kSineTorque = kvc::test::kNinePrograms[7];

struct BrokenPipeCase {
  const char* name;
  std::vector<std::string> args;
  const char* format;
  int stream;           // the stream on the pipe without a reader
  const char* line;     // the line on standard error (stream 1), else null
};

void PrintTo(const BrokenPipeCase& c, std::ostream* os) { *os << c.name; }

class BrokenPipe : public ::testing::TestWithParam<BrokenPipeCase> {};

const char kVerboseLost[] = "Error, the verbose output could not be written to standard output.\n";
const char kOutputLost[] = "Error, the output could not be written to standard output.\n";

// The program died by SIGPIPE without a word (a shell showed 141), a CSV
// result replaced an earlier one with a header and one row, and mat and plt
// left a working file. A write to the pipe now fails as a write to a full
// device does: the run finishes its result (the file of the same run with
// its streams open) and the linear model of -l, ends with status 1 and
// says so on standard error. An earlier result is replaced by the whole
// new one; no working file stays.
TEST_P(BrokenPipe, FinishesTheRunAndEndsWithStatusOne) {
  const BrokenPipeCase& c = GetParam();
  TempDir dir;
  writeInit(dir, kSineTorque, c.format);
  const std::string reference = std::string("reference.") + c.format;
  const std::string result = std::string("res.") + c.format;
  std::vector<std::string> args = c.args;
  args.insert(args.end(), {"-r", reference});
  RunResult whole = kvc::test::runProgram(kBin + kSineTorque.name, args, optionsIn(dir));
  ASSERT_EQ(whole.status, 0) << kvc::test::describe(whole);
  const std::string linearModel = "linear_TestModels.RotationalModels.SpringInertia.SineTorque.mo";
  std::string referenceModel;
  if (dir.exists(linearModel)) {
    referenceModel = dir.read(linearModel);
    ASSERT_EQ(std::remove(dir.file(linearModel).c_str()), 0);
  }

  dir.write(result, "EARLIER\n");
  args = c.args;
  args.insert(args.end(), {"-r", result});
  RunOptions o = optionsIn(dir);
  o.readerlessStreams = {c.stream};
  RunResult r = kvc::test::runProgram(kBin + kSineTorque.name, args, o);
  ASSERT_TRUE(r.exited) << kvc::test::describe(r);
  EXPECT_EQ(r.status, 1) << kvc::test::describe(r);
  if (c.line != nullptr) {
    // Once, at the end (-v also says "initDelay called ..." on standard
    // error).
    const std::string line = c.line;
    ASSERT_GE(r.err.size(), line.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - line.size()), line) << r.err;
    EXPECT_EQ(r.err.find(line), r.err.size() - line.size()) << r.err;
  }
  EXPECT_TRUE(dir.read(result) == dir.read(reference)) << "the result is not the whole run's";
  EXPECT_TRUE(kvc::test::workingFiles(dir.file(result)).empty());
  if (!referenceModel.empty()) {
    EXPECT_EQ(dir.read(linearModel), referenceModel);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, BrokenPipe,
    ::testing::Values(BrokenPipeCase{"verbose_csv", {"-v"}, "csv", 1, kVerboseLost},
                      BrokenPipeCase{"verbose_mat", {"-v"}, "mat", 1, kVerboseLost},
                      BrokenPipeCase{"verbose_plt", {"-v"}, "plt", 1, kVerboseLost},
                      BrokenPipeCase{"verbose_dasslold", {"-v", "-m", "dasslold"}, "csv", 1, kVerboseLost},
                      BrokenPipeCase{"verbose_events_dassl", {"-lv", "LOG_EVENTS", "-m", "dassl"}, "csv", 1,
                                     kVerboseLost},
                      BrokenPipeCase{"linearisation", {"-l", "5"}, "csv", 1, kOutputLost},
                      BrokenPipeCase{"verbose_linearisation", {"-v", "-l", "5"}, "mat", 1, kVerboseLost},
                      BrokenPipeCase{"verbose_stderr", {"-v"}, "csv", 2, nullptr}),
    [](const ::testing::TestParamInfo<BrokenPipeCase>& info) { return std::string(info.param.name); });

// The help, too, is output that can be lost: not a success then.
TEST(BrokenPipeHelp, EndsWithStatusOne) {
  TempDir dir;
  RunOptions o = optionsIn(dir);
  o.readerlessStreams = {1};
  RunResult r = kvc::test::runProgram(kBin + kSineTorque.name, {"-?"}, o);
  ASSERT_TRUE(r.exited) << kvc::test::describe(r);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kOutputLost);
  RunResult shown = kvc::test::runProgram(kBin + kSineTorque.name, {"-?"}, optionsIn(dir));
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.out.rfind("usage: ", 0), 0u) << shown.out;
}

}  // namespace
