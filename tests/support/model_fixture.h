// Test support: the record of the model module a test links, set up in
// process as the solver loop has it — bound as the process's global data,
// with the event data (pre values, backup relations) allocated — and freed
// after every test. Header-only; the test links a model module and
// kvc_runtime.
#ifndef KVC_TESTS_SUPPORT_MODEL_FIXTURE_H
#define KVC_TESTS_SUPPORT_MODEL_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>

#include "model_interface.h"
#include "simulation_runtime.h"

namespace kvc {
namespace test {

class ModelFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    data = initializeDataStruc();
    ASSERT_NE(data, nullptr);
    globalData = data;
    setLocalData(data);
    ASSERT_EQ(initializeEventData(), 0);
    euler_in_use = 1;
    inUpdate = 0;
    sim_verbose = 0;
  }
  void TearDown() override {
    deinitializeEventData();
    deInitializeDataStruc(data);
    std::free(data);
    globalData = nullptr;
    setLocalData(nullptr);
  }
  sim_DATA* data = nullptr;
};

}  // namespace test
}  // namespace kvc

#endif
