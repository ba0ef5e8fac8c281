// A small model data record for the result-writer tests, built by hand with
// the names, comments and values each test needs. It installs itself as
// globalData for its lifetime.
#ifndef KVC_WRITERS_RECORD_H
#define KVC_WRITERS_RECORD_H

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "simulation_runtime.h"

namespace kvc {
namespace test {

struct TinyLayout {
  std::vector<std::string> states;          // derivatives are "der(<name>)"
  std::vector<std::string> algebraics;
  std::vector<std::string> intAlgebraics;
  std::vector<std::string> boolAlgebraics;
  std::vector<std::string> parameters;
  std::vector<std::string> intParameters;
  std::vector<std::string> boolParameters;
};

class TinyModel {
 public:
  // Zeroes the whole record, so every field not set here stays zero or null, then fills counts,
  // buffers, name tables and model names, and only at the end installs the record as globalData.
  explicit TinyModel(const TinyLayout& s) : layout(s) {
    std::memset(&d, 0, sizeof d);
    const sim_int nx = count(s.states), ny = count(s.algebraics);
    d.nStates = nx;
    d.nAlgebraic = ny;
    d.nParameters = count(s.parameters);
    d.intVariables.nAlgebraic = count(s.intAlgebraics);
    d.intVariables.nParameters = count(s.intParameters);
    d.boolVariables.nAlgebraic = count(s.boolAlgebraics);
    d.boolVariables.nParameters = count(s.boolParameters);

    // Each buffer is one element longer than its count, so even a kind with no names, for example
    // zero states giving x of size 1, has a non-null data() pointer.
    x.assign(nx + 1, 0.0);
    dx.assign(nx + 1, 0.0);
    y.assign(ny + 1, 0.0);
    p.assign(d.nParameters + 1, 0.0);
    ia.assign(d.intVariables.nAlgebraic + 1, 0);
    ip.assign(d.intVariables.nParameters + 1, 0);
    ba.assign(d.boolVariables.nAlgebraic + 1, 0);
    bp.assign(d.boolVariables.nParameters + 1, 0);
    xMarks.assign(nx + 1, 0);
    dxMarks.assign(nx + 1, 0);
    yMarks.assign(ny + 1, 0);
    iMarks.assign(d.intVariables.nAlgebraic + 1, 0);
    bMarks.assign(d.boolVariables.nAlgebraic + 1, 0);

    // These pointers go into this object's own vectors, so the vectors must not be resized
    // afterwards or d would point at freed storage.
    d.states = x.data();
    d.statesDerivatives = dx.data();
    d.algebraics = y.data();
    d.parameters = p.data();
    d.intVariables.algebraics = ia.data();
    d.intVariables.parameters = ip.data();
    d.boolVariables.algebraics = ba.data();
    d.boolVariables.parameters = bp.data();
    d.statesFilterOutput = xMarks.data();
    d.statesDerivativesFilterOutput = dxMarks.data();
    d.algebraicsFilterOutput = yMarks.data();
    d.intVariables.algebraicsFilterOutput = iMarks.data();
    d.boolVariables.algebraicsFilterOutput = bMarks.data();

    std::vector<std::string> der;
    // A state named "h" yields the derivative name "der(h)", whose comment becomes "der(h)
    // [unit]".
    for (const std::string& n : s.states) der.push_back("der(" + n + ")");
    d.statesNames = table(s.states, xInfo);
    d.stateDerivativesNames = table(der, dxInfo);
    d.algebraicsNames = table(s.algebraics, yInfo);
    d.parametersNames = table(s.parameters, pInfo);
    d.intAlgebraicsNames = table(s.intAlgebraics, iaInfo);
    d.intParametersNames = table(s.intParameters, ipInfo);
    d.boolAlgebraicsNames = table(s.boolAlgebraics, baInfo);
    d.boolParametersNames = table(s.boolParameters, bpInfo);
    d.modelName = "Tiny";
    d.modelFilePrefix = "Tiny";
    // The destructor puts back the saved pointer, so models nested in one scope must be destroyed
    // in reverse order of construction.
    previous = globalData;
    globalData = &d;
  }
  ~TinyModel() { globalData = previous; }
  // Copying is deleted because a copy's d would still point into the original's vectors and name
  // strings.
  TinyModel(const TinyModel&) = delete;
  TinyModel& operator=(const TinyModel&) = delete;

  // The comment every variable gets: its name followed by " [unit]".
  static std::string commentOf(const std::string& name) { return name + " [unit]"; }

  TinyLayout layout;
  sim_DATA d;
  std::vector<double> x, dx, y, p;
  std::vector<sim_int> ia, ip;
  std::vector<signed char> ba, bp;
  std::vector<char> xMarks, dxMarks, yMarks, iMarks, bMarks;

 private:
  static sim_int count(const std::vector<std::string>& v) { return static_cast<sim_int>(v.size()); }

  // Each entry takes index i from its position in names, so a list's order is its variable order.
  // Name and comment strings are kept in texts, and the returned pointer stays valid while out is
  // not changed again.
  const kvc_varInfo* table(const std::vector<std::string>& names, std::vector<kvc_varInfo>& out) {
    out.clear();
    for (size_t i = 0; i < names.size(); ++i) {
      texts.push_back(names[i]);
      const char* name = texts.back().c_str();
      texts.push_back(commentOf(names[i]));
      const char* comment = texts.back().c_str();
      out.push_back(kvc_varInfo{static_cast<sim_int>(i), name, comment, {"Tiny.mo", 1, 1, 1, 10, 0}});
    }
    out.push_back(kvc_varInfo{-1, "", "", {"", -1, -1, -1, -1, 0}});  // never an empty table
    return out.data();
  }

  // A deque keeps existing elements in place on push_back, so the c_str pointers stored in the
  // tables stay valid as more names are added.
  std::deque<std::string> texts;
  std::vector<kvc_varInfo> xInfo, dxInfo, yInfo, pInfo, iaInfo, ipInfo, baInfo, bpInfo;
  sim_DATA* previous = nullptr;
};

// Standard error of the test into a pipe (which, unlike the files that
// gtest captures into, no file-size limit cuts), for the few lines of a
// writer's message.
class StderrPipe {
 public:
  StderrPipe() {
    // Flushing first sends text already buffered to the real standard error rather than the pipe.
    std::fflush(stderr);
    // If pipe fails both ends are -1 and standard error is left unredirected.
    if (pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
    saved_ = dup(2);
    if (fds_[1] >= 0) dup2(fds_[1], 2);
  }
  // Restores standard error and returns what was written to it.
  std::string take() {
    // Flushing before dup2 makes text still buffered reach the pipe. Closing the write end before
    // reading lets read return 0 at the end instead of waiting.
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    close(fds_[1]);
    std::string text;
    char b[4096];
    for (ssize_t got; (got = read(fds_[0], b, sizeof b)) > 0;) text.append(b, static_cast<size_t>(got));
    close(fds_[0]);
    return text;
  }

 private:
  // fds_[0] is the read end and fds_[1] the write end. take closes them, so it is meant to be
  // called once.
  int fds_[2];
  int saved_ = -1;
};

}  // namespace test
}  // namespace kvc

#endif
