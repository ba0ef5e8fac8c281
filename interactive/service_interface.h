// The global-data service interface: how the threads of the interactive
// simulation, and any program that embeds the runtime, reach the one model
// data record (globalData) while other threads may work on it. Every
// function takes the global-data lock for exactly the time of its access
// (a whole solver call included), so no value is ever read or written while
// a step runs.
//
// A program that embeds the runtime links one model module with the
// libraries kvc_runtime and kvc_interactive, starts the runtime with
// initRuntimeAndSimulation (simulation_runtime.h, included here), hands its
// command line to initServiceInterfaceData, reads the init file with
// getSimulationStartData and then steps the model with callSolverFromKV,
// reading and changing values between the steps. It may also serve a
// controlling peer itself: setPortOfControlServer, then createControlThread.
//
// Accessors that take an index refuse one outside 0 .. count - 1 with a
// message on standard error: getters then give 0 or an empty name, setters
// write nothing. Without model data every count is 0 and every other access
// is refused the same way.
#ifndef KVC_INTERACTIVE_SERVICE_INTERFACE_H
#define KVC_INTERACTIVE_SERVICE_INTERFACE_H

#include <string>

#include "result_store.h"
#include "sim_int.h"
#include "simulation_runtime.h"
#include "sync.h"

// Port of 127.0.0.1 on which the control server that createControlThread
// starts listens for its peer (the programs' flag -port); 0 keeps the
// default 10501. Takes effect for a server thread started after the call.
// Declared outside the namespace, where the programs' driver calls it, and
// named in it below as well.
void setPortOfControlServer(int port);

namespace kvc {
namespace interactive {

using ::setPortOfControlServer;

// ---- Start-up --------------------------------------------------------------------
// Keeps the program's command line for every later solver call and for the
// init-file reader (its flags -f, -r, -v ... count there). Returns 1.
sim_int initServiceInterfaceData(int argc, char** argv);
// Starts the control server thread of the interactive road on the port of
// setPortOfControlServer; the caller joins and deletes it. The thread ends
// when the session ends (shutdown, or the peer disconnects), and at once
// when the port cannot be had. Null when no thread could be started.
Thread* createControlThread();

// ---- Locked accessors --------------------------------------------------------------
sim_int get_NStates();
sim_int get_NAlgebraic();
sim_int get_NParameters();
sim_int get_NInputVars();
sim_int get_NOutputVars();

void set_StateValue(sim_int i, double v);
double get_StateValue(sim_int i);
void set_StateDerivativesValue(sim_int i, double v);
double get_StateDerivativesValue(sim_int i);
void set_AlgebraicValue(sim_int i, double v);
double get_AlgebraicValue(sim_int i);
void set_ParameterValue(sim_int i, double v);
double get_ParameterValue(sim_int i);
void set_InputVarValue(sim_int i, double v);
double get_InputVarValue(sim_int i);
void set_OutputVarValue(sim_int i, double v);
double get_OutputVarValue(sim_int i);

// The model's time, and the time of its last output point (where the next
// step of the interactive run starts).
double get_timeValue();
void set_lastEmittedTime(double t);
double get_lastEmittedTime();
void set_forceEmit(sim_int v);
sim_int get_forceEmit();
// The step size of the interactive run (0 before the first step); not the
// model's own step-size field.
void set_stepSize(double h);
double get_stepSize();

// Copies of the names (UTF-8 as the model writes them). A model without a
// name table for its inputs or outputs gives empty names.
std::string get_StateName(sim_int i);
std::string get_StateDerivativesName(sim_int i);
std::string get_AlgebraicName(sim_int i);
std::string get_ParameterName(sim_int i);
std::string get_InputVarName(sim_int i);
std::string get_OutputVarName(sim_int i);

// ---- Explicit locking ----------------------------------------------------------------
// Holds the global-data lock until the matching allow_work_on_GD, so that a
// caller sees and changes several values as one. The holding thread's own
// accessors and solver calls go on working meanwhile; pairs may nest.
// Returns 1.
sim_int denied_work_on_GD();
// Ends one denied_work_on_GD of the calling thread: 1. A thread that does
// not hold the lock that way unlocks nothing: 0, with a message.
sim_int allow_work_on_GD();

// ---- Whole operations under the lock ------------------------------------------------
// One solver call from start to stop with the step size, output steps and
// tolerance given, as one cycle of the interactive calculation thread: the
// first call after the program start or after getSimulationStartData (and
// again after a stop of the interactive run) starts the run: initial
// equations, start values and the events at its start; every later call
// goes on from the model's current values, a changed value included. On
// success the model's last emitted time becomes stop. Returns the solver's
// status (0 success; a failure's reason is on standard error). The output
// format "empty" writes no result file (the interactive road never writes
// one); another format writes the result file of this one call.
sim_int callSolverFromKV(const std::string& method, const std::string& outputFormat, double start,
                         double stop, double stepSize, sim_int outputSteps, double tolerance);
// Reads the init file again (the file of the flag -f, else the model's
// default): the model's start values and the step size, output steps,
// tolerance, method and output format; start and stop time and the variable
// filter of the file are dropped. The method is that of the flag -s, else
// of -m, else the file's (applySolverFlag, as a batch run chooses it); it is
// not checked here (refuseRunMethods does). Values the file does not set
// keep what the caller put in. A bad init file ends the process (status -1).
void getSimulationStartData(double* stepSize, sim_int* outputSteps, double* tolerance,
                            std::string* method, std::string* outputFormat);
// Copies a step record into the model data: the record's time becomes the
// model's last emitted time (its time value stays), then the states, state
// derivatives, algebraics and parameters.
void setGlobalSimulationValuesFromSimulationStepData(const ssd* r);
// The reverse copy; the record's arrays take the model's sizes.
void fillSimulationStepDataWithValuesFromGlobalData(ssd* r);
// The model's names into names, and an empty transfer filter (one empty
// slot per state and algebraic, and per parameter); both take the model's
// sizes.
void fillSimDataNames_AND_SimDataNamesFilter_WithValuesFromGlobalData(sdNames* names,
                                                                      sdNamesForTransfer* filter);

// ---- Endpoints of the interactive road's clients --------------------------------------
// Where the transfer thread sends results and the control client replies,
// in the running session (between sessions there is nothing to set; the
// control client's line is printed all the same). The control server sets
// both again when its peer names them, and to the defaults with the first
// other operation.
void setIPandPortOfTransferClient(const std::string& ip, sim_int port);
void setIPAndPortOfControlClient(const std::string& ip, sim_int port);

// ---- Diagnostics --------------------------------------------------------------------
// The model's values on standard output: "OutPutGlobalData***********", the
// last emitted time, then one section each for the states, algebraics,
// parameters, inputs and outputs that the model has (index, name, value).
void printGlobalData();

}  // namespace interactive
}  // namespace kvc

#endif
