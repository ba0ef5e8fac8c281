// Drops the bouncing ball for 0.1 s, switches gravity off and lets it fly
// on for another 0.1 s, printing its height and velocity on the way.
#include <cstdio>
#include <string>

#include "service_interface.h"

using namespace kvc::interactive;

static void show() {
  std::printf("%s = %g, %s = %g at time %g\n", get_StateName(0).c_str(), get_StateValue(0),
              get_StateName(1).c_str(), get_StateValue(1), get_lastEmittedTime());
}

// Steps of h from the last step's end; 0 when all went well.
static int run(int steps, double h, const std::string& method, double tolerance) {
  for (int k = 0; k < steps; ++k) {
    const double t = get_lastEmittedTime();
    if (callSolverFromKV(method, "empty", t, t + h, h, 1, tolerance) != 0) return 1;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (initRuntimeAndSimulation(argc, argv) != 0) return 1;  // the model's data
  initServiceInterfaceData(argc, argv);                      // flags (-f ...) for later calls
  double h = 0;
  double tolerance = 0;
  sim_int outputSteps = 0;
  std::string method;
  std::string format;
  getSimulationStartData(&h, &outputSteps, &tolerance, &method, &format);  // the init file
  set_lastEmittedTime(0);
  show();
  if (run(100, h, method, tolerance) != 0) return 1;  // the first call starts the run
  show();
  for (sim_int i = 0; i < get_NParameters(); ++i)
    if (get_ParameterName(i) == "g") set_ParameterValue(i, 0.0);  // no more gravity
  if (run(100, h, method, tolerance) != 0) return 1;
  show();
  return 0;
}
