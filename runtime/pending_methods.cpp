// PENDING: placeholders for pieces of the runtime that are not part of this
// build yet (the interactive road and the model-info report). Each one says so on standard
// error and fails; none pretends to work. This file is replaced when those
// pieces arrive.
#include <cstdio>

#include "simulation_runtime.h"

int startInteractiveSimulation(int, char**) {
  std::fprintf(stderr, "Error: interactive simulation (-interactive) is not available in this build\n");
  return 1;
}

void setPortOfControlServer(int) {}
