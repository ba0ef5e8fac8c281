// The nine programs run as a user runs them: from a scratch directory that
// holds the model's default init file, with the flags a user would try.
// Each case here is a fault that showed up in such a run.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/nine_programs.h"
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

}  // namespace
