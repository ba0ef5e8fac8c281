// The interactive road: a control server that one controlling peer steers
// over TCP, a control client that carries the replies back, a calculation
// thread that advances the simulation one step per solver call, and a
// transfer thread that sends every step to the client GUI.
//
// The program's main picks this road after the runtime's start-up: it passes
// the port of the flag -port (setPortOfControlServer) and calls
// startInteractiveSimulation, which runs the road to its end. The
// declarations in the namespace below are the pieces the road is made of,
// open to tests; the public service interface (service_interface.h) is
// built on them.
#ifndef KVC_INTERACTIVE_INTERACTIVE_H
#define KVC_INTERACTIVE_INTERACTIVE_H

#include <atomic>
#include <functional>
#include <string>

#include "result_store.h"
#include "service_interface.h"
#include "sim_int.h"
#include "sync.h"

// The interactive road as one operation (control server until it ends; -1).
// The port of the flag -port is set before with setPortOfControlServer
// (service_interface.h).
int startInteractiveSimulation(int argc, char** argv);

namespace kvc {
namespace interactive {

// ---- Output ---------------------------------------------------------------------
// One line on standard output or standard error, flushed; the lines of
// several threads never mix.
void say(const std::string& line);
void complain(const std::string& line);

// ---- Global-data services -----------------------------------------------------
// Holds the global-data lock, which guards every access of the interactive
// threads to the model data (every solver call of the calculation thread
// included), for the scope of the guard; a thread that holds it through
// denied_work_on_GD gets a guard that holds nothing more.
ScopedLock lockGlobalData();
// The next solver call starts the run (the calculation thread's tiny first
// step, the initialisation of callSolverFromKV): true at program start,
// after the start data are read and after the control server stops the run.
extern std::atomic<bool> forZero;

// One solver call from start to stop for a caller that holds the global-data
// lock: a call that starts the run (initialising) also starts the delay
// buffers anew; the sample table is brought up to stop. On success the
// model's last emitted time becomes stop. The solver's status; a failure
// that the solver did not report itself is left in *failure (without line
// ends).
sim_int stepModelLocked(const std::string& method, const std::string& outputFormat, double start,
                        double stop, double stepSize, sim_int outputSteps, double tolerance,
                        bool initialising, std::string* failure);
// fillSimulationStepDataWithValuesFromGlobalData for a caller that holds
// the global-data lock; the record keeps its sizes.
void fillSimulationStepDataLocked(ssd* r);

// ---- Test support ---------------------------------------------------------------
// Called by the calculation thread each time its handshake has let a cycle
// through, before the cycle takes the global-data lock (empty: nothing is
// called). A test sets it while no session runs, to act in that moment.
extern std::function<void()> afterCalculationHandshake;

// ---- Control server -------------------------------------------------------------
void setControlServerPort(sim_int port);
// The exit status of the road once the server thread has ended: -1 after a
// session, 1 when the server could not listen.
sim_int controlServerStatus();

}  // namespace interactive
}  // namespace kvc

#endif
