// A model data record built by hand for tests: one variable of every kind
// (or as many as asked), each with its own name, value arrays owned by the
// fixture. Independent of any model module.
#ifndef KVC_HANDMADE_RECORD_H
#define KVC_HANDMADE_RECORD_H

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "sim_data.h"

namespace kvc {
namespace test {

// Builds a sim_DATA record by hand for tests without a model. RecordSizes gives a count for each
// kind of variable, each 1 by default. HandRecord zeroes the record, copies the counts in, and
// points each value array and name table at buffers it owns. rename repoints one name-table entry
// at a new string that the object keeps.
struct RecordSizes {
  sim_int states = 1, algebraics = 1, parameters = 1, helpVars = 1;
  sim_int intAlgebraics = 1, intParameters = 1, boolAlgebraics = 1, boolParameters = 1;
  sim_int stringAlgebraics = 1, stringParameters = 1;
};

class HandRecord {
 public:
  explicit HandRecord(const RecordSizes& s = RecordSizes()) {
    // Every field not assigned below stays all zero bits, so pointers not set here are null.
    std::memset(&d, 0, sizeof d);
    d.nStates = s.states;
    d.nAlgebraic = s.algebraics;
    d.nParameters = s.parameters;
    d.nHelpVars = s.helpVars;
    d.intVariables.nAlgebraic = s.intAlgebraics;
    d.intVariables.nParameters = s.intParameters;
    d.boolVariables.nAlgebraic = s.boolAlgebraics;
    d.boolVariables.nParameters = s.boolParameters;
    d.stringVariables.nAlgebraic = s.stringAlgebraics;
    d.stringVariables.nParameters = s.stringParameters;

    // Only the shown kinds get arrays; all of them start at 0, and the filter-output marks start
    // at 0 too.
    d.states = reals(s.states);
    d.statesDerivatives = reals(s.states);
    d.states_old = reals(s.states);
    d.states_old2 = reals(s.states);
    d.statesDerivatives_old = reals(s.states);
    d.statesDerivatives_old2 = reals(s.states);
    d.statesFilterOutput = marks(s.states);
    d.statesDerivativesFilterOutput = marks(s.states);
    d.algebraics = reals(s.algebraics);
    d.algebraics_old = reals(s.algebraics);
    d.algebraics_old2 = reals(s.algebraics);
    d.algebraicsFilterOutput = marks(s.algebraics);
    d.parameters = reals(s.parameters);
    d.helpVars = reals(s.helpVars);
    d.intVariables.algebraics = ints(s.intAlgebraics);
    d.intVariables.algebraics_old = ints(s.intAlgebraics);
    d.intVariables.algebraics_old2 = ints(s.intAlgebraics);
    d.intVariables.algebraicsFilterOutput = marks(s.intAlgebraics);
    d.intVariables.parameters = ints(s.intParameters);
    d.boolVariables.algebraics = bools(s.boolAlgebraics);
    d.boolVariables.algebraics_old = bools(s.boolAlgebraics);
    d.boolVariables.algebraics_old2 = bools(s.boolAlgebraics);
    d.boolVariables.algebraicsFilterOutput = marks(s.boolAlgebraics);
    d.boolVariables.parameters = bools(s.boolParameters);
    d.stringVariables.algebraics = texts(s.stringAlgebraics);
    d.stringVariables.parameters = texts(s.stringParameters);

    // The derivative names reuse the state count and get the suffix ")", giving der(x1), der(x2),
    // and so on.
    d.statesNames = names("x", s.states);
    d.stateDerivativesNames = names("der(x", s.states, ")");
    d.algebraicsNames = names("y", s.algebraics);
    d.parametersNames = names("p", s.parameters);
    d.intAlgebraicsNames = names("i", s.intAlgebraics);
    d.intParametersNames = names("ip", s.intParameters);
    d.boolAlgebraicsNames = names("b", s.boolAlgebraics);
    d.boolParametersNames = names("bp", s.boolParameters);
    d.stringAlgebraicsNames = names("s", s.stringAlgebraics);
    d.stringParametersNames = names("sp", s.stringParameters);
    d.modelName = "Hand";
    d.modelFilePrefix = "Hand";
  }
  // Copying is deleted because d points into this object's containers; a copy would point at the
  // original's buffers and dangle once the original is destroyed.
  HandRecord(const HandRecord&) = delete;
  HandRecord& operator=(const HandRecord&) = delete;

  // Renames variable i of a name table (the tables are the fixture's own).
  void rename(const kvc_varInfo* table, sim_int i, const std::string& name) {
    strings_.push_back(name);
    // The cast only strips the const that names() added, since every table lives in tables_. i
    // must be below the table's entry count, which is 1 for a kind of size zero.
    const_cast<kvc_varInfo*>(table)[i].name = strings_.back().c_str();
  }

  // The record is public so tests can read and set its fields; every pointer in it lives only as
  // long as this object.
  sim_DATA d;

 private:
  // A zero count yields null and no buffer. Otherwise the comma expression appends a zero-filled
  // vector of n and returns its data.
  double* reals(sim_int n) { return n ? (reals_.emplace_back(n, 0.0), reals_.back().data()) : nullptr; }
  sim_int* ints(sim_int n) { return n ? (ints_.emplace_back(n, 0), ints_.back().data()) : nullptr; }
  signed char* bools(sim_int n) {
    return n ? (bools_.emplace_back(n, 0), bools_.back().data()) : nullptr;
  }
  char* marks(sim_int n) { return n ? (marks_.emplace_back(n, 0), marks_.back().data()) : nullptr; }
  const char** texts(sim_int n) {
    // String slots start null.
    return n ? (texts_.emplace_back(n, nullptr), texts_.back().data()) : nullptr;
  }
  // Names "<prefix><index+1><suffix>": x1, der(x1), y1, ...
  const kvc_varInfo* names(const char* prefix, sim_int n, const char* suffix = "") {
    tables_.emplace_back();
    std::vector<kvc_varInfo>& t = tables_.back();
    for (sim_int i = 0; i < n; ++i) {
      strings_.push_back(prefix + std::to_string(i + 1) + suffix);
      // Each entry's id is 1000 plus its index; the string it names stays in strings_, so the
      // stored c_str pointer stays valid.
      t.push_back({1000 + i, strings_.back().c_str(), "", {"", -1, -1, -1, -1, 1}});
    }
    // A kind with no variables still gets one placeholder entry, with id -1 and an empty name, so
    // the returned pointer refers to a real entry.
    if (t.empty()) t.push_back({-1, "", "", {"", -1, -1, -1, -1, 1}});
    return t.data();
  }

  // Deques keep their existing elements in place when new ones are appended at the end, so the
  // pointers already stored in d stay valid.
  std::deque<std::vector<double>> reals_;
  std::deque<std::vector<sim_int>> ints_;
  std::deque<std::vector<signed char>> bools_;
  std::deque<std::vector<char>> marks_;
  std::deque<std::vector<const char*>> texts_;
  std::deque<std::vector<kvc_varInfo>> tables_;
  std::deque<std::string> strings_;
};

}  // namespace test
}  // namespace kvc

#endif
