// Test support: the model data of the model module a test links, as a
// program that embeds the runtime has it: started by the runtime with the
// command line "-f <init file>", the command line kept for the service
// interface, the init file read through getSimulationStartData. Released
// after every test.
#ifndef KVC_INTERACTIVE_TESTS_EMBEDDED_MODEL_H
#define KVC_INTERACTIVE_TESTS_EMBEDDED_MODEL_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "service_interface.h"

namespace kvc {
namespace test {

class EmbeddedModel : public ::testing::Test {
 protected:
  // Call from SetUp (under ASSERT_NO_FATAL_FAILURE).
  void start(const std::string& initFile) {
    args_ = {"embedded-model-test", "-f", initFile};
    for (std::string& a : args_) argv_.push_back(&a[0]);
    argv_.push_back(nullptr);
    const int argc = static_cast<int>(args_.size());
    ASSERT_EQ(initRuntimeAndSimulation(argc, argv_.data()), 0);
    interactive::initServiceInterfaceData(argc, argv_.data());
    readStartData();
  }
  void readStartData() {
    interactive::getSimulationStartData(&stepSize, &outputSteps, &tolerance, &method, &outputFormat);
  }
  void TearDown() override {
    interactive::initServiceInterfaceData(0, nullptr);
    deinitDelay();
    if (globalData != nullptr) {
      deInitializeDataStruc(globalData);
      std::free(globalData->sampleTimes);
      std::free(globalData);
    }
    globalData = nullptr;
    setLocalData(nullptr);
  }

  double stepSize = 0;
  sim_int outputSteps = 0;
  double tolerance = 0;
  std::string method;
  std::string outputFormat;

 private:
  std::vector<std::string> args_;
  std::vector<char*> argv_;
};

}  // namespace test
}  // namespace kvc

#endif
