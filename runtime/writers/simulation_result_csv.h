// CSV result writer: a header line of quoted column names, then one line per
// output point, every value written as "%.16g" followed by a comma.
#ifndef KVC_SIMULATION_RESULT_CSV_H
#define KVC_SIMULATION_RESULT_CSV_H

#include <cstddef>
#include <string>
#include <vector>

#include "raw_buffer.h"
#include "recorded_columns.h"
#include "result_file.h"
#include "simulation_result.h"

class simulation_result_csv : public simulation_result {
 public:
  // Creates the file (under a working name, see ResultFile) and writes
  // the header line. Throws SimulationResultFileOpenException, after a
  // message on standard error, when the file cannot be created.
  simulation_result_csv(const char* filename, sim_int numpoints);
  // Closes the file. Without a point the working file is removed and an
  // earlier result stays as it was. A failed write or close, or a result
  // name that another program has since put its own file on, is reported
  // on standard error and sets resultWriteFailed (nothing is thrown). After
  // a failed write the file is cut back to its last complete line, so that
  // it holds exactly the points written whole.
  virtual ~simulation_result_csv();
  // Writes one row. The first one is written to the working file and
  // handed to the system before that file is renamed onto the result name;
  // when SIGINT, SIGTERM or SIGHUP has come by then, the result name keeps
  // what it had and the run ends as at a check (RunInterrupted). Throws
  // SimulationResultFileCloseException, after a message on standard error
  // with the reason, when the file does not take the row.
  virtual void emit();
  virtual const char* result_type() { return "csv"; }

  simulation_result_csv(const simulation_result_csv&) = delete;
  simulation_result_csv& operator=(const simulation_result_csv&) = delete;

 private:
  // The header line.
  std::string headerLine() const;
  // Adds text to the lines waiting for the system (handing those over
  // first when it does not fit; a text larger than the buffer goes
  // straight to the system); false, with errno, when the file fails.
  bool put(const char* text, size_t n);
  // Hands the waiting lines to the system; false, with errno, when the
  // file does not take them all.
  bool flushPending();
  // The first point, the last line waiting: written, then the file is put
  // in place of the result name.
  void emitFirst();
  // Reports the failed file with the reason (once) and throws.
  [[noreturn]] void fail(int reason);

  std::string fileNameCopy;
  kvc::ResultFile file;
  bool headerWritten = false;
  // The file's descriptor. Rows wait in `pending` and are handed to the
  // system whole, never a write() that ends inside a row: a run killed at
  // any moment leaves whole lines (unless the system itself takes only part
  // of a write, as a full disk or a kill in the middle of the write can).
  int output = -1;
  bool writeFailed = false;
  kvc::RecordedColumns columns;
  std::vector<double> row;
  size_t longestRow = 0;  // bytes of the longest row the columns can give
  kvc::RawBuffer<char> pending;
  size_t pendingBytes = 0;
};

#endif
