// Copies of the model's value groups on every step (pre values, stored
// points). The values of a group were written one by one by the model code
// shortly before. A group of a few values is copied value by value: a wider
// load spanning two such stores would have to wait until they reach the
// cache, and a call of the C library's memcpy costs more than such a copy;
// the empty asm statement keeps the compiler from turning the loop back into
// a memcpy call or into wide moves. Longer groups go to memcpy.
#ifndef KVC_VALUE_COPY_H
#define KVC_VALUE_COPY_H

#include <cstddef>
#include <cstring>

#include "sim_int.h"

namespace kvc {

// Copies n values (none for n <= 0) between two arrays that do not overlap.
template <class T>
inline void copyValues(T* to, const T* from, sim_int n) {
  if (n > 16) {
    std::memcpy(to, from, sizeof(T) * static_cast<size_t>(n));
    return;
  }
  for (sim_int i = 0; i < n; ++i) {
    T v = from[i];
    asm("" : "+rx"(v));
    to[i] = v;
  }
}

}  // namespace kvc

#endif
