// The copy of a group of values the solver loop makes on every step (value
// by value up to 16, memcpy beyond).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "value_copy.h"

namespace {

// Copies of every count from 0 to 40 (both sides of the switch to memcpy)
// into an array with guard entries on both sides: exactly the first n
// values arrive, nothing before or after them is written.
template <class T>
void checkCopies(T first, T guard) {
  const int kMax = 40, kGuard = 4;
  std::vector<T> from(kMax);
  for (int i = 0; i < kMax; ++i) from[i] = static_cast<T>(first + static_cast<T>(i));
  for (int n = 0; n <= kMax; ++n) {
    SCOPED_TRACE(n);
    std::vector<T> to(kMax + 2 * kGuard, guard);
    kvc::copyValues(to.data() + kGuard, from.data(), n);
    for (int i = 0; i < kMax + 2 * kGuard; ++i) {
      const bool copied = i >= kGuard && i < kGuard + n;
      EXPECT_EQ(to[i], copied ? from[i - kGuard] : guard) << "entry " << i - kGuard;
    }
  }
}

TEST(ValueCopy, EveryCountCopiesExactlyItsValues) {
  checkCopies<double>(0.5, -7.25);
  checkCopies<sim_int>(100, -1);
  checkCopies<signed char>(1, -3);
}

TEST(ValueCopy, NegativeCountCopiesNothing) {
  double from[2] = {1, 2}, to[2] = {0, 0};
  kvc::copyValues(to, from, -1);
  EXPECT_EQ(to[0], 0);
  EXPECT_EQ(to[1], 0);
}

TEST(ValueCopy, BitPatternsArriveUnchanged) {
  // A NaN payload and the sign of zero are kept (a copy, not arithmetic).
  const std::uint64_t payloadNaN = 0x7ff4000000000123u;
  double from[3], to[3] = {1, 1, 1};
  std::memcpy(&from[0], &payloadNaN, sizeof payloadNaN);
  from[1] = -0.0;
  from[2] = std::numeric_limits<double>::denorm_min();
  kvc::copyValues(to, from, 3);
  EXPECT_EQ(std::memcmp(to, from, sizeof from), 0);
}

}  // namespace
