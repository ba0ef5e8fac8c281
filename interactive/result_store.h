// The result store of the interactive simulation: a ring of the last 200
// simulation step records (the history a client may move back into) and a
// queue of at most 20 of them not yet sent. The calculation thread is the
// single producer, the transfer thread the single consumer; the control
// server searches and resets the store while the run is paused.
//
// The queue is a monitor (one mutex, two condition variables): a store
// waits while 20 records wait to be sent, a take waits while none waits.
// The same mutex is the store lock that the control server takes (lock())
// around its lookups and resets, so they never overlap a store or a take.
// cancel() releases every waiter for good when the interactive road ends.
#ifndef KVC_INTERACTIVE_RESULT_STORE_H
#define KVC_INTERACTIVE_RESULT_STORE_H

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "sim_int.h"

namespace kvc {
namespace interactive {

// One simulation step: time (-1: the record holds no step) and the values
// of states, state derivatives, algebraics and parameters.
struct ssd {
  double forTimeStep = -1;
  std::vector<double> states;
  std::vector<double> statesDerivatives;
  std::vector<double> algebraics;
  std::vector<double> parameters;
  // Zero-filled arrays of the model's sizes; the time becomes -1.
  void allocate(sim_int nStates, sim_int nAlgebraic, sim_int nParameters);
  // Copies time and values (the arrays keep their sizes).
  void copyFrom(const ssd& other);
};

// The model's variable names.
struct sdNames {
  std::vector<std::string> statesNames;
  std::vector<std::string> stateDerivativesNames;
  std::vector<std::string> algebraicsNames;
  std::vector<std::string> parametersNames;
};

// The transfer filter: one slot per state, then one per algebraic, and one
// per parameter. A non-empty slot selects its variable under that text.
struct sdNamesForTransfer {
  std::vector<std::string> variablesNames;
  std::vector<std::string> parametersNames;
};

struct sdNumbers {
  sim_int nStates = 0;
  sim_int nAlgebraic = 0;
  sim_int nParameters = 0;
};

class ResultStore {
 public:
  static const sim_int kRingSize = 200;
  static const sim_int kQueueSize = 20;

  // Allocates and resets everything for a model of these sizes.
  void initialize(sim_int nStates, sim_int nAlgebraic, sim_int nParameters);

  // Producer: stores one step and queues it, waiting while the queue is
  // full (at most timeoutMilliseconds when that is not negative). A step
  // computed before the last reset (its generation differs) is dropped.
  // 1 stored; 0 dropped, timed out or cancelled.
  sim_int setResultData(const ssd& step, sim_int generation, sim_int timeoutMilliseconds = -1);
  // Consumer: takes the oldest queued step into out, waiting while none is
  // queued. mayTake (when given) is asked under the store lock once a step
  // is there; when it says no, the step stays queued. 1 taken; 0 timed out,
  // cancelled or refused by mayTake.
  sim_int getResultData(ssd& out, sim_int timeoutMilliseconds = -1,
                        const std::function<bool()>& mayTake = nullptr);
  // Releases every waiter; later stores and takes fail at once.
  void cancel();

  // The store lock of the control server. The operations below marked
  // "locked" need it held by the caller.
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }
  // Locked: empties the queue (queued steps are dropped, not sent) and
  // starts a new generation.
  void resetSRDFAfterChangetime();
  // Locked: empties the ring.
  void resetSSDArrayWithNullSSD();
  // Locked: the stored step that answers for time t (step size h), or the
  // null record (time -1) when t is not stored. A step answers for the
  // times from one ten-thousandth of h below it up to that much below the
  // next step; the newest step that answers wins, and t beyond the newest
  // stored step is not stored. Never reads outside the ring.
  ssd* getResultDataForTime(double h, double t);
  // Locked: the first step stored in the process (time -1 before).
  ssd* getResultDataFirstStart() { return &simulationStartSSD_; }
  // Locked: the time of the next slot to be written (the oldest once the
  // ring has wrapped, -1 before) and of the newest slot.
  double getMinTime_inSSD() const;
  double getMaxTime_inSSD() const;

  // The generation of stored steps: a step is stored only when it was
  // computed in the current one (see resetSRDFAfterChangetime).
  sim_int generation() const { return generation_.load(); }

  sdNumbers numbers() const { return numbers_; }
  // The model's names (written once by the control server before the
  // calculation and transfer threads start, read-only afterwards).
  sdNames& names() { return names_; }
  // The filter, guarded by its own lock: copied whole by the reader, changed
  // whole by the writer, so no name is ever seen half written.
  sdNamesForTransfer filter();
  template <class F>
  void updateFilter(F change) {
    std::lock_guard<std::mutex> hold(filterMutex_);
    change(filter_);
  }
  sim_int queued();

 private:
  std::mutex mutex_;
  std::condition_variable notFull_;
  std::condition_variable notEmpty_;
  bool cancelled_ = false;
  ssd ring_[kRingSize];
  sim_int nextFreeSlot_ = 0;
  sim_int queue_[kQueueSize] = {};
  sim_int queueFirst_ = 0;
  sim_int queueCount_ = 0;
  ssd nullSSD_;
  ssd simulationStartSSD_;
  bool firstRun_ = true;
  std::atomic<sim_int> generation_{0};
  sdNumbers numbers_;
  sdNames names_;
  std::mutex filterMutex_;
  sdNamesForTransfer filter_;
};

}  // namespace interactive
}  // namespace kvc

#endif
