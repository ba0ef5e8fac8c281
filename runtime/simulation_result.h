// Result writers: the abstract writer, the writer that records nothing, the
// writer exceptions, and the column descriptions shared by all writers.
//
// A writer is created by callSolver before the solver starts, receives one
// emit() per output point and finishes its file in its destructor. Every
// emit() first calls storeExtrapolationData(), then records the point.
// Recorded columns, in order: time; states, state derivatives, real
// algebraics, Integer algebraics, Boolean algebraics whose filter mark is 0.
#ifndef KVC_SIMULATION_RESULT_H
#define KVC_SIMULATION_RESULT_H

#include "sim_data.h"

class simulation_result {
 public:
  // fileName is not copied by the base; writers that need it later keep
  // their own copy.
  simulation_result(const char* filename, sim_int numpoints)
      : fileName(filename), expectedPoints(numpoints) {}
  virtual ~simulation_result() {}
  virtual void emit() = 0;
  virtual const char* result_type() = 0;

 protected:
  const char* fileName;
  sim_int expectedPoints;
};

// Records nothing; emit() only shifts the extrapolation data.
class simulation_result_empty : public simulation_result {
 public:
  simulation_result_empty(const char* filename, sim_int numpoints)
      : simulation_result(filename, numpoints) {}
  virtual ~simulation_result_empty() {}
  virtual void emit();
  virtual const char* result_type() { return "no result file"; }
};

// Writer exceptions (empty classes, thrown by value). The derived ones
// inherit non-publicly, so each must be caught by its own type.
class SimulationResultBaseException {};
class SimulationResultMallocException : SimulationResultBaseException {};
class SimulationResultReallocException : SimulationResultBaseException {};
class SimulationResultFileOpenException : SimulationResultBaseException {};
class SimulationResultFileCloseException : SimulationResultBaseException {};

// The description of the time column.
extern const kvc_varInfo timeValName;

// Number of recorded columns (1 + the zero filter marks of the five groups).
sim_int countRecordedColumns(const sim_DATA* data);

// New array (caller frees with free()) of count column descriptions: time,
// then the filtered states, derivatives, real, Integer and Boolean
// algebraics.
const kvc_varInfo** calcDataNames(int count);

// The writer of the current solver call.
extern simulation_result* sim_result;

// Set (never cleared) by a writer whose file could not be completed: a write
// or the close failed in emit() or in the destructor, which report it on
// standard error instead of throwing. The driver checks it after deleting the
// writer and then ends the run with a non-zero status.
extern bool resultWriteFailed;

#endif
