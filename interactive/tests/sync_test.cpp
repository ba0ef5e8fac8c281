// The thread and semaphore owners: counts at the maximum, non-blocking
// takes, a waiter released by a post or by a cancel, joins.
#include <gtest/gtest.h>

#include <atomic>

#include "sync.h"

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

}  // namespace
