// Model-info and profiling report of a model built for time measurement:
// an XML description of the model with the measured times of the run
// phases, model functions and profiled equation blocks, a gnuplot script
// over the binary profiling data file, and (when VIDIDOZORIDO names the
// installation directory) the images and the HTML page made from them by
// gnuplot and xsltproc.
//
// printModelInfo itself is declared in simulation_runtime.h.
#ifndef KVC_MODEL_INFO_H
#define KVC_MODEL_INFO_H

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim_data.h"

// Writes one variable element per table entry, indented by depth blanks.
void printVars(FILE* file, int depth, int count, const kvc_varInfo* table);

namespace kvc {

// Text with the XML special characters (& < > " ') replaced by entities and
// the control characters XML cannot hold replaced by '?'; a null pointer is
// the empty text.
std::string xmlEscaped(const char* text);

// Text as a gnuplot string that holds it byte for byte and cannot end
// early. Single-quoted when the text has no control byte: a single quote
// inside is doubled, everything else stays as it is (gnuplot expands nothing
// in such a string, neither backslashes nor backquoted commands). A text
// with a control byte (a line end above all) is double-quoted instead, with
// the backslash and double quote escaped by a backslash and the control
// bytes and the backquote as octal escapes of a zero and three digits
// (\0012 for a line feed).
std::string gnuplotQuoted(const std::string& text);

// A file name as a gnuplot string (gnuplotQuoted): a name that starts with
// '<' or '|', which gnuplot would take for a command to read from or write
// to, gets "./" before it.
std::string gnuplotFileName(const std::string& name);

// The profiling data file's binary format for N series values per record,
// and the script lines of one series (thumbnail and SVG of column c against
// the time) for the model with file prefix P.
std::string profileBinaryFormat(sim_int n);

// The range a series is drawn in: the time from x0 to x1, the values from
// y0 to y1 (each range wider than a point, so that gnuplot has nothing to
// adjust and warn about).
struct SeriesRange {
  double x0 = 0, x1 = 1, y0 = 0, y1 = 1;
};

// The script lines of one series: its ranges, then a thumbnail and an SVG of
// column c against the time, for the model with file prefix P. The images
// are named P_prof.<id>.thumb.png and P_prof.<id>.svg, or outputName(that
// name) when outputName is given.
std::string profileSeriesLines(const std::string& prefix, sim_int id, sim_int n, sim_int column,
                               const SeriesRange& range,
                               const std::function<std::string(const std::string&)>& outputName = nullptr);

// The binary profiling data file of a batch run, one record per step of the
// solver loop: the record number, the time, the step's seconds, the calls
// and then the seconds of each profiled function and block (little-endian).
// It is filled under a working name beside it (result_file.h) and takes its
// name only when the report is written, together with the XML that
// describes it: a killed or interrupted run never leaves an earlier data
// file cut, and the data file beside an XML is the one it describes. A
// folder that takes no new file gets the file in place.
class ProfilingData {
 public:
  ProfilingData();
  ~ProfilingData();
  ProfilingData(const ProfilingData&) = delete;
  ProfilingData& operator=(const ProfilingData&) = delete;

  // Starts the file `name` for a new run; a file of an earlier run that
  // has not taken its name is dropped. When it cannot be created the
  // warning goes to standard error and the run goes on without it.
  void open(const std::string& name);
  // One record after a step (n: profiled functions and blocks). A record
  // that cannot be written ends the file with a warning.
  void writeRecord(double time, sim_int n);
  // The run is over: the records so far are written out; the file waits
  // for commit(). The interactive road writes no report: its file takes
  // its name here.
  void endRun();
  // Gives the file of this run its name; false (errno set) when that
  // fails. True when there is nothing to put in place.
  bool commit();
  // Drops the file of this run; an earlier data file stays as it was.
  void discard();

  // Since the last open(): its name, whether the file failed (it was not
  // created, a record or the commit could not be written; failedStep
  // "open" or "write", failedErrno why), and how many records it holds.
  const std::string& name() const;
  bool failed() const;
  const char* failedStep() const;
  int failedErrno() const;
  sim_int records() const;
  // The range of series column c (2: the step's seconds; 3 + k: the
  // seconds of profiled function or block k) over the records; false
  // without records or for a column the records do not hold.
  bool range(sim_int column, SeriesRange* out) const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// The data file of the process's runs.
ProfilingData& profilingData();

// Outcome of an outside tool started by runTool.
struct ToolRun {
  bool started = false;      // the program was found and started
  bool finished = false;     // it ended within the time limit
  bool interrupted = false;  // the run was interrupted (SIGINT, SIGTERM, SIGHUP): the tool was stopped
  int exitStatus = -1;       // its exit status when it ended normally, else -1
  bool ok() const { return started && finished && !interrupted && exitStatus == 0; }
};

// Starts argv[0] (looked up on the search path) with the argument vector
// argv, without a command interpreter, and waits for it at most
// timeoutSeconds; a tool still running then is killed. A signal that
// interrupts the run (interrupt.h) kills the tool at once, and nothing more
// is said about it. Other reasons than a non-zero exit status (not found,
// killed, timed out) are told on standard error, naming the tool. With
// input >= 0 the tool reads its standard input from that descriptor.
ToolRun runTool(const std::vector<std::string>& argv, int timeoutSeconds, int input = -1);

// The argument vector as one line for messages (arguments joined by blanks).
std::string commandText(const std::vector<std::string>& argv);

// The kinds of file the outside tools write for the report.
enum class ToolFileKind { Png, Svg, Html };

// Whether the file at path ends as a whole file of its kind ends: a PNG
// with its signature first and its IEND chunk last, an SVG with "</svg>"
// and the page with "</html>" (blanks and line ends may follow them). A
// tool that meets a full disk may end with status 0 all the same and leave
// its file cut short or empty. A file that is not a regular file (a device
// the user named) keeps nothing to look at and counts as whole; one that
// cannot be opened does not.
bool toolFileIsWhole(const std::string& path, ToolFileKind kind);

// The program's exit status after a run with status runStatus and a report
// with result reportStatus: a failed run keeps its own status, a failed
// report after a successful run gives 1.
int combineRunAndReportStatus(int runStatus, int reportStatus);

}  // namespace kvc

#endif
