// The per-step helpers of the solver loop on value arrays: the copy of a
// group of values (value by value up to 16, memcpy beyond) and the test for
// non-finite states and derivatives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "finite_values.h"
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

TEST(FiniteValues, AgreesWithIsfiniteForEveryKindOfValue) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::uint64_t bits = 0xfff8000000000001u;  // a negative NaN with a payload
  double negativeNaN;
  std::memcpy(&negativeNaN, &bits, sizeof bits);
  bits = 0x7ff0000000000001u;  // the smallest signalling NaN pattern
  double signallingNaN;
  std::memcpy(&signallingNaN, &bits, sizeof bits);
  const double values[] = {0.0,
                           -0.0,
                           1.0,
                           -3.5,
                           std::numeric_limits<double>::denorm_min(),
                           std::numeric_limits<double>::min(),
                           std::numeric_limits<double>::max(),
                           -std::numeric_limits<double>::max(),
                           inf,
                           -inf,
                           nan,
                           negativeNaN,
                           signallingNaN};
  // Each value at each position of either array among finite neighbours
  // (the vectorised loop takes values in pairs and a rest).
  for (double v : values) {
    for (int n = 1; n <= 7; ++n) {
      for (int at = 0; at < n; ++at) {
        for (int inDerivatives = 0; inDerivatives < 2; ++inDerivatives) {
          std::vector<double> x(n, 2.0), xd(n, -1.0);
          (inDerivatives ? xd : x)[at] = v;
          EXPECT_EQ(kvc::allFinite(x.data(), xd.data(), n), std::isfinite(v) != 0)
              << v << " n " << n << " at " << at << " derivatives " << inDerivatives;
        }
      }
    }
  }
}

TEST(FiniteValues, NoValuesAreAllFinite) {
  EXPECT_TRUE(kvc::allFinite(nullptr, nullptr, 0));
}

}  // namespace
