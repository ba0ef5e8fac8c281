// The model data record and the entry points of the reference model
// VariableFilter, checked against the model's published description (the
// expected tables are written here as data, not taken from the module).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "model_template.h"
#include "simulation_runtime.h"
#include "../../tests/support/held_values.h"

namespace {

// Each test gets a freshly built data record: SetUp makes it both the global and the local data,
// and TearDown releases it and puts back whatever both pointed at before, so the tests neither see
// each other's values nor leave the process pointing at a freed record.
struct ReferenceModel : ::testing::Test {
  void SetUp() override {
    saved = globalData;
    d = initializeDataStruc();
    // A fatal failure here skips the test body, but TearDown still runs with d null;
    // deInitializeDataStruc(nullptr) is shown to be accepted in ReleaseTwiceAndNull, and
    // std::free(nullptr) does nothing.
    ASSERT_NE(d, nullptr);
    globalData = d;
    setLocalData(d);
  }
  void TearDown() override {
    // The arrays are released first and the record itself last; freeing the record first would
    // leave deInitializeDataStruc reading freed memory.
    deInitializeDataStruc(d);
    std::free(d);
    globalData = saved;
    setLocalData(saved);
  }
  // One-based, to match the model's names: r(1) is algebraics[0], which is r[1], and r(200) is
  // algebraics[199].
  double r(int i) const { return d->algebraics[i - 1]; }
  sim_DATA* d = nullptr;
  sim_DATA* saved = nullptr;
};

TEST_F(ReferenceModel, Counts) {
  struct Count {
    const char* name;
    sim_int value, expected;
  };
  // nEquations is two per algebraic (see EquationTable), and nInitialResiduals is 201, so
  // initialResiduals[200] is the last one, the index the Equations test reads.
  const Count counts[] = {
      {"nStates", d->nStates, 1},
      {"nAlgebraic", d->nAlgebraic, 200},
      {"nEquations", d->nEquations, 400},
      {"nInitialResiduals", d->nInitialResiduals, 201},
      {"nParameters", d->nParameters, 0},
      {"nInputVars", d->nInputVars, 0},
      {"nOutputVars", d->nOutputVars, 0},
      {"nFunctions", d->nFunctions, 0},
      {"nProfileBlocks", d->nProfileBlocks, 0},
      {"nZeroCrossings", d->nZeroCrossings, 0},
      {"nJacobianVars", d->nJacobianVars, 0},
      {"nHelpVars", d->nHelpVars, 0},
      {"nRawSamples", d->nRawSamples, 0},
      {"string nAlgebraic", d->stringVariables.nAlgebraic, 0},
      {"string nParameters", d->stringVariables.nParameters, 0},
      {"int nAlgebraic", d->intVariables.nAlgebraic, 0},
      {"int nParameters", d->intVariables.nParameters, 0},
      {"bool nAlgebraic", d->boolVariables.nAlgebraic, 0},
      {"bool nParameters", d->boolVariables.nParameters, 0},
  };
  // The name is streamed with each check, so a failed count says which field it was.
  for (const Count& c : counts) EXPECT_EQ(c.value, c.expected) << c.name;
  EXPECT_STREQ(d->modelName, "VariableFilter");
  EXPECT_STREQ(d->modelFilePrefix, "VariableFilter");
}

TEST_F(ReferenceModel, ArraysPresentOrNull) {
  // Arrays whose count is non-zero must be allocated, and every array whose count is zero must be
  // null rather than an empty allocation.
  const void* present[] = {d->states, d->statesFilterOutput, d->states_old, d->states_old2,
                           d->statesDerivatives, d->statesDerivativesFilterOutput,
                           d->statesDerivatives_old, d->statesDerivatives_old2,
                           d->statesDerivativesBackup, d->algebraics, d->algebraicsFilterOutput,
                           d->algebraics_old, d->algebraics_old2, d->initialResiduals};
  for (const void* p : present) EXPECT_NE(p, nullptr);
  const void* absent[] = {d->parameters, d->helpVars, d->inputVars, d->outputVars,
                          d->jacobianVars, d->rawSampleExps, d->stringVariables.algebraics,
                          d->stringVariables.parameters, d->intVariables.algebraics,
                          d->intVariables.parameters, d->intVariables.algebraics_old,
                          d->boolVariables.algebraics, d->boolVariables.parameters,
                          d->boolVariables.algebraics_old, d->inputNames, d->outputNames,
                          d->sampleTimes};
  for (const void* p : absent) EXPECT_EQ(p, nullptr);
  // The new record starts zero-filled; the filter flags are compared as integers.
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(d->algebraics[i], 0.0);
    EXPECT_EQ(d->algebraicsFilterOutput[i], 0);
  }
  EXPECT_EQ(d->initialResiduals[200], 0.0);
  EXPECT_EQ(d->timeValue, 0.0);
  EXPECT_EQ(d->forceEmit, 0);
}

// A release sets the freed pointers to null, so a second call finds nothing to free; TearDown then
// releases the same record a third time.
TEST_F(ReferenceModel, ReleaseTwiceAndNull) {
  deInitializeDataStruc(d);
  EXPECT_EQ(d->states, nullptr);
  EXPECT_EQ(d->algebraics, nullptr);
  EXPECT_EQ(d->initialResiduals, nullptr);
  deInitializeDataStruc(d);  // frees nothing the second time
  deInitializeDataStruc(nullptr);
}

TEST_F(ReferenceModel, NameTables) {
  // Ids are handed out from 1000 in table order: the state is 1000, its derivative 1001 and r[1]
  // 1002.
  EXPECT_EQ(d->statesNames[0].id, 1000);
  EXPECT_STREQ(d->statesNames[0].name, "$dummy");
  EXPECT_EQ(d->stateDerivativesNames[0].id, 1001);
  EXPECT_STREQ(d->stateDerivativesNames[0].name, "der($dummy)");
  EXPECT_STREQ(d->statesNames[0].info.filename, "");
  EXPECT_EQ(d->statesNames[0].info.startline, 0);
  EXPECT_EQ(d->statesNames[0].info.readonly, 0);
  // r[j+1] has id 1002+j, so r[200] ends the variable ids at 1201.
  for (int j = 0; j < 200; ++j) {
    const kvc_varInfo& v = d->algebraicsNames[j];
    EXPECT_EQ(v.id, 1002 + j);
    EXPECT_EQ(std::string(v.name), "r[" + std::to_string(j + 1) + "]");
    EXPECT_STREQ(v.comment, "");
    EXPECT_STREQ(v.info.filename, "VariableFilter.mo");
    EXPECT_EQ(v.info.startline, 2);
    EXPECT_EQ(v.info.startcol, 3);
    EXPECT_EQ(v.info.endline, 2);
    EXPECT_EQ(v.info.endcol, 38);
    EXPECT_EQ(v.info.readonly, 0);
  }
  // Empty tables hold their placeholder row with the placeholder position.
  const kvc_varInfo* placeholders[] = {d->parametersNames, d->intAlgebraicsNames,
                                       d->intParametersNames, d->boolAlgebraicsNames,
                                       d->boolParametersNames, d->stringAlgebraicsNames,
                                       d->stringParametersNames, d->jacobianNames};
  for (const kvc_varInfo* p : placeholders) {
    EXPECT_EQ(p[0].id, -1);
    EXPECT_STREQ(p[0].name, "");
    EXPECT_STREQ(p[0].info.filename, "");
    EXPECT_EQ(p[0].info.startline, -1);
    EXPECT_EQ(p[0].info.endcol, -1);
    EXPECT_EQ(p[0].info.readonly, 1);
  }
  EXPECT_EQ(d->functionNames[0].id, -1);
  EXPECT_EQ(d->functionNames[0].info.readonly, 1);
}

TEST_F(ReferenceModel, EquationTable) {
  // The equations come in pairs: an even algorithm with no references, then an odd simple
  // assignment with one reference. The references run backwards: pair 0 refers to der($dummy),
  // pair 1 to r[200] and pair 199 to r[201-199], that is r[2].
  for (int m = 0; m < 200; ++m) {
    const kvc_equationInfo& even = d->equationInfo[2 * m];
    const kvc_equationInfo& odd = d->equationInfo[2 * m + 1];
    EXPECT_EQ(even.id, 1202 + 2 * m);
    EXPECT_EQ(std::string(even.name), "SES_ALGORITHM " + std::to_string(2 * m));
    EXPECT_EQ(even.nRefs, 0);
    EXPECT_EQ(even.refs, nullptr);
    EXPECT_EQ(odd.id, 1203 + 2 * m);
    EXPECT_EQ(std::string(odd.name), "SES_SIMPLE_ASSIGN " + std::to_string(2 * m + 1));
    ASSERT_EQ(odd.nRefs, 1);
    const std::string ref = odd.refs[0].name;
    EXPECT_EQ(ref, m == 0 ? "der($dummy)" : "r[" + std::to_string(201 - m) + "]");
  }
  // The same trace with fixed numbers: equation 3 is pair 1, and equation 399 is pair 199.
  EXPECT_STREQ(d->equationInfo[3].refs[0].name, "r[200]");
  EXPECT_STREQ(d->equationInfo[399].refs[0].name, "r[2]");
  // Ids run on from the variables: 2 + 200 variables from 1000, no functions.
  EXPECT_EQ(d->equationInfo[0].id, 1000 + 2 + 200);
}

TEST_F(ReferenceModel, ByteTables) {
  // var_attr is the module's own table, read directly rather than through the record.
  for (int i = 0; i < 201; ++i) EXPECT_EQ(var_attr[i], 0x01) << i;
  EXPECT_EQ(d->initFixed[0], 1);  // the state
  EXPECT_EQ(d->initFixed[1], 1);  // its derivative
  // The 202 flags are the state, its derivative and then the 200 algebraics, none of them fixed.
  for (int i = 2; i < 202; ++i) EXPECT_EQ(d->initFixed[i], 0) << i;
}

TEST_F(ReferenceModel, Equations) {
  // The pool marks are taken before every evaluation below and compared at the end.
  memory_state before = get_memory_state();
  d->timeValue = 2.5;
  // A non-zero derivative is set first, so the 0 that functionODE writes can be seen.
  d->statesDerivatives[0] = 9.0;
  functionODE();
  EXPECT_EQ(d->statesDerivatives[0], 0.0);
  functionDAE_output();
  // r[i] = i*time: at time 2.5, r[2] is 5 and r[200] is 500.
  EXPECT_EQ(r(1), 2.5);
  EXPECT_EQ(r(2), 5.0);
  EXPECT_EQ(r(200), 500.0);
  for (int i = 2; i <= 200; ++i) EXPECT_EQ(r(i), i * 2.5);

  d->timeValue = 4.0;
  // At time 4, r[200] becomes 800, but r[1] keeps 2.5 until functionAliasEquations sets it to 4.
  functionAlgebraics();  // r[2..200] only
  EXPECT_EQ(r(1), 2.5);
  EXPECT_EQ(r(200), 800.0);
  functionAliasEquations();
  EXPECT_EQ(r(1), 4.0);

  d->timeValue = 1.0;
  // The value 7 shows that functionDAE writes the flag and does not just leave it.
  int needToIterate = 7;
  functionDAE(&needToIterate);
  EXPECT_EQ(needToIterate, 0);
  EXPECT_EQ(inUpdate, 0);  // set only during the evaluation
  EXPECT_EQ(r(37), 37.0);
  EXPECT_EQ(r(1), 4.0);    // the alias is not part of functionDAE

  d->timeValue = 0.5;
  function_updateDependents();
  // At time 0.5, r[2] is 2*0.5 = 1.
  EXPECT_EQ(r(2), 1.0);
  EXPECT_EQ(inUpdate, 0);

  // Consistent values give zero initial residuals; r[1] off by 1 shows in the last.
  functionDAE_output();
  initial_residual();
  for (int k = 0; k < 201; ++k) EXPECT_EQ(d->initialResiduals[k], 0.0) << k;
  // r[1] becomes 0.5+1 = 1.5 against a time of 0.5, which gives the residual of 1 that is
  // expected.
  d->algebraics[0] += 1.0;
  initial_residual();
  EXPECT_EQ(d->initialResiduals[200], 1.0);

  EXPECT_EQ(checkForDiscreteVarChanges(), 0);
  EXPECT_EQ(checkForDiscreteChanges(), 0);
  EXPECT_EQ(initial_function(), 0);
  EXPECT_EQ(bound_parameters(), 0);
  // Every bracket left the pool where it was.
  memory_state after = get_memory_state();
  // A bracket that did not release its memory would leave a mark moved, and the bytes would
  // differ.
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}

TEST_F(ReferenceModel, ZeroCrossingFunctionRestoresTheTime) {
  // The evaluation runs at t = 3 and then puts the time back to 1; gout holds 42 so a write into
  // it would show.
  d->timeValue = 1.0;
  double t = 3.0;
  double gout[1] = {42.0};
  sim_int neq = 1, ng = 0;
  function_zeroCrossing(&neq, &t, d->states, &ng, gout, nullptr, nullptr);
  EXPECT_EQ(d->timeValue, 1.0);
  EXPECT_EQ(r(1), 3.0);  // evaluated at the time asked for
  EXPECT_EQ(r(100), 300.0);
  EXPECT_EQ(gout[0], 42.0);  // no zero crossings: nothing written
}

TEST_F(ReferenceModel, ResidualWrappers) {
  d->timeValue = 1.0;
  d->statesDerivatives[0] = 0.75;
  double* states = d->states;
  double* derivatives = d->statesDerivatives;
  double* algebraics = d->algebraics;
  // y, yd and delta start from values that no evaluation produces, so each write to them, or each
  // use of them, can be seen.
  double t = 9.0, y[1] = {5.0}, yd[1] = {123.0}, delta[1] = {-1.0};
  sim_int ires = 0;
  modelErrorCode = 0;
  functionDAE_res(&t, y, yd, delta, &ires, nullptr, nullptr);
  // The record's arrays and time are as they were after the call, and so is the derivative, which
  // is held at 0.75.
  EXPECT_EQ(delta[0], 0.0 - 0.75);  // new derivative 0 minus the current one
  EXPECT_EQ(ires, 0);
  EXPECT_EQ(d->states, states);
  EXPECT_EQ(d->statesDerivatives, derivatives);
  EXPECT_EQ(d->algebraics, algebraics);
  EXPECT_EQ(d->timeValue, 1.0);
  EXPECT_EQ(d->statesDerivatives[0], 0.75);

  // A model error during the evaluation becomes ires = -1 and is cleared.
  modelErrorCode = 3;
  functionDAE_res(&t, y, yd, delta, &ires, nullptr, nullptr);
  EXPECT_EQ(ires, -1);
  EXPECT_EQ(modelErrorCode, 0);
  modelErrorCode = 1;
  // A null ires is accepted, and the error code is still cleared.
  functionDAE_res(&t, y, yd, delta, nullptr, nullptr, nullptr);  // no ires to set
  EXPECT_EQ(modelErrorCode, 0);

  double xd[1] = {0.25};
  // This wrapper, unlike functionDAE_res, leaves the derivative the evaluation wrote, 0.
  functionODE_residual(&t, y, xd, delta, &ires, nullptr, nullptr);
  EXPECT_EQ(delta[0], 0.0 - 0.25);
  EXPECT_EQ(d->states, states);
  EXPECT_EQ(d->timeValue, 1.0);
  EXPECT_EQ(d->statesDerivatives[0], 0.0);  // overwritten by the evaluation
}

TEST_F(ReferenceModel, NamesByAddress) {
  struct Case {
    double* address;
    const char* name;
  };
  double local = 0;
  // Only addresses inside states, derivatives or the 200 algebraics have a name; index 11 gives
  // r[12]. One past the end, other arrays, a local and null all give "".
  const Case cases[] = {
      {&d->states[0], "$dummy"},
      {&d->statesDerivatives[0], "der($dummy)"},
      {&d->algebraics[0], "r[1]"},
      {&d->algebraics[11], "r[12]"},
      {&d->algebraics[199], "r[200]"},
      {d->algebraics + 200, ""},  // one past the end
      {&d->initialResiduals[0], ""},
      {&local, ""},
      {nullptr, ""},
  };
  for (const Case& c : cases) EXPECT_STREQ(getNameReal(c.address), c.name);
  sim_int i = 0;
  signed char b = 0;
  const char* s = nullptr;
  // The model has no integer, boolean or string variables, so any address gives "".
  EXPECT_STREQ(getNameInt(&i), "");
  EXPECT_STREQ(getNameBool(&b), "");
  EXPECT_STREQ(getNameString(&s), "");
}

TEST_F(ReferenceModel, LinearModelText) {
  // The prefix checks that linear_model_frame appends to out rather than replacing it.
  std::string out = "prefix|";
  EXPECT_EQ(linear_model_frame(out, "A0", "B0", "C0", "D0", "X0", "U0"), 0);
  // With one state and no inputs or outputs, A is 1x1 and holds the text it is given. B, C and D
  // are zero-sized zeros() and are followed by their texts verbatim, and u0 still holds {U0}.
  EXPECT_EQ(out,
            "prefix|"
            "model linear_VariableFilter\n  parameter Integer n = 1; // states \n  parameter Integer "
            "k = 0; // top-level inputs \n  parameter Integer l = 0; // top-level outputs \n"
            "  parameter Real x0[1] = {X0};\n"
            "  parameter Real u0[0] = {U0};\n"
            "  parameter Real A[1,1] = [A0];\n"
            "  parameter Real B[1,0] = zeros(1,0);\nB0"
            "  parameter Real C[0,1] = zeros(0,1);\nC0"
            "  parameter Real D[0,0] = zeros(0,0);\nD0"
            "  Real x[1](start=x0);\n"
            "  input Real u[0];\n"
            "  output Real y[0];\n"
            "\n  Real x_P$dummy = x[1];\n      \n"
            "equation\n  der(x) = A * x + B * u;\n  y = C * x + D * u;\nend linear_VariableFilter;\n");
}

}  // namespace

// What the Euler loop carries from one point to the next (the model's
// declaration of the values its step leaves alone).
KVC_HELD_VALUES_TEST(ReferenceModelHeldValues, KVC_SOURCE_DIR "/models/VariableFilter/VariableFilter_init.txt")
