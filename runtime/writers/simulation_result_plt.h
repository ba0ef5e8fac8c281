// Ptolemy plot text result writer. Keeps every output point in one growing
// block of memory and writes the whole file when it is destroyed; while the
// run goes on it can stream each point to the plot viewer (when the
// environment variable "enableSendData" is "1").
#ifndef KVC_SIMULATION_RESULT_PLT_H
#define KVC_SIMULATION_RESULT_PLT_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "recorded_columns.h"
#include "result_file.h"
#include "simulation_result.h"

class simulation_result_plt : public simulation_result {
 public:
  // Reserves room for numpoints points (|numpoints| with a warning when it
  // is negative; at most 8 MiB to start with), creates the file and opens
  // the stream when streaming is on. Throws, after a message on standard
  // error, SimulationResultMallocException when the buffer cannot be
  // allocated or the run's points (numpoints / 2) would take more than half
  // of the machine's memory, and SimulationResultFileOpenException when the
  // file cannot be created. runPoints, when not negative, is the number of
  // points the run writes, counted in 64 bits (numpoints is bounded to the
  // integer range): the message about a run too large says it.
  simulation_result_plt(const char* filename, sim_int numpoints, int64_t runPoints = -1);
  // Closes the stream, then writes the file (under a working name that is
  // then renamed onto the result name, see ResultFile). Without a point
  // nothing is written and an earlier result stays as it was. A file that cannot be created,
  // written or closed is reported on standard error with the reason and
  // sets resultWriteFailed (nothing is thrown). A working file that cannot
  // take the whole text leaves an earlier result as it was; without one
  // (and for a file written in place) the file is written again with as
  // many points as fit, its header declaring them.
  virtual ~simulation_result_plt();
  // Records the current point; throws SimulationResultReallocException, after
  // a message on standard error, when the buffer cannot grow. When SIGINT,
  // SIGTERM or SIGHUP has come by the end of the first point, the point is dropped and
  // the run ends as at a check (RunInterrupted): an earlier result stays.
  virtual void emit();
  virtual const char* result_type() { return "plt"; }

  // Stores the current point at writePos in buffer (and streams it when
  // streaming is on), then adds one to *count.
  void add_result(double* buffer, sim_int* count);
  // Releases pointBuffer.
  void deallocResult();
  // One data line "%.16g, %.16g\n".
  static void printPltLine(FILE* f, double x, double y);

  simulation_result_plt(const simulation_result_plt&) = delete;
  simulation_result_plt& operator=(const simulation_result_plt&) = delete;

 private:
  void writeFile();
  // Writes the whole file into the working file and renames it onto the
  // result name (see the destructor).
  void writeReplacement(FILE* f);
  // After a failed write: writes f again with as many points as fit in the
  // bytes it took; the points written (0: f is left empty).
  sim_int rewriteFitting(FILE* f);
  // "Error, couldn't write to output file <name>: <reason>" on standard
  // error; sets resultWriteFailed.
  void reportFailure(int reason);
  // Writes the file with the first `points` points; false when the stream
  // failed.
  bool writeText(FILE* f, sim_int points);
  // The most points, at most `most`, whose file takes no more than
  // capacity bytes.
  sim_int pointsFitting(int64_t capacity, sim_int most) const;
  // The data set name of column c ("time" for column 0).
  const char* columnName(sim_int c) const;

  std::string fileNameCopy;
  kvc::ResultFile file;
  FILE* output = nullptr;  // created by the constructor, filled at the end
  double* pointBuffer = nullptr;  // an anonymous mapping of bufferBytes
  size_t bufferBytes = 0;
  sim_int writePos = 0;
  sim_int pointCount = 0;
  sim_int pointCapacity = 0;
  sim_int rowWidth = 0;
  kvc::RecordedColumns columns;
  std::vector<const kvc_varInfo*> names;  // written variables, for the packets
  std::string packet;
};

#endif
