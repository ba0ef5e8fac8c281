// The result store: ring of step records, queue of unsent steps.
#include "result_store.h"

#include <chrono>

namespace kvc {
namespace interactive {

namespace {

// Waits on cv (with lock held) until ready() or cancelled; a negative time
// limit waits as long as needed. False when it gave up.
template <class Ready>
bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
               sim_int timeoutMilliseconds, Ready ready) {
  // A negative limit waits without bound; the predicate form re-checks ready after every wake, so
  // a spurious wake never returns early.
  if (timeoutMilliseconds < 0) {
    cv.wait(lock, ready);
    return true;
  }
  // wait_for with a predicate returns the predicate's last value, so it gives false only when the
  // time ran out and ready() still does not hold.
  return cv.wait_for(lock, std::chrono::milliseconds(timeoutMilliseconds), ready);
}

}  // namespace

void ssd::allocate(sim_int nStates, sim_int nAlgebraic, sim_int nParameters) {
  // A time of -1 marks the record as holding no step; the time lookup and the min and max times
  // depend on that mark.
  forTimeStep = -1;
  states.assign(static_cast<size_t>(nStates), 0.0);
  statesDerivatives.assign(static_cast<size_t>(nStates), 0.0);
  algebraics.assign(static_cast<size_t>(nAlgebraic), 0.0);
  parameters.assign(static_cast<size_t>(nParameters), 0.0);
}

void ssd::copyFrom(const ssd& other) {
  forTimeStep = other.forTimeStep;
  // The sizes are the model's on both sides; copy what both hold.
  auto copy = [](std::vector<double>& to, const std::vector<double>& from) {
    // Copying within the shorter length leaves to's size unchanged; a shorter source leaves the
    // tail of to as it was.
    for (size_t i = 0; i < to.size() && i < from.size(); ++i) to[i] = from[i];
  };
  copy(states, other.states);
  copy(statesDerivatives, other.statesDerivatives);
  copy(algebraics, other.algebraics);
  copy(parameters, other.parameters);
}

void ResultStore::initialize(sim_int nStates, sim_int nAlgebraic, sim_int nParameters) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Negative counts become 0, so the size_t casts below never see a negative value.
  if (nStates < 0) nStates = 0;
  if (nAlgebraic < 0) nAlgebraic = 0;
  if (nParameters < 0) nParameters = 0;
  nullSSD_.allocate(nStates, nAlgebraic, nParameters);
  for (ssd& r : ring_) r.allocate(nStates, nAlgebraic, nParameters);
  simulationStartSSD_.allocate(nStates, nAlgebraic, nParameters);
  nextFreeSlot_ = 0;
  queueFirst_ = 0;
  queueCount_ = 0;
  firstRun_ = true;
  cancelled_ = false;
  numbers_.nStates = nStates;
  numbers_.nAlgebraic = nAlgebraic;
  numbers_.nParameters = nParameters;
  names_.statesNames.assign(static_cast<size_t>(nStates), std::string());
  names_.stateDerivativesNames.assign(static_cast<size_t>(nStates), std::string());
  names_.algebraicsNames.assign(static_cast<size_t>(nAlgebraic), std::string());
  names_.parametersNames.assign(static_cast<size_t>(nParameters), std::string());
  std::lock_guard<std::mutex> holdFilter(filterMutex_);
  // One slot per state, then per algebraic: 3 states and 2 algebraics give 5 variable slots.
  filter_.variablesNames.assign(static_cast<size_t>(nStates) + static_cast<size_t>(nAlgebraic),
                                std::string());
  filter_.parametersNames.assign(static_cast<size_t>(nParameters), std::string());
}

sim_int ResultStore::setResultData(const ssd& step, sim_int generation, sim_int timeoutMilliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!waitUntil(notFull_, lock, timeoutMilliseconds,
                 [this] { return cancelled_ || queueCount_ < kQueueSize; }))
    return 0;
  // Checked after the wait: a reset while the producer waited raises generation_, and the step
  // computed before it is dropped.
  if (cancelled_ || generation != generation_.load()) return 0;
  const sim_int slot = nextFreeSlot_;
  ring_[slot].copyFrom(step);
  // Only the first step stored after initialize becomes the start record; the resets do not set
  // firstRun_ again.
  if (firstRun_) {
    simulationStartSSD_.copyFrom(step);
    firstRun_ = false;
  }
  // queue_ holds ring slot indices; the tail is (first + count) % 20, e.g. first 18 and count 3
  // give index 1.
  queue_[(queueFirst_ + queueCount_) % kQueueSize] = slot;
  queueCount_ += 1;
  nextFreeSlot_ = (slot + 1) % kRingSize;
  notEmpty_.notify_one();
  return 1;
}

sim_int ResultStore::getResultData(ssd& out, sim_int timeoutMilliseconds, const std::function<bool()>& mayTake) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!waitUntil(notEmpty_, lock, timeoutMilliseconds,
                 [this] { return cancelled_ || queueCount_ > 0; }))
    return 0;
  if (cancelled_) return 0;
  // mayTake runs under mutex_, so a reset cannot slip between its answer and the take.
  if (mayTake && !mayTake()) return 0;
  out.copyFrom(ring_[queue_[queueFirst_]]);
  queueFirst_ = (queueFirst_ + 1) % kQueueSize;
  queueCount_ -= 1;
  // One waiter is enough: the calculation thread is the single producer.
  notFull_.notify_one();
  return 1;
}

void ResultStore::cancel() {
  std::lock_guard<std::mutex> hold(mutex_);
  cancelled_ = true;
  notFull_.notify_all();
  notEmpty_.notify_all();
}

void ResultStore::resetSRDFAfterChangetime() {
  // The caller holds the store lock; the queued slots stay in the ring and can still be found by
  // time.
  queueFirst_ = 0;
  queueCount_ = 0;
  // generation_ is atomic so generation() can be read without the store lock.
  generation_.store(generation_.load() + 1);
  // Wakes a producer held by a full queue; it then finds the new generation and drops its step.
  notFull_.notify_all();
}

void ResultStore::resetSSDArrayWithNullSSD() {
  nextFreeSlot_ = 0;
  for (ssd& r : ring_) r.forTimeStep = -1;
}

ssd* ResultStore::getResultDataForTime(double h, double t) {
  nullSSD_.forTimeStep = -1;
  // The newest slot is the one before nextFreeSlot_: nextFreeSlot_ 0 gives 199.
  const sim_int newest = (nextFreeSlot_ + kRingSize - 1) % kRingSize;
  const double newestTime = ring_[newest].forTimeStep;
  // !(h > 0) rejects zero, negative and NaN step sizes; t == t is false only for NaN.
  if (newestTime == -1 || !(h > 0) || !(t == t)) return &nullSSD_;
  // With h = 0.01 the margin is 1e-6, so a step at 2.0 answers for 1.999999 up to just below
  // 2.009999.
  const double margin = 1e-4 * h;
  if (t > newestTime + margin) return &nullSSD_;
  // From the newest step back to the oldest: the first whose interval holds t.
  for (sim_int k = 0; k < kRingSize; ++k) {
    ssd& r = ring_[(newest + kRingSize - k) % kRingSize];
    // Records are written in ring order, so an empty one means no older step follows it.
    if (r.forTimeStep == -1) break;
    if (r.forTimeStep - margin <= t && t < r.forTimeStep + h - margin) return &r;
  }
  return &nullSSD_;
}

// After the ring wraps, the next slot to be written holds the oldest step.
double ResultStore::getMinTime_inSSD() const { return ring_[nextFreeSlot_].forTimeStep; }

double ResultStore::getMaxTime_inSSD() const {
  return ring_[(nextFreeSlot_ + kRingSize - 1) % kRingSize].forTimeStep;
}

sdNamesForTransfer ResultStore::filter() {
  std::lock_guard<std::mutex> hold(filterMutex_);
  return filter_;
}

sim_int ResultStore::queued() {
  std::lock_guard<std::mutex> hold(mutex_);
  return queueCount_;
}

}  // namespace interactive
}  // namespace kvc
