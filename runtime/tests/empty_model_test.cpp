// The record of a model without states or algebraic variables.
#include <gtest/gtest.h>

#include <cstdlib>

#include "model_template.h"

// With zero states, the state value arrays are still allocated, while derivatives, algebraics and
// initial residuals stay null.
TEST(EmptyModel, StateArraysExistWithoutStates) {
  sim_DATA* d = initializeDataStruc();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->nStates, 0);
  EXPECT_NE(d->states, nullptr);
  EXPECT_NE(d->statesFilterOutput, nullptr);
  EXPECT_NE(d->states_old, nullptr);
  EXPECT_NE(d->states_old2, nullptr);
  EXPECT_EQ(d->statesDerivatives, nullptr);
  EXPECT_EQ(d->statesDerivatives_old, nullptr);
  EXPECT_EQ(d->statesDerivatives_old2, nullptr);
  EXPECT_EQ(d->statesDerivativesFilterOutput, nullptr);
  EXPECT_EQ(d->statesDerivativesBackup, nullptr);
  EXPECT_EQ(d->algebraics, nullptr);
  EXPECT_EQ(d->initialResiduals, nullptr);
  EXPECT_EQ(d->statesNames[0].id, -1);
  // The pointers are cleared by the first call, so the second call on the same record must not
  // free anything again; the struct itself is released with free.
  deInitializeDataStruc(d);
  EXPECT_EQ(d->states, nullptr);
  deInitializeDataStruc(d);
  std::free(d);
}
