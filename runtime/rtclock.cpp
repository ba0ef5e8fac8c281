// Profiling clock: numbered slots that accumulate wall-clock time between a
// start mark (rt_tick) and an end mark (rt_accumulate). Time is kept in
// ticks of a monotonic counter (nanoseconds of CLOCK_MONOTONIC) and turned
// into seconds only when read out.
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "simulation_runtime.h"

namespace {

// Slots 0 to 15 use these static arrays; rt_init allocates larger ones only when more slots are
// asked for.
const int kDefaultSlots = 16;

int64_t default_tick_tp[kDefaultSlots];
int64_t default_acc_tp[kDefaultSlots];
int64_t default_max_tp[kDefaultSlots];
int64_t default_total_tp[kDefaultSlots];
int32_t default_rt_clock_ncall[kDefaultSlots];
int32_t default_rt_clock_ncall_total[kDefaultSlots];

// Each counter array is reached through these pointers, so after rt_init(n) with n above 16 every
// function below works on the allocated arrays instead.
int64_t* tick_tp = default_tick_tp;
int64_t* acc_tp = default_acc_tp;
int64_t* max_tp = default_max_tp;
int64_t* total_tp = default_total_tp;
int32_t* rt_clock_ncall = default_rt_clock_ncall;
int32_t* rt_clock_ncall_total = default_rt_clock_ncall_total;

// Stays 0 until the first rt_tick sets it to ticks per second; toSeconds divides by it.
int64_t performance_frequency = 0;
bool frequencyKnown = false;

int64_t readCounter() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Nanoseconds since an arbitrary start, e.g. 2 s and 500 ns give 2000000500.
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

double toSeconds(int64_t ticks) {
  return static_cast<double>(ticks) / static_cast<double>(performance_frequency);
}

template <class T>
T* zeroedArray(int n) {
  return static_cast<T*>(std::calloc(static_cast<size_t>(n), sizeof(T)));
}

// Prints an assertion-style message and aborts, so a failed allocation ends the program.
[[noreturn]] void allocationFailed(const char* expression, int line) {
  std::fprintf(stderr, "rtclock:%d: rt_init: Assertion `%s' failed.\n", line, expression);
  std::fflush(stderr);
  std::abort();
}

}  // namespace

// Every index passed to the functions below must lie below the slot count, 16 or n, since none of
// them checks it.
void rt_init(int n) {
  if (n <= kDefaultSlots) return;
  // Values gathered so far in the static arrays are not carried over.
  acc_tp = zeroedArray<int64_t>(n);
  max_tp = zeroedArray<int64_t>(n);
  total_tp = zeroedArray<int64_t>(n);
  tick_tp = zeroedArray<int64_t>(n);
  rt_clock_ncall = zeroedArray<int32_t>(n);
  rt_clock_ncall_total = zeroedArray<int32_t>(n);
  if (acc_tp == nullptr) allocationFailed("acc_tp != 0", 273);
  if (max_tp == nullptr) allocationFailed("max_tp != 0", 274);
  if (total_tp == nullptr) allocationFailed("total_tp != 0", 275);
  if (tick_tp == nullptr) allocationFailed("tick_tp != 0", 276);
  if (rt_clock_ncall == nullptr) allocationFailed("rt_clock_ncall != 0", 277);
  if (rt_clock_ncall_total == nullptr) allocationFailed("rt_clock_ncall_total != 0", 278);
}

void rt_tick(int ix) {
  if (!frequencyKnown) {
    performance_frequency = 1000000000;  // CLOCK_MONOTONIC read in nanoseconds
    frequencyKnown = true;
  }
  tick_tp[ix] = readCounter();
  rt_clock_ncall[ix] += 1;
}

// Adds the time since the last rt_tick of this slot: tick at 1000 and accumulate at 1500 add 500
// ticks, 5e-7 s.
void rt_accumulate(int ix) { acc_tp[ix] += readCounter() - tick_tp[ix]; }

// Reads the time since the last tick without changing any counter.
double rt_tock(int ix) { return toSeconds(readCounter() - tick_tp[ix]); }

// Closes one period: acc 300 with max 200 makes max 300 and adds 300 to total before acc and the
// call count return to 0.
void rt_clear(int ix) {
  total_tp[ix] += acc_tp[ix];
  rt_clock_ncall_total[ix] += rt_clock_ncall[ix];
  if (acc_tp[ix] > max_tp[ix]) max_tp[ix] = acc_tp[ix];
  acc_tp[ix] = 0;
  rt_clock_ncall[ix] = 0;
}

// max_tp is left as it was.
void rt_clear_total(int ix) {
  total_tp[ix] = 0;
  acc_tp[ix] = 0;
  rt_clock_ncall[ix] = 0;
  rt_clock_ncall_total[ix] = 0;
}

int rt_ncall(int ix) { return rt_clock_ncall[ix]; }
int rt_ncall_total(int ix) { return rt_clock_ncall_total[ix]; }
double rt_accumulated(int ix) { return toSeconds(acc_tp[ix]); }
double rt_max_accumulated(int ix) { return toSeconds(max_tp[ix]); }
double rt_total(int ix) { return toSeconds(total_tp[ix]); }
