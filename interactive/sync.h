// The synchronisation pieces of the interactive simulation, and a sleep of
// the calling thread:
// - Thread and Mutex (with ScopedLock, which holds a Mutex for a scope):
//   thin owners of one thread and one mutex; they add no logic.
// - RunState: the run state (running, paused, ended) that the calculation
//   and transfer threads obey at the top of every cycle. It has logic of
//   its own: a handshake waits while the run is paused, a pause waits for
//   the output under way and lets no further cycle or output through until
//   the next start, and the end releases every waiter.
// - Semaphore: a counting semaphore with a maximum count whose
//   over-release adds nothing and reports false, a non-blocking take, a
//   wait with a time limit and a cancel that fails every wait. The threads
//   of the road do not use it (the run state took its place there); it is
//   kept as the wrapper with these semantics, which its tests hold.
#ifndef KVC_INTERACTIVE_SYNC_H
#define KVC_INTERACTIVE_SYNC_H

#include <condition_variable>
#include <mutex>
#include <thread>

#include "sim_int.h"

namespace kvc {
namespace interactive {

// Suspends the calling thread for at least that many milliseconds (0 only
// gives up the rest of the time slice).
void delay(sim_int milliseconds);

// One thread. A thread function takes an untyped pointer (the argument
// given to Create, null by default) and returns an exit code that nobody
// reads.
class Thread {
 public:
  typedef sim_int (*Entry)(void*);
  Thread() = default;
  // A thread still running when its owner goes away goes on running.
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts entry(argument) at once in a new thread; false when no thread
  // could be made (or this object already holds one).
  bool Create(Entry entry, void* argument = nullptr);
  // Waits until the thread has ended; true at once for a thread that has
  // already been joined or was never started.
  bool Join();

 private:
  std::thread thread_;
};

class Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  bool Lock() {
    mutex_.lock();
    return true;
  }
  bool Unlock() {
    mutex_.unlock();
    return true;
  }

 private:
  std::mutex mutex_;
};

// Holds a Mutex for the scope it lives in. Made with take false it holds
// nothing: for a caller that already holds the mutex in another way.
class ScopedLock {
 public:
  explicit ScopedLock(Mutex& mutex, bool take = true) : mutex_(take ? &mutex : nullptr) {
    if (mutex_ != nullptr) mutex_->Lock();
  }
  ~ScopedLock() {
    if (mutex_ != nullptr) mutex_->Unlock();
  }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  Mutex* const mutex_;
};

// A counting semaphore with a maximum count (not used by the run state).
class Semaphore {
 public:
  Semaphore(sim_int initialCount, sim_int maximumCount);
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Takes a permit, waiting as long as needed; false when the semaphore was
  // cancelled (before or during the wait).
  bool Wait();
  // Like Wait, but gives up after the time limit (false).
  bool WaitFor(sim_int milliseconds);
  // Takes a permit if one is there, without waiting.
  bool TryWait();
  // Adds n permits in one step; when the count would exceed the maximum,
  // nothing at all is added and the result is false.
  bool Post(sim_int n = 1);
  // Releases every waiter now and in future: all later waits fail at once.
  void Cancel();
  sim_int Count();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  sim_int count_;
  const sim_int maximum_;
  bool cancelled_ = false;
};

// The run state of the interactive road (running, paused or ended), set by
// the control server and obeyed by the calculation and transfer threads at
// the top of every cycle. It is a state, not a count of permits: a thread
// passes its handshake while the state says running and waits while it
// says paused, so however start, pause and the time and value changes
// follow one another, a pause lets no further cycle through until the next
// start.
//
// The transfer thread also marks the sending of a result (beginOutput,
// endOutput), and a pause waits for a send under way: once pause has
// returned, no result goes out until the next resume.
class RunState {
 public:
  RunState() = default;
  RunState(const RunState&) = delete;
  RunState& operator=(const RunState&) = delete;

  // The top of a cycle: true at once while running; while paused waits for
  // resume (true) or for end or release (false). False once ended or
  // released.
  bool handshake();
  bool running();
  bool ended();
  // Running: every thread waiting in its handshake goes on. A failure
  // that paused the run before is forgotten.
  void resume();
  // The calculation failed: a running run becomes paused, as by pause
  // (without waiting for an output), and the failure is kept for
  // takeFailure until the next resume. False when the run was not running
  // (paused or ended meanwhile): nothing changes then.
  bool fail();
  // True once after fail paused the run, unless a resume came in between.
  bool takeFailure();
  // Paused: no handshake passes and no output begins until the next resume.
  // Returns once an output under way has ended.
  void pause();
  // Ended: every handshake fails from now on (waiting ones included).
  void end();
  // Ends every wait now and in future: handshakes fail and pace returns at
  // once.
  void release();
  // Sleeps that many milliseconds, cut short by release.
  void pace(sim_int milliseconds);
  // Marks an output (a result being sent) as under way, only while running:
  // false, and nothing marked, when paused or ended.
  bool beginOutput();
  void endOutput();
  // The number of threads waiting in their handshake now.
  sim_int waiting();

 private:
  enum { kRunning = 0, kPaused = 1, kEnded = 2 };
  std::mutex mutex_;
  std::condition_variable changed_;
  sim_int state_ = kPaused;  // the fields are under mutex_
  bool released_ = false;
  bool failed_ = false;
  bool outputUnderWay_ = false;
  sim_int waiting_ = 0;
};

// An output of a thread, marked as under way from a begin that the run
// state allowed until the end of the scope.
class OutputUnderWay {
 public:
  explicit OutputUnderWay(RunState& run) : run_(run) {}
  ~OutputUnderWay() {
    if (begun_) run_.endOutput();
  }
  OutputUnderWay(const OutputUnderWay&) = delete;
  OutputUnderWay& operator=(const OutputUnderWay&) = delete;
  // beginOutput of the run state, once.
  bool begin() {
    if (!begun_) begun_ = run_.beginOutput();
    return begun_;
  }

 private:
  RunState& run_;
  bool begun_ = false;
};

}  // namespace interactive
}  // namespace kvc

#endif
