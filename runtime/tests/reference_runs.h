// Test support for runs of the reference program sim-variable-filter as a
// user starts them, to their end or in the background: its default init
// file with the stop time, output format and filter of the test, a test
// fixture that needs the program built, and what is read back from a MAT
// result while it grows. The reference model: r[i] = i * time, output step
// 1/64 (exact in binary).
#ifndef KVC_REFERENCE_RUNS_H
#define KVC_REFERENCE_RUNS_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace reference_runs {

using kvc::test::BackgroundProgram;
using kvc::test::RunOptions;
using kvc::test::RunResult;
using kvc::test::TempDir;

const std::string kProgram = KVC_BINARY_DIR "/bin/sim-variable-filter";
const std::string kInit = KVC_SOURCE_DIR "/models/VariableFilter/VariableFilter_init.txt";
const double kStep = 0.015625;
// The filter of the long runs: time and r[10] .. r[19].
const char* const kFilter = "r\\[1.\\]";
const char* const kFactors = "10,11,12,13,14,15,16,17,18,19";

inline double seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The default init file with its stop time, output format and filter
// replaced (lines 2, 6 and 7).
inline std::string initFile(const std::string& stop, const std::string& format, const std::string& filter) {
  return kvc::test::editedInitText(kInit, {{1, stop + " // stop time"},
                                          {5, "\"" + format + "\" // output format"},
                                          {6, "\"" + filter + "\" // variable filter"}});
}

// The program started in the background in dir (TMPDIR there too, no
// streaming); fileLimit > 0: the largest file it may write (RLIMIT_FSIZE),
// a stand-in for a disk that fills up.
inline RunOptions runOptions(const TempDir& dir, rlim_t fileLimit = 0) {
  RunOptions o;
  o.workdir = dir.path();
  o.env["TMPDIR"] = dir.path();
  o.unsetEnv.push_back("enableSendData");
  o.fileSizeLimit = fileLimit;
  return o;
}

// The declared column count of "data_2" in a MAT v4 file (-1 when the file
// does not reach it): the matrices are walked header by header.
inline int32_t declaredPoints(const std::string& path) {
  // The matrices before the points are small: the first MiB holds them.
  std::string b(size_t(1) << 20, '\0');
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return -1;
  ssize_t got = pread(fd, &b[0], b.size(), 0);
  close(fd);
  b.resize(got > 0 ? static_cast<size_t>(got) : 0);
  size_t at = 0;
  while (at + 20 <= b.size()) {
    int32_t h[5];
    std::memcpy(h, b.data() + at, sizeof h);
    if (h[4] <= 0 || at + 20 + static_cast<size_t>(h[4]) > b.size()) return -1;
    const std::string name(b.data() + at + 20, static_cast<size_t>(h[4]) - 1);
    if (name == "data_2") return h[2];
    const size_t element = h[0] == 51 ? 1 : 8;
    at += 20 + static_cast<size_t>(h[4]) + element * static_cast<size_t>(h[1]) * static_cast<size_t>(h[2]);
  }
  return -1;
}

// How often what occurs in text.
inline size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Runs the program to its end in dir (TMPDIR there too, no plot viewer
// program, no streaming unless env turns it on); env adds variables.
// cpuSeconds > 0 ends the program (SIGXCPU) once it has computed that long.
inline RunResult runToEnd(const TempDir& dir, std::vector<std::string> args,
                          std::map<std::string, std::string> env = {}, int timeoutSeconds = 60,
                          rlim_t cpuSeconds = 0) {
  RunOptions o;
  o.cpuSecondsLimit = cpuSeconds;
  o.workdir = dir.path();
  o.env = env;
  o.env["TMPDIR"] = dir.path();
  o.env["VIDIDOZORIDO"] = dir.path() + "/no-viewer";
  o.timeoutSeconds = timeoutSeconds;
  if (!env.count("enableSendData")) o.unsetEnv.push_back("enableSendData");
  return kvc::test::runProgram(kProgram, args, o);
}

// The fixture of tests of runs (Base: ::testing::Test, or TestWithParam
// for a table of cases): the program must have been built.
template <class Base>
class ReferenceRunsOf : public Base {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kvc::test::fileExists(kProgram)) << kProgram << " is not built";
  }
};
using ReferenceRuns = ReferenceRunsOf<::testing::Test>;
template <class Case>
using ReferenceRunCases = ReferenceRunsOf<::testing::TestWithParam<Case>>;

}  // namespace reference_runs

#endif
