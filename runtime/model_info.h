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

// Writes text as the whole content of the file path: under a new name
// beside it first, which then replaces path. False (errno set, *failedStep
// "open" or "write") when path cannot be replaced or the writing fails;
// path is then as it was.
bool writeFileWhole(const std::string& path, const std::string& text, std::string* failedStep);

// The profiling data file's binary format for N series values per record,
// and the script lines of one series (thumbnail and SVG of column c against
// the time) for the model with file prefix P.
std::string profileBinaryFormat(sim_int n);
std::string profileSeriesLines(const std::string& prefix, sim_int id, sim_int n, sim_int column);

// Outcome of an outside tool started by runTool.
struct ToolRun {
  bool started = false;  // the program was found and started
  bool finished = false; // it ended within the time limit
  int exitStatus = -1;   // its exit status when it ended normally, else -1
  bool ok() const { return started && finished && exitStatus == 0; }
};

// Starts argv[0] (looked up on the search path) with the argument vector
// argv, without a command interpreter, and waits for it at most
// timeoutSeconds; a tool still running then is killed. Reasons other than a
// non-zero exit status (not found, killed, timed out) are told on standard
// error, naming the tool.
ToolRun runTool(const std::vector<std::string>& argv, int timeoutSeconds);

// The argument vector as one line for messages (arguments joined by blanks).
std::string commandText(const std::vector<std::string>& argv);

// The program's exit status after a run with status runStatus and a report
// with result reportStatus: a failed run keeps its own status, a failed
// report after a successful run gives 1.
int combineRunAndReportStatus(int runStatus, int reportStatus);

}  // namespace kvc

#endif
