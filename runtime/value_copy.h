// Copies of the model's value groups on every step (pre values, stored
// points, zero-crossing values). Most groups hold a handful to a few dozen
// values, for which a call of the C library's memcpy costs more than the
// copy itself: those are copied inline; long groups go to memcpy.
#ifndef KVC_VALUE_COPY_H
#define KVC_VALUE_COPY_H

#include <cstddef>
#include <cstring>

#include "sim_int.h"

namespace kvc {

// (No __restrict: with it the compiler turns the short loop back into a
// library call.)
template <class T>
inline void copyValues(T* to, const T* from, sim_int n) {
  if (n > 64) {
    std::memcpy(to, from, sizeof(T) * static_cast<size_t>(n));
    return;
  }
  for (sim_int i = 0; i < n; ++i) to[i] = from[i];
}

}  // namespace kvc

#endif
