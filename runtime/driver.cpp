// The program driver: start-up, the batch road and the solver call with its
// result writer.
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "c_locale.h"
#include "init_file.h"
#include "initialization.h"
#include "interrupt.h"
#include "model_info.h"
#include "model_template.h"
#include "simulation_result_csv.h"
#include "simulation_result_mat.h"
#include "simulation_result_plt.h"
#include "simulation_runtime.h"
#include "standard_streams.h"

namespace {

// The value of a flag as an owned text (empty when absent or valueless).
struct FlagValue {
  FlagValue(const char* name, int argc, char** argv) : text(getFlagValue(name, argc, argv)) {}
  ~FlagValue() { std::free(text); }
  FlagValue(const FlagValue&) = delete;
  FlagValue& operator=(const FlagValue&) = delete;
  char* text;
};

// A TCP port number 1..65535 written as a decimal integer, else 0.
int parsePort(const char* text) {
  if (text == nullptr) return 0;
  const char* p = text;
  if (*p == '+') ++p;
  if (*p < '0' || *p > '9') return 0;
  long value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > 65535) return 0;
  }
  if (*p != '\0') return 0;
  return static_cast<int>(value);
}

// The flags the programs read: for the help text and for the warning about
// arguments that are none of them. Each reader still looks its own flag up
// where it needs it.
struct KnownFlag {
  const char* name;       // without the minus sign
  bool takesValue;        // the next argument is its value
  const char* argument;   // the value in the help text ("" for none)
  const char* meaning;
};
const KnownFlag kKnownFlags[] = {
    {"f", true, "file", "init file (default: the model's file prefix + \"_init.txt\")"},
    {"r", true, "file", "result file (default: the model's file prefix + \"_res.\" + the output format)"},
    {"m", true, "method", "method in place of the init file's"},
    {"s", true, "method", "method, applied last (wins over the init file, -m and -l)"},
    {"l", true, "time", "simulate up to this time with dassl and write the linear model (no value: the start time)"},
    {"v", false, "", "verbose output"},
    {"lv", true, "keywords", "verbosity from LOG_EVENTS and/or LOG_NONLIN_SYS"},
    {"noemit", false, "", "write no result file"},
    {"jac", false, "", "analytic iteration matrix of the DASSL step"},
    {"numjac", false, "", "numerical iteration matrix of the DASSL step"},
    {"im", true, "method", "method of the start-value calculation: simplex (default) or newuoa"},
    {"interactive", false, "", "interactive simulation steered over TCP"},
    {"port", true, "number", "TCP port of the control server of -interactive (default 10501)"},
    {"mt", false, "", "refused (replaced by the simulate option measureTime)"},
    {"?", false, "", "this help; also -h, -help and --help"},
};
// Further spellings of the help request.
const char* const kHelpFlags[] = {"-h", "-help", "--help"};

void printHelp(const char* program) {
  std::printf(
      "usage: %s <-f initfile> <-r result file> -m solver:{euler, rungekutta, dassl, dassl2, dasslold} "
      "<-s solver> <-l time> -v <-lv keywords> <-noemit> <-jac|-numjac> <-im simplex|newuoa> "
      "<-interactive> <-port value>\n",
      program);
  for (const KnownFlag& f : kKnownFlags) {
    std::string left = std::string("-") + f.name;
    if (f.argument[0] != '\0') left += std::string(" ") + f.argument;
    std::printf("  %-16s %s\n", left.c_str(), f.meaning);
  }
  std::printf(
      "Methods: euler, rungekutta, dassl, dassl2 (the same as dassl), dasslold; inline-euler and "
      "inline-rungekutta only in programs built for them.\n");
}

const KnownFlag* knownFlag(const char* arg) {
  if (arg == nullptr || arg[0] != '-') return nullptr;
  for (const KnownFlag& f : kKnownFlags)
    if (std::strcmp(arg + 1, f.name) == 0) return &f;
  return nullptr;
}

bool isHelpFlag(const char* arg) {
  for (const char* h : kHelpFlags)
    if (std::strcmp(arg, h) == 0) return true;
  return false;
}

// Looks at the arguments once: whether help was asked for, and the
// arguments that are neither a known flag nor the value of one (each named
// in a warning). The value of a flag is never taken for a flag itself.
bool scanArguments(int argc, char** argv, std::vector<const char*>* unknown) {
  bool help = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg == nullptr) continue;
    if (isHelpFlag(arg)) {
      help = true;
    } else if (const KnownFlag* f = knownFlag(arg)) {
      if (f->takesValue && i + 1 < argc) ++i;
    } else {
      unknown->push_back(arg);
    }
  }
  return help;
}

// A whole text that is one decimal number (blanks around it allowed).
bool parseWholeNumber(const char* text, double* value) {
  char* end = nullptr;
  double v = kvc::strtodC(text, &end);
  if (end == text) return false;
  while (*end == ' ' || *end == '\t') ++end;
  if (*end != '\0') return false;
  *value = v;
  return true;
}

}  // namespace

// 0 when the program can run the method; else 1 after its message.
int refuseMethod(const std::string& method) {
  if (method == "euler" || method == "rungekutta" || method == "dassl2" || method == "dassl" ||
      method == "dasslold")
    return 0;
  if (method == "inline-euler" || method == "inline-rungekutta") {
    if (_kvc_force_solver != nullptr && method == _kvc_force_solver) return 0;
    std::printf(
        "Recognized solver: %s, but the executable was not compiled with support for it. "
        "Compile with -D%s.\n",
        method.c_str(), method == "inline-euler" ? "_KVC_INLINE_EULER" : "_KVC_INLINE_RK");
    return 1;
  }
  std::printf(
      "Unrecognized solver: %s; valid solvers are dassl,euler,rungekutta,dassl2,dasslold,inline-euler or "
      "inline-rungekutta.\n",
      method.c_str());
  return 1;
}

void applySolverFlag(int argc, char** argv, bool linearise, std::string* method) {
  if (linearise) *method = "dassl";
  FlagValue solverFlag("s", argc, argv);
  if (solverFlag.text) *method = solverFlag.text;
}

int refuseRunMethods(int argc, char** argv, const std::string& method) {
  if (refuseMethod(method) != 0) return 1;
  FlagValue startValueMethod("im", argc, argv);
  if (startValueMethod.text && refuseStartValueMethod(startValueMethod.text) != 0) return 1;
  return 0;
}

namespace {

// A flag given as the last argument has no value: what is used instead
// (the default file, the init file's method) is not what the user asked for.
void warnValueless(const char* flag, int argc, char** argv, const std::string& usedInstead) {
  if (!flagSet(flag, argc, argv)) return;
  FlagValue value(flag, argc, argv);
  if (value.text != nullptr) return;
  std::fprintf(stderr, "Warning: -%s has no value; %s is used.\n", flag, usedInstead.c_str());
}

void warnValuelessFile(const char* flag, int argc, char** argv, const std::string& defaultFile) {
  warnValueless(flag, argc, argv, "the default file " + defaultFile);
}

// The result file of the run: the value of -r, else the model's file prefix
// followed by "_res." and the output format.
std::string resultFileName(int argc, char** argv, const std::string& outputFormat) {
  FlagValue resultFlag("r", argc, argv);
  return resultFlag.text ? std::string(resultFlag.text)
                         : std::string(globalData->modelFilePrefix) + "_res." + outputFormat;
}

// Whether two names are one file, whatever their spelling: the same file
// (device and inode, through symbolic links and hard links), or, where
// either does not exist yet, the same last part in the same folder.
bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  const bool hasA = stat(a.c_str(), &sa) == 0;
  const bool hasB = stat(b.c_str(), &sb) == 0;
  if (hasA && hasB) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  if (hasA || hasB) return false;
  const auto split = [](const std::string& path, std::string* folder) {
    const size_t slash = path.find_last_of('/');
    *folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    return slash == std::string::npos ? path : path.substr(slash + 1);
  };
  std::string folderA, folderB;
  const std::string lastA = split(a, &folderA);
  const std::string lastB = split(b, &folderB);
  if (lastA != lastB || lastA.empty() || lastA == "." || lastA == "..") return false;
  return stat(folderA.c_str(), &sa) == 0 && stat(folderB.c_str(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// 0 when none of the files the run writes is another file of the run;
// else 1 after a message naming both: the result or the linear model would
// replace the init file (which the next run needs), or the linear model
// would replace the result. Checked by file identity, not by spelling.
int refuseFileClash(int argc, char** argv, bool writesResult, const std::string& resultFile,
                    bool linearise) {
  FlagValue initFlag("f", argc, argv);
  const std::string initFile =
      initFlag.text ? std::string(initFlag.text) : std::string(globalData->modelFilePrefix) + "_init.txt";
  const std::string linearModel = std::string("linear_") + globalData->modelName + ".mo";
  std::string clash;
  if (writesResult && sameFile(resultFile, initFile))
    clash = "the result file " + resultFile + " is the init file " + initFile + "; choose another result file (-r)";
  else if (linearise && sameFile(linearModel, initFile))
    clash = "the linear model file " + linearModel + " of -l is the init file " + initFile;
  else if (linearise && writesResult && sameFile(resultFile, linearModel))
    clash = "the result file " + resultFile + " is the linear model file " + linearModel +
            " of -l; choose another result file (-r)";
  if (clash.empty()) return 0;
  std::fprintf(stderr, "Error: %s.\n", clash.c_str());
  return 1;
}

int levelOf(const char* keywords) {
  int level = 0;
  if (std::strstr(keywords, "LOG_EVENTS") != nullptr) level |= LOG_EVENTS;
  if (std::strstr(keywords, "LOG_NONLIN_SYS") != nullptr) level |= LOG_NONLIN_SYS;
  return level;
}

// Owns the writer of one solver call: deleting it finishes the result file,
// on the normal way out and when an exception leaves the solver. The global
// sim_result points to it meanwhile.
class WriterScope {
 public:
  explicit WriterScope(simulation_result* writer) { sim_result = writer; }
  ~WriterScope() { finish(); }
  WriterScope(const WriterScope&) = delete;
  WriterScope& operator=(const WriterScope&) = delete;

  void finish() {
    simulation_result* writer = sim_result;
    sim_result = nullptr;
    try {
      delete writer;
    } catch (...) {
      std::fprintf(stderr, "Error, the result file could not be completed.\n");
      resultWriteFailed = true;
    }
  }
};

// "Simulation ended at time t: <message>" (or "... time t." without one).
std::string simulationEndedText(const TerminateSimulationException& e) {
  std::string message = e.message;
  while (!message.empty() && message.back() == '\n') message.pop_back();
  char when[64];
  std::snprintf(when, sizeof when, "%g", e.time);
  return "Simulation ended at time " + std::string(when) + (message.empty() ? std::string(".") : ": " + message);
}

simulation_result* createWriter(const std::string& format, const char* fileName, sim_int points,
                                int64_t runPoints, double start, double stop) {
  if (interactiveSimuation || sim_noemit || format == "empty")
    return new simulation_result_empty(fileName, points);
  if (format == "csv") return new simulation_result_csv(fileName, points);
  if (format == "mat") return new simulation_result_mat(fileName, start, stop);
  return new simulation_result_plt(fileName, points, runPoints);
}

// Runs the method on the writer already in sim_result.
int runMethod(int argc, char** argv, const std::string& method, double start, double stop,
              double stepSize, sim_int outputSteps, double tolerance) {
  if (refuseMethod(method) != 0) return 1;
  if (sim_verbose) std::printf("Recognized solver: %s.\n", method.c_str());
  if (method == "dasslold") {
    // The legacy driver records no per-step profile. An empty data file
    // (put in place with the report) keeps the report's plots from showing
    // the steps of an earlier run.
    if (measure_time_flag) {
      kvc::profilingData().open(std::string(globalData->modelFilePrefix) + "_prof.data");
      kvc::profilingData().endRun();
    }
    return dassl_main(argc, argv, start, stop, stepSize, outputSteps, tolerance);
  }
  const int flag = method == "euler" ? 1 : method == "rungekutta" ? 2 : (method == "dassl2" || method == "dassl") ? 3 : 4;
  // solver_main may change its copies; the changes stay in this call.
  return solver_main(argc, argv, start, stop, stepSize, outputSteps, tolerance, flag);
}

}  // namespace

int isInteractiveSimulation() { return interactiveSimuation ? 1 : 0; }

int verboseLevel(int argc, char** argv) {
  FlagValue lv("lv", argc, argv);
  return lv.text ? levelOf(lv.text) : 0;
}

int initRuntimeAndSimulation(int argc, char** argv) {
  std::vector<const char*> unknown;
  const bool help = scanArguments(argc, argv, &unknown);
  if (help || (argc == 2 && flagSet("?", argc, argv)) || (argc == 2 && std::strcmp(argv[1], "help") == 0)) {
    printHelp(argv[0]);
    // A help that could not be written (a pipe whose reader has gone) is
    // not a success.
    std::exit(kvc::statusAfterStandardStreams(0, false));
  }
  // Other arguments are ignored, as always, but not without a word.
  for (const char* arg : unknown) std::fprintf(stderr, "Warning: unknown argument %s is ignored.\n", arg);
  // A module whose tables are shorter or longer than its counts would read
  // past them: refused before anything reads them.
  if (!kvc::checkModelTables()) return -1;
  globalData = initializeDataStruc();
  if (globalData == nullptr) {
    std::fprintf(stderr, "Error: Could not initialize the global data structure file\n");
    return 1;
  }
  setLocalData(globalData);
  if (globalData->nStates == 0 && globalData->nAlgebraic == 0) {
    std::fprintf(stderr, "No variables in the model.\n");
    return 1;
  }
  warnValuelessFile("f", argc, argv, std::string(globalData->modelFilePrefix) + "_init.txt");
  warnValueless("m", argc, argv, "the init file's method");
  sim_verbose = flagSet("v", argc, argv) ? 1 : 0;
  sim_noemit = flagSet("noemit", argc, argv) ? 1 : 0;
  jac_flag = flagSet("jac", argc, argv) ? 1 : 0;
  num_jac_flag = flagSet("numjac", argc, argv) ? 1 : 0;
  interactiveSimuation = flagSet("interactive", argc, argv);

  if (interactiveSimuation && flagSet("port", argc, argv)) {
    std::printf("userPort\n");
    FlagValue port("port", argc, argv);
    int number = parsePort(port.text);
    if (number == 0) {
      // Without a usable number the control server keeps its default port.
      std::fprintf(stderr,
                   "Warning: -port needs a port number 1..65535 (got %s%s%s); the default port "
                   "is used.\n",
                   port.text ? "\"" : "", port.text ? port.text : "no value",
                   port.text ? "\"" : "");
    } else {
      controlServerPortFlag = number;
    }
  }

  FlagValue lv("lv", argc, argv);
  if (lv.text) {
    int level = levelOf(lv.text);
    if (level != 0) sim_verbose = level;
  }
  return 0;
}

int callSolver(int argc, char** argv, std::string method, std::string outputFormat, double start,
               double stop, double stepSize, sim_int outputSteps, double tolerance) {
  kvc::CLocaleScope cLocale;
  const std::string resultFile = resultFileName(argc, argv, outputFormat);

  // Twice the output steps and sample instants; kept inside the integer range.
  int64_t points = 2 * (static_cast<int64_t>(outputSteps) + globalData->nSampleTimes);
  if (points > INT32_MAX) points = INT32_MAX;
  if (points < INT32_MIN) points = INT32_MIN;

  int status = 1;
  std::string failure;
  bool writerFailed = false;
  try {
    // The start point and one a step, counted in 64 bits for the message
    // of a run too large for its format.
    const int64_t runPoints = static_cast<int64_t>(outputSteps) + 1;
    WriterScope writer(createWriter(outputFormat, resultFile.c_str(), static_cast<sim_int>(points),
                                    runPoints, start, stop));
    if (sim_verbose)
      std::printf("Allocated simulation result data storage for method '%s' and file='%s'\n",
                  sim_result->result_type(), resultFile.c_str());
    status = runMethod(argc, argv, method, start, stop, stepSize, outputSteps, tolerance);
  } catch (const kvc::RunInterrupted& e) {
    // Interrupted before the solver loop (e.g. in the start-value search):
    // reported as the loops report it, on standard output too.
    std::printf("%s\n", e.message.c_str());
    failure = simulationEndedText(e);
  } catch (const TerminateSimulationException& e) {
    failure = simulationEndedText(e);
  } catch (const SimulationResultFileOpenException&) {
    // Each writer has said what failed, with the reason, on a line of its
    // own: one line per fault, the same in every format.
    writerFailed = true;
  } catch (const SimulationResultFileCloseException&) {
    writerFailed = true;
  } catch (const SimulationResultMallocException&) {
    writerFailed = true;
  } catch (const SimulationResultReallocException&) {
    writerFailed = true;
  } catch (const SimulationResultBaseException&) {
    writerFailed = true;
  } catch (const std::bad_alloc&) {
    failure = "Error, out of memory.";
  } catch (const std::exception& e) {
    failure = std::string("Error: ") + e.what();
  }
  // The writer is deleted at this point, also on the ways out above.
  if (writerFailed) return 1;
  if (!failure.empty()) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", failure.c_str());
    std::fflush(stderr);
    return 1;
  }
  if (resultWriteFailed && status == 0) status = 1;
  return status;
}

int startNonInteractiveSimulation(int argc, char** argv) {
  kvc::CLocaleScope cLocale;
  const bool linearise = flagSet("l", argc, argv);
  FlagValue linearisationTime("l", argc, argv);

  if (flagSet("mt", argc, argv)) {
    std::fprintf(stderr,
                 "Error: The -mt was replaced by the simulate option measureTime, which compiles a "
                 "simulation more suitable for profiling.\n");
    return 1;
  }

  double linearisationAt = 0.0;
  if (linearisationTime.text && !parseWholeNumber(linearisationTime.text, &linearisationAt)) {
    std::fprintf(stderr, "Error: the value of -l, \"%s\", is not a number (a time is expected).\n",
                 linearisationTime.text);
    return 1;
  }
  // A run to an infinite time never ends (and NaN stops nowhere).
  if (linearisationTime.text && !std::isfinite(linearisationAt)) {
    std::fprintf(stderr, "Error: the linearization time %s is not a finite number.\n", linearisationTime.text);
    return 1;
  }

  // The default experiment, which the init file then sets.
  const kvc::InitFileSettings defaults;
  double start = defaults.start;
  double stop = defaults.stop;
  double stepSize = defaults.stepSize;
  sim_int outputSteps = defaults.outputSteps;
  double tolerance = defaults.tolerance;
  std::string method = defaults.method;
  std::string outputFormat = defaults.outputFormat;
  std::string variableFilter = defaults.variableFilter;

  read_input(argc, argv, globalData, &start, &stop, &stepSize, &outputSteps, &tolerance, &method,
             &outputFormat, &variableFilter);
  applySolverFlag(argc, argv, linearise, &method);
  // Everything that can refuse the run is checked before the result file
  // is opened: a refused start leaves an earlier result as it was.
  if (refuseRunMethods(argc, argv, method) != 0) return 1;
  warnValuelessFile("r", argc, argv, std::string(globalData->modelFilePrefix) + "_res." + outputFormat);
  // A linearisation before the start time would be taken at the start time
  // (the run cannot go back): refused, naming both times.
  if (linearise && linearisationTime.text && linearisationAt < start) {
    char startText[32];
    *std::to_chars(startText, startText + sizeof startText - 1, start).ptr = '\0';
    std::fprintf(stderr, "Error: the linearization time %s is before the start time %s of the run.\n",
                 linearisationTime.text, startText);
    return 1;
  }
  const bool writesResult = !sim_noemit && outputFormat != "empty";
  if (refuseFileClash(argc, argv, writesResult, resultFileName(argc, argv, outputFormat), linearise) != 0)
    return 1;

  // A linearised run stops at the linearisation time: the sample instants
  // are those up to it, later or earlier than the init file's stop time.
  if (linearise) stop = linearisationTime.text ? linearisationAt : start;

  initializeOutputFilter(globalData, variableFilter);
  callExternalObjectConstructors(globalData);
  globalData->lastEmittedTime = start;
  globalData->forceEmit = 0;
  initSample(start, stop);
  initDelay(start);

  if (measure_time_flag) {
    rt_init(globalData->nFunctions + globalData->nProfileBlocks + 12);
    rt_tick(CLOCK_TOTAL);
    rt_tick(CLOCK_PREINIT);
    rt_clear(CLOCK_OUTPUT);
    rt_clear(CLOCK_EVENT);
    rt_clear(CLOCK_INIT);
  }

  if (linearise) std::printf("Linearization will performed at point of time: %g\n", stop);

  // From here on the run touches its result file: a signal waits for the
  // run's next check, which ends it cleanly.
  kvc::deferInterrupts();
  int status =
      callSolver(argc, argv, method, outputFormat, start, stop, stepSize, outputSteps, tolerance);

  // An interrupted run did not reach the linearisation time: no linear
  // model (the process then ends by the signal).
  if (linearise && kvc::pendingInterrupt() == 0) {
    rt_tick(CLOCK_LINEARIZE);
    const int linearised = linearize();
    rt_accumulate(CLOCK_LINEARIZE);
    // A model that cannot be linearised ends the program at once, with
    // status -1 and without the profiling report.
    if (linearised == kLinearizeJacobianFailed) {
      deinitDelay();
      return -1;
    }
    // Said only when the linear model file was written completely. A signal
    // that comes after it took its name leaves it: its report follows this
    // line, at the end, and the process still ends by the signal.
    if (linearised == 0) std::printf("Linear model is created!\n");
    // A failed run stays a failure after a successful linearisation, and
    // the other way round.
    status = (status != 0 || linearised != 0) ? 1 : 0;
  }

  if (measure_time_flag) {
    rt_accumulate(CLOCK_TOTAL);
    const std::string prefix = globalData->modelFilePrefix;
    int report = printModelInfo(globalData, (prefix + "_prof.xml").c_str(),
                                (prefix + "_prof.plt").c_str(), method.c_str());
    // A failed report or a failed run makes the status non-zero.
    status = kvc::combineRunAndReportStatus(status, report);
  }

  deinitDelay();
  deInitializeDataStruc(globalData);
  return status;
}
