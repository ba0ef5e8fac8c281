// Cross-module declarations of the simulation runtime: the driver, the init
// file, the output filter and grid, the solver loops, the events, samples,
// delay buffers, start values, linearisation and the profiling clock.
#ifndef KVC_SIMULATION_RUNTIME_H
#define KVC_SIMULATION_RUNTIME_H

#include <cstdio>
#include <string>

#include "model_interface.h"
#include "simulation_result.h"

// ---- Driver and flags ------------------------------------------------------
extern int sim_noemit;
extern int jac_flag;
extern int num_jac_flag;
extern bool interactiveSimuation;
// Port of the control server from the flag -port (0: none given, the server
// keeps its default). The driver reads the flag; the program's main hands it
// to the interactive road.
extern int controlServerPortFlag;
extern std::string TermMsg;
extern kvc_sourceInfo TermInfo;
extern int warningLevelAssert;
extern int terminationAssert;
extern int terminationTerminate;

#define LOG_EVENTS 1
#define LOG_NONLIN_SYS 2

// Start-up: flags, the model's record. 0 when it went well, -1 when the
// model module's tables do not have the rows of its counts, 1 for any
// other refusal (each said on standard error).
int initRuntimeAndSimulation(int argc, char** argv);
int startNonInteractiveSimulation(int argc, char** argv);
int callSolver(int argc, char** argv, std::string method, std::string outputFormat, double start,
               double stop, double stepSize, sim_int outputSteps, double tolerance);
// The method of a run, after read_input has given the init file's (or the
// one of -m): with linearise (the flag -l) it is dassl, and the flag -s,
// applied last, wins over all of them. The batch run and the interactive
// road both choose it so.
void applySolverFlag(int argc, char** argv, bool linearise, std::string* method);
// 0 when the program can run the method (refuseMethod) and, when the model
// has start values to calculate, the start-value method of the flag -im;
// else 1 after the message that refuses it. Checked before a run starts.
int refuseRunMethods(int argc, char** argv, const std::string& method);
// 0 when the program can run the method; else 1 after its message
// ("Unrecognized solver: ..." on standard output).
int refuseMethod(const std::string& method);
int isInteractiveSimulation();
int verboseLevel(int argc, char** argv);

bool flagSet(const char* name, int argc, char** argv);
char* getFlagValue(const char* name, int argc, char** argv);  // new text (free()), or null
char* getOption(const char* name, int argc, char** argv);     // new text (free()), or null

// ---- Init file, output filter and output grid ------------------------------
void read_input(int argc, char** argv, sim_DATA* data, double* start, double* stop, double* stepSize,
                sim_int* outputSteps, double* tolerance, std::string* method,
                std::string* outputFormat, std::string* variableFilter);
void initializeOutputFilter(sim_DATA* data, std::string variableFilter);
void storeExtrapolationData();
double newTime(double t, double step, double stop);

// ---- Events -----------------------------------------------------------------
class TerminateSimulationException {
 public:
  TerminateSimulationException(double t, const std::string& msg) : time(t), message(msg) {}
  virtual ~TerminateSimulationException() {}
  double time;
  std::string message;
};

int initializeEventData();
void deinitializeEventData();
void checkTermination();
void calcEnabledZeroCrossings();

// ---- Samples and delay --------------------------------------------------------
void initSample(double start, double stop);
void initDelay(double startTime);
void deinitDelay();

// ---- Solver loops, start values, linearisation -------------------------------
int solver_main(int argc, char** argv, double& start, double& stop, double& step,
                sim_int& outputSteps, double& tolerance, int flag);
int dassl_main(int argc, char** argv, double& start, double& stop, double& step,
               sim_int& outputSteps, double& tolerance);
// Writes the linear model file: 0; 1 when the file could not be written;
// kLinearizeJacobianFailed when a model Jacobian failed (its message is on
// standard error, nothing is written, and the driver ends the program with
// status -1); kLinearizeInterrupted when SIGINT, SIGTERM or SIGHUP came before the
// file was complete (nothing is written; the end of the program reports the
// signal).
const int kLinearizeJacobianFailed = -1;
const int kLinearizeInterrupted = 2;
int linearize();

// ---- Model-info report ------------------------------------------------------------
// Model-info and profiling report of a model built for time measurement.
int printModelInfo(sim_DATA* data, const char* xmlFile, const char* plotFile, const char* method);

// ---- Profiling clock ----------------------------------------------------------
enum {
  CLOCK_TOTAL = 0,
  CLOCK_INIT = 1,
  CLOCK_STEP = 2,
  CLOCK_OUTPUT = 3,
  CLOCK_EVENT = 4,
  CLOCK_LINEARIZE = 5,
  CLOCK_PREINIT = 6,
  CLOCK_OVERHEAD = 7,
  CLOCK_FIRST_FUNCTION = 8
};
void rt_init(int n);
void rt_tick(int ix);
void rt_accumulate(int ix);
double rt_tock(int ix);
void rt_clear(int ix);
void rt_clear_total(int ix);
int rt_ncall(int ix);
int rt_ncall_total(int ix);
double rt_accumulated(int ix);
double rt_max_accumulated(int ix);
double rt_total(int ix);

// ---- Source positions, equation-system messages ---------------------------------
extern const kvc_sourceInfo kvc_dummyFileInfo;
extern int encounteredDivisionByZero;
int printInfo(FILE* stream, kvc_sourceInfo info);
int printErrorEqSyst(int kind, kvc_equationInfo eq, double value);

#endif
