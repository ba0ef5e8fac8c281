// callSolverFromKV on a model with delay() expressions: the calls after the
// first go on with the run, so the delay buffers keep the history of the
// earlier calls; reading the start data again starts a new run.
#include <gtest/gtest.h>

#include <string>

#include "embedded_model.h"

namespace {

using namespace kvc::interactive;

class ServiceDelay : public kvc::test::EmbeddedModel {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(start(KVC_SOURCE_DIR "/tests/models/DelayLine_init.txt")); }
};

// x' = 1 from 0 (Euler integrates it exactly: x = time) and y = delay(x,
// 0.3), which is time - 0.3 once time has passed 0.3 (the delay of a linear
// signal is interpolated exactly). Buffers started anew with every call
// would give y close to x instead.
TEST_F(ServiceDelay, LaterCallsKeepTheDelayHistory) {
  ASSERT_EQ(method, "euler");
  ASSERT_EQ(stepSize, 0.01);

  const double tiny = 1000.0 * 2.220446049250313e-16;
  ASSERT_EQ(callSolverFromKV(method, "empty", 0, tiny, tiny, outputSteps, tolerance), 0);
  for (int k = 0; k < 60; ++k) {
    const double t = get_lastEmittedTime();
    ASSERT_EQ(callSolverFromKV(method, "empty", t, t + stepSize, stepSize, outputSteps, tolerance), 0);
  }
  const double t = get_lastEmittedTime();
  EXPECT_NEAR(t, tiny + 0.6, 1e-12);
  EXPECT_NEAR(get_StateValue(0), t, 1e-9);
  EXPECT_NEAR(get_AlgebraicValue(0), t - 0.3, 1e-9);

  // A new run: x from the init file's 0, and no history before its start
  // (the delay gives the value at the start).
  readStartData();
  ASSERT_EQ(callSolverFromKV(method, "empty", 0, 0.1, stepSize, outputSteps, tolerance), 0);
  EXPECT_NEAR(get_StateValue(0), 0.1, 1e-9);
  EXPECT_NEAR(get_AlgebraicValue(0), 0.0, 1e-9);
}

}  // namespace
