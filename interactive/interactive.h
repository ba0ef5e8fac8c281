// The interactive road: a control server that one controlling peer steers
// over TCP, a control client that carries the replies back, a calculation
// thread that advances the simulation one step per solver call, and a
// transfer thread that sends every step to the client GUI.
//
// The program's main picks this road after the runtime's start-up: it passes
// the port of the flag -port (setPortOfControlServer) and calls
// startInteractiveSimulation, which runs the road to its end. The
// declarations in the namespace below are the pieces the road is made of,
// open to tests.
#ifndef KVC_INTERACTIVE_INTERACTIVE_H
#define KVC_INTERACTIVE_INTERACTIVE_H

#include <string>

#include "result_store.h"
#include "sim_int.h"
#include "sync.h"

// The interactive road as one operation (control server until it ends; -1).
int startInteractiveSimulation(int argc, char** argv);
// Port of the control server given by the flag -port (0 keeps the default).
void setPortOfControlServer(int port);

namespace kvc {
namespace interactive {

// ---- Global-data services -----------------------------------------------------
// Guards every access of the interactive threads to the model data,
// including every solver call of the calculation thread.
extern Mutex gdMutex;

// Keeps the program's command line for the solver calls and the init file.
sim_int initServiceInterfaceData(int argc, char** argv);
// Starts the control server thread; the caller joins and deletes it.
Thread* createControlThread();
// The step size of the interactive run (0 before the first step).
void set_stepSize(double h);
double get_stepSize();
// Reads the init file again (step size, output steps, tolerance, method,
// output format and the model's start values); start and stop time are
// dropped.
void getSimulationStartData(double* stepSize, sim_int* outputSteps, double* tolerance,
                            std::string* method, std::string* outputFormat);
// Copies a step record into the model data (under the global-data lock):
// the record's time becomes the model's last emitted time.
void setGlobalSimulationValuesFromSimulationStepData(const ssd& r);
// The reverse copy, for a caller that holds gdMutex.
void fillSimulationStepDataLocked(ssd* r);
// The command line kept by initServiceInterfaceData.
int savedArgc();
char** savedArgv();

// ---- Control server -------------------------------------------------------------
void setControlServerPort(sim_int port);
// The exit status of the road once the server thread has ended: -1 after a
// session, 1 when the server could not listen.
sim_int controlServerStatus();

}  // namespace interactive
}  // namespace kvc

#endif
