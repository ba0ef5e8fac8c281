// Call counters of the writer tests' stand-ins (writers_fakes.cpp).
#ifndef KVC_WRITERS_FAKES_H
#define KVC_WRITERS_FAKES_H

#include <cstdlib>

#include "plot_stream.h"
#include "simulation_result.h"

namespace kvc {
namespace test {
extern int extrapolationShifts;  // calls of storeExtrapolationData
extern int outputTicks;          // rt_tick(CLOCK_OUTPUT)
extern int outputAccumulates;    // rt_accumulate(CLOCK_OUTPUT)
extern int otherClockCalls;      // any other clock slot

inline void resetCounters() {
  extrapolationShifts = outputTicks = outputAccumulates = otherClockCalls = 0;
}

// What each writer test starts from: no calls counted, no failed file, no
// streaming to the plot viewer.
inline void resetWriters() {
  resetCounters();
  resultWriteFailed = false;
  unsetenv("enableSendData");
  kvc::stream::enable(false);
}
}  // namespace test
}  // namespace kvc

#endif
