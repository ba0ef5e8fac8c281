// PENDING: placeholders for pieces of the runtime that are not part of this
// build yet (the interactive road and the model-info report). Each one says so on standard
// error and fails; none pretends to work. This file is replaced when those
// pieces arrive.
#include <cstdio>

#include "simulation_runtime.h"

int printModelInfo(sim_DATA*, const char*, const char*, const char*) {
  std::fprintf(stderr, "Error: the model info report is not available in this build\n");
  return 1;
}
