// Linearisation: after the run to the linearisation time, the model's
// matrices A, B, C, D and the operating point x0, u0 are written into the
// model's linear model frame, in the file "linear_" + model name + ".mo".
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "c_locale.h"
#include "dassl_step.h"
#include "interrupt.h"
#include "model_template.h"
#include "result_file.h"
#include "simulation_runtime.h"

// The elements row by row, "," between the columns of a row and ";" between
// rows, each number as "%.16g" prints it.
std::string array2string(const double* values, int rows, int columns) {
  std::string out;
  char buf[40];
  kvc::CLocaleScope cLocale;
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < columns; ++j) {
      std::snprintf(buf, sizeof buf, "%.16g", values[static_cast<size_t>(i) * columns + j]);
      out += buf;
      if (j != columns - 1) out += ",";
    }
    if (i != rows - 1 && columns != 0) out += ";";
  }
  return out;
}

namespace {

// One Jacobian of the model into a zero-filled rows x columns array, as text
// into *text. False, after the failure line on standard error, when the model
// cannot give it.
bool jacobianText(int (*jac)(double*), int rows, int columns, const char* failure,
                  std::string* text) {
  std::vector<double> m(static_cast<size_t>(rows) * columns + 1, 0.0);
  if (jac(m.data()) != 0) {
    std::cerr << failure << std::endl;
    return false;
  }
  *text = array2string(m.data(), rows, columns);
  return true;
}

// The derivative function evaluates its relations from the values frozen by
// the last functionDAE. The run has released its event data by the time the
// model is linearised, so the frozen values are taken afresh at the reached
// point for the duration of the differences: pre values set to the current
// ones, so that re-evaluating the equations fires no when-clause. ok() is
// false when the event data could not be set up.
class FrozenRelationsAtReachedPoint {
 public:
  FrozenRelationsAtReachedPoint() : own_(backuprelations == nullptr) {
    if (!own_) return;
    if (initializeEventData() != 0) {
      own_ = false;
      ok_ = false;
      return;
    }
    saveall();
    int needToIterate = 0;
    functionDAE(&needToIterate);
  }
  ~FrozenRelationsAtReachedPoint() {
    if (own_) deinitializeEventData();
  }
  FrozenRelationsAtReachedPoint(const FrozenRelationsAtReachedPoint&) = delete;
  FrozenRelationsAtReachedPoint& operator=(const FrozenRelationsAtReachedPoint&) = delete;
  bool ok() const { return ok_; }

 private:
  bool own_;
  bool ok_ = true;
};

void reportUnwritable(const std::string& filename) {
  std::cerr << "Error, can not write linear model file " << filename << ": " << std::strerror(errno) << std::endl;
}

// Writes text and a line end as the linear model file: 0, 1 after the
// message on standard error, or kLinearizeInterrupted when SIGINT or
// SIGTERM came before the file took the name. The text goes into a
// temporary file that replaces the name only when complete, so an
// interrupted or failed write leaves an earlier linear model as it was.
int writeLinearModel(const std::string& filename, const std::string& text) {
  kvc::ResultFile file;
  const int fd = file.open(filename);
  if (fd < 0) {
    reportUnwritable(filename);
    return 1;
  }
  FILE* f = fdopen(fd, "w");
  if (f == nullptr) {
    const int error = errno;
    close(fd);
    errno = error;
    reportUnwritable(filename);
    return 1;
  }
  // A regular file that is written in place (its folder takes no new file)
  // is cut only now: the last moment a signal keeps it as it was.
  const bool commitFirst = !file.writableBeforeCommit();
  if (commitFirst && kvc::pendingInterrupt() != 0) {
    std::fclose(f);
    return kLinearizeInterrupted;
  }
  bool ok = !commitFirst || file.commit(fd);
  ok = ok && std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fputc('\n', f) != EOF;
  if (std::fclose(f) != 0) ok = false;
  if (ok && !commitFirst) {
    if (kvc::pendingInterrupt() != 0) return kLinearizeInterrupted;
    ok = file.commit(-1);
  }
  if (!ok) {
    reportUnwritable(filename);
    return 1;
  }
  return 0;
}

}  // namespace

int linearize() {
  sim_DATA* d = globalData;
  // A run interrupted before: no linear model.
  if (kvc::pendingInterrupt() != 0) return kLinearizeInterrupted;
  const int nx = d->nStates, nu = d->nInputVars, ny = d->nOutputVars;

  // A model without an analytic Jacobian of its derivatives leaves the array
  // untouched; its A is then the forward-difference Jacobian at the reached
  // point (a matrix of zeros would be plainly wrong for any dynamic model).
  static const char* const failedA = "Error, can not get Matrix A ";
  std::string A;
  if (kvc_model.jacA != nullptr) {
    if (!jacobianText(functionJacA, nx, nx, failedA, &A)) return kLinearizeJacobianFailed;
  } else {
    std::vector<double> colMajor(static_cast<size_t>(nx) * nx + 1, 0.0);
    FrozenRelationsAtReachedPoint frozen;
    if (!frozen.ok() || JacA_num(nullptr, d->states, colMajor.data()) != 0) {
      std::cerr << failedA << std::endl;
      return kLinearizeJacobianFailed;
    }
    std::vector<double> rowMajor(colMajor.size(), 0.0);
    for (int i = 0; i < nx; ++i)
      for (int j = 0; j < nx; ++j)
        rowMajor[static_cast<size_t>(i) * nx + j] = colMajor[static_cast<size_t>(j) * nx + i];
    A = array2string(rowMajor.data(), nx, nx);
  }
  std::string B, C, D;
  if (!jacobianText(functionJacB, nx, nu, "Error, can not get Matrix B ", &B) ||
      !jacobianText(functionJacC, ny, nx, "Error, can not get Matrix C ", &C) ||
      !jacobianText(functionJacD, ny, nu, "Error, can not get Matrix D ", &D)) {
    return kLinearizeJacobianFailed;
  }
  std::string x0 = array2string(d->states, 1, nx);
  std::string u0 = array2string(d->inputVars, 1, nu);

  std::string out;
  if (linear_model_frame(out, A, B, C, D, x0, u0) != 0) {
    std::cerr << "Error, can not get Frame for linear model" << std::endl;
  }

  const std::string filename = std::string("linear_") + d->modelName + ".mo";
  int status = writeLinearModel(filename, out);
  if (status == kLinearizeInterrupted) return status;
  // Verbose output that cannot be written makes the run fail at its end
  // (main looks at the standard streams), with one line for all of it.
  if (sim_verbose) std::cout << out << std::endl;
  return status;
}
