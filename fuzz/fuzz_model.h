// The model record the fuzz targets work on: created once per process and
// bound as the process's global data, as a program has it.
#ifndef KVC_FUZZ_MODEL_H
#define KVC_FUZZ_MODEL_H

#include <cstdlib>

#include "model_interface.h"
#include "simulation_runtime.h"

inline sim_DATA* fuzzModel() {
  static sim_DATA* data = [] {
    sim_DATA* d = initializeDataStruc();
    if (d == nullptr) std::abort();
    globalData = d;
    setLocalData(d);
    sim_verbose = 0;
    return d;
  }();
  return data;
}

#endif
