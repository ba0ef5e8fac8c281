// Thin owners of one thread, mutex and counting semaphore for the
// interactive simulation, and a sleep of the calling thread. They add no
// logic of their own beyond what the threads of the interactive road rely
// on: a semaphore with a maximum count whose over-release adds nothing and
// reports false, a non-blocking take, and a cancel that releases every
// waiter when the road ends.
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

// A counting semaphore with a maximum count.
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

}  // namespace interactive
}  // namespace kvc

#endif
