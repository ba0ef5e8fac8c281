// Test support: a model's declaration of what a step of the explicit
// methods leaves alone (stepHeldValues), checked along its default run with
// explicit Euler. The loop of the explicit methods gives a step arrays that
// hold only those values (the others are what the point before last left
// there), so the declaration must name every value the step reads before it
// writes it or does not write at all.
//
// At every output point the step's three functions (functionODE_new,
// functionAlgebraics, functionAliasEquations) evaluate the point again from
// its states and time, once over copies of all its values and once over
// arrays that hold only the declared values, every other derivative, real,
// Integer and Boolean algebraic replaced by a poison (a NaN with a payload,
// then -7.7e307; -123457 and 77 for the others). The two must agree bit for
// bit: a value the step does not write keeps the poison, and one it reads
// before writing it spreads the poison or takes another branch. Header-only;
// the test links a model module and kvc_runtime.
#ifndef KVC_TESTS_SUPPORT_HELD_VALUES_H
#define KVC_TESTS_SUPPORT_HELD_VALUES_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "init_file.h"
#include "model_interface.h"
#include "simulation_runtime.h"
#include "solver_main.h"

namespace kvc {
namespace test {

// The values of the five groups of one point.
struct PointGroups {
  std::vector<double> states, derivatives, algebraics;
  std::vector<sim_int> ints;
  std::vector<signed char> bools;
};

inline PointGroups currentGroups(const sim_DATA* d) {
  PointGroups g;
  g.states.assign(d->states, d->states + d->nStates);
  if (d->nStates > 0) g.derivatives.assign(d->statesDerivatives, d->statesDerivatives + d->nStates);
  if (d->nAlgebraic > 0) g.algebraics.assign(d->algebraics, d->algebraics + d->nAlgebraic);
  if (d->intVariables.nAlgebraic > 0)
    g.ints.assign(d->intVariables.algebraics, d->intVariables.algebraics + d->intVariables.nAlgebraic);
  if (d->boolVariables.nAlgebraic > 0)
    g.bools.assign(d->boolVariables.algebraics, d->boolVariables.algebraics + d->boolVariables.nAlgebraic);
  return g;
}

// The step's three functions over the arrays of g (the record's arrays and
// help variables are restored afterwards).
inline void evaluateStepOver(sim_DATA* d, PointGroups& g) {
  double* states = d->states;
  double* derivatives = d->statesDerivatives;
  double* algebraics = d->algebraics;
  sim_int* ints = d->intVariables.algebraics;
  signed char* bools = d->boolVariables.algebraics;
  const std::vector<double> help(d->helpVars, d->helpVars + (d->nHelpVars > 0 ? d->nHelpVars : 0));
  if (d->nStates > 0) d->states = g.states.data();
  if (d->nStates > 0) d->statesDerivatives = g.derivatives.data();
  if (d->nAlgebraic > 0) d->algebraics = g.algebraics.data();
  if (d->intVariables.nAlgebraic > 0) d->intVariables.algebraics = g.ints.data();
  if (d->boolVariables.nAlgebraic > 0) d->boolVariables.algebraics = g.bools.data();
  functionODE_new();
  functionAlgebraics();
  functionAliasEquations();
  d->states = states;
  d->statesDerivatives = derivatives;
  d->algebraics = algebraics;
  d->intVariables.algebraics = ints;
  d->boolVariables.algebraics = bools;
  if (!help.empty()) std::memcpy(d->helpVars, help.data(), sizeof(double) * help.size());
}

template <class T>
void poisonAllBut(std::vector<T>& v, T poison, const sim_int* held, sim_int nHeld) {
  std::vector<T> kept(v);
  for (T& x : v) x = poison;
  for (sim_int k = 0; k < nHeld; ++k) v[held[k]] = kept[held[k]];
}

// The entries of got that differ from want in their bits, named while the
// budget of reports lasts.
template <class T>
int reportDifferences(const std::vector<T>& want, const std::vector<T>& got, const kvc_varInfo* names,
                      const char* group, double time, int& budget) {
  int found = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    if (std::memcmp(&want[i], &got[i], sizeof(T)) == 0) continue;
    found += 1;
    if (budget <= 0) continue;
    budget -= 1;
    ADD_FAILURE() << "at time " << time << " the step leaves " << group << " " << i << " ("
                  << (names != nullptr && names[i].name ? names[i].name : "?")
                  << ") to what the arrays held: it is neither declared held nor computed before it is read";
  }
  return found;
}

// Checks every point it is given (as a writer: after the shift every
// writer makes).
class HeldValuesCheck : public simulation_result {
 public:
  explicit HeldValuesCheck(const kvc_heldValues& held) : simulation_result("", 0), held_(held) {}
  void emit() override {
    storeExtrapolationData();
    sim_DATA* d = globalData;
    points += 1;
    PointGroups full = currentGroups(d);
    evaluateStepOver(d, full);
    const double nanPayload = std::nan("0x4d2");
    for (double poison : {nanPayload, -7.7e307}) {
      PointGroups p = currentGroups(d);
      for (double& x : p.derivatives) x = poison;
      poisonAllBut(p.algebraics, poison, held_.reals, held_.nReals);
      poisonAllBut(p.ints, sim_int(-123457), held_.ints, held_.nInts);
      poisonAllBut(p.bools, static_cast<signed char>(77), held_.bools, held_.nBools);
      evaluateStepOver(d, p);
      differences += reportDifferences(full.derivatives, p.derivatives, d->stateDerivativesNames, "derivative",
                                       d->timeValue, budget);
      differences += reportDifferences(full.algebraics, p.algebraics, d->algebraicsNames, "algebraic",
                                       d->timeValue, budget);
      differences += reportDifferences(full.ints, p.ints, d->intAlgebraicsNames, "Integer algebraic",
                                       d->timeValue, budget);
      differences += reportDifferences(full.bools, p.bools, d->boolAlgebraicsNames, "Boolean algebraic",
                                       d->timeValue, budget);
    }
  }
  const char* result_type() override { return "held values check"; }
  int points = 0;
  int differences = 0;
  int budget = 10;  // failures reported in one run

 private:
  kvc_heldValues held_;
};

// The default run of the linked model (its init file initFile) with
// explicit Euler, every output point checked. Returns the number of points
// checked.
inline int checkHeldValuesAlongDefaultRun(const std::string& initFile) {
  const kvc_heldValues* held = stepHeldValues();
  EXPECT_NE(held, nullptr) << "the model does not declare what its step leaves alone";
  if (held == nullptr) return 0;
  sim_verbose = 0;
  globalData = initializeDataStruc();
  setLocalData(globalData);
  std::ifstream in(initFile);
  EXPECT_TRUE(in.good()) << initFile;
  kvc::InitFileSettings settings;
  kvc::readInitFile(in, initFile, nullptr, globalData, &settings);
  initializeOutputFilter(globalData, ".*");
  initSample(settings.start, settings.stop);
  initDelay(settings.start);
  HeldValuesCheck check(*held);
  sim_result = &check;
  char name[] = "held_values_check";
  char* argv[] = {name, nullptr};
  double start = settings.start, stop = settings.stop, step = settings.stepSize, tolerance = settings.tolerance;
  sim_int outputSteps = settings.outputSteps;
  const int status = solver_main(1, argv, start, stop, step, outputSteps, tolerance, 1);
  sim_result = nullptr;
  EXPECT_EQ(status, 0);
  EXPECT_EQ(check.differences, 0);
  deinitDelay();
  std::free(globalData->sampleTimes);
  deInitializeDataStruc(globalData);
  std::free(globalData);
  globalData = nullptr;
  setLocalData(nullptr);
  return check.points;
}

}  // namespace test
}  // namespace kvc

// The test of the linked model's declaration: its default run (init file
// initPath) checked at every output point, of which it has more than ten.
#define KVC_HELD_VALUES_TEST(Suite, initPath)                                 \
  TEST(Suite, StepComputesEverythingButTheDeclaredHeldValues) {               \
    EXPECT_GT(kvc::test::checkHeldValuesAlongDefaultRun(initPath), 10);       \
  }

#endif
