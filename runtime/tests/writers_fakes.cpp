// Stand-ins for the output filter's point shift and the profiling clock,
// so that the writer tests link only the writers, and can count how often
// the writers call them.
#include "writers_fakes.h"

#include "simulation_runtime.h"

namespace kvc {
namespace test {
int extrapolationShifts = 0;
int outputTicks = 0;
int outputAccumulates = 0;
int otherClockCalls = 0;
}  // namespace test
}  // namespace kvc

void storeExtrapolationData() { ++kvc::test::extrapolationShifts; }

void rt_tick(int ix) {
  if (ix == CLOCK_OUTPUT)
    ++kvc::test::outputTicks;
  else
    ++kvc::test::otherClockCalls;
}

void rt_accumulate(int ix) {
  if (ix == CLOCK_OUTPUT)
    ++kvc::test::outputAccumulates;
  else
    ++kvc::test::otherClockCalls;
}
