// The program's standard streams, where they meet the outside world: closed
// when the program starts (`>&-`, a service manager that closes them), or a
// pipe whose reader has gone.
#ifndef KVC_STANDARD_STREAMS_H
#define KVC_STANDARD_STREAMS_H

#include <signal.h>

namespace kvc {

// The program ignores SIGPIPE (a write to a pipe whose reader has gone
// fails with EPIPE instead of ending the process) and SIGXFSZ (a file-size
// limit fails the write instead of ending the process): both come back as
// failed writes, reported with the file's or the stream's name.
void ignoreWriteSignals();
// Those signals, for a program the run starts (gnuplot, xsltproc, the plot
// viewer), which gets their default action back rather than inheriting the
// ignoring.
void writeSignals(sigset_t* set);

// Opens each of the descriptors 0, 1 and 2 that is closed on /dev/null
// (standard input for reading, the others for writing), so that no file the
// program opens later takes one of their numbers: verbose output and
// messages would otherwise land in a result file. What is written to a
// closed stream is thus discarded. Called first thing at start-up, before
// anything opens a file. False, with errno, when /dev/null cannot be
// opened; a descriptor that is open is never touched.
bool openClosedStandardStreams();

// Whether the process could write everything it wrote to standard output
// and standard error (flushes both first): false after a failed write, for
// example to a pipe whose reader has gone (SIGPIPE is ignored, the write
// fails with EPIPE) or to a full disk.
bool standardOutputWritten();
bool standardErrorWritten();

// The status of a run after a look at its standard streams: output that
// could not be written is a failed run, as a result file that could not be
// written is. When standard output failed, a line on standard error says so
// (for verbose runs: "Error, the verbose output could not be written to
// standard output."); a failure of standard error itself can say nothing.
// A status that is not 0 stays as it is; 0 becomes 1 after a failure.
int statusAfterStandardStreams(int status, bool verbose);

}  // namespace kvc

#endif
