// Call counters of the writer tests' stand-ins (writers_fakes.cpp).
#ifndef KVC_WRITERS_FAKES_H
#define KVC_WRITERS_FAKES_H

namespace kvc {
namespace test {
extern int extrapolationShifts;  // calls of storeExtrapolationData
extern int outputTicks;          // rt_tick(CLOCK_OUTPUT)
extern int outputAccumulates;    // rt_accumulate(CLOCK_OUTPUT)
extern int otherClockCalls;      // any other clock slot

inline void resetCounters() {
  extrapolationShifts = outputTicks = outputAccumulates = otherClockCalls = 0;
}
}  // namespace test
}  // namespace kvc

#endif
