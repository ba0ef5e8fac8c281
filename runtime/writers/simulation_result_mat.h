// MAT version 4 result writer. The file is six matrices: "Aclass",
// "name", "description", "dataInfo", "data_1" (start and stop time with the
// parameter values) and "data_2" (one column per output point). The first
// five and the header of "data_2" are written at creation; each emit()
// appends a column of "data_2". The header's point count is kept up to date
// at least once a second and at the end, so that the file stays loadable
// when the process is killed; after a failed write the file is cut back to
// its last complete point.
#ifndef KVC_SIMULATION_RESULT_MAT_H
#define KVC_SIMULATION_RESULT_MAT_H

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "raw_buffer.h"
#include "recorded_columns.h"
#include "simulation_result.h"

class simulation_result_mat : public simulation_result {
 public:
  // Writes matrices 1 to 5 and the header of "data_2". Throws
  // SimulationResultFileOpenException when the file cannot be created (after
  // a message on standard error), SimulationResultFileCloseException when a
  // write fails and SimulationResultMallocException when a block cannot be
  // allocated.
  simulation_result_mat(const char* filename, double tstart, double tstop);
  // Completes the header of "data_2" and closes the file. A failure is
  // reported on standard error and sets resultWriteFailed (nothing is thrown).
  virtual ~simulation_result_mat();
  // Appends the current point; throws SimulationResultBaseException when the
  // file has failed.
  virtual void emit();
  virtual const char* result_type() { return "mat"; }

  // The 20-byte matrix header and the name with its zero byte; type 51 for
  // text, 0 for doubles. Throws SimulationResultFileCloseException when the
  // file has failed after the write.
  void writeMatVer4MatrixHeader(const char* name, int rows, int cols, bool text);
  // Header and rows x cols elements (bytes for text, doubles otherwise).
  void writeMatVer4Matrix(const char* name, int rows, int cols, const void* data, bool text);

  simulation_result_mat(const simulation_result_mat&) = delete;
  simulation_result_mat& operator=(const simulation_result_mat&) = delete;

 private:
  void writeBytes(const void* data, size_t n);
  void writeDoubles(const double* data, size_t n);
  void checkStream();
  // Writes the points collected in `pending` and declares them in the
  // header; false when the file failed (it is then cut back to the points
  // that reached it whole, these included).
  bool flushPending();
  // Writes the column count of "data_2" in its header.
  bool declarePoints(int32_t points);
  // Truncates the file after the points written whole and declares them.
  void cutBack();

  std::string fileNameCopy;
  FILE* stream = nullptr;
  off_t data2HeaderPos = -1;
  off_t dataStart = -1;  // offset of the first point of "data_2"
  int fd = -1;           // the stream's descriptor, used for the points
  size_t rowBytes = 0;   // bytes of one point
  sim_int pointsOnFile = 0;
  int64_t nextUpdateMs = 0;
  int timePointCount = 0;
  bool streamFailed = false;
  kvc::RecordedColumns columns;
  // Points not yet handed to the file: filled in place by emit() and
  // written in large blocks.
  kvc::RawBuffer<double> pending;
  size_t pendingValues = 0;
  kvc::RawBuffer<char> streamBuffer;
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
