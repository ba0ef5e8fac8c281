// Thread and mutex owners, the counting semaphore and the run state of the
// interactive simulation.
#include "sync.h"

#include <chrono>
#include <system_error>

namespace kvc {
namespace interactive {

// Zero or negative only yields.
void delay(sim_int milliseconds) {
  if (milliseconds <= 0)
    std::this_thread::yield();
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

Thread::~Thread() {
  // Destroying a joinable std::thread would call std::terminate; detaching lets the thread run on
  // instead.
  if (thread_.joinable()) thread_.detach();
}

bool Thread::Create(Entry entry, void* argument) {
  if (thread_.joinable() || entry == nullptr) return false;
  try {
    // std::thread throws system_error when no thread can be started; that becomes false. The
    // entry's return value is discarded.
    thread_ = std::thread([entry, argument] { entry(argument); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

bool Thread::Join() {
  if (!thread_.joinable()) return true;
  try {
    // join throws system_error, for example when a thread joins itself; that becomes false.
    thread_.join();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

// The initial count is clamped to 0 to the maximum: (5, 3) starts at 3, (-1, 3) starts at 0.
Semaphore::Semaphore(sim_int initialCount, sim_int maximumCount)
    : count_(initialCount < 0 ? 0 : (initialCount <= maximumCount ? initialCount : maximumCount)),
      maximum_(maximumCount < 0 ? 0 : maximumCount) {}

bool Semaphore::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate covers spurious wakeups. Cancel is checked before taking a permit, so a
  // cancelled semaphore never lowers its count.
  changed_.wait(lock, [this] { return cancelled_ || count_ > 0; });
  if (cancelled_) return false;
  --count_;
  return true;
}

bool Semaphore::WaitFor(sim_int milliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  // wait_for with a predicate returns false only when the time ran out with no permit and no
  // cancel.
  if (!changed_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                         [this] { return cancelled_ || count_ > 0; }))
    return false;
  if (cancelled_) return false;
  --count_;
  return true;
}

bool Semaphore::TryWait() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (cancelled_ || count_ == 0) return false;
  --count_;
  return true;
}

bool Semaphore::Post(sim_int n) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Comparing with maximum_ - count_ avoids computing count_ + n. Example: with a maximum of 3 and
  // a count of 2, Post(1) succeeds and Post(2) adds nothing.
  if (n < 0 || n > maximum_ - count_) return false;
  count_ += n;
  if (n == 1)
    changed_.notify_one();
  else
    changed_.notify_all();
  return true;
}

void Semaphore::Cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  cancelled_ = true;
  changed_.notify_all();
}

sim_int Semaphore::Count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

bool RunState::handshake() {
  std::unique_lock<std::mutex> lock(mutex_);
  // waiting_ is held above zero while this thread is blocked, so waiting() can see it.
  ++waiting_;
  // end and release also end the wait; only a resume gives true.
  changed_.wait(lock, [this] { return released_ || state_ != kPaused; });
  --waiting_;
  return !released_ && state_ == kRunning;
}

bool RunState::running() {
  std::lock_guard<std::mutex> hold(mutex_);
  return !released_ && state_ == kRunning;
}

bool RunState::ended() {
  std::lock_guard<std::mutex> hold(mutex_);
  return state_ == kEnded;
}

void RunState::resume() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (state_ == kEnded) return;
  state_ = kRunning;
  failed_ = false;
  changed_.notify_all();
}

bool RunState::fail() {
  std::lock_guard<std::mutex> hold(mutex_);
  // Only a running run can fail, so a pause or end that came first wins.
  if (state_ != kRunning) return false;
  state_ = kPaused;
  failed_ = true;
  changed_.notify_all();
  return true;
}

bool RunState::takeFailure() {
  std::lock_guard<std::mutex> hold(mutex_);
  const bool failed = failed_;
  failed_ = false;
  return failed;
}

void RunState::pause() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (state_ == kEnded) return;
  state_ = kPaused;
  // pause sends no notify: handshakes stay blocked because the state is still paused. It waits
  // until endOutput clears the mark.
  changed_.wait(lock, [this] { return !outputUnderWay_; });
}

void RunState::end() {
  std::lock_guard<std::mutex> hold(mutex_);
  state_ = kEnded;
  changed_.notify_all();
}

void RunState::release() {
  std::lock_guard<std::mutex> hold(mutex_);
  released_ = true;
  changed_.notify_all();
}

void RunState::pace(sim_int milliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate makes only release or the timeout end the sleep; other notifies on changed_ do
  // not cut it short.
  changed_.wait_for(lock, std::chrono::milliseconds(milliseconds > 0 ? milliseconds : 0),
                    [this] { return released_; });
}

bool RunState::beginOutput() {
  std::lock_guard<std::mutex> hold(mutex_);
  // beginOutput refuses unless the state is running. Together with pause waiting for an open
  // output, no output starts or runs on once pause has returned.
  if (released_ || state_ != kRunning) return false;
  outputUnderWay_ = true;
  return true;
}

void RunState::endOutput() {
  std::lock_guard<std::mutex> hold(mutex_);
  outputUnderWay_ = false;
  // Wakes a pause that is waiting for this output to end.
  changed_.notify_all();
}

sim_int RunState::waiting() {
  std::lock_guard<std::mutex> hold(mutex_);
  return waiting_;
}

}  // namespace interactive
}  // namespace kvc
