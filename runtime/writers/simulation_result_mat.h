// MAT version 4 result writer. The file is six matrices: "Aclass",
// "name", "description", "dataInfo", "data_1" (start and stop time with the
// parameter values) and "data_2" (one column per output point). The first
// five and the header of "data_2" are written at creation, under a
// working name (see ResultFile); each emit() collects a column of
// "data_2", and the collected columns are added to the file in blocks, at
// least once a second and at the end. The first block renames the file onto
// the result name once a point of it is on the file: a first block that does
// not fit whole (a full disk) is cut back to its whole points, renamed, and
// the rest written on, in the room the earlier result left. A writer
// without a whole point (or that finds SIGINT, SIGTERM or SIGHUP has come by
// the end of its first point) removes it and leaves an earlier result as it was.
// Every state the file passes through loads (in scipy and GNU Octave) with each declared
// point whole, so that a run killed at any moment leaves a readable file:
// see appendSafely(). After a failed write the file is cut back to its last
// complete point.
#ifndef KVC_SIMULATION_RESULT_MAT_H
#define KVC_SIMULATION_RESULT_MAT_H

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "raw_buffer.h"
#include "recorded_columns.h"
#include "result_file.h"
#include "simulation_result.h"

// What a test can change in the writers it creates afterwards, and where it
// can watch them: every zero or null field keeps the normal behaviour.
struct MatWriterTestHooks {
  size_t pendingValues = 0;       // values collected before a block is written
  size_t pageSize = 0;            // the page size the order of writes relies on
  int64_t updateIntervalMs = -1;  // >= 0: longest time between two updates
  // The clock the updates are timed by, in milliseconds (null: the
  // system's monotonic clock).
  int64_t (*clockMs)(void* context) = nullptr;
  off_t growStep = 0;             // bytes the file grows by at a time (rounded up to 20)
  off_t coverLimit = 0;           // most text bytes of one cover
  void* context = nullptr;
  // Called after each system call that changes the result file or its
  // replacement (writes, size changes, renames, removals).
  void (*afterChange)(void* context) = nullptr;
  // Called before a write that a kill may apply only in part (longer than a
  // page or across a page boundary), with what it is about to write.
  void (*beforeDivisibleWrite)(void* context, int fd, const void* data, size_t n,
                               off_t at) = nullptr;
};
extern MatWriterTestHooks matWriterTestHooks;

class simulation_result_mat : public simulation_result {
 public:
  // Writes matrices 1 to 5 and the header of "data_2". Throws, each after
  // its line on standard error, SimulationResultFileOpenException when the
  // file cannot be created, SimulationResultFileCloseException when a write
  // fails and SimulationResultMallocException when a block cannot be
  // allocated.
  simulation_result_mat(const char* filename, double tstart, double tstop);
  // Completes the header of "data_2" and closes the file. A failure is
  // reported on standard error with its reason (unless emit() has reported
  // it), and so is a result name that another program has since put its
  // own file on; both set resultWriteFailed (nothing is thrown).
  virtual ~simulation_result_mat();
  // Appends the current point; throws SimulationResultBaseException, after
  // the failure's line on standard error, when the file has failed.
  virtual void emit();
  virtual const char* result_type() { return "mat"; }

  // The 20-byte matrix header and the name with its zero byte; type 51 for
  // text, 0 for doubles. Appended to the matrices of the file's start, which
  // are written as a whole once complete.
  // extraZeros more zero bytes follow the name's own.
  void writeMatVer4MatrixHeader(const char* name, int rows, int cols, bool text,
                                int extraZeros = 0);
  // Header and rows x cols elements (bytes for text, doubles otherwise).
  void writeMatVer4Matrix(const char* name, int rows, int cols, const void* data, bool text,
                          int extraZeros = 0);

  simulation_result_mat(const simulation_result_mat&) = delete;
  simulation_result_mat& operator=(const simulation_result_mat&) = delete;

 private:
  void writeDoubles(const double* data, size_t n);
  // Creates the file with the matrices of its start (see the constructor).
  void createFile();
  // Writes the matrices of the start; false when the file does not take them.
  bool writeHead();
  // Adds the first block and puts the file in place of the result name.
  sim_int appendFirst(const char* block, sim_int points);
  // After a failed commit: marks the file failed and notes the reason; 0.
  sim_int commitFailed();
  // Keeps errno as the reason of the file's failure (the first one counts).
  void noteFailure();
  // "Error, couldn't write to output file <name>: <reason>" on standard
  // error, once; sets resultWriteFailed.
  void reportFailure();
  // "Error, out of memory for the results of <name>." on standard error.
  void reportOutOfMemory() const;
  // Marks the file failed, reports it and throws
  // SimulationResultBaseException.
  [[noreturn]] void raise();
  // Writes the points collected in `pending` and declares them in the
  // header; false when the file failed (it is then cut back to the points
  // that reached it whole, these included).
  bool flushPending();
  // Doubles the room for collected points when the file is large for
  // them; false when it stays as it is.
  bool growPending();
  // Adds points to the file in a way that keeps it loadable at each step;
  // the number of points added, 0 when the file took none.
  sim_int appendSafely(const char* block, sim_int points);
  // Writes the n header bytes of a cover at `at`; false when the file does
  // not take them.
  bool writeCover(const char* header, off_t n, off_t at);
  // Whether a cover header at `at` stays off the one at `avoid`.
  static bool clearOf(off_t at, off_t avoid);
  // Where the first cover after E can be written in one in-page write, off
  // the cover at `avoid`, before `end`; -1 when nowhere.
  off_t firstCoverAt(off_t E, off_t end, off_t avoid) const;
  // Grows the file from E to end, covered as it grows (see the .cpp).
  bool growCovered(off_t E, off_t end, off_t avoid, off_t first);
  // Adds all points by writing a whole new file that replaces the old one.
  bool appendByReplacing(const char* block, sim_int points);
  // Adds points where a kill may leave a file that does not load.
  bool appendPlainly(const char* block, sim_int points);
  // Declares `points` real columns of "data_2".
  bool declarePoints(int32_t points);
  // Writes the column count and the imaginary flag of "data_2".
  bool writeColumns(int32_t points, int32_t imaginary);
  // pwrite of as much of the block as the file f takes (see writePrefixAt).
  size_t writeAt(int f, const void* data, size_t n, off_t at);
  // Truncates the file after the points written whole and declares them.
  void cutBack();
  off_t pointEnd(sim_int points) const {
    return dataStart + static_cast<off_t>(points) * static_cast<off_t>(rowBytes);
  }
  bool inPage(off_t at, size_t n) const;

  std::string fileNameCopy;
  kvc::ResultFile file;      // the names of the file and of its replacement
  std::string head;          // the file up to the first point ("data_2" with 0 columns)
  int fd = -1;               // the result file
  bool replaceable = false;  // a regular file in a directory that takes new files
  bool headWritten = false;
  int failReason = 0;            // errno of the first failed write, 0 while none
  bool failureReported = false;  // the failure is on standard error
  off_t data2HeaderPos = -1;
  off_t dataStart = -1;  // offset of the first point of "data_2"
  size_t rowBytes = 0;   // bytes of one point
  size_t pageSize = 4096;
  off_t growStep = 0;  // a multiple of 20 bytes
  off_t coverLimit = 0;
  sim_int pointsOnFile = 0;
  int64_t nextUpdateMs = 0;
  int64_t updateIntervalMs = 1000;
  int timePointCount = 0;
  bool streamFailed = false;
  kvc::RecordedColumns columns;
  // Points not yet handed to the file: filled in place by emit() and
  // written in large blocks.
  kvc::RawBuffer<double> pending;
  size_t pendingValues = 0;
};

// New array (free() it) of count descriptions: the recorded columns as
// calcDataNames gives them, then all real, Integer and Boolean parameters,
// unfiltered, in index order.
const kvc_varInfo** calcDataNamesMat(int count);

// Text block of n names (or comments when useComment) in slots of L bytes,
// zero padded: L is the longest text in bytes, *data is a new block of
// L * n + 1 zero-filled bytes (free() it; null when it cannot be allocated),
// *count = n. With derRewrite, "der(a.b.c)" is stored as "a.b.der(c)".
void flattenStrBuf(int n, const kvc_varInfo** names, char** data, int* L, int* count,
                   bool derRewrite, bool useComment);

// The 4 x (nWritten + nPar + 1) values of "dataInfo" in column order (new
// block, free() it; null on allocation failure).
void generateDataInfo(double** data, int* ncols, int* mrows, const sim_DATA* model, int nWritten,
                      int nPar);

// The (1 + nPar) x 2 values of "data_1": start then the parameters, stop
// then the parameters (new block, free() it; null on allocation failure).
void generateData_1(double** data, int* ncols, int* mrows, const sim_DATA* model, double start,
                    double stop);

#endif
