// Copies of the model's value groups on every step (pre values, stored
// points). The values of a group were written one by one by the model code
// shortly before. A group of a few values is copied value by value: a wider
// load spanning two such stores would have to wait until they reach the
// cache, and a call of the C library's memcpy costs more than such a copy;
// the empty asm statement keeps the compiler from turning the copies into a
// memcpy call or into wide moves. The copies of a short group are one
// straight run entered at the count (no loop counter), so each value costs
// one load and one store. Longer groups go to memcpy.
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
  // Entry i copies the value at index i - 1, then falls through to the lower
  // ones.
#define KVC_COPY_ONE(i)         \
  case i: {                     \
    T v = from[i - 1];          \
    asm("" : "+rx"(v));         \
    to[i - 1] = v;              \
  }                             \
    [[fallthrough]];
  switch (n) {
    KVC_COPY_ONE(16)
    KVC_COPY_ONE(15)
    KVC_COPY_ONE(14)
    KVC_COPY_ONE(13)
    KVC_COPY_ONE(12)
    KVC_COPY_ONE(11)
    KVC_COPY_ONE(10)
    KVC_COPY_ONE(9)
    KVC_COPY_ONE(8)
    KVC_COPY_ONE(7)
    KVC_COPY_ONE(6)
    KVC_COPY_ONE(5)
    KVC_COPY_ONE(4)
    KVC_COPY_ONE(3)
    KVC_COPY_ONE(2)
    KVC_COPY_ONE(1)
    default:
      break;
  }
#undef KVC_COPY_ONE
}

}  // namespace kvc

#endif
