// A test-only model module that interrupts its own run from inside a step,
// to follow SIGINT and SIGTERM through every method to the end of the
// program at a known moment: x' = cos(time), x(0) = 0 (x = sin(time)), so
// that the DASSL methods need many internal steps for a long output
// interval.
//
// The environment variable KVC_INTERRUPT_AT=<n> makes the n-th evaluation
// of the model (any of its bodies) raise KVC_INTERRUPT_SIGNAL ("SIGINT";
// anything else SIGTERM) itself. From then on the model counts its further
// evaluations in the file "evaluations_after_signal" of the working
// directory (the count as decimal text, rewritten at each one), so that a
// test can tell how much the run computed after the signal.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "model_template.h"
#include "simulation_runtime.h"

const char* model_name = "Interrupting";
const char* model_fileprefix = "Interrupting";
const char* model_dir = "";
const sim_int numDelayExpressionIndex = 0;
const sim_int inline_work_states_ndims = 0;
const sim_int measure_time_flag = 0;
const char* _kvc_force_solver = nullptr;

const char var_attr[] = {0x01};
const char init_fixed[] = {1, 1};
const kvc_varInfo state_names[] = {{1000, "x", "", {"Interrupting.mo", 1, 1, 1, 5, 0}}};
const kvc_varInfo derivative_names[] = {{1001, "der(x)", "", {"Interrupting.mo", 1, 1, 1, 5, 0}}};
const kvc_varInfo algvars_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo param_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo int_alg_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo int_param_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo bool_alg_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo bool_param_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo string_alg_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo string_param_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_varInfo jacobian_names[] = {KVC_PLACEHOLDER_VAR};
const kvc_functionInfo function_names[] = {KVC_PLACEHOLDER_FUNCTION};
const kvc_equationInfo equation_info[] = {{1002, "SES_SIMPLE_ASSIGN 0", 1, &derivative_names[0]}};
const sim_int kvc_equationInfo_reverse_prof_index[1] = {0};

namespace {

long evaluations = 0;
long evaluationsAfterSignal = 0;
int countFile = -1;

long raiseAt() {
  static const long at = [] {
    const char* text = std::getenv("KVC_INTERRUPT_AT");
    return text != nullptr ? std::atol(text) : 0L;
  }();
  return at;
}

void writeCount() {
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%12ld\n", evaluationsAfterSignal);
  if (pwrite(countFile, text, static_cast<size_t>(n), 0) != n) std::abort();
}

// Every body of the model counts as one evaluation.
void evaluated() {
  ++evaluations;
  if (countFile >= 0) {
    ++evaluationsAfterSignal;
    writeCount();
  } else if (evaluations == raiseAt()) {
    countFile = open("evaluations_after_signal", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (countFile < 0) std::abort();
    writeCount();
    const char* name = std::getenv("KVC_INTERRUPT_SIGNAL");
    raise(name != nullptr && std::strcmp(name, "SIGINT") == 0 ? SIGINT : SIGTERM);
  }
}

void ode() {
  evaluated();
  kvc::localData->statesDerivatives[0] = std::cos(kvc::localData->timeValue);
}

void all(int*) { ode(); }

kvc_model_definition makeModel() {
  kvc_model_definition m{};
  m.assertSource = "Interrupting";
  m.nStates = 1;
  m.nEquations = 1;
  m.ode = ode;
  m.odeFrozen = ode;
  m.dae = all;
  m.updateDependents = ode;
  return m;
}

}  // namespace

const kvc_model_definition kvc_model = makeModel();
