// The test the explicit methods make after every step: whether every state
// and derivative is still a finite number.
#ifndef KVC_FINITE_VALUES_H
#define KVC_FINITE_VALUES_H

#include <cstdint>
#include <cstring>

#include "sim_int.h"

namespace kvc {

// Whether a[0..n) and b[0..n) are all finite (neither infinite nor NaN). A
// double is not finite when all its exponent bits are set; adding the lowest
// exponent bit to its exponent bits then carries into the sign bit, which
// stays clear for every finite value. The sums of all values are or-ed
// together, without a branch per value, so that the loop is vectorised.
inline bool allFinite(const double* a, const double* b, sim_int n) {
  const std::uint64_t exponentBits = 0x7ff0000000000000u;
  const std::uint64_t lowestExponentBit = 0x0010000000000000u;
  std::uint64_t any = 0;
  for (sim_int i = 0; i < n; ++i) {
    std::uint64_t u, v;
    std::memcpy(&u, a + i, sizeof u);
    std::memcpy(&v, b + i, sizeof v);
    any |= ((u & exponentBits) + lowestExponentBit) | ((v & exponentBits) + lowestExponentBit);
  }
  return (any >> 63) == 0;
}

}  // namespace kvc

#endif
