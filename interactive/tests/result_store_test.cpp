// The result store: the queue between calculation and transfer (blocking
// when full and when empty, resets, generations, cancel), the ring of 200
// steps and its time lookup.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "result_store.h"

using kvc::interactive::ResultStore;
using kvc::interactive::ssd;

namespace {

const double kStep = 0.01;
const double kFirst = 1000.0 * 2.220446049250313e-16;

// A step at time t whose values identify it: state 0 = t, parameter 0 = -t.
ssd stepAt(double t) {
  ssd s;
  s.allocate(2, 1, 1);
  s.forTimeStep = t;
  s.states[0] = t;
  s.parameters[0] = -t;
  return s;
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { store.initialize(2, 1, 1); }
  // Stores steps k0..k1-1 at kFirst + k h, taking each one at once.
  void storeSteps(int k0, int k1) {
    ssd out;
    out.allocate(2, 1, 1);
    for (int k = k0; k < k1; ++k) {
      ASSERT_EQ(store.setResultData(stepAt(kFirst + k * kStep), store.generation(), 1000), 1);
      ASSERT_EQ(store.getResultData(out, 1000), 1);
    }
  }
  ResultStore store;
};

TEST_F(StoreTest, QueueKeepsOrderAndBlocksWhenFull) {
  for (int k = 0; k < ResultStore::kQueueSize; ++k)
    ASSERT_EQ(store.setResultData(stepAt(k), store.generation(), 1000), 1);
  // The 21st store waits for a free place.
  EXPECT_EQ(store.setResultData(stepAt(99), store.generation(), 20), 0);
  std::atomic<int> stored{-1};
  std::thread producer([&] { stored = store.setResultData(stepAt(20), store.generation(), 60000); });
  ssd out;
  out.allocate(2, 1, 1);
  ASSERT_EQ(store.getResultData(out, 1000), 1);
  EXPECT_EQ(out.forTimeStep, 0);
  producer.join();
  EXPECT_EQ(stored.load(), 1);
  for (int k = 1; k <= ResultStore::kQueueSize; ++k) {
    ASSERT_EQ(store.getResultData(out, 1000), 1);
    EXPECT_EQ(out.forTimeStep, k);
    EXPECT_EQ(out.states[0], k);
  }
  // Empty: a take waits.
  EXPECT_EQ(store.getResultData(out, 20), 0);
}

// A take that its caller refuses (the run was paused) leaves the step
// queued for the next take; the refusal is asked only once a step is there.
TEST_F(StoreTest, ARefusedTakeLeavesTheStepQueued) {
  ssd out;
  out.allocate(2, 1, 1);
  int asked = 0;
  EXPECT_EQ(store.getResultData(out, 0, [&] { return ++asked, false; }), 0);
  EXPECT_EQ(asked, 0);
  ASSERT_EQ(store.setResultData(stepAt(kFirst), store.generation(), 1000), 1);
  EXPECT_EQ(store.getResultData(out, 1000, [&] { return ++asked, false; }), 0);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(out.forTimeStep, -1);
  EXPECT_EQ(store.queued(), 1);
  EXPECT_EQ(store.getResultData(out, 1000, [&] { return ++asked, true; }), 1);
  EXPECT_EQ(out.forTimeStep, kFirst);
  EXPECT_EQ(store.queued(), 0);
}

TEST_F(StoreTest, EmptyQueueTakeWaitsForTheNextStore) {
  std::atomic<int> taken{-1};
  ssd out;
  out.allocate(2, 1, 1);
  std::thread consumer([&] { taken = store.getResultData(out, 60000); });
  ASSERT_EQ(store.setResultData(stepAt(3), store.generation(), 1000), 1);
  consumer.join();
  EXPECT_EQ(taken.load(), 1);
  EXPECT_EQ(out.forTimeStep, 3);
}

TEST_F(StoreTest, ResetDropsQueuedStepsAndStepsOfTheOldGeneration) {
  const int before = store.generation();
  for (int k = 0; k < 5; ++k) ASSERT_EQ(store.setResultData(stepAt(k), before, 1000), 1);
  store.lock();
  store.resetSRDFAfterChangetime();
  store.unlock();
  ssd out;
  out.allocate(2, 1, 1);
  EXPECT_EQ(store.getResultData(out, 20), 0);
  // A step computed before the reset is not stored; one after it is.
  EXPECT_EQ(store.setResultData(stepAt(7), before, 1000), 0);
  EXPECT_EQ(store.setResultData(stepAt(8), store.generation(), 1000), 1);
  EXPECT_EQ(store.queued(), 1);
  // The ring kept its steps: time 2 is still found.
  store.lock();
  EXPECT_EQ(store.getResultDataForTime(1.0, 2.0)->forTimeStep, 2.0);
  store.unlock();
}

TEST_F(StoreTest, CancelReleasesBlockedProducerAndConsumer) {
  for (int k = 0; k < ResultStore::kQueueSize; ++k)
    ASSERT_EQ(store.setResultData(stepAt(k), store.generation(), 1000), 1);
  std::atomic<int> stored{-1};
  std::thread producer([&] { stored = store.setResultData(stepAt(99), store.generation()); });
  ResultStore empty;
  empty.initialize(2, 1, 1);
  std::atomic<int> taken{-1};
  std::thread consumer([&] {
    ssd out;
    out.allocate(2, 1, 1);
    taken = empty.getResultData(out);
  });
  store.cancel();
  empty.cancel();
  producer.join();
  consumer.join();
  EXPECT_EQ(stored.load(), 0);
  EXPECT_EQ(taken.load(), 0);
}

TEST_F(StoreTest, MinAndMaxBeforeAnyStoreAreMinusOne) {
  store.lock();
  EXPECT_EQ(store.getMinTime_inSSD(), -1);
  EXPECT_EQ(store.getMaxTime_inSSD(), -1);
  EXPECT_EQ(store.getResultDataFirstStart()->forTimeStep, -1);
  EXPECT_EQ(store.getResultDataFirstStart()->states[0], 0);  // zero-filled
  EXPECT_EQ(store.getResultDataForTime(kStep, 0.0)->forTimeStep, -1);
  store.unlock();
}

TEST_F(StoreTest, RingWrapKeepsTheLast200Steps) {
  storeSteps(0, 201);
  store.lock();
  // The 201st step overwrote slot 0: the oldest kept is step 1.
  EXPECT_DOUBLE_EQ(store.getMinTime_inSSD(), kFirst + 1 * kStep);
  EXPECT_DOUBLE_EQ(store.getMaxTime_inSSD(), kFirst + 200 * kStep);
  // The first step of the process stays the restart record.
  EXPECT_EQ(store.getResultDataFirstStart()->forTimeStep, kFirst);
  store.resetSSDArrayWithNullSSD();
  EXPECT_EQ(store.getMinTime_inSSD(), -1);
  EXPECT_EQ(store.getMaxTime_inSSD(), -1);
  EXPECT_EQ(store.getResultDataFirstStart()->forTimeStep, kFirst);
  store.unlock();
}

struct LookupCase {
  const char* name;
  int stored;    // steps 0..stored-1 at kFirst + k h
  double t;      // wanted time
  double found;  // time of the answer (-1: not stored)
};

class StoreLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(StoreLookup, FindsTheStepThatAnswersForTheTime) {
  const LookupCase& c = GetParam();
  ResultStore store;
  store.initialize(2, 1, 1);
  ssd out;
  out.allocate(2, 1, 1);
  for (int k = 0; k < c.stored; ++k) {
    ASSERT_EQ(store.setResultData(stepAt(kFirst + k * kStep), store.generation(), 1000), 1);
    ASSERT_EQ(store.getResultData(out, 1000), 1);
  }
  store.lock();
  const ssd* r = store.getResultDataForTime(kStep, c.t);
  store.unlock();
  if (c.found == -1) {
    EXPECT_EQ(r->forTimeStep, -1);
  } else {
    EXPECT_DOUBLE_EQ(r->forTimeStep, c.found);
    EXPECT_DOUBLE_EQ(r->states[0], c.found);  // the record itself, not a copy of another
  }
}

INSTANTIATE_TEST_SUITE_P(
    Times, StoreLookup,
    ::testing::Values(
        LookupCase{"exact_step", 100, kFirst + 50 * kStep, kFirst + 50 * kStep},
        LookupCase{"between_steps_gives_the_earlier", 100, kFirst + 50.5 * kStep, kFirst + 50 * kStep},
        LookupCase{"just_below_a_step_counts_as_it", 100, kFirst + 51 * kStep - 1e-7 * kStep,
                   kFirst + 51 * kStep},
        LookupCase{"half_step_below_gives_the_earlier", 100, 0.5 - 0.5 * kStep, kFirst + 49 * kStep},
        LookupCase{"newest", 100, kFirst + 99 * kStep, kFirst + 99 * kStep},
        LookupCase{"later_than_newest", 100, kFirst + 100 * kStep, -1},
        LookupCase{"oldest_of_unwrapped_ring", 100, kFirst, kFirst},
        LookupCase{"before_the_first_step", 100, -0.5, -1},
        LookupCase{"oldest_of_wrapped_ring", 250, kFirst + 50 * kStep, kFirst + 50 * kStep},
        LookupCase{"overwritten", 250, kFirst + 49 * kStep, -1},
        LookupCase{"wrapped_newest", 250, kFirst + 249 * kStep, kFirst + 249 * kStep},
        LookupCase{"wrapped_in_older_part", 250, kFirst + 120 * kStep, kFirst + 120 * kStep},
        LookupCase{"not_a_number", 100, std::nan(""), -1}),
    [](const ::testing::TestParamInfo<LookupCase>& i) { return std::string(i.param.name); });

TEST(StoreRewind, NewestTrajectoryAnswersAfterATimeChange) {
  // Steps 0..100, then the run moves back to step 50 and goes on: the new
  // steps 51.. stand after the old ones in the ring.
  ResultStore store;
  store.initialize(2, 1, 1);
  ssd out;
  out.allocate(2, 1, 1);
  auto put = [&](double t, double marker) {
    ssd s = stepAt(t);
    s.states[1] = marker;
    ASSERT_EQ(store.setResultData(s, store.generation(), 1000), 1);
    ASSERT_EQ(store.getResultData(out, 1000), 1);
  };
  for (int k = 0; k <= 100; ++k) put(k * 0.5, 1);
  for (int k = 51; k <= 60; ++k) put(k * 0.5, 2);
  store.lock();
  EXPECT_EQ(store.getResultDataForTime(0.5, 27.0)->states[1], 2);  // the new trajectory
  EXPECT_EQ(store.getResultDataForTime(0.5, 25.0)->states[1], 1);  // the restart point
  EXPECT_EQ(store.getResultDataForTime(0.5, 40.0)->forTimeStep, -1);  // beyond the newest
  store.unlock();
}

}  // namespace
