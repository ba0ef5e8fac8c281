// Fuzz target: the variable filter on any text. Every filter must either
// select variables or be refused with a message, never crash or hang. (Run
// it with -close_fd_mask=3: the refusal messages would flood the output.)
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_model.h"

namespace {

void clearMarks(char* marks, sim_int n) {
  if (marks != nullptr && n > 0) std::memset(marks, 0, static_cast<size_t>(n));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  sim_DATA* d = fuzzModel();
  clearMarks(d->statesFilterOutput, d->nStates);
  clearMarks(d->statesDerivativesFilterOutput, d->nStates);
  clearMarks(d->algebraicsFilterOutput, d->nAlgebraic);
  clearMarks(d->intVariables.algebraicsFilterOutput, d->intVariables.nAlgebraic);
  clearMarks(d->boolVariables.algebraicsFilterOutput, d->boolVariables.nAlgebraic);
  initializeOutputFilter(d, std::string(reinterpret_cast<const char*>(bytes), size));
  return 0;
}
