// Black-box runs of sim-variable-filter (and of a program whose model has no
// variables; sim-sine-torque and sim-shaft for the checks of -l and -r):
// usage, refusals with their messages and statuses, init-file errors, and
// the columns and values of CSV results.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "csv.h"
#include "run_program.h"

namespace {

using kvc::test::exitCode;
using kvc::test::RunResult;
using kvc::test::TempDir;

const std::string kProgram = KVC_BINARY_DIR "/bin/sim-variable-filter";
const std::string kEmptyProgram = KVC_BINARY_DIR "/test-bin/kvc-test-empty-model";
const std::string kDefaultInit = KVC_SOURCE_DIR "/models/VariableFilter/VariableFilter_init.txt";

struct InitFile {
  std::string start = "0", stop = "1", step = "0.015625";
  std::string method = "\"euler\"", format = "\"csv\"", filter = "\".*\"";
  int nx = 1, ny = 200;
  int valueLines = -1;  // how many value lines to write (-1: all)
  std::string nxLine;   // the nx line as written, when not nx
  std::string raw;      // the whole file, when not empty

  std::string text() const {
    if (!raw.empty()) return raw;
    std::string t = start + " // start\n" + stop + " // stop\n" + step + " // step\n1e-06\n" +
                    method + "\n" + format + "\n" + filter + "\n" +
                    (nxLine.empty() ? std::to_string(nx) : nxLine) + "\n" +
                    std::to_string(ny) + "\n0\n0\n0\n0\n0\n0\n0\n";
    int lines = valueLines < 0 ? 2 * nx + ny : valueLines;
    for (int i = 0; i < lines; ++i) t += "0.0\n";
    return t;
  }
};

RunResult run(const TempDir& dir, const std::vector<std::string>& args,
              const std::string& program = kProgram) {
  return kvc::test::runProgram(program, args, dir.path());
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// ---------------------------------------------------------------------------

// Every spelling of the help request prints the same help, which names every
// flag the programs read and every method, and runs nothing: a result file
// of an earlier run stays as it was.
TEST(Program, HelpNamesEveryFlagAndMethodAndRunsNothing) {
  const std::vector<std::vector<std::string>> requests = {{"-?"}, {"-h"}, {"-help"}, {"--help"}, {"help"},
                                                          {"-v", "--help"}, {"-r", "x.csv", "-h"}};
  std::string first;
  for (const std::vector<std::string>& args : requests) {
    SCOPED_TRACE(args.back());
    TempDir dir;
    dir.write("VariableFilter_init.txt", kvc::test::readFile(kDefaultInit));
    dir.write("VariableFilter_res.csv", "earlier result\n");
    RunResult r = run(dir, args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("usage: " + kProgram + " ", 0), 0u) << r.out;
    for (const char* flag : {"-f ", "-r ", "-m ", "-s ", "-l ", "-v ", "-lv ", "-noemit ", "-jac ", "-numjac ", "-im ",
                             "-interactive ", "-port ", "-mt ", "-? "}) {
      EXPECT_TRUE(contains(r.out, std::string("\n  ") + flag)) << flag;
    }
    for (const char* method : {"euler", "rungekutta", "dassl,", "dassl2", "dasslold"}) {
      EXPECT_TRUE(contains(r.out, std::string(" ") + method)) << method;
    }
    EXPECT_EQ(dir.read("VariableFilter_res.csv"), "earlier result\n");
    EXPECT_FALSE(dir.exists("x.csv"));
    if (first.empty()) first = r.out;
    EXPECT_EQ(r.out, first);
  }
}

// An argument that is no flag of the programs is named in one warning line;
// the run goes on. The value of a flag is never taken for a flag.
TEST(Program, UnknownArgumentsAreNamedAndTheRunGoesOn) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"-stop", "10"}, "Warning: unknown argument -stop is ignored.\nWarning: unknown argument 10 is ignored.\n"},
      {{"-V", "?"}, "Warning: unknown argument -V is ignored.\nWarning: unknown argument ? is ignored.\n"},
      {{"-r", "-stop", "-m", "euler", "-lv", "-quiet", "-noemit"}, ""},
      {{"-jac", "-numjac", "-im", "simplex", "-port", "1", "-s", "euler"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    TempDir dir;
    dir.write("VariableFilter_init.txt", kvc::test::readFile(kDefaultInit));
    RunResult r = run(dir, c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, c.err);
  }
}

// -f, -r or -m as the last argument has no value: the default file or the
// init file's method is used, and a warning says so.
TEST(Program, FileOrMethodFlagWithoutValueIsWarnedAbout) {
  struct Case {
    const char* flag;
    std::string err;
  };
  const Case cases[] = {
      {"-f", "Warning: -f has no value; the default file VariableFilter_init.txt is used.\n"},
      {"-r", "Warning: -r has no value; the default file VariableFilter_res.csv is used.\n"},
      {"-m", "Warning: -m has no value; the init file's method is used.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag);
    TempDir dir;
    dir.write("VariableFilter_init.txt", kvc::test::readFile(kDefaultInit));
    RunResult r = run(dir, {c.flag});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(dir.exists("VariableFilter_res.csv"));
  }
}

// Runs that are refused: status, and the messages on each stream.
struct RefusalCase {
  const char* what;
  std::vector<std::string> args;
  bool writeInit;
  InitFile init;
  int status;
  std::vector<std::string> err;  // parts of standard error
  std::vector<std::string> out;  // parts of standard output
};

InitFile withMethod(const std::string& m) {
  InitFile f;
  f.method = m;
  return f;
}
InitFile withStep(const std::string& s) {
  InitFile f;
  f.step = s;
  return f;
}
InitFile withStates(int nx) {
  InitFile f;
  f.nx = nx;
  return f;
}
InitFile truncated(int valueLines) {
  InitFile f;
  f.valueLines = valueLines;
  return f;
}
InitFile withTimes(const std::string& start, const std::string& stop, const std::string& step) {
  InitFile f;
  f.start = start;
  f.stop = stop;
  f.step = step;
  return f;
}
// A plt run of the given times: every point of it is kept in memory.
InitFile pltWithTimes(const std::string& start, const std::string& stop, const std::string& step) {
  InitFile f = withTimes(start, stop, step);
  f.format = "\"plt\"";
  return f;
}
// A number of states the file only claims: the sizes are checked before any
// value line is read, so none is written.
InitFile claimingStates(int nx) {
  InitFile f;
  f.nx = nx;
  f.valueLines = 0;
  return f;
}
InitFile withNxLine(const std::string& line) {
  InitFile f;
  f.nxLine = line;
  return f;
}
// Bytes that are no text at all (a fixed pseudo-random sequence with line
// ends and NULs among them).
InitFile garbage() {
  InitFile f;
  unsigned x = 12345;
  for (int i = 0; i < 4096; ++i) {
    x = x * 1103515245u + 12345u;
    f.raw += static_cast<char>((x >> 16) & 0xff);
  }
  return f;
}

TEST(Program, Refusals) {
  const std::string unrecognized =
      "Unrecognized solver: Euler; valid solvers are dassl,euler,rungekutta,dassl2,dasslold,inline-euler or "
      "inline-rungekutta.\n";
  const RefusalCase cases[] = {
      {"-mt is refused", {"-mt"}, true, InitFile(), 1,
       {"Error: The -mt was replaced by the simulate option measureTime, which compiles a "
        "simulation more suitable for profiling.\n"},
       {}},
      {"missing init file", {}, false, InitFile(), exitCode(-1),
       {"Error, can not read file VariableFilter_init.txt as indata to simulation.\n"}, {}},
      {"missing -f file", {"-f", "other.txt"}, false, InitFile(), exitCode(-1),
       {"Error, can not read file other.txt as indata to simulation.\n"}, {}},
      {"? without minus is no usage request", {"?"}, false, InitFile(), exitCode(-1),
       {"can not read file"}, {}},
      {"-? among others is no usage request", {"-v", "-?"}, false, InitFile(), exitCode(-1),
       {"can not read file"}, {}},
      {"step size 0", {}, true, withStep("0"), exitCode(-1),
       {"VariableFilter_init.txt", "line 3", "step size"}, {}},
      {"step size negative", {}, true, withStep("-0.5"), exitCode(-1),
       {"VariableFilter_init.txt", "line 3"}, {}},
      {"init file ends early", {}, true, truncated(100), exitCode(-1),
       {"VariableFilter_init.txt", "line 117", "r[99]"}, {}},
      {"method with a capital", {}, true, withMethod("\"Euler\""), 1, {}, {unrecognized}},
      {"inline method not built in", {}, true, withMethod("\"inline-euler\""), 1, {},
       {"Recognized solver: inline-euler, but the executable was not compiled with support for "
        "it. Compile with -D_KVC_INLINE_EULER.\n"}},
      {"inline Runge-Kutta not built in", {}, true, withMethod("\"inline-rungekutta\""), 1, {},
       {"Compile with -D_KVC_INLINE_RK.\n"}},
      {"result file cannot be created", {"-r", "no/such/dir/x.csv"}, true, InitFile(), 1,
       {"Error, couldn't create output file: [no/such/dir/x.csv]", "no/such/dir/x.csv"}, {}},
      // Hostile input: a clear message and a non-zero status, never a crash,
      // a hang or an allocation of the size a file claims.
      {"result file is a directory", {"-r", "."}, true, InitFile(), 1,
       {"Error, couldn't create output file: [.] because of Is a directory\n"},
       {}},
      {"init file is empty", {"-f", "/dev/null"}, false, InitFile(), exitCode(-1),
       {"/dev/null", "line 1 (start time)"}, {}},
      {"init file is a directory", {"-f", "."}, false, InitFile(), exitCode(-1),
       {"Error, can not read file . as indata to simulation.\n"}, {}},
      {"init file of binary garbage", {}, true, garbage(), exitCode(-1),
       {"VariableFilter_init.txt", "line"}, {}},
      {"two thousand million states", {}, true, claimingStates(2000000000), exitCode(-1),
       {"Error, input data file does not match model.\n",
        "nx in initfile: 2000000000 from model code :1\n"}, {}},
      {"negative number of states", {}, true, claimingStates(-5), exitCode(-1),
       {"nx in initfile: -5 from model code :1\n"}, {}},
      {"size beyond the integer range", {}, true, withNxLine("99999999999999999999"), exitCode(-1),
       {"VariableFilter_init.txt", "line 8", "size nx is out of the integer range"}, {}},
      {"size that is no number", {}, true, withNxLine("many"), exitCode(-1),
       {"VariableFilter_init.txt", "line 8", "size nx is not an integer: many"}, {}},
      {"output-step count beyond the integer range", {}, true, withTimes("0", "1e300", "1e-300"),
       exitCode(-1), {"VariableFilter_init.txt", "line 3", "outside the integer range"}, {}},
      {"stop time NaN", {}, true, withTimes("0", "nan", "0.1"), exitCode(-1),
       {"VariableFilter_init.txt", "line 3", "outside the integer range"}, {}},
      {"stop time infinite", {}, true, withTimes("0", "inf", "0.1"), exitCode(-1),
       {"VariableFilter_init.txt", "line 3", "outside the integer range"}, {}},
      // More points than half of any machine's memory holds (8 bytes for
      // each of the 201 values of a point, the time and the 200 algebraics:
      // 2000000001 x 201 x 8 bytes = 3216 GB): the message gives the run's
      // count, the start point and one a step, also beyond the integer range
      // (twice it, the writer's first reservation, is beyond it in both).
      {"plt run of 2000000001 points", {}, true, pltWithTimes("0", "5", "2.5e-9"), 1,
       {"Error, the 2000000001 points of 201 values each that this run writes would take 3.22e+03 GB "}, {}},
      {"plt run of 2147483648 points", {}, true, pltWithTimes("0", "2147483647", "1"), 1,
       {"Error, the 2147483648 points of 201 values each "}, {}},
      {"step size NaN", {}, true, withStep("nan"), exitCode(-1),
       {"VariableFilter_init.txt", "line 3", "step size"}, {}},
      {"step size infinite", {}, true, withStep("inf"), exitCode(-1),
       {"VariableFilter_init.txt", "line 3", "step size"}, {}},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    if (c.writeInit) dir.write("VariableFilter_init.txt", c.init.text());
    RunResult r = run(dir, c.args);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, c.status);
    for (const std::string& part : c.err) EXPECT_TRUE(contains(r.err, part)) << r.err;
    for (const std::string& part : c.out) EXPECT_TRUE(contains(r.out, part)) << r.out;
    EXPECT_FALSE(contains(r.out, "usage:"));
  }
}

TEST(Program, InitFileOfAnotherModel) {
  TempDir dir;
  dir.write("VariableFilter_init.txt", withStates(2).text());
  RunResult r = run(dir, {});
  EXPECT_EQ(r.status, exitCode(-1));
  EXPECT_EQ(r.err,
            "Error, input data file does not match model.\n"
            "nx in initfile: 2 from model code :1\n"
            "ny in initfile: 200 from model code :200\n"
            "np in initfile: 0 from model code :0\n"
            "npint in initfile: 0 from model code: 0\n"
            "nyint in initfile: 0 from model code: 0\n"
            "npbool in initfile: 0 from model code: 0\n"
            "nybool in initfile: 0 from model code: 0\n"
            "npstr in initfile: 0 from model code: 0\n"
            "nystr in initfile: 0 from model code: 0\n");
  EXPECT_FALSE(dir.exists("VariableFilter_res.csv"));
}

// A start that is refused before the run (a mistyped method from the init
// file, -m or -s, an inline method not built in, a -l that is no time)
// leaves an earlier result file as it was and makes none.
TEST(Program, RefusedStartLeavesTheEarlierResultAlone) {
  struct Case {
    const char* what;
    std::string method;  // of the init file
    std::vector<std::string> args;
    std::string message;  // on standard output or standard error
  };
  const Case cases[] = {
      {"init file", "\"Euler\"", {}, "Unrecognized solver: Euler;"},
      {"-m", "\"euler\"", {"-m", "rungekuta"}, "Unrecognized solver: rungekuta;"},
      {"-s", "\"euler\"", {"-s", "dasl"}, "Unrecognized solver: dasl;"},
      {"-s with -l", "\"euler\"", {"-l", "0.5", "-s", "Euler"}, "Unrecognized solver: Euler;"},
      {"inline method", "\"inline-euler\"", {}, "Compile with -D_KVC_INLINE_EULER."},
      {"-l of letters", "\"euler\"", {"-l", "abc"}, "Error: the value of -l, \"abc\", is not a number"},
      {"-l with a unit", "\"euler\"", {"-l", "0.5s"}, "Error: the value of -l, \"0.5s\", is not a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool earlier : {true, false}) {
      TempDir dir;
      dir.write("VariableFilter_init.txt", withMethod(c.method).text());
      if (earlier) dir.write("VariableFilter_res.csv", "earlier result\n");
      RunResult r = run(dir, c.args);
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(contains(r.out + r.err, c.message)) << r.out << r.err;
      if (earlier) {
        EXPECT_EQ(dir.read("VariableFilter_res.csv"), "earlier result\n");
      } else {
        EXPECT_FALSE(dir.exists("VariableFilter_res.csv"));
      }
      EXPECT_FALSE(dir.exists("linear_VariableFilter.mo"));
    }
  }
}

// -l with a time before the start time cannot be done (the run cannot go
// back to it): refused with status 1 before the result file is opened, the
// message naming both times; no linear model is made. The start time itself
// is the earliest accepted.
TEST(Program, LinearisationBeforeTheStartTimeIsRefused) {
  const std::string program = KVC_BINARY_DIR "/bin/sim-sine-torque";
  const std::string prefix = "TestModels.RotationalModels.SpringInertia.SineTorque";
  const std::string defaultInit = kvc::test::readFile(KVC_SOURCE_DIR "/models/SineTorque/" + prefix + "_init.txt");
  ASSERT_EQ(defaultInit.rfind("0.0 // start time\n", 0), 0u);
  const struct {
    const char* start;  // line 1 of the init file
    const char* l;      // value of -l
    const char* refusal;  // standard error, null: accepted
  } cases[] = {
      {"0.0", "-1", "Error: the linearization time -1 is before the start time 0 of the run.\n"},
      {"0.0", "-0.5", "Error: the linearization time -0.5 is before the start time 0 of the run.\n"},
      {"0.0", "-1e-300", "Error: the linearization time -1e-300 is before the start time 0 of the run.\n"},
      {"0.5", "0.25", "Error: the linearization time 0.25 is before the start time 0.5 of the run.\n"},
      {"0.1", "0.09999999999999999",
       "Error: the linearization time 0.09999999999999999 is before the start time 0.1 of the run.\n"},
      {"0.0", "0", nullptr},
      {"0.0", "-0", nullptr},
      {"0.5", "0.5", nullptr},
  };
  const std::string earlier = "earlier result\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("start ") + c.start + ", -l " + c.l);
    TempDir dir;
    dir.write(prefix + "_init.txt", c.start + defaultInit.substr(3));
    dir.write(prefix + "_res.plt", earlier);
    RunResult r = run(dir, {"-l", c.l}, program);
    EXPECT_TRUE(r.exited);
    if (c.refusal != nullptr) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, c.refusal);
      EXPECT_EQ(r.out, "");  // neither "Linearization will performed" nor "Linear model is created!"
      EXPECT_EQ(dir.read(prefix + "_res.plt"), earlier);
      EXPECT_FALSE(dir.exists("linear_" + prefix + ".mo"));
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(contains(r.out, "Linear model is created!\n")) << r.out;
      EXPECT_TRUE(dir.exists("linear_" + prefix + ".mo"));
    }
  }
}

// A result file that is the init file (however it is spelled, or reached
// through a link) would overwrite the file the next run reads; a result
// file that is the linear model file of -l would be overwritten by it, and
// so would an init file of that name. Each is refused with status 1 before
// anything is written, naming both files, and the files stay as they were.
// The same arguments without the clash then run.
TEST(Program, ResultFileThatIsAnotherFileOfTheRunIsRefused) {
  const std::string program = KVC_BINARY_DIR "/bin/sim-shaft";
  const std::string prefix = "TestModels.RotationalModels.SpringInertia.Shaft";
  const std::string init = prefix + "_init.txt";
  const std::string linear = "linear_" + prefix + ".mo";
  const std::string initText = kvc::test::readFile(KVC_SOURCE_DIR "/models/Shaft/" + init);
  const auto isInit = [](const std::string& result, const std::string& initFile) {
    return "Error: the result file " + result + " is the init file " + initFile +
           "; choose another result file (-r).\n";
  };
  const std::string isLinear = "Error: the result file ./" + linear + " is the linear model file " +
                               linear + " of -l; choose another result file (-r).\n";
  // What is made in the folder besides the init file.
  enum class SetUp { Nothing, OtherInit, SubFolder, HardLink, SymbolicLink, EarlierLinearModel, LinearInit };
  const struct {
    const char* what;
    SetUp setUp;
    std::vector<std::string> args;
    std::vector<std::string> nextArgs;  // the same run without the clash
    std::string message;
  } cases[] = {
      {"-r the init file", SetUp::Nothing, {"-r", init}, {"-r", "result.plt"}, isInit(init, init)},
      {"-f and -r the same", SetUp::OtherInit, {"-f", "other.txt", "-r", "other.txt"},
       {"-f", "other.txt", "-r", "result.plt"}, isInit("other.txt", "other.txt")},
      {"-f and -r spelled differently", SetUp::OtherInit, {"-f", "other.txt", "-r", "./other.txt"},
       {"-f", "other.txt", "-r", "./result.plt"}, isInit("./other.txt", "other.txt")},
      {"-r through a folder and back", SetUp::SubFolder, {"-r", "./x/../" + init},
       {"-r", "./x/../result.plt"}, isInit("./x/../" + init, init)},
      {"-r a hard link of it", SetUp::HardLink, {"-r", "hard.txt"}, {"-r", "result.plt"},
       isInit("hard.txt", init)},
      {"-r a symbolic link to it", SetUp::SymbolicLink, {"-r", "link.txt"}, {"-r", "result.plt"},
       isInit("link.txt", init)},
      {"-r the linear model file of -l", SetUp::Nothing, {"-l", "0.1", "-r", "./" + linear},
       {"-l", "0.1", "-r", "result.plt"}, isLinear},
      {"-r an earlier linear model file of -l", SetUp::EarlierLinearModel,
       {"-l", "0.1", "-r", "./" + linear}, {"-l", "0.1", "-r", "result.plt"}, isLinear},
      {"-f the linear model file of -l", SetUp::LinearInit, {"-l", "0.1", "-f", linear}, {"-l", "0.1"},
       "Error: the linear model file " + linear + " of -l is the init file " + linear + ".\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write(init, initText);
    switch (c.setUp) {
      case SetUp::Nothing:
        break;
      case SetUp::OtherInit:
        dir.write("other.txt", initText);
        break;
      case SetUp::SubFolder:
        ASSERT_EQ(mkdir(dir.file("x").c_str(), 0755), 0);
        break;
      case SetUp::HardLink:
        ASSERT_EQ(link(dir.file(init).c_str(), dir.file("hard.txt").c_str()), 0);
        break;
      case SetUp::SymbolicLink:
        ASSERT_EQ(symlink(init.c_str(), dir.file("link.txt").c_str()), 0);
        break;
      case SetUp::EarlierLinearModel:
        dir.write(linear, "earlier linear model\n");
        break;
      case SetUp::LinearInit:
        dir.write(linear, initText);
        break;
    }
    const std::vector<std::string> files = {init, "other.txt", linear};
    std::vector<std::string> before;
    for (const std::string& f : files) before.push_back(dir.exists(f) ? dir.read(f) : "(none)");
    RunResult r = run(dir, c.args, program);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");  // no "Linearization will performed" either
    for (size_t k = 0; k < files.size(); ++k)
      EXPECT_EQ(dir.exists(files[k]) ? dir.read(files[k]) : "(none)", before[k]) << files[k];
    EXPECT_FALSE(dir.exists(prefix + "_res.plt"));
    EXPECT_FALSE(dir.exists("result.plt"));
    // The next run, with the result under a name of its own, works and
    // leaves the init file as it was.
    RunResult again = run(dir, c.nextArgs, program);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(dir.exists("result.plt") || dir.exists(prefix + "_res.plt"));
    EXPECT_EQ(dir.read(init), initText);
  }
}

TEST(Program, ModelWithoutVariables) {
  TempDir dir;
  RunResult r = run(dir, {}, kEmptyProgram);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "No variables in the model.\n");
}

// ---------------------------------------------------------------------------
// Runs that simulate.

using kvc::test::Csv;

std::vector<std::string> columnNames(int from, int to) {
  std::vector<std::string> names = {"time"};
  for (int i = from; i <= to; ++i) names.push_back("r[" + std::to_string(i) + "]");
  return names;
}

TEST(Program, FilterColumnsAndValues) {
  struct Case {
    const char* filter;  // as written in the init file
    std::vector<std::string> names;
    bool compileError;
  };
  const Case cases[] = {
      {"\".*\"", columnNames(1, 200), false},
      {"\"r\\[1.\\]\"", columnNames(10, 19), false},
      {"\"r\"", columnNames(1, 0), false},
      {"\"\"", columnNames(1, 0), false},
      {"\"(\"", columnNames(1, 200), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    TempDir dir;
    InitFile f;
    f.filter = c.filter;
    dir.write("VariableFilter_init.txt", f.text());
    RunResult r = run(dir, {});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(contains(r.err, "Failed to compile regular expression: ^(()$ with error: "),
              c.compileError)
        << r.err;
    Csv csv = kvc::test::parseCsv(dir.read("VariableFilter_res.csv"));
    EXPECT_EQ(csv.names, c.names);
    ASSERT_GE(csv.rows.size(), 2u);
    EXPECT_EQ(csv.rows.front()[0], 0.0);
    EXPECT_EQ(csv.rows.back()[0], 1.0);
    for (const std::vector<double>& row : csv.rows) {
      ASSERT_EQ(row.size(), c.names.size());
      const double t = row[0];
      for (size_t k = 1; k < row.size(); ++k) {
        int i = std::atoi(c.names[k].c_str() + 2);
        // r[i] = i*time, written with 16 significant digits.
        EXPECT_NEAR(row[k], i * t, 1e-15 * std::fabs(i * t)) << c.names[k] << " at " << t;
      }
    }
  }
}

// Flags that change what is printed or written; each run from the default
// init file (euler, csv, every variable).
struct FlagRunCase {
  const char* what;
  std::vector<std::string> args;
  std::vector<std::string> out;     // parts of standard output
  std::vector<std::string> notOut;  // texts that must not appear
  std::vector<std::string> files;   // files that must exist afterwards
  std::vector<std::string> noFiles;
};

TEST(Program, FlagRuns) {
  const std::string readStart = "read start = 0 from init file.\n";
  const FlagRunCase cases[] = {
      {"-v",
       {"-v"},
       {readStart, "read stop = 1 from init file.\n", "read stepSize = 0.015625 from init file.\n",
        "read tolerance = 1e-06 from init file.\n", "read method = euler from init file.\n",
        "read outputFormat = csv from init file.\n", "read variableFilter = .* from init file.\n",
        "read $dummy = 0 from init file.\n", "read der($dummy) = 0 from init file.\n",
        "read r[200] = 0 from init file.\n",
        "Read parameter data from file VariableFilter_init.txt\n",
        "Allocated simulation result data storage for method 'csv' and "
        "file='VariableFilter_res.csv'\n",
        "Recognized solver: euler.\n"},
       {},
       {"VariableFilter_res.csv"},
       {}},
      {"quiet by default", {}, {}, {readStart, "Recognized solver"}, {"VariableFilter_res.csv"}, {}},
      {"-m on the command line",
       {"-v", "-m", "rungekutta"},
       {"read method  = rungekutta from commandline.\n", "Recognized solver: rungekutta.\n",
        "read outputFormat = csv from init file.\n"},
       {},
       {},
       {}},
      {"-s wins over -m", {"-v", "-m", "euler", "-s", "rungekutta"},
       {"Recognized solver: rungekutta.\n"}, {"Recognized solver: euler."}, {}, {}},
      {"-s as last argument changes nothing", {"-v", "-s"}, {"Recognized solver: euler.\n"}, {},
       {}, {}},
      {"-r names the result file", {"-r", "out.csv"}, {}, {}, {"out.csv"},
       {"VariableFilter_res.csv"}},
      {"-noemit writes no file", {"-v", "-noemit"},
       {"Allocated simulation result data storage for method 'no result file'"}, {}, {},
       {"VariableFilter_res.csv"}},
      {"-lv LOG_EVENTS is verbose", {"-lv", "LOG_EVENTS"}, {readStart}, {}, {}, {}},
      {"-lv with both keywords", {"-lv", "LOG_EVENTS,LOG_NONLIN_SYS"}, {readStart}, {}, {}, {}},
      {"-lv without keyword is quiet", {"-lv", "NOTHING"}, {}, {readStart}, {}, {}},
      {"-lv as last argument is quiet", {"-lv"}, {}, {readStart}, {}, {}},
      {"-f names the init file", {"-v", "-f", "VariableFilter_init.txt"},
       {"Read parameter data from file VariableFilter_init.txt\n"}, {}, {}, {}},
  };
  for (const FlagRunCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("VariableFilter_init.txt", kvc::test::readFile(kDefaultInit));
    RunResult r = run(dir, c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string& part : c.out) EXPECT_TRUE(contains(r.out, part)) << part;
    for (const std::string& part : c.notOut) EXPECT_FALSE(contains(r.out, part)) << part;
    for (const std::string& f : c.files) EXPECT_TRUE(dir.exists(f)) << f;
    for (const std::string& f : c.noFiles) EXPECT_FALSE(dir.exists(f)) << f;
  }
}

TEST(Program, OutputFormatSelectsTheWriter) {
  struct Case {
    const char* format;
    const char* file;  // null: no file at all
    bool csvText;
  };
  const Case cases[] = {
      {"\"csv\"", "VariableFilter_res.csv", true},
      {"\"CSV\"", "VariableFilter_res.CSV", false},  // not "csv": the plt writer
      {"\"empty\"", nullptr, false},
      {"\"mat\"", "VariableFilter_res.mat", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    TempDir dir;
    InitFile f;
    f.format = c.format;
    dir.write("VariableFilter_init.txt", f.text());
    RunResult r = run(dir, {});
    EXPECT_EQ(r.status, 0) << r.err;
    if (c.file == nullptr) {
      EXPECT_FALSE(dir.exists("VariableFilter_res.empty"));
      continue;
    }
    ASSERT_TRUE(dir.exists(c.file));
    std::string text = dir.read(c.file);
    EXPECT_EQ(text.rfind("\"time\",", 0) == 0, c.csvText);
  }
}

}  // namespace

namespace {

// A failure in model code ends the run: the reason is on standard error, the
// status is 1. Both failures come before the first point, so the result of
// an earlier run stays as it was and no other file is left.
TEST(Program, FailuresInModelCode) {
  struct Case {
    const char* kind;
    std::vector<std::string> err;
  };
  const Case cases[] = {
      {"terminate", {"Simulation ended at time 0: the model gave up"}},
      {"pool", {"memory_pool", "n>=0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    TempDir dir;
    InitFile f;
    f.ny = 0;
    dir.write("Failing_init.txt", f.text());
    const std::string earlier = "\"time\",\"x\",\"der(x)\",\n0,5,1,\n";
    dir.write("Failing_res.csv", earlier);
    kvc::test::RunOptions o;
    o.workdir = dir.path();
    o.env["KVC_FAILING_MODEL"] = c.kind;
    RunResult r = kvc::test::runProgram(KVC_BINARY_DIR "/test-bin/kvc-test-failing-model", {}, o);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    for (const std::string& part : c.err) EXPECT_TRUE(contains(r.err, part)) << r.err;
    EXPECT_EQ(dir.read("Failing_res.csv"), earlier);
    EXPECT_EQ(kvc::test::workingFiles(dir.file("Failing_res.csv")), std::vector<std::string>{});
  }
  // Without a failure the same program runs to the end: x' = 1 from 0.
  TempDir dir;
  InitFile f;
  f.ny = 0;
  dir.write("Failing_init.txt", f.text());
  RunResult r = kvc::test::runProgram(KVC_BINARY_DIR "/test-bin/kvc-test-failing-model", {}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  Csv csv = kvc::test::parseCsv(dir.read("Failing_res.csv"));
  ASSERT_FALSE(csv.rows.empty());
  // Euler is exact for x' = 1: x equals the time at every point.
  for (const std::vector<double>& row : csv.rows) EXPECT_NEAR(row[1], row[0], 1e-12);
  EXPECT_EQ(csv.rows.back()[0], 1.0);
}

}  // namespace
