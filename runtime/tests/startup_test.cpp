// What a program loads at start-up, seen through the dynamic loader's own
// report (LD_DEBUG=files): a run without streaming maps neither Qt nor the
// shared LAPACK/BLAS with their Fortran run-time libraries (nor, when the
// programs carry the C++ runtime in themselves, the shared C++ library, whose
// relocation was half of a short run's start-up); a streaming run
// loads the stream module (and Qt with it) beside the program; a program
// whose stream module is missing says so, streams nothing and still writes
// its result file. And no program starts a process or a thread or sleeps in
// its default run (a seccomp filter would end it).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "fake_viewer.h"
#include "support/nine_programs.h"
#include "support/run_program.h"

namespace {

using kvc::test::FakeViewer;
using kvc::test::RunOptions;
using kvc::test::RunResult;
using kvc::test::TempDir;

const std::string kProgram = KVC_BINARY_DIR "/bin/sim-variable-filter";
const std::string kInit = KVC_SOURCE_DIR "/models/VariableFilter/VariableFilter_init.txt";

// The default init file writing a plt file (the writer that streams).
std::string pltInit() {
  return kvc::test::editedInitText(kInit, {{5, "\"plt\" // output format"}});
}

bool mentions(const std::string& text, const std::string& what) {
  return text.find(what) != std::string::npos;
}

class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kvc::test::fileExists(kProgram)) << kProgram << " is not built";
  }
  // Runs program in dir on the default init file (plt output when streaming),
  // with the loader's report of every library it opens on standard error.
  RunResult run(const std::string& program, const TempDir& dir, bool stream, int port = 0) {
    dir.write("VariableFilter_init.txt", stream ? pltInit() : kvc::test::readFile(kInit));
    RunOptions o;
    o.workdir = dir.path();
    o.env["LD_DEBUG"] = "files";
    o.env["VIDIDOZORIDO"] = dir.path() + "/no-viewer";
    o.env["TMPDIR"] = dir.path();
    o.unsetEnv = {"sendDataPort", "enableSendData", "LD_PRELOAD"};
    if (stream) {
      o.env["enableSendData"] = "1";
      o.env["sendDataPort"] = std::to_string(port);
    }
    return kvc::test::runProgram(program, {}, o);
  }
};

TEST_F(Startup, ARunWithoutStreamingLoadsNeitherQtNorFortranLibraries) {
  TempDir dir;
  RunResult r = run(kProgram, dir, false);
  ASSERT_EQ(r.status, 0) << r.err;
  // The report works here: the C library is opened and named.
  ASSERT_TRUE(mentions(r.err, "libc.so")) << r.err;
#if KVC_STATIC_CXX_RUNTIME
  EXPECT_FALSE(mentions(r.err, "libstdc++")) << r.err;
  EXPECT_FALSE(mentions(r.err, "libgcc_s")) << r.err;
#else
  EXPECT_TRUE(mentions(r.err, "libstdc++")) << r.err;
#endif
  for (const char* lib : {"libQt5", "libgfortran", "libquadmath", "liblapack", "libblas",
                          "libf2c", "libkvc_plotstream"})
    EXPECT_FALSE(mentions(r.err, lib)) << lib << " loaded:\n" << r.err;
  EXPECT_TRUE(dir.exists("VariableFilter_res.csv"));
}

TEST_F(Startup, AStreamingRunLoadsTheStreamModule) {
  FakeViewer viewer;
  ASSERT_TRUE(viewer.listening());
  TempDir dir;
  RunResult r = run(kProgram, dir, true, viewer.port());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(mentions(r.err, "libkvc_plotstream.so")) << r.err;
  EXPECT_TRUE(mentions(r.err, "libQt5Network")) << r.err;
  ASSERT_TRUE(viewer.waitForClosed(1));
  EXPECT_FALSE(viewer.bytes(0).empty());
}

TEST_F(Startup, AMissingStreamModuleSwitchesStreamingOff) {
  FakeViewer viewer;
  ASSERT_TRUE(viewer.listening());
  // A copy of the program in a folder without the module beside it.
  TempDir bin;
  bin.write("sim-variable-filter", kvc::test::readFile(kProgram));
  const std::string copy = bin.file("sim-variable-filter");
  ASSERT_EQ(chmod(copy.c_str(), 0755), 0);
  TempDir dir;
  RunResult r = run(copy, dir, true, viewer.port());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(mentions(r.err, "simulation runtime: streaming to the plot viewer is off: the stream "
                              "module could not be loaded (" + bin.path() + "/../lib/libkvc_plotstream.so, " +
                              bin.path() + "/libkvc_plotstream.so)"))
      << r.err;
  EXPECT_FALSE(mentions(r.err, "libQt5")) << r.err;
  EXPECT_EQ(viewer.accepted(), 0);
  // The run went on: the whole result file is there (64 steps and the start).
  std::vector<std::string> lines = kvc::test::splitLines(dir.read("VariableFilter_res.plt"));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], "#IntervalSize=65");
}

// A model module whose algvars_names is a row short of nAlgebraic, with a
// record the compiler cannot check (its makeModel() is not constexpr): the
// program refuses to start, with status 255 and a line naming the table, its
// rows and the count, before anything reads the missing row (which the init
// file's reader would, for the start value of the second variable). The same
// table declared with its length, algvars_names[2], holds the left-out row
// as an empty one (no name), which is refused as well, and so is a row
// written out with the name "": run, either would write a column headed "".
TEST(ModelTables, AShortTableStopsTheProgramAtStartUp) {
  const struct {
    const char* program;
    const char* message;
  } cases[] = {
      {"kvc-test-short-table-model",
       "Error, the model's table algvars_names has 1 row, but nAlgebraic is 2: a table has "
       "one row for each variable of its count (one placeholder row when the count is 0).\n"},
      {"kvc-test-empty-row-model",
       "Error, row 2 of the model's table algvars_names is empty (it has no name), but "
       "nAlgebraic is 2: a table has one named row for each variable of its count (a row left "
       "out of a table declared with its length is empty).\n"},
      // The row is there, but its name is the empty text rather than a null
      // pointer: a check that looks for null names only would let it by.
      {"kvc-test-empty-name-model",
       "Error, row 2 of the model's table algvars_names is empty (it has no name), but "
       "nAlgebraic is 2: a table has one named row for each variable of its count (a row left "
       "out of a table declared with its length is empty).\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    const std::string program = std::string(KVC_BINARY_DIR "/test-bin/") + c.program;
    ASSERT_TRUE(kvc::test::fileExists(program)) << program << " is not built";
    TempDir dir;
    dir.write("ShortTable_init.txt",
              "0.0 // start time\n1.0 // stop time\n0.1 // step size\n1e-06 // tolerance\n"
              "\"rungekutta\" // method\n\"csv\" // output format\n\".*\" // variable filter\n"
              "1 // nx\n2 // ny\n0 // np\n0 // npint\n0 // nyint\n0 // npbool\n0 // nybool\n"
              "0 // npstr\n0 // nystr\n1.0 // x\n0.0 // der(x)\n2.0 // a\n3.0 // b\n");
    RunOptions o;
    o.workdir = dir.path();
    const RunResult r = kvc::test::runProgram(program, {}, o);
    ASSERT_TRUE(r.exited) << "ended by signal " << r.signal;
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_EQ(r.err, c.message);
    EXPECT_FALSE(dir.exists("ShortTable_res.csv"));
  }
}

// Under a filter that ends a process when it starts a process or a thread
// or sleeps: the filter works (a program that sleeps is ended), and the
// default run of each of the nine programs, and a run with a filter that
// must be compiled, finish with their result files.
TEST(NoChildProcess, DefaultRunsStartNoProcessAndNeverSleep) {
  const std::string launcher = KVC_BINARY_DIR "/test-bin/no-fork-launcher";
  RunOptions leakCheckOff;  // a leak check at exit runs in a thread of its own
  const char* asan = getenv("ASAN_OPTIONS");
  leakCheckOff.env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":detect_leaks=0";
  const RunResult sleeper = kvc::test::runProgram(launcher, {"/bin/sleep", "0.01"}, leakCheckOff);
  if (sleeper.exited && sleeper.status == 125) GTEST_SKIP() << "no seccomp filter here: " << sleeper.err;
  ASSERT_FALSE(sleeper.exited) << "the filter let a sleeping program finish";
  ASSERT_EQ(sleeper.signal, SIGSYS);

  const std::string bin = KVC_BINARY_DIR "/bin/";
  for (const kvc::test::ProgramAndInit& p : kvc::test::kNinePrograms) {
    SCOPED_TRACE(p.name);
    TempDir dir;
    dir.write(p.initFile, kvc::test::readFile(bin + p.initFile));
    RunOptions o = leakCheckOff;
    o.workdir = dir.path();
    const RunResult r = kvc::test::runProgram(launcher, {bin + p.name, "-r", "result"}, o);
    EXPECT_TRUE(r.exited) << "ended by signal " << r.signal;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(dir.exists("result"));
  }
  // The filter of this run is compiled (".*" needs no compiling).
  TempDir dir;
  dir.write("VariableFilter_init.txt",
            kvc::test::editedInitText(kInit, {{6, "\"r\\[1.\\]\" // variable filter"}}));
  RunOptions o = leakCheckOff;
  o.workdir = dir.path();
  const RunResult r = kvc::test::runProgram(launcher, {kProgram}, o);
  EXPECT_TRUE(r.exited) << "ended by signal " << r.signal;
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = kvc::test::splitLines(dir.read("VariableFilter_res.csv"));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "\"time\",\"r[10]\",\"r[11]\",\"r[12]\",\"r[13]\",\"r[14]\",\"r[15]\",\"r[16]\","
                      "\"r[17]\",\"r[18]\",\"r[19]\",");
}

}  // namespace
