// Program entry of every simulation program: start-up, one road (batch or
// interactive), release of the model data, exit with the road's status.
// No exception leaves main: one that escapes a road is reported on standard
// error and the program ends with status 1. (A run's own failures are
// reported by callSolver, after the result file has been finished.)
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "c_locale.h"
#include "interactive.h"
#include "interrupt.h"
#include "simulation_runtime.h"
#include "standard_streams.h"

int main(int argc, char** argv) {
  // Before anything opens a file: a standard stream the program was started
  // without (closed) is opened on /dev/null, so that no file the run opens
  // takes its number and receives the output meant for the stream.
  if (!kvc::openClosedStandardStreams()) {
    const int error = errno;
    std::fprintf(stderr, "Error, a closed standard stream could not be opened on /dev/null: %s\n",
                 std::strerror(error));
    return 1;
  }
  // Numbers in messages and files are written the C way in this thread,
  // whatever a library later makes the process locale.
  kvc::CLocaleScope cLocale;
  // A file-size limit (a quota, a full disk seen as EFBIG) must come back as
  // a failed write, reported with the file's name, not kill the process
  // silently with a file cut in the middle. So must a pipe whose reader has
  // gone (`| head -1`): a write to it fails (EPIPE) as a write to a full
  // device does, and the run finishes its result and ends with status 1.
  kvc::ignoreWriteSignals();
  int status = 1;
  try {
    const int start = initRuntimeAndSimulation(argc, argv);
    if (start != 0) {
      status = start < 0 ? -1 : 1;  // -1: the model module's tables are wrong
    } else if (interactiveSimuation) {
      setPortOfControlServer(controlServerPortFlag);
      status = startInteractiveSimulation(argc, argv);
    } else {
      kvc::installInterruptHandlers();
      status = startNonInteractiveSimulation(argc, argv);
    }
  } catch (const TerminateSimulationException& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "Simulation ended at time %g: %s\n", e.time, e.message.c_str());
    status = 1;
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fprintf(stderr, "Error, out of memory.\n");
    status = 1;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "Error: %s\n", e.what());
    status = 1;
  } catch (...) {
    std::fflush(stdout);
    std::fprintf(stderr, "Error: the simulation ended by an unexpected exception.\n");
    status = 1;
  }
  // Output that could not be written to standard output or standard error
  // (a pipe whose reader has gone, a full disk) is a failed run.
  status = kvc::statusAfterStandardStreams(status, sim_verbose != 0);
  // The time the run reached, for the report of a signal that came after
  // the run's last check.
  const double lastTime = globalData != nullptr ? globalData->timeValue : 0.0;
  deInitializeDataStruc(globalData);
  // The sample table is the runtime's own (built by initSample); it goes
  // with the record.
  if (globalData != nullptr) {
    std::free(globalData->sampleTimes);
    globalData->sampleTimes = nullptr;
    globalData->nSampleTimes = 0;
  }
  std::free(globalData);
  globalData = nullptr;
  std::fflush(nullptr);
  // A run stopped by a signal has finished its file (or left an earlier one
  // as it was): now the process ends by that signal. A signal from here on
  // to the exit is reported and ends the process all the same.
  kvc::endByPendingInterrupt(lastTime);
  return status;
}
