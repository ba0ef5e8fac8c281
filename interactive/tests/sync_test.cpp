// The thread owner (joins) and the counting semaphore, which the run state
// does not use (counts at the maximum, non-blocking takes, a waiter
// released by a post or by a cancel). The run state:
// a pause holds whatever came before it, waits for an output under way,
// and the end releases every waiter.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <ostream>
#include <string>
#include <thread>

#include "sync.h"

using kvc::interactive::OutputUnderWay;
using kvc::interactive::RunState;
using kvc::interactive::Semaphore;
using kvc::interactive::Thread;

namespace {

struct PostCase {
  const char* name;
  sim_int initial, maximum, n;
  bool result;
  sim_int countAfter;
};

class SemaphorePost : public ::testing::TestWithParam<PostCase> {};

TEST_P(SemaphorePost, AddsAllOrNothing) {
  const PostCase& c = GetParam();
  Semaphore s(c.initial, c.maximum);
  EXPECT_EQ(s.Post(c.n), c.result);
  EXPECT_EQ(s.Count(), c.countAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, SemaphorePost,
    ::testing::Values(PostCase{"below_maximum", 0, 2, 1, true, 1},
                      PostCase{"two_at_once_from_zero", 0, 2, 2, true, 2},
                      PostCase{"at_maximum", 1, 1, 1, false, 1},
                      PostCase{"two_with_one_held", 1, 2, 2, false, 1},
                      PostCase{"queue_full", 20, 20, 1, false, 20},
                      PostCase{"negative_count", 0, 2, -1, false, 0}),
    [](const ::testing::TestParamInfo<PostCase>& i) { return std::string(i.param.name); });

TEST(Semaphore, TryWaitTakesOnlyWhatIsThere) {
  Semaphore s(1, 2);
  EXPECT_TRUE(s.TryWait());
  EXPECT_FALSE(s.TryWait());
  EXPECT_EQ(s.Count(), 0);
}

TEST(Semaphore, WaitReturnsWhenAnotherThreadPosts) {
  Semaphore s(0, 1);
  Semaphore started(0, 1);
  std::atomic<bool> passed{false};
  std::thread waiter([&] {
    started.Post();
    passed = s.WaitFor(60000);
  });
  ASSERT_TRUE(started.WaitFor(60000));
  EXPECT_FALSE(passed.load());  // nothing posted yet
  EXPECT_TRUE(s.Post());
  waiter.join();
  EXPECT_TRUE(passed.load());
  EXPECT_EQ(s.Count(), 0);
}

TEST(Semaphore, CancelReleasesWaitersAndFailsLaterWaits) {
  Semaphore s(0, 2);
  std::atomic<int> result{-1};
  std::thread waiter([&] { result = s.Wait() ? 1 : 0; });
  s.Cancel();
  waiter.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_TRUE(s.Post());
  EXPECT_FALSE(s.TryWait());  // even with a permit
  EXPECT_FALSE(s.WaitFor(0));
}

TEST(Semaphore, WaitForGivesUpWithoutPermit) {
  Semaphore s(0, 1);
  EXPECT_FALSE(s.WaitFor(1));
  EXPECT_EQ(s.Count(), 0);
}

std::atomic<int> threadRuns{0};
sim_int countRun(void*) {
  threadRuns += 1;
  return 0;
}

TEST(Thread, JoinsOnceAndAgainAtOnce) {
  threadRuns = 0;
  Thread t;
  EXPECT_TRUE(t.Join());  // never started
  ASSERT_TRUE(t.Create(countRun));
  EXPECT_FALSE(t.Create(countRun));  // one thread per owner
  EXPECT_TRUE(t.Join());
  EXPECT_TRUE(t.Join());  // already ended
  EXPECT_EQ(threadRuns.load(), 1);
}

// The argument of Create is what the thread function gets: the way a
// thread reaches the object it works for.
sim_int addOne(void* counter) {
  *static_cast<std::atomic<int>*>(counter) += 1;
  return 0;
}

TEST(Thread, GivesItsFunctionTheArgumentOfCreate) {
  std::atomic<int> mine{0};
  threadRuns = 0;
  Thread t;
  ASSERT_TRUE(t.Create(addOne, &mine));
  EXPECT_TRUE(t.Join());
  EXPECT_EQ(mine.load(), 1);
  // Without an argument the function gets null.
  Thread n;
  ASSERT_TRUE(n.Create([](void* argument) -> sim_int {
    threadRuns += argument == nullptr ? 1 : 100;
    return 0;
  }));
  EXPECT_TRUE(n.Join());
  EXPECT_EQ(threadRuns.load(), 1);
}

// ---- Run state ---------------------------------------------------------------------
// Waits until done() holds; each look gives up the processor. A hang guard
// is the test's own time limit.
template <class Done>
void waitUntil(Done done) {
  while (!done()) std::this_thread::yield();
}

// A handshake in a thread of its own, as the calculation or transfer
// thread makes it at the top of a cycle.
class Handshake {
 public:
  explicit Handshake(RunState& run) : done_(result_.get_future()) {
    thread_ = std::thread([this, &run] { result_.set_value(run.handshake()); });
  }
  ~Handshake() {
    if (thread_.joinable()) thread_.join();
  }
  bool over() { return done_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
  // The handshake's answer, once it has given one.
  bool answer() {
    thread_.join();
    return done_.get();
  }

 private:
  std::promise<bool> result_;
  std::future<bool> done_;
  std::thread thread_;
};

// The control server's operations, one letter each, with the cycles of the
// two threads between them: R start, P pause (a stop pauses too), C a time
// or value change while running (pause, then start again), H one cycle's
// handshake (made here while running, so it passes at once), F a step of
// the calculation that failed.
struct OrderCase {
  const char* name;
  const char* operations;
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.operations; }

class PauseHolds : public ::testing::TestWithParam<OrderCase> {};

// After the operations, which end paused, a handshake waits until the next
// start, whatever came before: no cycle is let through by an earlier start.
TEST_P(PauseHolds, AHandshakeAfterAPauseWaitsForTheNextStart) {
  RunState run;
  for (const char* op = GetParam().operations; *op != '\0'; ++op) {
    switch (*op) {
      case 'R':
        run.resume();
        break;
      case 'P':
        run.pause();
        break;
      case 'C':
        run.pause();
        run.resume();
        break;
      case 'H':
        ASSERT_TRUE(run.handshake());
        break;
      case 'F':
        run.fail();
        break;
    }
  }
  ASSERT_FALSE(run.running());
  // Both threads come to their handshake: neither passes before the start.
  Handshake calculation(run);
  Handshake transfer(run);
  waitUntil([&] { return run.waiting() == 2 || calculation.over() || transfer.over(); });
  EXPECT_FALSE(calculation.over()) << "a cycle passed the pause";
  EXPECT_FALSE(transfer.over()) << "a cycle passed the pause";
  EXPECT_FALSE(run.beginOutput());
  run.resume();
  EXPECT_TRUE(calculation.answer());
  EXPECT_TRUE(transfer.answer());
  // Running, cycles pass at once.
  EXPECT_TRUE(run.handshake());
}

INSTANTIATE_TEST_SUITE_P(
    Orders, PauseHolds,
    ::testing::Values(OrderCase{"pause_before_any_start", "P"},
                      OrderCase{"start_before_the_threads_wait", "RP"},
                      OrderCase{"start_then_one_cycle", "RHP"},
                      OrderCase{"start_then_cycles_of_both", "RHHHHP"},
                      OrderCase{"change_while_running", "RHHCHP"},
                      OrderCase{"changes_without_a_cycle_between", "RCCP"},
                      OrderCase{"start_pause_start_pause", "RPRP"},
                      OrderCase{"start_twice", "RRHP"},
                      OrderCase{"pause_twice", "RHPP"},
                      OrderCase{"a_failed_step", "RHF"},
                      OrderCase{"a_failed_step_then_a_pause", "RHHFP"}),
    [](const ::testing::TestParamInfo<OrderCase>& i) { return std::string(i.param.name); });

// A handshake that waits while paused goes on when the run starts, and
// only then.
// A failed step pauses only a running run, and the control server learns of
// it once (takeFailure), unless a start came after it: then the failure is
// over and the run goes on.
TEST(RunState, AFailurePausesTheRunAndIsToldOnceUntilTheNextStart) {
  RunState run;
  EXPECT_FALSE(run.fail());  // paused from the beginning
  EXPECT_FALSE(run.takeFailure());
  run.resume();
  EXPECT_TRUE(run.fail());
  EXPECT_FALSE(run.running());
  EXPECT_TRUE(run.takeFailure());
  EXPECT_FALSE(run.takeFailure());
  run.resume();
  EXPECT_TRUE(run.fail());
  EXPECT_FALSE(run.fail());  // paused already
  run.resume();
  EXPECT_TRUE(run.running());
  EXPECT_FALSE(run.takeFailure());
  run.end();
  EXPECT_FALSE(run.fail());
  EXPECT_TRUE(run.ended());
  EXPECT_FALSE(run.takeFailure());
}

TEST(RunState, AWaitingHandshakeGoesOnAtTheStart) {
  RunState run;
  Handshake waiting(run);
  waitUntil([&] { return run.waiting() == 1 || waiting.over(); });
  EXPECT_FALSE(waiting.over());
  run.resume();
  EXPECT_TRUE(waiting.answer());
  EXPECT_EQ(run.waiting(), 0);
}

// A pause returns only once the output under way (a result being sent) has
// ended; no new output begins while paused.
TEST(RunState, APauseWaitsForTheOutputUnderWay) {
  RunState run;
  run.resume();
  OutputUnderWay* sending = new OutputUnderWay(run);
  ASSERT_TRUE(sending->begin());
  std::promise<void> paused;
  std::future<void> pauseOver = paused.get_future();
  std::thread control([&] {
    run.pause();
    paused.set_value();
  });
  // The pause has taken effect (the state says paused) but waits.
  waitUntil([&] { return !run.running(); });
  EXPECT_NE(pauseOver.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  OutputUnderWay another(run);
  EXPECT_FALSE(another.begin());
  delete sending;  // the send is over
  control.join();
  EXPECT_EQ(pauseOver.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  run.resume();
  EXPECT_TRUE(another.begin());
}

// The end fails every handshake, a waiting one included; a start after it
// changes nothing. Release ends the pacing sleeps now and later.
TEST(RunState, TheEndReleasesEveryWaiter) {
  RunState run;
  Handshake waiting(run);
  waitUntil([&] { return run.waiting() == 1 || waiting.over(); });
  run.end();
  EXPECT_FALSE(waiting.answer());
  EXPECT_TRUE(run.ended());
  run.resume();
  EXPECT_FALSE(run.running());
  EXPECT_FALSE(run.handshake());
  EXPECT_FALSE(run.beginOutput());
  run.pause();  // does not wait: no output can be under way

  RunState paced;
  paced.resume();
  std::thread sleeper([&] { paced.pace(24 * 3600 * 1000); });  // a day, cut short
  paced.release();
  sleeper.join();
  paced.pace(24 * 3600 * 1000);  // returns at once after the release
  EXPECT_FALSE(paced.handshake());
}

}  // namespace
