// The texts of the minimisers on standard output, compared line by line with
// what the Fortran edit descriptors of their formats give for values known
// exactly (libf2c leaves out the optional zero before a decimal point).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "minimisers.h"

namespace {

int linear(sim_int*, double* x, double* f) {
  *f = x[0] + x[1];
  return 0;
}

int parabola(sim_int*, double* x, double* f) {
  *f = (x[0] - 1.0) * (x[0] - 1.0) + 1.0;
  return 0;
}

TEST(MinimiserTexts, NelderMeadProgressAndEvaluationLimit) {
  // f = x0 + x1 from (10, 20) with steps 1, MAX 5, NLOOP 1, STOPCR 0:
  // vertices (10,20) 30, (11,20) 31, (10,21) 31; the reflection of vertex 2
  // gives (9,21) 30; then vertex 3 is reflected to (9,20) 29 and expanded to
  // (8.5,19.5) 28. With 6 > MAX evaluations the centroid (27.5/3, 60.5/3),
  // value 88/3, is evaluated; the RMS of 30, 30, 28 is sqrt(8/9) = 0.942809.
  std::vector<double> p = {10.0, 20.0}, step = {1.0, 1.0}, var(2);
  sim_int nop = 2, max = 5, iprint = 1, nloop = 1, iquad = 0, ifault = -1;
  double stopcr = 0.0, simp = 1e-6, func = 0.0;
  testing::internal::CaptureStdout();
  std::printf("before\n");
  nelmead_(p.data(), step.data(), &nop, &func, &max, &iprint, &stopcr, &nloop,
           &iquad, &simp, var.data(), linear, &ifault);
  std::printf("after\n");
  std::fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(ifault, 1);
  const std::string expected =
      "before\n"
      " Progress Report every   1 function evaluations\n"
      " EVAL.   FUNC.VALUE.          PARAMETER VALUES\n"
      "\n"
      "    1    30.000        10.00      20.00    \n"
      "\n"
      "    2    31.000        11.00      20.00    \n"
      "\n"
      "    3    31.000        10.00      21.00    \n"
      "\n"
      "    4    30.000        9.000      21.00    \n"
      "\n"
      "    5    29.000        9.000      20.00    \n"
      "\n"
      "    6    28.000        8.500      19.50    \n"
      "\n"
      "    7    29.333        9.167      20.17    \n"
      " No. of function evaluations >     5\n"
      " RMS of function values of last simplex =   .942809    \n"
      " Centroid of last simplex =\n"
      "    9.1667       20.167    \n"
      " Function value at centroid =   29.3333    \n"
      "after\n";
  EXPECT_EQ(out, expected);
}

TEST(MinimiserTexts, NelderMeadSilentBelowZero) {
  std::vector<double> p = {10.0, 20.0}, step = {1.0, 1.0}, var(2);
  sim_int nop = 2, max = 50, iprint = -1, nloop = 1, iquad = 0, ifault = -1;
  double stopcr = 0.0, simp = 1e-6, func = 0.0;
  testing::internal::CaptureStdout();
  nelmead_(p.data(), step.data(), &nop, &func, &max, &iprint, &stopcr, &nloop,
           &iquad, &simp, var.data(), linear, &ifault);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // IFAULT 4 with IPRINT > 0 still prints the heading.
  nop = 0;
  nloop = 0;
  iprint = 10;
  testing::internal::CaptureStdout();
  nelmead_(p.data(), step.data(), &nop, &func, &max, &iprint, &stopcr, &nloop,
           &iquad, &simp, var.data(), linear, &ifault);
  EXPECT_EQ(ifault, 4);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            " Progress Report every  10 function evaluations\n"
            " EVAL.   FUNC.VALUE.          PARAMETER VALUES\n");
}

TEST(MinimiserTexts, NewuoaEvaluationsLimitAndReturn) {
  // f = (x-1)^2 + 1 from x = 2 with RHOBEG 1: values 2 at 2, 5 at 3, 1 at 1.
  // The model is then exact and its step from 1 is zero, shorter than
  // RHO/2: RHO falls to RHOEND (RHO/RHOEND = 2 <= 16), announced after a line
  // of five blanks. The final step is not evaluated: MAXFUN 3 ends the run
  // and X returns the best point 1.
  std::vector<double> x = {2.0};
  sim_int n = 1, npt = 3, iprint = 3, maxfun = 3;
  double rhobeg = 1.0, rhoend = 0.5;
  std::vector<double> w((npt + 13) * (npt + n) + 3 * n * (n + 3) / 2);
  testing::internal::CaptureStdout();
  newuoa_(&n, &npt, x.data(), &rhobeg, &rhoend, &iprint, &maxfun, w.data(), parabola);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string expected =
      "\n"
      "    Function number     1    F =  2.0000000000D+00    The corresponding X is:\n"
      "     2.000000D+00\n"
      "\n"
      "    Function number     2    F =  5.0000000000D+00    The corresponding X is:\n"
      "     3.000000D+00\n"
      "\n"
      "    Function number     3    F =  1.0000000000D+00    The corresponding X is:\n"
      "     1.000000D+00\n"
      "     \n"
      "\n"
      "    New RHO = 5.0000D-01     Number of function values =     3\n"
      "    Least value of F =  1.000000000000000D+00         The corresponding X is:\n"
      "     1.000000D+00\n"
      "\n"
      "    Return from NEWUOA because CALFUN has been called MAXFUN times.\n"
      "\n"
      "    At the return from NEWUOA     Number of function values =     3\n"
      "    Least value of F =  1.000000000000000D+00         The corresponding X is:\n"
      "     1.000000D+00\n";
  EXPECT_EQ(out, expected);
  EXPECT_EQ(x[0], 1.0);
}

TEST(MinimiserTexts, NewuoaNewRhoWithBlankLineAndFiveValuesALine) {
  // Six variables: X takes two lines of five and one values. With IPRINT 3
  // a line of five blanks comes before each new-RHO text.
  std::vector<double> x(6, 0.0);
  sim_int n = 6, npt = 13, iprint = 3, maxfun = 400;
  double rhobeg = 1.0, rhoend = 0.25;
  std::vector<double> w((npt + 13) * (npt + n) + 3 * n * (n + 3) / 2);
  testing::internal::CaptureStdout();
  newuoa_(&n, &npt, x.data(), &rhobeg, &rhoend, &iprint, &maxfun, w.data(),
          [](sim_int* n, double* x, double* f) {
            *f = 0.0;
            for (sim_int i = 0; i < *n; ++i) *f += (x[i] - 1.0) * (x[i] - 1.0);
            return 0;
          });
  const std::string out = testing::internal::GetCapturedStdout();
  // The second evaluation is at (1, 0, 0, 0, 0, 0), value 5.
  EXPECT_NE(out.find("    Function number     2    F =  5.0000000000D+00    The corresponding X is:\n"
                     "     1.000000D+00   0.000000D+00   0.000000D+00   0.000000D+00   0.000000D+00\n"
                     "     0.000000D+00\n"),
            std::string::npos)
      << out.substr(0, 600);
  // RHO 1 -> 0.25 (RHO/RHOEND = 4 <= 16): one new-RHO text after a blank line.
  EXPECT_NE(out.find("\n     \n\n    New RHO = 2.5000D-01     Number of function values ="), std::string::npos);
}

}  // namespace
