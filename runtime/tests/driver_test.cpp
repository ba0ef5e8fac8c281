// Start-up of the driver: the switches read from the flags, the verbosity
// from -v and -lv, and the -port value of the interactive road.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "simulation_runtime.h"

namespace {

// One start-up case: the arguments after the program name and what initRuntimeAndSimulation must
// leave behind. The cases show that sim_verbose takes the -lv bits when any are found and
// otherwise 1 for -v alone, so "-v -lv LOG_NONLIN_SYS" gives 2, not 3.
struct StartUp {
  const char* what;
  std::vector<std::string> args;  // after the program name
  int verbose;
  // LOG_EVENTS gives 1 and LOG_NONLIN_SYS gives 2, each found anywhere inside the -lv value, as
  // "xLOG_NONLIN_SYSy" shows; a -lv with no value after it gives 0.
  int lvBits;  // verboseLevel: the -lv bits alone
  int noemit, jac, numjac;
  bool interactive;
  // "userPort\n" appears whenever -interactive comes with -port, even with a bad port value;
  // without -interactive, -port prints nothing.
  std::string out;  // standard output
  // Expected for a missing value, 0, a negative number, text, trailing text, or a number above
  // 65535 or beyond int.
  bool warning;     // a -port warning on standard error
};

// Each case runs the whole start-up on an argv of its own, checks the global switches, then frees
// the record the start-up allocated.
TEST(DriverStartUp, SwitchesFromFlags) {
  const StartUp cases[] = {
      {"no flags", {}, 0, 0, 0, 0, 0, false, "", false},
      {"-v", {"-v"}, 1, 0, 0, 0, 0, false, "", false},
      {"-lv LOG_EVENTS", {"-lv", "LOG_EVENTS"}, 1, 1, 0, 0, 0, false, "", false},
      {"-lv LOG_NONLIN_SYS", {"-lv", "LOG_NONLIN_SYS"}, 2, 2, 0, 0, 0, false, "", false},
      {"-lv both", {"-lv", "LOG_EVENTS,LOG_NONLIN_SYS"}, 3, 3, 0, 0, 0, false, "", false},
      {"-lv keyword inside a text", {"-lv", "xLOG_NONLIN_SYSy"}, 2, 2, 0, 0, 0, false, "", false},
      {"-v with -lv LOG_NONLIN_SYS", {"-v", "-lv", "LOG_NONLIN_SYS"}, 2, 2, 0, 0, 0, false, "", false},
      {"-v with -lv of no keyword", {"-v", "-lv", "none"}, 1, 0, 0, 0, 0, false, "", false},
      {"-lv last has no value", {"-lv"}, 0, 0, 0, 0, 0, false, "", false},
      {"-noemit -jac -numjac", {"-noemit", "-jac", "-numjac"}, 0, 0, 1, 1, 1, false, "", false},
      {"-interactive", {"-interactive"}, 0, 0, 0, 0, 0, true, "", false},
      {"-port needs -interactive", {"-port", "abc"}, 0, 0, 0, 0, 0, false, "", false},
      {"good port", {"-interactive", "-port", "10501"}, 0, 0, 0, 0, 0, true, "userPort\n", false},
      {"highest port", {"-interactive", "-port", "65535"}, 0, 0, 0, 0, 0, true, "userPort\n", false},
      {"port not a number", {"-interactive", "-port", "abc"}, 0, 0, 0, 0, 0, true, "userPort\n", true},
      {"port without value", {"-interactive", "-port"}, 0, 0, 0, 0, 0, true, "userPort\n", true},
      {"port 0", {"-interactive", "-port", "0"}, 0, 0, 0, 0, 0, true, "userPort\n", true},
      {"port too large", {"-interactive", "-port", "65536"}, 0, 0, 0, 0, 0, true, "userPort\n", true},
      {"port negative", {"-interactive", "-port", "-5"}, 0, 0, 0, 0, 0, true, "userPort\n", true},
      {"port with trailing text", {"-interactive", "-port", "123x"}, 0, 0, 0, 0, 0, true, "userPort\n",
       true},
      {"port far beyond int", {"-interactive", "-port", "99999999999999999999"}, 0, 0, 0, 0, 0, true,
       "userPort\n", true},
  };
  // Each call installs a new record in globalData, so the one from before the test is kept and put
  // back at the end, together with the local-data pointer.
  sim_DATA* saved = globalData;
  for (const StartUp& c : cases) {
    SCOPED_TRACE(c.what);
    // argv[0] is "prog". The pointers are taken only after store is complete, because a later
    // insert could move the strings they point into.
    std::vector<std::string> store = {"prog"};
    store.insert(store.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& s : store) argv.push_back(&s[0]);
    int argc = static_cast<int>(argv.size());
    // Both streams are captured before the call so that the userPort line and the -port warning
    // can be compared.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int result = initRuntimeAndSimulation(argc, argv.data());
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(sim_verbose, c.verbose);
    EXPECT_EQ(sim_noemit, c.noemit);
    EXPECT_EQ(jac_flag, c.jac);
    EXPECT_EQ(num_jac_flag, c.numjac);
    EXPECT_EQ(interactiveSimuation, c.interactive);
    EXPECT_EQ(isInteractiveSimulation(), c.interactive ? 1 : 0);
    // verboseLevel parses the same argv again and returns only the -lv bits, without the effect of
    // -v.
    EXPECT_EQ(verboseLevel(argc, argv.data()), c.lvBits);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(err.find("Warning: -port needs a port number 1..65535") != std::string::npos,
              c.warning)
        << err;
    ASSERT_NE(globalData, nullptr);
    // The record's arrays are released here and the struct itself with free on the next line, so
    // no case leaks into the next.
    deInitializeDataStruc(globalData);
    std::free(globalData);
  }
  globalData = saved;
  setLocalData(saved);
  // Clears the switches the last case set, so later tests in the same binary start from zero.
  sim_verbose = sim_noemit = jac_flag = num_jac_flag = 0;
  interactiveSimuation = false;
}

}  // namespace
