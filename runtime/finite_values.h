// The test the explicit methods make after every step: whether every state
// and derivative is still a finite number.
#ifndef KVC_FINITE_VALUES_H
#define KVC_FINITE_VALUES_H

#include "sim_int.h"

namespace kvc {

// Whether a[0..n) and b[0..n) are all finite (neither infinite nor NaN). A
// finite value times 0 is a zero, an infinite or NaN one gives NaN, and a
// sum of zeros stays zero while NaN stays NaN: one multiplication and one
// addition per value, no branch per value. The loads stay single values
// (the empty asm statement keeps the compiler from vectorising the loop):
// the derivatives were just written one by one by the model, and a wider
// load spanning two of those stores would have to wait for them.
inline bool allFinite(const double* a, const double* b, sim_int n) {
  double zeros = 0.0;
  for (sim_int i = 0; i < n; ++i) {
    double u = a[i], v = b[i];
    asm("" : "+x"(u), "+x"(v));
    zeros += u * 0.0 + v * 0.0;
  }
  return zeros == 0.0;
}

}  // namespace kvc

#endif
