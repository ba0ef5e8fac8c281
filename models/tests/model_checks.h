// Helpers of the model tests of JapaneseBouncingBall, WeakAxis, SineAccelerate
// and SineSpeed: the expected table rows, a model record set up in-process
// with its event data, init files derived from a model's default init file,
// and runs of a model program with its CSV result read back.
#ifndef KVC_MODEL_CHECKS_H
#define KVC_MODEL_CHECKS_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../tests/support/csv.h"
#include "../../tests/support/model_fixture.h"
#include "../../tests/support/run_program.h"
#include "model_interface.h"
#include "simulation_runtime.h"

namespace checks {

// ---------------------------------------------------------------------------
// Name tables.

struct Row {
  sim_int id;
  const char* name;
};

// The rows of a name table against the expected rows, in order.
inline void expectRows(const kvc_varInfo* table, const std::vector<Row>& expected,
                       const char* what) {
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(std::string(what) + " row " + std::to_string(i));
    EXPECT_EQ(table[i].id, expected[i].id);
    EXPECT_STREQ(table[i].name, expected[i].name);
  }
}

// An empty table holds one placeholder row: id -1, empty name and comment,
// the placeholder source position.
inline void expectPlaceholder(const kvc_varInfo* table, const char* what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(table[0].id, -1);
  EXPECT_STREQ(table[0].name, "");
  EXPECT_STREQ(table[0].comment, "");
  EXPECT_STREQ(table[0].info.filename, "");
  EXPECT_EQ(table[0].info.startline, -1);
  EXPECT_EQ(table[0].info.startcol, -1);
  EXPECT_EQ(table[0].info.endline, -1);
  EXPECT_EQ(table[0].info.endcol, -1);
  EXPECT_EQ(table[0].info.readonly, 1);
}

struct Position {
  const char* file;
  sim_int l1, c1, l2, c2;
};

inline void expectPosition(const kvc_varInfo& row, const char* comment, const Position& at) {
  SCOPED_TRACE(row.name);
  EXPECT_STREQ(row.comment, comment);
  EXPECT_STREQ(row.info.filename, at.file);
  EXPECT_EQ(row.info.startline, at.l1);
  EXPECT_EQ(row.info.startcol, at.c1);
  EXPECT_EQ(row.info.endline, at.l2);
  EXPECT_EQ(row.info.endcol, at.c2);
  EXPECT_EQ(row.info.readonly, 0);
}

// Equation rows: the name and the one variable an assignment refers to
// (nullptr: an algorithm or when row without variable).
struct Equation {
  sim_int id;
  const char* name;
  const char* variable;
};

inline void expectEquations(const std::vector<Equation>& expected) {
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("equation row " + std::to_string(i));
    const kvc_equationInfo& e = equation_info[i];
    EXPECT_EQ(e.id, expected[i].id);
    EXPECT_STREQ(e.name, expected[i].name);
    if (expected[i].variable == nullptr) {
      EXPECT_EQ(e.nRefs, 0);
    } else {
      ASSERT_EQ(e.nRefs, 1);
      ASSERT_NE(e.refs, nullptr);
      EXPECT_STREQ(e.refs[0].name, expected[i].variable);
    }
  }
}

// The sizes of a model record, in the order of the count table of a model.
struct Counts {
  sim_int nStates, nAlgebraic, nParameters, nFunctions, nEquations, nZeroCrossings,
      nInitialResiduals, nHelpVars, nIntAlgebraic, nIntParameters, nBoolAlgebraic,
      nBoolParameters, nRawSamples;
};

inline void expectCounts(const sim_DATA* d, const Counts& c) {
  EXPECT_EQ(d->nStates, c.nStates);
  EXPECT_EQ(d->nAlgebraic, c.nAlgebraic);
  EXPECT_EQ(d->nParameters, c.nParameters);
  EXPECT_EQ(d->nInputVars, 0);
  EXPECT_EQ(d->nOutputVars, 0);
  EXPECT_EQ(d->nFunctions, c.nFunctions);
  EXPECT_EQ(d->nEquations, c.nEquations);
  EXPECT_EQ(d->nProfileBlocks, 0);
  EXPECT_EQ(d->nZeroCrossings, c.nZeroCrossings);
  EXPECT_EQ(d->nJacobianVars, 0);
  EXPECT_EQ(d->nInitialResiduals, c.nInitialResiduals);
  EXPECT_EQ(d->nHelpVars, c.nHelpVars);
  EXPECT_EQ(d->intVariables.nAlgebraic, c.nIntAlgebraic);
  EXPECT_EQ(d->intVariables.nParameters, c.nIntParameters);
  EXPECT_EQ(d->boolVariables.nAlgebraic, c.nBoolAlgebraic);
  EXPECT_EQ(d->boolVariables.nParameters, c.nBoolParameters);
  EXPECT_EQ(d->stringVariables.nAlgebraic, 0);
  EXPECT_EQ(d->stringVariables.nParameters, 0);
  EXPECT_EQ(d->nRawSamples, c.nRawSamples);
}

// The model record in-process (tests/support/model_fixture.h).
using kvc::test::ModelFixture;

// ---------------------------------------------------------------------------
// Init files: a model's default init file with some values replaced. Every
// line of those files reads "<value> // <label>"; set() replaces the value of
// the line whose label is the given text (or starts with it and a blank).

class InitFile {
 public:
  explicit InitFile(const std::string& defaultFile) {
    std::string text = kvc::test::readFile(defaultFile);
    if (text.empty()) throw std::runtime_error("cannot read " + defaultFile);
    lines_ = kvc::test::splitLines(text);
  }
  InitFile& set(const std::string& label, const std::string& value) {
    for (std::string& line : lines_) {
      size_t c = line.find(" // ");
      if (c == std::string::npos) continue;
      std::string l = line.substr(c + 4);
      if (l == label || l.rfind(label + " ", 0) == 0) {
        line = value + line.substr(c);
        return *this;
      }
    }
    throw std::runtime_error("no init-file line labelled " + label);
  }
  InitFile& set(const std::string& label, double value) {
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s.precision(17);
    s << value;
    return set(label, s.str());
  }
  std::string text() const {
    std::string t;
    for (const std::string& l : lines_) t += l + "\n";
    return t;
  }

 private:
  std::vector<std::string> lines_;
};

// CSV results (tests/support/csv.h).
using kvc::test::Csv;
using kvc::test::parseCsv;

// A run of a model program in a fresh directory with the given init file.
struct ModelRun {
  kvc::test::RunResult result;
  Csv csv;
};

inline ModelRun runModel(const std::string& program, const std::string& initFileName,
                         const std::string& initText, const std::string& resultFileName,
                         const std::vector<std::string>& extraArgs = {}) {
  kvc::test::TempDir dir;
  dir.write(initFileName, initText);
  ModelRun run;
  run.result = kvc::test::runProgram(std::string(KVC_BINARY_DIR) + "/bin/" + program, extraArgs,
                                     dir.path());
  if (dir.exists(resultFileName)) run.csv = parseCsv(dir.read(resultFileName));
  return run;
}

// Whether text holds line as one whole line.
inline bool hasLine(const std::string& text, const std::string& line) {
  for (const std::string& l : kvc::test::splitLines(text))
    if (l == line) return true;
  return false;
}

}  // namespace checks

#endif
