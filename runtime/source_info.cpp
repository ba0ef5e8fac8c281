// Source positions, messages of nonlinear equation-system solvers and the
// division guard called by model code.
#include <cstdio>

#include "simulation_runtime.h"

int encounteredDivisionByZero = 0;

int printInfo(FILE* stream, kvc_sourceInfo info) {
  return std::fprintf(stream, "[%s:%d:%d-%d:%d:%s]", info.filename ? info.filename : "",
                      info.startline, info.startcol, info.endline, info.endcol,
                      info.readonly ? "readonly" : "writable");
}

int printErrorEqSyst(int kind, kvc_equationInfo eq, double value) {
  const char* name = eq.name ? eq.name : "";
  switch (kind) {
    case 0:
      return std::printf("Error solving nonlinear system %s at time %g\n", name, value);
    case 1:
      return std::printf(
          "Solving nonlinear system %s: iteration not making progress, trying with different "
          "starting points (+%g)\n",
          name, value);
    case 2:
      return std::printf(
          "Solving nonlinear system %s: iteration not making progress, trying to decrease factor "
          "to %g\n",
          name, value);
    case 3:
      return std::printf("improper input parameters to nonlinear eq. syst: %s at time %g\n", name,
                         value);
    default:
      return std::printf("Unknown equation system error: %d %s %g\n", kind, name, value);
  }
}

double division_error(double b, const char* msg) {
  // Only the first division by zero of the process is reported; the caller
  // divides by b anyway and goes on with the infinite or NaN quotient.
  if (!encounteredDivisionByZero) {
    std::fprintf(stderr, "ERROR: Division by zero in partial equation: %s.\n", msg ? msg : "");
    std::fflush(stderr);
    encounteredDivisionByZero = 1;
  }
  return b;
}
