// Test support for the rotational model modules: the expected table rows of
// the library components (written down from the component documentation,
// independently of the modules' own declarations), table checks, init files
// and CSV results of program runs.
#ifndef KVC_LIBRARY_COMPONENTS_H
#define KVC_LIBRARY_COMPONENTS_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../../tests/support/csv.h"
#include "../../tests/support/model_fixture.h"
#include "../../tests/support/run_program.h"
#include "model_interface.h"
#include "simulation_runtime.h"

namespace components {

constexpr const char* kR = "../../libraries/msl221/Modelica/Mechanics/Rotational.mo";
constexpr const char* kS = "../../libraries/msl221/Modelica/Blocks/Sources.mo";
constexpr const char* kI = "../../libraries/msl221/Modelica/Blocks/Interfaces.mo";
constexpr const char* kM = "../../libraries/msl221/Modelica/Math/package.mo";

struct Pos {
  const char* file;
  int l1, c1, l2, c2;
};

struct Decl {
  const char* comment;
  Pos pos;
};

// The declaration a component variable comes from, by its full name in the
// model ("inertia2.flange_a.tau", "der(springDamper1.phi_rel)").
inline Decl declOf(std::string name) {
  if (name.rfind("der(", 0) == 0) name = name.substr(4, name.size() - 5);
  const std::string inst = name.substr(0, name.find('.'));
  const std::string var = name.substr(name.find('.') + 1);
  const std::map<std::string, Decl> flange = {
      {"flange_a.phi", {"Absolute rotation angle of flange", {kR, 938, 7, 938, 55}}},
      {"bearing.phi", {"Absolute rotation angle of flange", {kR, 938, 7, 938, 55}}},
      {"flange_a.tau", {"Cut torque in the flange", {kR, 939, 7, 939, 52}}},
      {"bearing.tau", {"Cut torque in the flange", {kR, 939, 7, 939, 52}}},
      {"flange_b.phi", {"Absolute rotation angle of flange", {kR, 971, 7, 971, 55}}},
      {"flange_b.tau", {"Cut torque in the flange", {kR, 972, 7, 972, 52}}},
  };
  if (flange.count(var)) return flange.at(var);
  std::map<std::string, Decl> own;
  if (inst.rfind("inertia", 0) == 0) {
    own = {
        {"phi", {"Absolute rotation angle of component (= flange_a.phi = flange_b.phi)", {kR, 1004, 7, 1004, 90}}},
        {"w", {"Absolute angular velocity of component", {kR, 1229, 5, 1229, 399}}},
        {"a", {"Absolute angular acceleration of component", {kR, 1230, 5, 1230, 74}}},
        {"J", {"Moment of inertia", {kR, 1222, 5, 1222, 56}}},
        {"phi_start", {"Initial or guess value of rotor rotation angle phi", {kR, 1224, 5, 1224, 147}}},
        {"w_start", {"Initial or guess value of angular velocity w = der(phi)", {kR, 1225, 5, 1225, 160}}},
        {"a_start", {"Initial value of angular acceleration a = der(w)", {kR, 1226, 5, 1226, 202}}},
        {"initType", {"Type of initialization (defines usage of start values below)", {kR, 1223, 5, 1223, 187}}},
        {"stateSelection", {"Priority to use phi and w as states", {kR, 1227, 5, 1227, 167}}},
    };
  } else if (inst.rfind("springDamper", 0) == 0) {
    own = {
        {"phi_rel", {"Relative rotation angle (= flange_b.phi - flange_a.phi)", {kR, 1022, 7, 1022, 90}}},
        {"tau", {"Torque between flanges (= flange_b.tau)", {kR, 1023, 7, 1023, 62}}},
        {"w_rel", {"Relative angular velocity between flange_b and flange_a", {kR, 1423, 5, 1423, 424}}},
        {"c", {"Spring constant", {kR, 1415, 5, 1415, 74}}},
        {"phi_rel0", {"Unstretched spring angle", {kR, 1416, 5, 1416, 61}}},
        {"d", {"Damping constant", {kR, 1417, 5, 1417, 79}}},
        {"phi_rel_start", {"Initial or guess value of relative rotation angle phi_rel", {kR, 1419, 5, 1419, 158}}},
        {"w_rel_start", {"Initial or guess value of relative angular velocity w_rel = der(phi_rel)", {kR, 1420, 5, 1420, 181}}},
        {"initType", {"Type of initialization (defines usage of start values below)", {kR, 1418, 5, 1418, 193}}},
        {"stateSelection", {"Priority to use phi_rel and w_rel as states", {kR, 1421, 5, 1421, 175}}},
    };
  } else if (inst.rfind("spring", 0) == 0) {
    own = {
        {"phi_rel", {"Relative rotation angle (= flange_b.phi - flange_a.phi)", {kR, 1022, 7, 1022, 90}}},
        {"tau", {"Torque between flanges (= flange_b.tau)", {kR, 1023, 7, 1023, 62}}},
        {"c", {"Spring constant", {kR, 1377, 5, 1377, 74}}},
        {"phi_rel0", {"Unstretched spring angle", {kR, 1378, 5, 1378, 61}}},
    };
  } else if (inst.rfind("fixed", 0) == 0) {
    own = {{"phi0", {"Fixed offset angle of housing", {kR, 2560, 5, 2560, 62}}}};
  } else if (inst == "torque21") {
    own = {{"tau", {"Torque driving the two flanges (a positive value accelerates the flange)", {kR, 2618, 5, 2618, 345}}}};
  } else if (inst.rfind("torque", 0) == 0) {
    own = {{"tau", {"Torque driving the flange (a positive value accelerates the flange)", {kR, 2594, 5, 2594, 340}}}};
  } else if (inst.rfind("sine", 0) == 0) {
    own = {
        {"y", {"Connector of Real output signal", {kI, 104, 5, 104, 235}}},
        {"amplitude", {"Amplitude of sine wave", {kS, 127, 5, 127, 56}}},
        {"freqHz", {"Frequency of sine wave", {kS, 128, 5, 128, 66}}},
        {"phase", {"Phase of sine wave", {kS, 129, 5, 129, 57}}},
        {"offset", {"Offset of output signal", {kS, 130, 5, 130, 54}}},
        {"startTime", {"Output = offset for time < startTime", {kS, 131, 5, 131, 78}}},
    };
  } else if (inst.rfind("step", 0) == 0) {
    own = {
        {"y", {"Connector of Real output signal", {kI, 104, 5, 104, 235}}},
        {"offset", {"offset of output signal", {kI, 215, 5, 215, 54}}},
        {"startTime", {"output = offset for time < startTime", {kI, 216, 5, 216, 78}}},
        {"height", {"Height of step", {kS, 104, 5, 104, 45}}},
    };
  }
  if (!own.count(var)) {
    ADD_FAILURE() << "no declaration known for " << name;
    return {"?", {"?", 0, 0, 0, 0}};
  }
  return own.at(var);
}

// der(x) for every name of a list.
inline std::vector<std::string> derivativesOf(const std::vector<std::string>& states) {
  std::vector<std::string> out;
  for (const std::string& s : states) out.push_back("der(" + s + ")");
  return out;
}

// Checks a name table against the expected names: ids from firstId on,
// names, and the comment and source position of each name's declaration.
inline void expectTable(const char* what, const kvc_varInfo* table,
                        const std::vector<std::string>& names, int firstId) {
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(std::string(what) + " row " + std::to_string(i) + " " + names[i]);
    const kvc_varInfo& r = table[i];
    const Decl d = declOf(names[i]);
    EXPECT_EQ(r.id, firstId + static_cast<int>(i));
    EXPECT_STREQ(r.name, names[i].c_str());
    EXPECT_STREQ(r.comment, d.comment);
    EXPECT_STREQ(r.info.filename, d.pos.file);
    EXPECT_EQ(r.info.startline, d.pos.l1);
    EXPECT_EQ(r.info.startcol, d.pos.c1);
    EXPECT_EQ(r.info.endline, d.pos.l2);
    EXPECT_EQ(r.info.endcol, d.pos.c2);
    EXPECT_EQ(r.info.readonly, 0);
  }
}

// The one placeholder row of an empty table: id -1, empty texts, the
// placeholder position (empty file, positions -1, read-only).
inline void expectPlaceholder(const char* what, const kvc_varInfo* table) {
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

// The two function rows of the sine models.
inline void expectMathFunctions(const kvc_functionInfo* f, int firstId) {
  const struct {
    const char* name;
    Pos pos;
  } want[] = {{"Modelica.Math.sin", {kM, 2901, 3, 2911, 10}},
              {"Modelica.Math.asin", {kM, 2937, 3, 2947, 11}}};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(f[i].id, firstId + i);
    EXPECT_STREQ(f[i].name, want[i].name);
    EXPECT_STREQ(f[i].info.filename, want[i].pos.file);
    EXPECT_EQ(f[i].info.startline, want[i].pos.l1);
    EXPECT_EQ(f[i].info.startcol, want[i].pos.c1);
    EXPECT_EQ(f[i].info.endline, want[i].pos.l2);
    EXPECT_EQ(f[i].info.endcol, want[i].pos.c2);
    EXPECT_EQ(f[i].info.readonly, 0);
  }
}

// The equation rows: for each assigned variable an algorithm row and an
// assignment row referring to the variable's name-table row.
inline void expectEquations(const kvc_equationInfo* eq, int firstId,
                            const std::vector<std::string>& assigned) {
  for (size_t k = 0; k < assigned.size(); ++k) {
    const kvc_equationInfo& alg = eq[2 * k];
    const kvc_equationInfo& asg = eq[2 * k + 1];
    SCOPED_TRACE("assignment " + std::to_string(k) + " " + assigned[k]);
    EXPECT_EQ(alg.id, firstId + static_cast<int>(2 * k));
    EXPECT_EQ(std::string(alg.name), "SES_ALGORITHM " + std::to_string(2 * k));
    EXPECT_EQ(alg.nRefs, 0);
    EXPECT_EQ(asg.id, firstId + static_cast<int>(2 * k + 1));
    EXPECT_EQ(std::string(asg.name), "SES_SIMPLE_ASSIGN " + std::to_string(2 * k + 1));
    ASSERT_EQ(asg.nRefs, 1);
    ASSERT_NE(asg.refs, nullptr);
    EXPECT_STREQ(asg.refs[0].name, assigned[k].c_str());
  }
}

// The variable lists of a model as its documentation gives them.
struct ModelVars {
  std::string prefix;  // model_fileprefix
  std::vector<std::string> states, algebraics, parameters, intParameters;
};

// The record's counts against the documented ones.
struct Counts {
  int nStates, nAlgebraic, nParameters, nFunctions, nEquations, nZeroCrossings,
      nInitialResiduals, nIntParameters;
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
  EXPECT_EQ(d->nHelpVars, 0);
  EXPECT_EQ(d->nRawSamples, 0);
  EXPECT_EQ(d->intVariables.nAlgebraic, 0);
  EXPECT_EQ(d->intVariables.nParameters, c.nIntParameters);
  EXPECT_EQ(d->boolVariables.nAlgebraic, 0);
  EXPECT_EQ(d->boolVariables.nParameters, 0);
  EXPECT_EQ(d->stringVariables.nAlgebraic, 0);
  EXPECT_EQ(d->stringVariables.nParameters, 0);
}

// var_attr (0x01 for every Real, 0x14 for every Integer parameter) and
// init_fixed (1 for states, derivatives and parameters, 0 for algebraics).
inline void expectByteTables(const ModelVars& v) {
  const size_t nx = v.states.size(), ny = v.algebraics.size(), np = v.parameters.size(),
               ni = v.intParameters.size();
  for (size_t i = 0; i < nx + ny + np + ni; ++i) {
    SCOPED_TRACE("var_attr " + std::to_string(i));
    EXPECT_EQ(var_attr[i], i < nx + ny + np ? 0x01 : 0x14);
  }
  for (size_t i = 0; i < 2 * nx + ny + np + ni; ++i) {
    SCOPED_TRACE("init_fixed " + std::to_string(i));
    const bool algebraic = i >= 2 * nx && i < 2 * nx + ny;
    EXPECT_EQ(init_fixed[i], algebraic ? 0 : 1);
  }
}

// The generic table checks of a rotational model.
inline void expectModelTables(const ModelVars& v) {
  int id = 1000;
  expectTable("states", state_names, v.states, id);
  id += static_cast<int>(v.states.size());
  expectTable("derivatives", derivative_names, derivativesOf(v.states), id);
  id += static_cast<int>(v.states.size());
  expectTable("algebraics", algvars_names, v.algebraics, id);
  id += static_cast<int>(v.algebraics.size());
  expectTable("parameters", param_names, v.parameters, id);
  id += static_cast<int>(v.parameters.size());
  expectTable("Integer parameters", int_param_names, v.intParameters, id);
  expectPlaceholder("Integer algebraics", int_alg_names);
  expectPlaceholder("Boolean algebraics", bool_alg_names);
  expectPlaceholder("Boolean parameters", bool_param_names);
  expectPlaceholder("String algebraics", string_alg_names);
  expectPlaceholder("String parameters", string_param_names);
  expectPlaceholder("Jacobian variables", jacobian_names);
  expectByteTables(v);
  EXPECT_STREQ(model_fileprefix, v.prefix.c_str());
  EXPECT_STREQ(model_name, v.prefix.c_str());
  EXPECT_STREQ(model_dir, "");
  EXPECT_EQ(numDelayExpressionIndex, 0);
  EXPECT_EQ(inline_work_states_ndims, 0);
  EXPECT_EQ(measure_time_flag, KVC_MEASURE_TIME_FLAG);
  EXPECT_EQ(_kvc_force_solver, nullptr);
}

// ---- In-process evaluation ---------------------------------------------------------

// The model record in-process (tests/support/model_fixture.h), with its
// variables reachable by name.
class ModelFixture : public kvc::test::ModelFixture {
 protected:
  // The slot of a state, derivative, real algebraic or real parameter.
  double& var(const std::string& name) {
    struct Group {
      const kvc_varInfo* names;
      double* values;
      sim_int n;
    } groups[] = {{state_names, data->states, data->nStates},
                  {derivative_names, data->statesDerivatives, data->nStates},
                  {algvars_names, data->algebraics, data->nAlgebraic},
                  {param_names, data->parameters, data->nParameters}};
    for (const Group& g : groups)
      for (sim_int i = 0; i < g.n; ++i)
        if (name == g.names[i].name) return g.values[i];
    ADD_FAILURE() << "no variable " << name;
    static double dummy;
    return dummy;
  }
  // Sets variables by name.
  void set(const std::map<std::string, double>& values) {
    for (const auto& kv : values) var(kv.first) = kv.second;
  }
};

// ---- Program runs ---------------------------------------------------------------------

struct Experiment {
  double start = 0.0, stop = 1.0, step = 1.0 / 64;
  std::string method = "rungekutta";
  std::string format = "csv";
  std::map<std::string, double> values;  // everything else is 0
};

// The init file text for a model (sizes and value lines in the documented
// orders; Integer parameters 0).
inline std::string initFile(const ModelVars& v, const Experiment& e) {
  std::ostringstream o;
  o.precision(17);
  o << e.start << "\n" << e.stop << "\n" << e.step << "\n1e-06\n";
  o << "\"" << e.method << "\"\n\"" << e.format << "\"\n\".*\"\n";
  o << v.states.size() << "\n" << v.algebraics.size() << "\n" << v.parameters.size() << "\n"
    << v.intParameters.size() << "\n0\n0\n0\n0\n0\n";
  auto value = [&](const std::string& n) {
    auto it = e.values.find(n);
    return it == e.values.end() ? 0.0 : it->second;
  };
  std::map<std::string, int> used;
  for (const auto& kv : e.values) used[kv.first] = 0;
  auto line = [&](const std::string& n) {
    if (used.count(n)) used[n] = 1;
    o << value(n) << "\n";
  };
  for (const std::string& n : v.states) line(n);
  for (const std::string& n : derivativesOf(v.states)) line(n);
  for (const std::string& n : v.algebraics) line(n);
  for (const std::string& n : v.parameters) line(n);
  for (size_t i = 0; i < v.intParameters.size(); ++i) o << "0\n";
  for (const auto& kv : used)
    if (!kv.second) ADD_FAILURE() << "init value for unknown variable " << kv.first;
  return o.str();
}

using kvc::test::Csv;
using kvc::test::parseCsv;

struct Run {
  kvc::test::RunResult result;
  Csv csv;
};

// Runs program in a fresh directory with the model's default init file name
// and reads its CSV result.
inline Run runModel(const std::string& program, const ModelVars& v, const Experiment& e,
                    const std::vector<std::string>& args = {}) {
  kvc::test::TempDir dir;
  dir.write(v.prefix + "_init.txt", initFile(v, e));
  Run r;
  r.result = kvc::test::runProgram(std::string(KVC_BINARY_DIR) + "/bin/" + program, args, dir.path());
  r.csv = parseCsv(dir.read(v.prefix + "_res.csv"));
  return r;
}

// The lines of text that start with prefix, in order.
inline std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& l : kvc::test::splitLines(text))
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

inline int countOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// ---- Checks shared by the rotational models -----------------------------------------

// After the derivative and alias equations at an arbitrary point, with the
// pre values saved there, every initial residual is 0 up to the rounding of
// the multiplied-out divisions (relative 1e-15 of the torques involved).
inline void expectResidualsVanish(sim_DATA* d, double scale) {
  functionODE();
  functionAliasEquations();
  saveall();
  initial_residual();
  for (sim_int i = 0; i < d->nInitialResiduals; ++i) {
    SCOPED_TRACE("residual " + std::to_string(i));
    EXPECT_NEAR(d->initialResiduals[i], 0.0, 1e-14 * scale);
  }
  // The last residuals compare the states with their pre values: a state
  // moved after saveall shows up there.
  d->states[0] += 0.5;
  initial_residual();
  double moved = 0;
  for (sim_int i = d->nInitialResiduals - d->nStates; i < d->nInitialResiduals; ++i)
    moved += std::fabs(d->initialResiduals[i]);
  EXPECT_NEAR(moved, 0.5, 1e-12);
}

// The "Setting variable start value" lines of a verbose run, in order.
inline void expectVerboseStartValues(const std::string& program, const ModelVars& v, Experiment e,
                                     const std::vector<std::string>& expected) {
  e.stop = e.start + 2 * e.step;
  Run r = runModel(program, v, e, {"-v"});
  EXPECT_EQ(r.result.status, 0) << r.result.err;
  EXPECT_EQ(linesStartingWith(r.result.out, "Setting variable start value: "), expected);
  // Without -v nothing of it is printed.
  Run quiet = runModel(program, v, e);
  EXPECT_EQ(quiet.result.status, 0) << quiet.result.err;
  EXPECT_TRUE(linesStartingWith(quiet.result.out, "Setting variable start value: ").empty());
}

// A zero moment of inertia: the guarded division reports once per run, with
// the division's text. The acceleration it leaves is not a finite number, so
// the run ends at the first step that carries it into a state, with a
// message naming that state and status 1; the result file keeps the points
// before it.
inline void expectDivisionReportedOnce(const std::string& program, const ModelVars& v,
                                       Experiment e, const std::string& text) {
  e.stop = 0.25;
  Run r = runModel(program, v, e);
  EXPECT_TRUE(r.result.exited);
  EXPECT_EQ(r.result.status, 1);
  const std::string message = "ERROR: Division by zero in partial equation: " + text + ".\n";
  EXPECT_EQ(countOf(r.result.err, message), 1) << r.result.err;
  EXPECT_EQ(countOf(r.result.err, "Division by zero"), 1) << r.result.err;
  EXPECT_EQ(countOf(r.result.out, "Error: the state "), 1) << r.result.out;
  ASSERT_FALSE(r.csv.rows.empty());
  EXPECT_LT(r.csv.rows.back()[0], e.stop);
}

// The init file shipped in the model's folder fits the model: the program
// reads it (sizes match) and simulates to its stop time without a message.
inline void expectDefaultInitFileRuns(const std::string& program, const std::string& folder,
                                      const ModelVars& v) {
  const std::string name = v.prefix + "_init.txt";
  const std::string text =
      kvc::test::readFile(std::string(KVC_SOURCE_DIR) + "/models/" + folder + "/" + name);
  ASSERT_FALSE(text.empty());
  kvc::test::TempDir dir;
  dir.write(name, text);
  kvc::test::RunResult r =
      kvc::test::runProgram(std::string(KVC_BINARY_DIR) + "/bin/" + program, {}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(dir.exists(v.prefix + "_res.plt"));
}

// The linear model frame with marker texts in the six argument places.
inline std::string linearFrame() {
  std::string out = "<previous>";
  linear_model_frame(out, "<A>", "<B>", "<C>", "<D>", "<x0>", "<u0>");
  return out;
}

}  // namespace components

#endif
