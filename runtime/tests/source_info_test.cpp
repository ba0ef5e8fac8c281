// Messages about the model's source: the printed source positions, the
// equation-system messages and the division guard's report.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "model_template.h"
#include "simulation_runtime.h"

namespace {

std::string printed(const kvc_sourceInfo& info, int* result) {
  char buffer[256] = {0};
  // Writing one byte less than the buffer holds keeps its last zero byte, so the buffer stays a
  // terminated string even when the output fills it.
  FILE* f = fmemopen(buffer, sizeof buffer - 1, "w");
  *result = printInfo(f, info);
  // Closing the stream flushes what printInfo wrote into the buffer, so this must come before the
  // buffer is read.
  std::fclose(f);
  return buffer;
}

TEST(SourceInfo, PrintInfo) {
  struct Case {
    kvc_sourceInfo info;
    const char* text;
  };
  // A last field of 0 prints "writable" and 7 prints "readonly"; each expected length must equal
  // the count printInfo returns.
  const Case cases[] = {
      {kvc_dummyFileInfo, "[:-1:-1--1:-1:readonly]"},
      {{"m.mo", 3, 5, 3, 20, 0}, "[m.mo:3:5-3:20:writable]"},
      {{"VariableFilter.mo", 2, 3, 2, 38, 7}, "[VariableFilter.mo:2:3-2:38:readonly]"},
  };
  for (const Case& c : cases) {
    int result = 0;
    EXPECT_EQ(printed(c.info, &result), c.text);
    EXPECT_EQ(result, static_cast<int>(std::strlen(c.text)));
  }
}

TEST(SourceInfo, EquationSystemMessages) {
  kvc_equationInfo eq = {1203, "SES_SIMPLE_ASSIGN 1", 0, nullptr};
  struct Case {
    int kind;
    double value;
    const char* text;
  };
  // Kinds 0 to 3 have texts of their own; -1 and 4 take the unknown-error text, where 1e-7 prints
  // as 1e-07.
  const Case cases[] = {
      {0, 1.5, "Error solving nonlinear system SES_SIMPLE_ASSIGN 1 at time 1.5\n"},
      {1, 0.25,
       "Solving nonlinear system SES_SIMPLE_ASSIGN 1: iteration not making progress, trying with "
       "different starting points (+0.25)\n"},
      {2, 0.5,
       "Solving nonlinear system SES_SIMPLE_ASSIGN 1: iteration not making progress, trying to "
       "decrease factor to 0.5\n"},
      {3, 2, "improper input parameters to nonlinear eq. syst: SES_SIMPLE_ASSIGN 1 at time 2\n"},
      {-1, 3, "Unknown equation system error: -1 SES_SIMPLE_ASSIGN 1 3\n"},
      {4, 1e-7, "Unknown equation system error: 4 SES_SIMPLE_ASSIGN 1 1e-07\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    testing::internal::CaptureStdout();
    int n = printErrorEqSyst(c.kind, eq, c.value);
    // Flushing pushes the buffered standard output into the capture before it is read.
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.text);
    EXPECT_EQ(n, static_cast<int>(std::strlen(c.text)));
  }
}

TEST(DivisionGuard, ReportsTheFirstDivisionOnly) {
  // Resetting the flag makes the next call the first division, the one that is reported.
  encounteredDivisionByZero = 0;
  testing::internal::CaptureStderr();
  double first = division_error(0.0, "x / y because y == 0");
  // The second division prints nothing and leaves the count at 1.
  double second = division_error(-0.0, "other");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "ERROR: Division by zero in partial equation: x / y because y == 0.\n");
  EXPECT_EQ(encounteredDivisionByZero, 1);
  EXPECT_EQ(first, 0.0);
  EXPECT_TRUE(std::signbit(second));  // b is returned unchanged
  // The guarded division of model code divides by what the guard returns.
  testing::internal::CaptureStderr();
  // 1.0 divided by the 0.0 the guard returns is +inf and 0/0 is NaN; standard error stays empty
  // because the first division was already reported.
  EXPECT_EQ(kvc::guardedDiv(1.0, 0.0, "1 / 0 because 0 == 0"), HUGE_VAL);
  EXPECT_TRUE(std::isnan(kvc::guardedDiv(0.0, 0.0, "0 / 0")));
  EXPECT_EQ(kvc::guardedDiv(6.0, 3.0, "unused"), 2.0);
  EXPECT_TRUE(std::isnan(kvc::guardedDiv(1.0, NAN, "NaN divisor is no zero")));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Resetting the flag keeps later tests from seeing this one's division.
  encounteredDivisionByZero = 0;
}

}  // namespace
