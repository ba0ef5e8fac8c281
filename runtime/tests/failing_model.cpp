// A test-only model module that fails on request, to follow a failure from
// model code through the solver call to the program's exit: x' = 1, and the
// environment variable KVC_FAILING_MODEL chooses the failure:
//   "terminate": initial_function ends the run with a
//                TerminateSimulationException;
//   "pool":      the derivative body asks the memory pool for -1 elements.
#include <cstdlib>
#include <cstring>

#include "one_state_tables.h"

KVC_ONE_STATE_MODEL_TABLES("Failing", 1);

namespace {

bool failure(const char* kind) {
  const char* chosen = std::getenv("KVC_FAILING_MODEL");
  return chosen != nullptr && std::strcmp(chosen, kind) == 0;
}

void ode() {
  if (failure("pool")) real_alloc(-1);
  kvc::localData->statesDerivatives[0] = 1.0;
}

// functionDAE and function_updateDependents evaluate every equation.
void all(int*) { ode(); }
void dependents() { ode(); }

int initialFunction() {
  if (failure("terminate"))
    throw TerminateSimulationException(kvc::localData->timeValue, "the model gave up\n");
  return 0;
}

kvc_model_definition makeModel() {
  kvc_model_definition m{};
  m.assertSource = "Failing";
  m.nStates = 1;
  m.nEquations = 1;
  m.ode = ode;
  m.odeFrozen = ode;
  m.dae = all;
  m.updateDependents = dependents;
  m.initialFunction = initialFunction;
  return m;
}

}  // namespace

const kvc_model_definition kvc_model = makeModel();
