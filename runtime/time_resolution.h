// Whether two instants on the time axis are the same. A time is a sum of
// steps, and its rounding grows with its size: one unit in the last place
// (ulp) of 128.5 is 2.8e-14, far more than an absolute tolerance of a few
// 1e-15. Two instants count as one when they are closer than a few ulps of
// the larger of them, and in any case when they are closer than the absolute
// tolerance of the comparison (which alone decides for small times).
#ifndef KVC_TIME_RESOLUTION_H
#define KVC_TIME_RESOLUTION_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace kvc {

// Units in the last place within which two times are one instant.
const double kTimeResolutionUlps = 4.0;

// The smallest difference that separates two instants near t: kTimeResolutionUlps
// ulps of |t|, at least absTol.
inline double timeResolution(double t, double absTol) {
  const double a = std::fabs(t);
  if (!std::isfinite(a)) return absTol;
  // One ulp: the next double above a, less a. For a finite a >= 0 that
  // double has the bit pattern of a plus one (what std::nextafter(a,
  // HUGE_VAL) returns, without a library call in every step of the loop).
  uint64_t bits;
  std::memcpy(&bits, &a, sizeof bits);
  bits += 1;
  double next;
  std::memcpy(&next, &bits, sizeof next);
  const double ulp = next - a;
  return std::max(absTol, kTimeResolutionUlps * ulp);
}

// Whether a and b are the same instant within the resolution of the larger.
inline bool sameInstant(double a, double b, double absTol) {
  return std::fabs(a - b) < timeResolution(std::max(std::fabs(a), std::fabs(b)), absTol);
}

}  // namespace kvc

#endif
