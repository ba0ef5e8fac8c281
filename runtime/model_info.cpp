// Model-info and profiling report (see model_info.h).
//
// The XML and the gnuplot script are built in memory and written in one go,
// so that a write error is seen once, at the end. The outside tools are
// started with an argument vector: file names reach them as they are,
// whatever blanks, quotes or semicolons they hold.
#include "model_info.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "c_locale.h"
#include "simulation_runtime.h"

extern char** environ;

namespace {

// A tool gets this long before it is stopped; plotting a long run with many
// series takes a while, a tool that hangs must not hold the program forever.
const int kToolTimeoutSeconds = 600;

// The step-time series of the script.
const sim_int kStepSeriesId = 999;

const char kDoctype[] =
    "<!DOCTYPE doc [  <!ELEMENT simulation (modelinfo, variables, functions, equations)>  "
    "<!ATTLIST variable id ID #REQUIRED>  <!ELEMENT equation (refs)>  "
    "<!ATTLIST equation id ID #REQUIRED>  <!ELEMENT profileblocks (profileblock*)>  "
    "<!ELEMENT profileblock (refs, ncall, time, maxTime)>  <!ELEMENT refs (ref*)>  "
    "<!ATTLIST ref refid IDREF #REQUIRED>  ]>\n";

// printf into a std::string (C locale: the caller holds a CLocaleScope).
void appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string& out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (n > 0) {
    size_t at = out.size();
    out.resize(at + static_cast<size_t>(n) + 1);
    std::vsnprintf(&out[at], static_cast<size_t>(n) + 1, format, again);
    out.resize(at + static_cast<size_t>(n));
  }
  va_end(again);
}

void appendSourceInfo(std::string& out, const kvc_sourceInfo& info) {
  appendf(out,
          "<info filename=\"%s\" startline=\"%d\" startcol=\"%d\" endline=\"%d\" endcol=\"%d\" "
          "readonly=\"%s\" />\n",
          kvc::xmlEscaped(info.filename).c_str(), info.startline, info.startcol, info.endline,
          info.endcol, info.readonly ? "readonly" : "writable");
}

void appendVars(std::string& out, int depth, int count, const kvc_varInfo* table) {
  const std::string indent(static_cast<size_t>(depth), ' ');
  for (int i = 0; i < count; ++i) {
    const kvc_varInfo& v = table[i];
    appendf(out, "%s<variable id=\"%d\" name=\"%s\" comment=\"%s\">\n", indent.c_str(), v.id,
            kvc::xmlEscaped(v.name).c_str(), kvc::xmlEscaped(v.comment).c_str());
    out += indent + "  ";
    appendSourceInfo(out, v.info);
    out += indent + "</variable>\n";
  }
}

// A file name as a tool argument: a relative name that starts with '-'
// gets "./" so that the tool does not take it for an option, and one that
// starts with '<' or '|' so that gnuplot does not take its script's name
// for a command to read from.
std::string fileArgument(const std::string& name) {
  return !name.empty() && (name[0] == '-' || name[0] == '<' || name[0] == '|') ? "./" + name : name;
}

// The name of equation j's profile block: the equation info record the
// reverse profile index selects.
const kvc_equationInfo& profileBlockEquation(const sim_DATA* d, sim_int j) {
  return d->equationInfo[d->equationInfoReverseProfileIndex[j]];
}

}  // namespace

namespace kvc {

std::string xmlEscaped(const char* text) {
  std::string out;
  if (text == nullptr) return out;
  for (const char* p = text; *p != '\0'; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
          out += '?';
        else
          out += static_cast<char>(c);
    }
  }
  return out;
}

std::string gnuplotQuoted(const std::string& text) {
  // gnuplot reads its script line by line: a line end (or another control
  // byte) inside a single-quoted string would end the string and the line,
  // and single quotes have no escapes. Such a text is written double-quoted,
  // where backslash escapes carry any byte; the backquote, which gnuplot
  // would run as a command there, is escaped too.
  const auto isControl = [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) == 0x7f;
  };
  std::string out;
  if (std::none_of(text.begin(), text.end(), isControl)) {
    out = "'";
    for (char c : text) {
      if (c == '\'') out += '\'';
      out += c;
    }
    out += '\'';
    return out;
  }
  out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (isControl(c) || c == '`') {
      // gnuplot reads "\0" and up to three octal digits after it: always
      // three, so that a digit after the escape stays a digit.
      appendf(out, "\\0%03o", static_cast<unsigned>(static_cast<unsigned char>(c)));
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

std::string gnuplotFileName(const std::string& name) {
  // gnuplot reads from a command for a name that starts with '<' and writes
  // to one for a name that starts with '|': such a name gets "./", as on a
  // tool's command line.
  return gnuplotQuoted(fileArgument(name));
}

std::string profileBinaryFormat(sim_int n) {
  std::string out;
  appendf(out, "%%*uint32%%2double%%*%duint32%%%ddouble", n, n);
  return out;
}

std::string profileSeriesLines(const std::string& prefix, sim_int id, sim_int n, sim_int column) {
  const std::string data = gnuplotFileName(prefix + "_prof.data");
  std::string plot;
  appendf(plot, "plot %s binary format='%s' using 1:%d w l lw 1\n", data.c_str(), profileBinaryFormat(n).c_str(),
          column);
  std::string out = "set terminal png size 32,32\n";
  appendf(out, "set output %s\n", gnuplotFileName(prefix + "_prof." + std::to_string(id) + ".thumb.png").c_str());
  out += plot;
  out += "set terminal svg\n";
  appendf(out, "set output %s\n", gnuplotFileName(prefix + "_prof." + std::to_string(id) + ".svg").c_str());
  out += plot;
  return out;
}

namespace {

// Writes all of text to fd and closes it; false (errno set) on any failure.
bool writeAllAndClose(int fd, const std::string& text) {
  size_t done = 0;
  bool ok = true;
  while (ok && done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n == 0) errno = EIO;
      ok = false;
    }
  }
  const int writeErrno = errno;
  if (close(fd) != 0 && ok) return false;
  errno = writeErrno;
  return ok;
}

}  // namespace

bool writeFileWhole(const std::string& path, const std::string& text, std::string* failedStep) {
  *failedStep = "open";
  struct stat st;
  const bool exists = stat(path.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return false;
  if (exists && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return false;
  }
  if (exists && !S_ISREG(st.st_mode)) {
    // A device or a pipe is written into, as it is; it cannot be replaced.
    int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    *failedStep = "write";
    return writeAllAndClose(fd, text);
  }
  if (exists) {
    // An existing file must be one we may write, as when it was written
    // in place; tested without changing it.
    int probe = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (probe < 0) return false;
    close(probe);
  }
  // A fresh name beside it: O_EXCL never follows a link or reuses a file.
  std::string part;
  int fd = -1;
  for (int k = 0; fd < 0 && k < 100; ++k) {
    part = path + ".part-" + std::to_string(getpid()) + "-" + std::to_string(k);
    fd = open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return false;
  *failedStep = "write";
  bool ok = writeAllAndClose(fd, text);
  if (ok && rename(part.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    const int savedErrno = errno;
    unlink(part.c_str());
    errno = savedErrno;
  }
  return ok;
}

std::string commandText(const std::vector<std::string>& argv) {
  std::string out;
  for (const std::string& a : argv) {
    if (!out.empty()) out += ' ';
    out += a;
  }
  return out;
}

ToolRun runTool(const std::vector<std::string>& argv, int timeoutSeconds) {
  ToolRun run;
  if (argv.empty()) return run;
  std::vector<std::string> store(argv);
  std::vector<char*> args;
  for (std::string& a : store) args.push_back(&a[0]);
  args.push_back(nullptr);

  std::fflush(nullptr);  // the tool's output follows ours
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (rc != 0) {
    std::fprintf(stderr, "Warning: %s could not be started: %s\n", argv[0].c_str(), std::strerror(rc));
    return run;
  }
  run.started = true;

  // Polled every 10 ms until the tool ends or the time is up.
  int status = 0;
  const long maxPolls = static_cast<long>(timeoutSeconds) * 100;
  bool ended = false;
  bool waitFailed = false;
  for (long poll = 0; !ended && !waitFailed && poll <= maxPolls; ++poll) {
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) {
      ended = true;
    } else if (w < 0 && errno != EINTR) {
      waitFailed = true;
    } else if (poll < maxPolls) {
      timespec pause{0, 10 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
  }
  if (waitFailed) {
    std::fprintf(stderr, "Warning: waiting for %s failed: %s\n", argv[0].c_str(), std::strerror(errno));
    return run;
  }
  if (!ended) {
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::fprintf(stderr, "Warning: %s did not finish within %d s and was stopped\n", argv[0].c_str(),
                 timeoutSeconds);
    return run;
  }
  run.finished = true;
  if (WIFEXITED(status)) {
    run.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    std::fprintf(stderr, "Warning: %s was ended by signal %d\n", argv[0].c_str(), WTERMSIG(status));
  }
  return run;
}

int combineRunAndReportStatus(int runStatus, int reportStatus) {
  if (runStatus != 0) return runStatus;
  return reportStatus != 0 ? 1 : 0;
}

}  // namespace kvc

void printVars(FILE* file, int depth, int count, const kvc_varInfo* table) {
  kvc::CLocaleScope cLocale;
  std::string out;
  appendVars(out, depth, count, table);
  std::fwrite(out.data(), 1, out.size(), file);
}

int printModelInfo(sim_DATA* data, const char* xmlFile, const char* plotFile, const char* method) {
  kvc::CLocaleScope cLocale;
  const sim_DATA* d = data;
  const std::string prefix = d->modelFilePrefix != nullptr ? d->modelFilePrefix : "";
  const sim_int nFunctions = d->nFunctions;
  const sim_int nBlocks = d->nProfileBlocks;
  const sim_int n = nFunctions + nBlocks;

  // The legacy driver ("dasslold") records no step profile: its report
  // has no data file layout, the script no plots and the page no images.
  const bool stepProfile = method == nullptr || std::strcmp(method, "dasslold") != 0;
  std::string script = "set terminal svg\nset nokey\n";
  if (stepProfile)
    script += kvc::profileSeriesLines(prefix, kStepSeriesId, n, 2);
  else
    script += "# The method dasslold records no profile per step: nothing to plot.\n";

  std::string out = kDoctype;

  time_t now = time(nullptr);
  if (now == static_cast<time_t>(-1)) {
    std::fprintf(stderr, "time() failed: %s", std::strerror(errno));
    return 1;
  }
  char date[64];
  struct tm local;
  if (localtime_r(&now, &local) == nullptr || strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local) == 0) {
    std::fprintf(stderr, "strftime() failed");
    return 1;
  }

  // The last step's period is still open on the step clock: fold it in so
  // that the step count and times cover every record of the data file.
  rt_clear(CLOCK_STEP);

  out += "<simulation>\n<modelinfo>\n";
  appendf(out, "  <name>%s</name>\n", kvc::xmlEscaped(d->modelName).c_str());
  appendf(out, "  <prefix>%s</prefix>\n", kvc::xmlEscaped(prefix.c_str()).c_str());
  appendf(out, "  <date>%s</date>\n", date);
  appendf(out, "  <method>%s</method>\n", kvc::xmlEscaped(method).c_str());
  appendf(out, "  <overheadTime>%f</overheadTime>\n", rt_accumulated(CLOCK_OVERHEAD));
  appendf(out, "  <preinitTime>%f</preinitTime>\n", rt_accumulated(CLOCK_PREINIT));
  appendf(out, "  <initTime>%f</initTime>\n", rt_accumulated(CLOCK_INIT));
  appendf(out, "  <eventTime>%f</eventTime>\n", rt_accumulated(CLOCK_EVENT));
  appendf(out, "  <outputTime>%f</outputTime>\n", rt_accumulated(CLOCK_OUTPUT));
  appendf(out, "  <linearizeTime>%f</linearizeTime>\n", rt_accumulated(CLOCK_LINEARIZE));
  appendf(out, "  <totalTime>%f</totalTime>\n", rt_accumulated(CLOCK_TOTAL));
  appendf(out, "  <totalStepsTime>%f</totalStepsTime>\n", rt_total(CLOCK_STEP));
  appendf(out, "  <numStep>%d</numStep>\n", rt_ncall_total(CLOCK_STEP));
  appendf(out, "  <maxTime>%.9f</maxTime>\n", rt_max_accumulated(CLOCK_STEP));
  out += "</modelinfo>\n";

  if (stepProfile) {
    out += "<profilingdataheader>\n";
    appendf(out, "  <filename>%s_prof.data</filename>\n", kvc::xmlEscaped(prefix.c_str()).c_str());
    out += "  <format>\n    <uint32>step</uint32>\n    <double>time</double>\n    <double>cpu time</double>\n";
    for (sim_int i = 0; i < nFunctions; ++i)
      appendf(out, "    <uint32>%s (calls)</uint32>\n", kvc::xmlEscaped(d->functionNames[i].name).c_str());
    for (sim_int j = 0; j < nBlocks; ++j)
      appendf(out, "    <uint32>%s (calls)</uint32>\n", kvc::xmlEscaped(profileBlockEquation(d, j).name).c_str());
    for (sim_int i = 0; i < nFunctions; ++i)
      appendf(out, "    <double>%s (cpu time)</double>\n", kvc::xmlEscaped(d->functionNames[i].name).c_str());
    for (sim_int j = 0; j < nBlocks; ++j)
      appendf(out, "    <double>%s (cpu time)</double>\n",
              kvc::xmlEscaped(profileBlockEquation(d, j).name).c_str());
    out += "  </format>\n</profilingdataheader>\n";
  }

  out += "<variables>\n";
  appendVars(out, 2, d->nStates, d->statesNames);
  appendVars(out, 2, d->nStates, d->stateDerivativesNames);
  appendVars(out, 2, d->nAlgebraic, d->algebraicsNames);
  appendVars(out, 2, d->nParameters, d->parametersNames);
  appendVars(out, 2, d->intVariables.nAlgebraic, d->intAlgebraicsNames);
  appendVars(out, 2, d->intVariables.nParameters, d->intParametersNames);
  appendVars(out, 2, d->boolVariables.nAlgebraic, d->boolAlgebraicsNames);
  appendVars(out, 2, d->boolVariables.nParameters, d->boolParametersNames);
  appendVars(out, 2, d->stringVariables.nAlgebraic, d->stringAlgebraicsNames);
  appendVars(out, 2, d->stringVariables.nParameters, d->stringParametersNames);
  out += "</variables>\n";

  out += "<functions>\n";
  for (sim_int i = 0; i < nFunctions; ++i) {
    const kvc_functionInfo& f = d->functionNames[i];
    const int slot = CLOCK_FIRST_FUNCTION + i;
    if (stepProfile) script += kvc::profileSeriesLines(prefix, f.id, n, i + 3);
    rt_clear(slot);
    appendf(out, "  <function id=\"%d\">\n", f.id);
    appendf(out, "    <name>%s</name>\n", kvc::xmlEscaped(f.name).c_str());
    appendf(out, "    <ncall>%d</ncall>\n", rt_ncall_total(slot));
    appendf(out, "    <time>%.9f</time>\n", rt_total(slot));
    appendf(out, "    <maxTime>%.9f</maxTime>\n", rt_max_accumulated(slot));
    out += "      ";
    appendSourceInfo(out, f.info);
    out += "  </function>\n";
  }
  out += "</functions>\n";

  out += "<equations>\n";
  for (sim_int e = 0; e < d->nEquations; ++e) {
    const kvc_equationInfo& eq = d->equationInfo[e];
    appendf(out, "  <equation id=\"%d\" name=\"%s\">\n    <refs>\n", eq.id, kvc::xmlEscaped(eq.name).c_str());
    for (sim_int r = 0; r < eq.nRefs; ++r) appendf(out, "      <ref refid=\"%d\" />\n", eq.refs[r].id);
    out += "    </refs>\n  </equation>\n";
  }
  out += "</equations>\n";

  out += "<profileblocks>\n";
  for (sim_int j = 0; j < nBlocks; ++j) {
    const kvc_equationInfo& eq = profileBlockEquation(d, j);
    const int slot = CLOCK_FIRST_FUNCTION + nFunctions + j;
    if (stepProfile) script += kvc::profileSeriesLines(prefix, eq.id, n, nFunctions + j + 3);
    rt_clear(slot);
    out += "  <profileblock>\n";
    appendf(out, "    <ref refid=\"%d\"/>\n", eq.id);
    appendf(out, "    <ncall>%d</ncall>\n", rt_ncall_total(slot));
    appendf(out, "    <time>%.9f</time>\n", rt_total(slot));
    appendf(out, "    <maxTime>%.9f</maxTime>\n", rt_max_accumulated(slot));
    out += "  </profileblock>\n";
  }
  out += "</profileblocks>\n</simulation>\n";

  // Each file is written whole under a new name and then put in place, so
  // that a failure leaves an earlier report as it was.
  std::string failedStep;
  if (!kvc::writeFileWhole(xmlFile, out, &failedStep)) {
    std::fprintf(stderr, "Failed to %s %s: %s\n", failedStep.c_str(), xmlFile, std::strerror(errno));
    return 1;
  }
  if (!kvc::writeFileWhole(plotFile, script, &failedStep)) {
    std::fprintf(stderr, "Warning: Plots of profiling data were disabled: %s\n", std::strerror(errno));
    return 0;
  }

  const char* home = std::getenv("VIDIDOZORIDO");
  if (home != nullptr) {
    const std::vector<std::string> gnuplot = {"gnuplot", fileArgument(plotFile)};
    if (stepProfile && !kvc::runTool(gnuplot, kToolTimeoutSeconds).ok())
      std::fprintf(stderr, "Warning: Plot command failed: %s\n", kvc::commandText(gnuplot).c_str());
    const std::vector<std::string> xsltproc = {"xsltproc", "-o", fileArgument(prefix + "_prof.html"),
                                               std::string(home) + "/share/kvc/scripts/default_profiling.xsl",
                                               fileArgument(xmlFile)};
    if (!kvc::runTool(xsltproc, kToolTimeoutSeconds).ok())
      std::fprintf(stderr, "Warning: Failed to generate html version of profiling results: %s\n",
                   kvc::commandText(xsltproc).c_str());
  } else {
    std::fprintf(stderr, "Warning: Failed to generate html version of profiling results: %s\n",
                 "VIDIDOZORIDO missing");
  }
  std::printf(
      "Time measurements are stored in %s_prof.html (human-readable) and %s_prof.xml (for XSL transforms or "
      "more details)\n",
      prefix.c_str(), prefix.c_str());
  return 0;
}
