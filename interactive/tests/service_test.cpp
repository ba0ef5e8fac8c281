// The global-data service interface against the bouncing ball's model data
// (2 states, 1 algebraic, 2 parameters, UTF-8 names): counts, names, values
// through the accessors and the step record, refused indices, the explicit
// lock, solver calls as the calculation thread makes them, and the dump.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "embedded_model.h"
#include "interactive.h"
#include "test_peer.h"

namespace {

using namespace kvc::interactive;

// The scheduler's state of a thread of this process, from the third field
// of its stat file (after the parenthesised name): 'R' running or
// runnable, 'S' asleep in the kernel (as in a wait for a mutex), '?' when
// the file cannot be read.
char threadState(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
}

// The bouncing ball's data, its default init file read.
class Service : public kvc::test::EmbeddedModel {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start(KVC_SOURCE_DIR "/models/JapaneseBouncingBall/JapaneseBouncingBall_init.txt"));
  }
};

TEST_F(Service, ReadsTheInitFileAndCounts) {
  EXPECT_EQ(method, "rungekutta");
  EXPECT_EQ(stepSize, 0.001);
  EXPECT_EQ(tolerance, 1e-6);
  EXPECT_EQ(get_NStates(), 2);
  EXPECT_EQ(get_NAlgebraic(), 1);
  EXPECT_EQ(get_NParameters(), 2);
  EXPECT_EQ(get_NInputVars(), 0);
  EXPECT_EQ(get_NOutputVars(), 0);
  // Start values of the init file.
  EXPECT_EQ(get_StateValue(0), 1.0);
  EXPECT_EQ(get_ParameterValue(0), 0.8);
  EXPECT_EQ(get_ParameterValue(1), 9.81);
}

TEST_F(Service, NamesAreTheModelsUtf8Names) {
  EXPECT_EQ(get_StateName(0), "'高さ'");
  EXPECT_EQ(get_StateName(1), "'速度'");
  EXPECT_EQ(get_StateDerivativesName(0), "der('高さ')");
  EXPECT_EQ(get_StateDerivativesName(1), "der('速度')");
  EXPECT_EQ(get_AlgebraicName(0), "'新しい速度'");
  EXPECT_EQ(get_ParameterName(0), "e");
  EXPECT_EQ(get_ParameterName(1), "g");

  // The store's tables get the same names, whatever size they had, and an
  // empty filter of one slot per variable.
  sdNames names;
  sdNamesForTransfer filter;
  filter.variablesNames = {"x", "y", "z", "extra"};
  filter.parametersNames = {"p"};
  fillSimDataNames_AND_SimDataNamesFilter_WithValuesFromGlobalData(&names, &filter);
  EXPECT_EQ(names.statesNames, (std::vector<std::string>{"'高さ'", "'速度'"}));
  EXPECT_EQ(names.stateDerivativesNames, (std::vector<std::string>{"der('高さ')", "der('速度')"}));
  EXPECT_EQ(names.algebraicsNames, (std::vector<std::string>{"'新しい速度'"}));
  EXPECT_EQ(names.parametersNames, (std::vector<std::string>{"e", "g"}));
  EXPECT_EQ(filter.variablesNames, (std::vector<std::string>{"", "", ""}));
  EXPECT_EQ(filter.parametersNames, (std::vector<std::string>{"", ""}));
}

// One value block: its accessors and its array in the step record.
struct ValueCase {
  const char* name;
  void (*set)(sim_int, double);
  double (*get)(sim_int);
  std::vector<double> ssd::*inRecord;
  sim_int count;
};

class Values : public Service, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(Values, GoThroughTheRecordAndBack) {
  const ValueCase& c = GetParam();
  for (sim_int i = 0; i < c.count; ++i) c.set(i, 10.5 + i);
  ssd record;  // no arrays yet: the copy gives it the model's sizes
  set_lastEmittedTime(0.25);
  fillSimulationStepDataWithValuesFromGlobalData(&record);
  EXPECT_EQ(record.forTimeStep, 0.25);
  ASSERT_EQ((record.*c.inRecord).size(), static_cast<size_t>(c.count));
  for (sim_int i = 0; i < c.count; ++i) EXPECT_EQ((record.*c.inRecord)[i], 10.5 + i) << i;

  for (sim_int i = 0; i < c.count; ++i) (record.*c.inRecord)[i] = -3.0 - i;
  record.forTimeStep = 0.75;
  const double timeBefore = get_timeValue();
  setGlobalSimulationValuesFromSimulationStepData(&record);
  for (sim_int i = 0; i < c.count; ++i) EXPECT_EQ(c.get(i), -3.0 - i) << i;
  // The record's time is the last emitted time; the model's time stays.
  EXPECT_EQ(get_lastEmittedTime(), 0.75);
  EXPECT_EQ(get_timeValue(), timeBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, Values,
    ::testing::Values(
        ValueCase{"states", set_StateValue, get_StateValue, &ssd::states, 2},
        ValueCase{"derivatives", set_StateDerivativesValue, get_StateDerivativesValue, &ssd::statesDerivatives, 2},
        ValueCase{"algebraics", set_AlgebraicValue, get_AlgebraicValue, &ssd::algebraics, 1},
        ValueCase{"parameters", set_ParameterValue, get_ParameterValue, &ssd::parameters, 2}),
    [](const ::testing::TestParamInfo<ValueCase>& i) { return std::string(i.param.name); });

TEST_F(Service, ScalarsOfTheRunRoundTrip) {
  EXPECT_EQ(get_stepSize(), 0.0);  // before any step of a run
  set_stepSize(0.05);
  EXPECT_EQ(get_stepSize(), 0.05);
  set_forceEmit(1);
  EXPECT_EQ(get_forceEmit(), 1);
  set_forceEmit(0);
  EXPECT_EQ(get_forceEmit(), 0);
  set_lastEmittedTime(3.5);
  EXPECT_EQ(get_lastEmittedTime(), 3.5);
  set_stepSize(0);
}

// Every value of the model, to show that a refused write wrote nothing.
std::vector<double> allValues() {
  ssd r;
  fillSimulationStepDataWithValuesFromGlobalData(&r);
  std::vector<double> v = r.states;
  for (const auto* part : {&r.statesDerivatives, &r.algebraics, &r.parameters})
    v.insert(v.end(), part->begin(), part->end());
  return v;
}

struct Refusal {
  const char* name;
  std::function<std::string()> call;  // the result as text
  const char* message;                // what standard error says
};

class Refused : public Service, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Refused, IndexOutsideTheCountGivesANeutralResultAndAMessage) {
  const Refusal& c = GetParam();
  const std::vector<double> before = allValues();
  ::testing::internal::CaptureStderr();
  const std::string result = c.call();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(result == "0" || result.empty()) << result;
  EXPECT_NE(err.find(c.message), std::string::npos) << err;
  EXPECT_EQ(allValues(), before);
}

std::string num(double v) { return v == 0 ? "0" : std::to_string(v); }

INSTANTIATE_TEST_SUITE_P(
    Indices, Refused,
    ::testing::Values(
        Refusal{"state_at_count", [] { return num(get_StateValue(2)); },
                "Error: get_StateValue: index 2 is out of range; the model has 2 states"},
        Refusal{"state_negative", [] { return num(get_StateValue(-1)); },
                "Error: get_StateValue: index -1 is out of range"},
        Refusal{"set_state_at_count", [] { set_StateValue(2, 7.0); return std::string(); },
                "Error: set_StateValue: index 2 is out of range"},
        Refusal{"set_derivative_far_out", [] { set_StateDerivativesValue(1000000, 7.0); return std::string(); },
                "Error: set_StateDerivativesValue: index 1000000 is out of range"},
        Refusal{"set_algebraic_at_count", [] { set_AlgebraicValue(1, 7.0); return std::string(); },
                "the model has 1 algebraic variables"},
        Refusal{"set_parameter_negative", [] { set_ParameterValue(-5, 7.0); return std::string(); },
                "Error: set_ParameterValue: index -5 is out of range"},
        Refusal{"input_without_inputs", [] { return num(get_InputVarValue(0)); },
                "the model has 0 input variables"},
        Refusal{"set_output_without_outputs", [] { set_OutputVarValue(0, 7.0); return std::string(); },
                "the model has 0 output variables"},
        Refusal{"state_name_at_count", [] { return get_StateName(2); },
                "Error: get_StateName: index 2 is out of range"},
        Refusal{"derivative_name_negative", [] { return get_StateDerivativesName(-1); },
                "Error: get_StateDerivativesName: index -1"},
        Refusal{"parameter_name_at_count", [] { return get_ParameterName(2); },
                "Error: get_ParameterName: index 2"},
        Refusal{"input_name", [] { return get_InputVarName(0); }, "Error: get_InputVarName: index 0"},
        Refusal{"output_name", [] { return get_OutputVarName(3); }, "Error: get_OutputVarName: index 3"}),
    [](const ::testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });

TEST_F(Service, WithoutModelDataEveryAccessIsRefused) {
  sim_DATA* data = globalData;
  globalData = nullptr;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(get_NStates(), 0);
  EXPECT_EQ(get_StateValue(0), 0.0);
  EXPECT_EQ(get_timeValue(), 0.0);
  set_lastEmittedTime(1.0);
  EXPECT_EQ(callSolverFromKV("rungekutta", "empty", 0, 0.1, 0.1, 1, 1e-6), 1);
  const std::string err = ::testing::internal::GetCapturedStderr();
  globalData = data;
  EXPECT_NE(err.find("Error: get_timeValue: there is no model data"), std::string::npos) << err;
  EXPECT_NE(err.find("Error: callSolverFromKV: there is no model data"), std::string::npos) << err;
  EXPECT_NE(get_lastEmittedTime(), 1.0);
}

TEST_F(Service, DeniedWorkKeepsOtherThreadsOutButNotTheHolder) {
  ASSERT_EQ(denied_work_on_GD(), 1);
  // The holder's own accessors work inside the bracket, nested pairs too.
  set_StateValue(0, 2.0);
  ASSERT_EQ(denied_work_on_GD(), 1);
  EXPECT_EQ(get_StateValue(0), 2.0);
  EXPECT_EQ(allow_work_on_GD(), 1);

  // Another thread's allow unlocks nothing, and its writes wait.
  std::atomic<sim_int> foreignAllow{-1};
  std::string foreignErr;
  std::thread foreign([&] {
    ::testing::internal::CaptureStderr();
    foreignAllow = allow_work_on_GD();
    foreignErr = ::testing::internal::GetCapturedStderr();
  });
  foreign.join();
  EXPECT_EQ(foreignAllow.load(), 0);
  EXPECT_NE(foreignErr.find("Error: allow_work_on_GD: this thread has not locked the model data"),
            std::string::npos)
      << foreignErr;

  // The writer is seen asleep (in the wait for the lock) or done, whatever
  // the machine's load: a pause of some length proves nothing when the
  // writer has not even started within it.
  std::atomic<bool> written{false};
  std::atomic<pid_t> writerId{0};
  std::thread writer([&] {
    writerId = static_cast<pid_t>(syscall(SYS_gettid));
    set_StateValue(0, 5.0);
    written = true;
  });
  EXPECT_TRUE(kvc::test::waitUntil(
      60, [&] { return written || (writerId != 0 && threadState(writerId) == 'S'); }));
  EXPECT_FALSE(written.load());
  EXPECT_EQ(get_StateValue(0), 2.0);
  EXPECT_EQ(allow_work_on_GD(), 1);
  writer.join();
  EXPECT_EQ(get_StateValue(0), 5.0);

  // An allow without a matching denied unlocks nothing.
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(allow_work_on_GD(), 0);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("nothing is unlocked"), std::string::npos);
  set_StateValue(0, 1.0);  // the lock still works
  EXPECT_EQ(get_StateValue(0), 1.0);
}

// One reading accessor and a way for the lock holder to change its value.
struct GuardedRead {
  const char* name;
  std::function<double()> get;
  std::function<void(double)> set;
};

class Reads : public Service, public ::testing::WithParamInterface<GuardedRead> {};

// While one thread holds the model data with denied_work_on_GD, a read from
// another thread waits for it: it returns only after allow_work_on_GD, with
// the value the holder wrote last. No time is measured: the holder waits
// until the reader either has returned (the fault) or sleeps in the kernel,
// which it does only in the wait for the lock, and then writes the value
// the reader must see.
TEST_P(Reads, WaitWhileAnotherThreadHoldsTheModelData) {
  const GuardedRead& c = GetParam();
  const double saved = c.get();  // the step size outlives the model data
  ASSERT_EQ(denied_work_on_GD(), 1);
  c.set(1.5);
  std::atomic<pid_t> readerId{0};
  std::atomic<bool> returned{false};
  double seen = 0;
  std::thread reader([&] {
    readerId = static_cast<pid_t>(syscall(SYS_gettid));
    seen = c.get();
    returned = true;
  });
  while (readerId.load() == 0) std::this_thread::yield();
  bool unreadable = false;
  while (!returned.load()) {
    const char state = threadState(readerId.load());
    if (state == 'S') break;
    if (state == '?') {
      unreadable = true;
      break;
    }
    std::this_thread::yield();
  }
  const bool returnedWhileHeld = returned.load();
  c.set(2.5);
  EXPECT_EQ(allow_work_on_GD(), 1);
  reader.join();
  EXPECT_FALSE(unreadable) << "no scheduler state for the reading thread";
  EXPECT_FALSE(returnedWhileHeld) << c.name << " read the model data while another thread held it";
  EXPECT_EQ(seen, 2.5) << c.name;
  c.set(saved);
}

INSTANTIATE_TEST_SUITE_P(
    Accessors, Reads,
    ::testing::Values(
        GuardedRead{"get_StateValue", [] { return get_StateValue(1); }, [](double v) { set_StateValue(1, v); }},
        GuardedRead{"get_StateDerivativesValue", [] { return get_StateDerivativesValue(0); },
                    [](double v) { set_StateDerivativesValue(0, v); }},
        GuardedRead{"get_AlgebraicValue", [] { return get_AlgebraicValue(0); },
                    [](double v) { set_AlgebraicValue(0, v); }},
        GuardedRead{"get_ParameterValue", [] { return get_ParameterValue(1); },
                    [](double v) { set_ParameterValue(1, v); }},
        // The model's time has no setter: the holder writes it directly.
        GuardedRead{"get_timeValue", [] { return get_timeValue(); }, [](double v) { globalData->timeValue = v; }},
        GuardedRead{"get_lastEmittedTime", [] { return get_lastEmittedTime(); },
                    [](double v) { set_lastEmittedTime(v); }},
        GuardedRead{"get_stepSize", [] { return get_stepSize(); }, [](double v) { set_stepSize(v); }},
        // An integer: 1.5 and 2.5 stand for 1 and 2.
        GuardedRead{"get_forceEmit", [] { return get_forceEmit() + 0.5; },
                    [](double v) { set_forceEmit(static_cast<sim_int>(v - 0.5)); }}),
    [](const ::testing::TestParamInfo<GuardedRead>& i) { return std::string(i.param.name); });

// The calculation thread's cycles: a tiny first step from 0 that starts the
// run, then steps of the init file's step size from the last emitted time.
// The ball falls freely until about 0.45 s: height 1 - g t^2 / 2 and
// velocity -g t, which the Runge-Kutta method integrates exactly (the
// solution is a polynomial of degree 2); the tolerance covers the rounding
// of a few hundred steps.
TEST_F(Service, CallSolverFromKVStepsTheModelAsTheCalculationThreadDoes) {
  const double g = 9.81;
  const double tiny = 1000.0 * 2.220446049250313e-16;
  ASSERT_EQ(callSolverFromKV(method, "empty", 0, tiny, tiny, outputSteps, tolerance), 0);
  EXPECT_EQ(get_lastEmittedTime(), tiny);
  double t = tiny;
  while (t < 0.1 - stepSize / 2) {
    ASSERT_EQ(callSolverFromKV(method, "empty", get_lastEmittedTime(), get_lastEmittedTime() + stepSize,
                               stepSize, outputSteps, tolerance),
              0);
    t += stepSize;
  }
  EXPECT_NEAR(get_lastEmittedTime(), t, 1e-15);
  EXPECT_NEAR(get_StateValue(0), 1 - g * t * t / 2, 1e-9);
  EXPECT_NEAR(get_StateValue(1), -g * t, 1e-9);
  EXPECT_NEAR(get_StateDerivativesValue(1), -g, 1e-12);

  // A value changed between two calls counts from the next call on: without
  // gravity the ball goes on at the velocity it has.
  const double t1 = get_lastEmittedTime();
  const double h1 = get_StateValue(0);
  const double v1 = get_StateValue(1);
  set_ParameterValue(1, 0.0);
  for (int k = 0; k < 100; ++k)
    ASSERT_EQ(callSolverFromKV(method, "empty", get_lastEmittedTime(), get_lastEmittedTime() + stepSize,
                               stepSize, outputSteps, tolerance),
              0);
  const double t2 = get_lastEmittedTime();
  EXPECT_NEAR(t2 - t1, 0.1, 1e-12);
  EXPECT_NEAR(get_StateValue(1), v1, 1e-12);
  EXPECT_NEAR(get_StateValue(0), h1 + v1 * (t2 - t1), 1e-9);

  // Reading the start data again starts a new run from the init file's
  // values.
  readStartData();
  ASSERT_EQ(callSolverFromKV(method, "empty", 0, 0.05, 0.001, outputSteps, tolerance), 0);
  EXPECT_NEAR(get_StateValue(0), 1 - g * 0.05 * 0.05 / 2, 1e-9);
}

// A program that embeds the runtime can serve a controlling peer with the
// public header alone: the control server it starts listens on the port it
// set, answers the peer there, and its thread ends with the session.
// One session served through the service header on a free port: peer
// connects, sends its endpoints, then (after beforeShutdown) "shutdown",
// and waits for the reply and the end of the session. False when no
// control server could be reached.
bool serveOneSession(kvc::test::Peer& peer, const std::function<void()>& beforeShutdown) {
  const int port = kvc::test::freePort();  // a clash shows as a failed connection
  setPortOfControlServer(port);
  Thread* server = createControlThread();
  if (server == nullptr) return false;
  const bool connected = peer.connect(port, 60);
  if (connected) {
    peer.sendEndpoints();
    beforeShutdown();
    peer.send("shutdown#1#end");
    EXPECT_TRUE(peer.waitReply("done#1#end", 60)) << peer.replies.text();
    server->Join();  // the session has ended
  }
  // Without a peer the server would wait for one for ever: it is left
  // running then (deleting the object does not stop it).
  delete server;
  kvc::interactive::setPortOfControlServer(0);  // the default again, named in the namespace
  return connected;
}

TEST_F(Service, ControlServerListensOnThePortSetThroughTheServiceHeader) {
  kvc::test::Peer peer;
  EXPECT_TRUE(serveOneSession(peer, [] {})) << "no control server reached";
}

// True when every other thread of this process sleeps in the kernel at
// one reading of their states.
bool otherThreadsAsleep() {
  const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return false;
  bool asleep = true;
  while (dirent* e = readdir(tasks)) {
    if (e->d_name[0] == '.') continue;
    const pid_t tid = static_cast<pid_t>(std::atol(e->d_name));
    if (tid != self && threadState(tid) != 'S') asleep = false;
  }
  closedir(tasks);
  return asleep;
}

// A session whose run was never started ends without a step: the
// calculation thread, which waits in its handshake for the first start, is
// released by the end and stops there. The model's time, the last emitted time and the
// step size of the run stay as they were (one step would make them 1000
// machine epsilons, the same, and 0.001). The test waits until the thread
// has begun (it sets the last emitted time to 0) and every thread but this
// one sleeps, so that the end finds it waiting.
TEST_F(Service, ShutdownOfARunNeverStartedMakesNoStep) {
  const double time = get_timeValue();
  const double stepSizeBefore = get_stepSize();
  set_lastEmittedTime(7);
  kvc::test::Peer peer;
  ASSERT_TRUE(serveOneSession(peer, [] {
    EXPECT_TRUE(kvc::test::waitUntil(60, [] { return get_lastEmittedTime() == 0 && otherThreadsAsleep(); }));
  })) << "no control server reached";
  EXPECT_EQ(get_timeValue(), time);
  EXPECT_EQ(get_lastEmittedTime(), 0);
  EXPECT_EQ(get_stepSize(), stepSizeBefore);
  // The transfer thread sent nothing either.
  EXPECT_EQ(peer.results.text(), "");
}

// A cycle that passed its handshake while the run went on, and got the
// model data only after a pause had taken hold, makes no step: nothing
// moves between the reply to the pause and the next start, and the next
// cycle after the start begins where the pause left the run. The test stops
// the calculation thread right after a handshake (through the test hook),
// pauses the run, lets the thread go on, and waits until it sleeps again
// (in its next handshake, or wherever a step would have left it).
TEST_F(Service, ACycleLetThroughBeforeAPauseMakesNoStepAfterIt) {
  struct Park {
    std::mutex mutex;
    std::condition_variable changed;
    int cycles = 0;
    bool go = false;
    std::atomic<bool> parked{false};
    std::atomic<bool> resumed{false};
    std::atomic<pid_t> tid{0};
    double timeAtNextCycle = -1;
  } park;
  const int parkAt = 3;
  afterCalculationHandshake = [&park] {
    std::unique_lock<std::mutex> lock(park.mutex);
    park.tid = static_cast<pid_t>(syscall(SYS_gettid));
    if (++park.cycles == parkAt) {
      park.parked = true;
      park.changed.wait(lock, [&park] { return park.go; });
      park.resumed = true;
    } else if (park.cycles == parkAt + 1) {
      park.timeAtNextCycle = get_lastEmittedTime();
    }
  };
  double timeAtPark = -1;
  kvc::test::Peer peer;
  const auto letGo = [&park] {
    {
      std::lock_guard<std::mutex> hold(park.mutex);
      park.go = true;
    }
    park.changed.notify_all();
  };
  const bool served = serveOneSession(peer, [&] {
    // Whatever fails, the thread is let go, so that the session can end.
    const std::unique_ptr<void, std::function<void(void*)>> atExit(&park, [&](void*) { letGo(); });
    peer.send("start#2#end");
    ASSERT_TRUE(kvc::test::waitUntil(60, [&] { return park.parked.load(); }));
    timeAtPark = get_lastEmittedTime();
    peer.send("pause#3#end");
    ASSERT_TRUE(peer.waitReply("done#3#end"));
    letGo();
    // The thread is past its check once it sleeps again: a step, had it
    // made one, is over by then.
    ASSERT_TRUE(kvc::test::waitUntil(60, [&] { return park.resumed && threadState(park.tid) == 'S'; }));
    EXPECT_EQ(get_lastEmittedTime(), timeAtPark) << "a step was made after the reply to the pause";
    peer.send("start#4#end");
    ASSERT_TRUE(peer.waitReply("done#4#end"));
    ASSERT_TRUE(kvc::test::waitUntil(60, [&] {
      std::lock_guard<std::mutex> hold(park.mutex);
      return park.cycles > parkAt;
    }));
  });
  afterCalculationHandshake = nullptr;
  set_stepSize(0);  // as before any run, for the tests after this one
  ASSERT_TRUE(served) << "no control server reached";
  EXPECT_GT(timeAtPark, 0);
  EXPECT_EQ(park.timeAtNextCycle, timeAtPark);
}

TEST_F(Service, PrintGlobalDataWritesTheModelsValues) {
  set_lastEmittedTime(0.5);
  set_StateValue(0, 1.0 / 3);
  set_StateValue(1, -1234567.0);
  ::testing::internal::CaptureStdout();
  printGlobalData();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "OutPutGlobalData***********\n"
            "lastEmittedTime: 0.5 --------------------\n"
            "---States---\n"
            "0: '高さ': 0.333333\n"
            "1: '速度': -1.23457e+06\n"
            "---Algebraics---\n"
            "0: '新しい速度': 0\n"
            "---Parmeters--- \n"
            "0: e: 0.8\n"
            "1: g: 9.81\n");
}

}  // namespace
