// The profiling clock: counts and period logic (no timing is asserted
// beyond order, since wall-clock time is not controlled here).
#include <gtest/gtest.h>

#include "model_template.h"
#include "simulation_runtime.h"

namespace {

TEST(Clock, PeriodsCountsAndMaximum) {
  rt_clear_total(10);
  rt_tick(10);
  rt_accumulate(10);
  rt_tick(10);
  rt_accumulate(10);
  EXPECT_EQ(rt_ncall(10), 2);
  double first = rt_accumulated(10);
  EXPECT_GE(first, 0.0);
  rt_clear(10);
  EXPECT_EQ(rt_ncall(10), 0);
  EXPECT_EQ(rt_accumulated(10), 0.0);
  EXPECT_EQ(rt_ncall_total(10), 2);
  EXPECT_DOUBLE_EQ(rt_total(10), first);
  EXPECT_DOUBLE_EQ(rt_max_accumulated(10), first);
  rt_tick(10);
  rt_clear(10);  // an empty period does not lower the maximum
  EXPECT_DOUBLE_EQ(rt_max_accumulated(10), first);
  EXPECT_EQ(rt_ncall_total(10), 3);
  rt_clear_total(10);
  EXPECT_EQ(rt_ncall_total(10), 0);
  EXPECT_EQ(rt_total(10), 0.0);
  EXPECT_DOUBLE_EQ(rt_max_accumulated(10), first);  // the maximum stays
}

TEST(Clock, InitBeyondSixteenSlotsStartsAgain) {
  rt_tick(3);
  rt_init(16);  // no change
  EXPECT_EQ(rt_ncall(3), 1);
  rt_init(20);
  EXPECT_EQ(rt_ncall(3), 0);
  rt_tick(19);
  EXPECT_EQ(rt_ncall(19), 1);
}

}  // namespace
