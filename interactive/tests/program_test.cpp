// The nine programs on the interactive road, driven over TCP by a test peer
// on ephemeral ports of 127.0.0.1: replies, result messages and their pace
// of one step size, time and parameter changes checked against batch runs of
// the same model (the run paused first, so that the step is still stored
// however late the peer), the grammar's error texts and over-long messages,
// and the end of a session by "shutdown" or by a peer that goes away, also
// one that never reads its replies, one whose ports never accept, and one
// that sent only messages refused before any reply connection existed; a
// client GUI that stops reading its results for a while, stop times that
// only a batch run refuses, a step that fails and the ways back from it,
// the method flags as a batch run takes them, dasslold past 250 steps, and
// the names setfilter cannot carry.
#include <gtest/gtest.h>

#include <netinet/tcp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "csv.h"
#include "run_program.h"
#include "test_peer.h"

using namespace kvc::test;
using namespace std::string_literals;

namespace {

const std::string kBin = std::string(KVC_BINARY_DIR) + "/bin/";
const char* const kSineTorqueInit = "TestModels.RotationalModels.SpringInertia.SineTorque_init.txt";
const double kTiny = 1000.0 * 2.220446049250313e-16;

// Replaces the line of an init file that ends with the comment "// what".
std::string withLine(std::string text, const std::string& what, const std::string& value) {
  const size_t at = text.find("// " + what + "\n");
  if (at == std::string::npos) throw std::runtime_error("no init line " + what);
  const size_t begin = text.rfind('\n', at) + 1;
  return text.substr(0, begin) + value + " " + text.substr(at);
}

std::string fullPrecision(double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.17g", v);
  return buffer;
}

// A program started with -interactive on a free port, and a peer connected
// to it (the program's port is retried when another process took it).
class Session {
 public:
  Session(const std::string& program, const std::string& initText, const std::string& initName,
          const std::vector<std::string>& extraArgs = {}) {
    dir_.write(initName, initText);
    program_ = startInteractive(kBin + program, dir_, &peer, &port_, extraArgs);
    connected_ = peer.fd() >= 0;
  }
  bool connected() const { return connected_; }
  // Endpoints, the filter (when given) as message 1, start as message 2.
  bool begin(const std::string& filter) {
    peer.sendEndpoints();
    if (!filter.empty()) peer.send("setfilter#1#" + filter + "#end");
    peer.send("start#2#end");
    return peer.waitReply("done#2#end");
  }
  BackgroundProgram& program() { return *program_; }
  int port() const { return port_; }
  Peer peer;

 private:
  TempDir dir_;
  std::unique_ptr<BackgroundProgram> program_;
  int port_ = 0;
  bool connected_ = false;
};

std::string defaultInit(const std::string& name) { return readFile(kBin + name); }

// A batch run of the init text (output format csv) in a scratch directory.
Csv batchRun(const std::string& program, const std::string& initName, std::string initText) {
  TempDir dir;
  initText = withLine(initText, "output format", "\"csv\"");
  dir.write(initName, initText);
  RunResult r = runProgram(kBin + program, {"-r", "res.csv"}, dir.path());
  if (r.status != 0) throw std::runtime_error("batch run failed: " + r.err);
  return parseCsv(dir.read("res.csv"));
}

// Agreement to the six significant digits of a result message.
void expectSixDigits(double sent, double exact, const std::string& what) {
  EXPECT_NEAR(sent, exact, 1e-5 * std::fabs(exact) + 1e-9) << what;
}

// The results received, taken apart.
std::vector<Result> results(Peer& peer) {
  std::vector<Result> out;
  for (const std::string& m : peer.resultMessages()) out.push_back(parseResult(m));
  return out;
}

// The row of a result at time t (within 1e-6), or a failure.
size_t rowNear(const Csv& csv, double t) {
  for (size_t r = 0; r < csv.rows.size(); ++r)
    if (std::fabs(csv.rows[r][0] - t) < 1e-6) return r;
  throw std::runtime_error("no row at time " + std::to_string(t));
}

// The time of the result received count results before the last one (of
// a paused run, whose store holds that step).
double stepBeforeLast(Peer& peer, size_t count) {
  const std::vector<Result> got = results(peer);
  if (got.size() <= count) throw std::runtime_error("too few results");
  return got[got.size() - 1 - count].time;
}

void shutdownAndExpectExit(Session& s, const std::string& sequence) {
  s.peer.send("shutdown#" + sequence + "#end");
  EXPECT_TRUE(s.peer.waitReply("done#" + sequence + "#end"));
  ASSERT_TRUE(s.program().wait(60)) << s.program().err();
  ASSERT_TRUE(s.program().result().exited) << s.program().result().signal;
  EXPECT_EQ(s.program().result().status, exitCode(-1));
  EXPECT_NE(s.program().out().find("simulation finished!"), std::string::npos);
}

TEST(InteractiveSineTorque, ResultsArePacedStepsThatMatchTheBatchRun) {
  const std::string init = defaultInit(kSineTorqueInit);
  Session s("sim-sine-torque", init, kSineTorqueInit);
  ASSERT_TRUE(s.connected());
  ASSERT_TRUE(s.begin("inertia1.phi:inertia1.w#spring1.c")) << s.program().out();
  EXPECT_EQ(s.peer.replies.text(), "done#1#enddone#2#end");
  ASSERT_TRUE(s.peer.waitResults(110, 60)) << s.program().err();
  const std::vector<Result> got = results(s.peer);
  EXPECT_EQ(s.peer.resultMessages()[0].compare(0, 19, "result#2.22045e-13#"), 0) << s.peer.resultMessages()[0];
  // Every step lies one step size (0.01) after the previous one.
  for (size_t k = 1; k < got.size(); ++k) EXPECT_NEAR(got[k].time - got[k - 1].time, 0.01, 1e-6) << k;
  // Each message names the selected state values and the parameter.
  EXPECT_EQ(got[5].values.size(), 3u);
  EXPECT_EQ(got[5].value("spring1.c"), 4);

  const Csv batch = batchRun("sim-sine-torque", kSineTorqueInit, init);
  for (size_t k = 90; k <= 105; ++k) {
    const double t = got[k].time;
    const size_t row = static_cast<size_t>(std::lround(t / 0.01));
    ASSERT_NEAR(batch.rows.at(row)[0], t, 1e-9);
    expectSixDigits(got[k].value("inertia1.phi"), batch.at(row, "inertia1.phi"), "phi at " + std::to_string(t));
    expectSixDigits(got[k].value("inertia1.w"), batch.at(row, "inertia1.w"), "w at " + std::to_string(t));
  }
  shutdownAndExpectExit(s, "9");
}

TEST(InteractiveSineTorque, TimeChangeRestartsFromTheStoredStep) {
  Session s("sim-sine-torque", defaultInit(kSineTorqueInit), kSineTorqueInit);
  ASSERT_TRUE(s.connected());
  ASSERT_TRUE(s.begin("inertia1.phi#"));
  ASSERT_TRUE(s.peer.waitResults(70, 60));
  s.peer.send("pause#3#end");
  ASSERT_TRUE(s.peer.waitReply("done#3#end"));
  // A time before the first stored step, then one that is stored: the
  // sixth-last result received before the pause took hold. The paused run
  // keeps its last 200 steps, and it ran at most the 20 of the result store
  // ahead of the results it sent, so that step is stored however late this
  // peer's pause came.
  const double t = stepBeforeLast(s.peer, 5);
  s.peer.send("changetime#4#-1#end");
  s.peer.send("changetime#5#" + fullPrecision(t) + "#end");
  ASSERT_TRUE(s.peer.waitReply("done#5#end"));
  EXPECT_EQ(s.peer.replies.text(),
            "done#1#enddone#2#enddone#3#endError: Time is not stored anymoredone#4#enddone#5#end");
  const size_t before = s.peer.resultMessages().size();
  const std::vector<Result> old = results(s.peer);
  s.peer.send("start#6#end");
  ASSERT_TRUE(s.peer.waitResults(before + 6, 60));
  const std::vector<Result> got = results(s.peer);
  // The run goes on from the step at t: its next step is t + 0.01 (the
  // last result of that time), with the value the first pass had there.
  size_t restart = got.size();
  for (size_t k = 0; k < got.size(); ++k)
    if (std::fabs(got[k].time - (t + 0.01)) < 1e-9) restart = k;
  ASSERT_GE(restart, before - 1);
  ASSERT_LE(restart + 5, got.size());
  for (size_t k = restart; k < restart + 5; ++k) {
    if (k > restart) {
      EXPECT_NEAR(got[k].time - got[k - 1].time, 0.01, 1e-6);
    }
    const size_t same = static_cast<size_t>(std::lround(got[k].time / 0.01));
    ASSERT_LT(same, old.size());
    EXPECT_NEAR(old[same].time, got[k].time, 1e-9);
    EXPECT_EQ(got[k].value("inertia1.phi"), old[same].value("inertia1.phi")) << got[k].time;
  }
  shutdownAndExpectExit(s, "9");
}

TEST(InteractiveSineTorque, StopThenStartRunsAgainFromTimeZero) {
  Session s("sim-sine-torque", defaultInit(kSineTorqueInit), kSineTorqueInit);
  ASSERT_TRUE(s.connected());
  ASSERT_TRUE(s.begin("inertia1.phi:inertia1.w#"));
  ASSERT_TRUE(s.peer.waitResults(12, 60));
  s.peer.send("stop#3#end");
  ASSERT_TRUE(s.peer.waitReply("done#3#end"));
  const std::vector<Result> first = results(s.peer);
  s.peer.send("start#4#end");
  ASSERT_TRUE(s.peer.waitResults(first.size() + 7, 60));
  const std::vector<Result> got = results(s.peer);
  // The new run (its first step is the tiny one again) repeats the first
  // run step by step.
  size_t restart = 1;
  while (restart < got.size() && got[restart].time > 1e-12) ++restart;
  ASSERT_GE(restart, first.size() - 1);
  ASSERT_LE(restart + 6, got.size());
  for (size_t k = 0; k < 6; ++k) {
    const Result& again = got[restart + k];
    EXPECT_EQ(again.time, first[k].time) << k;
    EXPECT_EQ(again.value("inertia1.phi"), first[k].value("inertia1.phi")) << k;
    EXPECT_EQ(again.value("inertia1.w"), first[k].value("inertia1.w")) << k;
  }
  shutdownAndExpectExit(s, "9");
}

// After the reply to a pause or a stop no result goes out until the next
// start, whatever came before it: a start sent with the endpoints at once
// (before the program's threads wait for it), and a time change while
// running. The program's results are 0.5 s apart (step 0.5). Each count of
// results is taken once every byte the program wrote to the result
// connection has been read, so a result sent before the reply is never
// taken for one sent after it; the windows end with the reply to a later
// message, and with the end of the session, when the program has closed
// the result connection. (A pause that let one more cycle through, as it
// did when a start left a permit behind, mostly shows here after a stop.)
struct HoldCase {
  const char* name;
  bool timeChangeFirst;
  const char* hold;  // "pause" or "stop"
};

void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.name; }

class ResultsHold : public ::testing::TestWithParam<HoldCase> {};

TEST_P(ResultsHold, NoResultBetweenThePauseOrStopAndTheNextStart) {
  const HoldCase& c = GetParam();
  const std::string init = withLine(defaultInit(kSineTorqueInit), "step size", "0.5");
  Session s("sim-sine-torque", init, kSineTorqueInit);
  ASSERT_TRUE(s.connected());
  s.peer.sendEndpoints();
  s.peer.send("setfilter#1#inertia1.phi#end");
  s.peer.send("start#2#end");
  ASSERT_TRUE(s.peer.waitResults(2)) << s.program().err();
  if (c.timeChangeFirst) {
    // Back to the last step received (stored, as the run is at most 20
    // steps ahead); the run goes on from there.
    const double t = results(s.peer).back().time;
    s.peer.send("changetime#3#" + fullPrecision(t) + "#end");
    ASSERT_TRUE(s.peer.waitReply("done#3#end"));
    ASSERT_TRUE(s.peer.waitResults(s.peer.resultMessages().size() + 1));
  }
  s.peer.send(std::string(c.hold) + "#4#end");
  ASSERT_TRUE(s.peer.waitReply("done#4#end"));
  ASSERT_TRUE(s.peer.results.waitDrained());
  const std::vector<Result> held = results(s.peer);
  // A message that gets a reply: nothing came between the two replies.
  s.peer.send("pause#5#end");
  ASSERT_TRUE(s.peer.waitReply("done#5#end"));
  ASSERT_TRUE(s.peer.results.waitDrained());
  EXPECT_EQ(results(s.peer).size(), held.size());

  // The next start sends again: after a pause the step after the last one
  // sent (none lost, none twice), after a stop the first step of a new run.
  s.peer.send("start#6#end");
  ASSERT_TRUE(s.peer.waitReply("done#6#end"));
  ASSERT_TRUE(s.peer.waitResults(held.size() + 1));
  const Result next = results(s.peer)[held.size()];
  if (std::string(c.hold) == "pause")
    EXPECT_NEAR(next.time, held.back().time + 0.5, 1e-9);
  else
    EXPECT_EQ(next.time, results(s.peer)[0].time);

  // Held again, up to the end of the session.
  s.peer.send("pause#7#end");
  ASSERT_TRUE(s.peer.waitReply("done#7#end"));
  ASSERT_TRUE(s.peer.results.waitDrained());
  const size_t before = s.peer.resultMessages().size();
  shutdownAndExpectExit(s, "9");
  ASSERT_TRUE(s.peer.results.waitFor(60, [](const std::string&, bool closed) { return closed; }));
  EXPECT_EQ(s.peer.resultMessages().size(), before);
}

INSTANTIATE_TEST_SUITE_P(Orders, ResultsHold,
                         ::testing::Values(HoldCase{"pause", false, "pause"},
                                           HoldCase{"pause_after_a_time_change", true, "pause"},
                                           HoldCase{"stop", false, "stop"},
                                           HoldCase{"stop_after_a_time_change", true, "stop"}),
                         [](const ::testing::TestParamInfo<HoldCase>& i) { return std::string(i.param.name); });

// A step is one solver step of the step size, whatever the stop time of the
// init file (which sets the output-step count of a whole batch run): with
// Euler's method, where the number of steps shows in every value, the
// results at stop times 0.05 and 500 are the same texts and follow the batch
// run of step 0.01 to their six digits (Euler's result moves by some 10 %
// between one step and five per 0.01, and beyond).
TEST(InteractiveSineTorque, AStepIsOneSolverStepWhateverTheStopTime) {
  const std::string euler = withLine(defaultInit(kSineTorqueInit), "method", "\"euler\"");
  const size_t kSteps = 12;
  std::vector<std::vector<std::string>> sent;
  for (const char* stop : {"0.05", "500"}) {
    SCOPED_TRACE(stop);
    Session s("sim-sine-torque", withLine(euler, "stop time", stop), kSineTorqueInit);
    ASSERT_TRUE(s.connected());
    ASSERT_TRUE(s.begin("inertia1.phi:inertia1.w#"));
    ASSERT_TRUE(s.peer.waitResults(kSteps, 60)) << s.program().err();
    s.peer.send("pause#3#end");
    ASSERT_TRUE(s.peer.waitReply("done#3#end"));
    std::vector<std::string> messages = s.peer.resultMessages();
    messages.resize(kSteps);
    sent.push_back(messages);
    shutdownAndExpectExit(s, "9");
  }
  EXPECT_EQ(sent[0], sent[1]);
  const Csv batch = batchRun("sim-sine-torque", kSineTorqueInit, withLine(euler, "stop time", "0.2"));
  for (size_t k = 1; k < kSteps; ++k) {
    const Result r = parseResult(sent[0][k]);
    const size_t row = rowNear(batch, r.time);
    for (const char* name : {"inertia1.phi", "inertia1.w"})
      expectSixDigits(r.value(name), batch.at(row, name), std::string(name) + " at " + std::to_string(r.time));
  }
}

TEST(InteractiveSineTorque, ParameterChangeFollowsABatchRunFromTheStoredState) {
  const std::string init = defaultInit(kSineTorqueInit);
  Session s("sim-sine-torque", init, kSineTorqueInit);
  ASSERT_TRUE(s.connected());
  ASSERT_TRUE(s.begin("inertia1.phi:inertia1.w#spring1.c"));
  ASSERT_TRUE(s.peer.waitResults(60, 60));
  // The change goes to a step the paused run has stored for sure (see
  // TimeChangeRestartsFromTheStoredStep), then the run goes on.
  s.peer.send("pause#3#end");
  ASSERT_TRUE(s.peer.waitReply("done#3#end"));
  const double t = stepBeforeLast(s.peer, 5);
  s.peer.send("changevalue#5#" + fullPrecision(t) + "#spring1.c=8#end");
  ASSERT_TRUE(s.peer.waitReply("done#5#end"));
  const size_t mark = s.peer.resultMessages().size();
  s.peer.send("start#6#end");
  ASSERT_TRUE(s.peer.waitResults(mark + 80, 60));
  std::vector<Result> got = results(s.peer);
  // The first result with the new value follows the stored step at t.
  size_t first = 0;
  while (first < got.size() && got[first].value("spring1.c") != 8) ++first;
  ASSERT_LT(first + 60, got.size());
  EXPECT_NEAR(got[first].time, t + 0.01, 1e-9);

  // The reference: a batch run from t with the state of the unchanged run
  // at t and spring1.c = 8.
  const Csv unchanged = batchRun("sim-sine-torque", kSineTorqueInit, init);
  const size_t rowT = rowNear(unchanged, t);
  const double phi = unchanged.at(rowT, "inertia1.phi"), w = unchanged.at(rowT, "inertia1.w");
  std::string from = withLine(init, "start time", fullPrecision(t));
  from = withLine(from, "inertia1.phi", fullPrecision(phi));
  from = withLine(from, "inertia1.w", fullPrecision(w));
  from = withLine(from, "inertia1.phi_start", fullPrecision(phi));
  from = withLine(from, "inertia1.w_start", fullPrecision(w));
  from = withLine(from, "spring1.c", "8.0");
  const Csv changed = batchRun("sim-sine-torque", kSineTorqueInit, from);
  for (size_t k = first; k < first + 60; ++k) {
    const double at = got[k].time;
    const size_t row = static_cast<size_t>(std::lround((at - t) / 0.01));
    ASSERT_NEAR(changed.rows.at(row)[0], at, 1e-9);
    expectSixDigits(got[k].value("inertia1.phi"), changed.at(row, "inertia1.phi"), "phi at " + std::to_string(at));
    expectSixDigits(got[k].value("inertia1.w"), changed.at(row, "inertia1.w"), "w at " + std::to_string(at));
  }
  // The changed trajectory differs visibly from the unchanged one.
  const size_t late = first + 59;
  const size_t lateRow = static_cast<size_t>(std::lround(got[late].time / 0.01));
  EXPECT_GT(std::fabs(got[late].value("inertia1.phi") - unchanged.at(lateRow, "inertia1.phi")), 1e-3);
  shutdownAndExpectExit(s, "9");
}

// Each cycle goes on with the run (no reset to the start values) for every
// solver loop: the values after 10, 20 and 30 steps follow the batch run of
// the same method. The DASSL methods restart their integrator every cycle
// and work to the absolute tolerance 1e-5 of the runtime, hence the wider
// band; a run reset every cycle would stay near 0 (phi about 5e-7).
class EveryMethod : public ::testing::TestWithParam<const char*> {};

TEST_P(EveryMethod, CyclesContinueTheRun) {
  const std::string method = GetParam();
  const double band = method == "rungekutta" ? 1e-9 : 5e-5;
  const std::string init = defaultInit(kSineTorqueInit);
  Session s("sim-sine-torque", init, kSineTorqueInit, {"-m", method});
  ASSERT_TRUE(s.connected());
  ASSERT_TRUE(s.begin("inertia1.phi:inertia1.w#"));
  ASSERT_TRUE(s.peer.waitResults(32, 60)) << s.program().err();
  const std::vector<Result> got = results(s.peer);
  const Csv batch = batchRun("sim-sine-torque", kSineTorqueInit, withLine(init, "method", "\"" + method + "\""));
  for (size_t k = 10; k <= 30; k += 10) {
    const size_t row = rowNear(batch, got[k].time);
    for (const char* name : {"inertia1.phi", "inertia1.w"}) {
      const double exact = batch.at(row, name);
      EXPECT_NEAR(got[k].value(name), exact, 1e-3 * std::fabs(exact) + band)
          << method << " " << name << " at " << got[k].time;
    }
  }
  shutdownAndExpectExit(s, "9");
}

INSTANTIATE_TEST_SUITE_P(Methods, EveryMethod, ::testing::Values("rungekutta", "dassl", "dasslold"));

// The pulse source of WeakAxis (period 1 s, width 50 %) starts each period
// at a sample instant (0, 1, 2, ...): the interactive run, whose table of
// instants is built ahead in stretches, handles the same instants as the
// batch run (T0 is the time of the last instant) and the same state events
// (the pulse falls at 0.5 and 1.5).
TEST(InteractiveWeakAxis, SampleInstantsFollowTheBatchRun) {
  const char* const initName = "TestModels.Vestrale.WeakAxis_init.txt";
  const std::string init = defaultInit(initName);
  Session s("sim-weak-axis", init, initName);
  ASSERT_TRUE(s.connected());
  ASSERT_TRUE(s.begin("inertia1.w:inertia3.w:pulse1.T0:pulse1.y#"));
  ASSERT_TRUE(s.peer.waitResults(175, 90)) << s.program().err();
  const std::vector<Result> got = results(s.peer);
  const Csv batch = batchRun("sim-weak-axis", initName, init);
  for (size_t k : {40u, 60u, 95u, 105u, 140u, 155u, 170u}) {
    const size_t row = rowNear(batch, got[k].time);
    for (const char* name : {"inertia1.w", "inertia3.w", "pulse1.T0", "pulse1.y"})
      expectSixDigits(got[k].value(name), batch.at(row, name), std::string(name) + " at " + std::to_string(got[k].time));
  }
  EXPECT_EQ(got[95].value("pulse1.T0"), 0);
  EXPECT_EQ(got[105].value("pulse1.T0"), 1);
  EXPECT_EQ(got[105].value("pulse1.y"), 1);
  EXPECT_EQ(got[170].value("pulse1.y"), 0);
  shutdownAndExpectExit(s, "9");
}

// A delay() expression reads the values stored in earlier cycles: y =
// delay(x, 0.3) with x = time is time - 0.3 once the delay reaches past the
// start (buffers started anew every cycle would give y near x).
TEST(InteractiveDelayLine, DelayBuffersCarryOverBetweenCycles) {
  const std::string init = readFile(std::string(KVC_SOURCE_DIR) + "/tests/models/DelayLine_init.txt");
  Session s("../test-bin/kvc-test-delay-line", init, "DelayLine_init.txt");
  ASSERT_TRUE(s.connected());
  ASSERT_TRUE(s.begin("x:y#"));
  ASSERT_TRUE(s.peer.waitResults(62, 60)) << s.program().err();
  const std::vector<Result> got = results(s.peer);
  for (size_t k = 35; k <= 60; k += 5) {
    expectSixDigits(got[k].value("x"), got[k].time, "x at " + std::to_string(got[k].time));
    expectSixDigits(got[k].value("y"), got[k].time - 0.3, "y at " + std::to_string(got[k].time));
  }
  shutdownAndExpectExit(s, "9");
}

TEST(InteractiveServer, BadInitFileEndsAtOnceWithItsMessage) {
  TempDir dir;
  RunOptions o;
  o.workdir = dir.path();
  o.timeoutSeconds = 60;
  RunResult r = runProgram(kBin + "sim-sine-torque", {"-interactive", "-port", std::to_string(freePort())}, o);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, exitCode(-1));
  EXPECT_NE(r.err.find("Error, can not read file"), std::string::npos) << r.err;
}

TEST(InteractiveProtocol, ErrorTextsRepliesAndRepeatedEndpoints) {
  Session s("sim-sine-torque", defaultInit(kSineTorqueInit), kSineTorqueInit);
  ASSERT_TRUE(s.connected());
  s.peer.sendEndpoints();
  // Every message in one write, some split by line ends: each runs in turn.
  s.peer.send(
      "start#1\nstart#end\r\nchangetime#2#abc#end\nfoo#3#end"
      "changevalue#4#0.5#end" "changevalue#4b#x#p=1#end"
      "settransferclienturl#5#127.0.0.1#1#end" "setcontrolclienturl#6#127.0.0.1#1#end"
      "pause#7#end");
  ASSERT_TRUE(s.peer.waitReply("done#7#end"));
  EXPECT_EQ(s.peer.replies.text(),
            "Error: Missing 'end' string at the end of the message"
            "Error: Sequence number is missing"
            "Error: The time value is not a valid double value"
            "Error: Unknown operation [please view documentation]"
            "Error: Missing '#' symbol to separate time from parameter"
            "Error: The time value is not a valid double value"
            "Error: The transfer client is already running"
            "Error: The control client is already running"
            "done#7#end");
  // A message that arrives in pieces, each read on its own, is joined; an
  // unknown parameter of a stored step is named.
  s.peer.send("sta");
  ASSERT_TRUE(s.peer.waitUntilRead());
  s.peer.send("rt#8#e");
  ASSERT_TRUE(s.peer.waitUntilRead());
  s.peer.send("nd");
  ASSERT_TRUE(s.peer.waitReply("done#8#end"));
  ASSERT_TRUE(s.peer.waitResults(3));
  // Paused, the run keeps the step at 0.01 (it ran at most the 20 steps of
  // the result store ahead of the three results).
  s.peer.send("pause#9#end");
  ASSERT_TRUE(s.peer.waitReply("done#9#end"));
  s.peer.send("changevalue#10#0.01#nosuch=1#end");
  ASSERT_TRUE(s.peer.waitReply("done#10#end"));
  EXPECT_NE(s.peer.replies.text().find("done#8#enddone#9#endError: Parameter nosuch not founddone#10#end"),
            std::string::npos)
      << s.peer.replies.text();
  // A line of more than 64 KiB is dropped whole with one error text; the
  // message after it runs.
  s.peer.send(std::string(70000, 'x') + "\npause#12#end");
  ASSERT_TRUE(s.peer.waitReply("done#12#end"));
  EXPECT_NE(s.peer.replies.text().find("done#10#endError: Message longer than 65536 bytes droppeddone#12#end"),
            std::string::npos)
      << s.peer.replies.text();
  // A zero byte spoils only its own message: the one before it and the one
  // after its end run (a terminator after "#end" spoils nothing).
  s.peer.send("pause#13#end\0start#14\0x#end\0pause#15#end\0"s);
  ASSERT_TRUE(s.peer.waitReply("done#15#end"));
  EXPECT_NE(s.peer.replies.text().find("done#12#enddone#13#end"
                                       "Error: Missing 'end' string at the end of the messagedone#15#end"),
            std::string::npos)
      << s.peer.replies.text();
  shutdownAndExpectExit(s, "11");
}

// An over-long message (over 65536 bytes before its "#end") is dropped
// whole with one error text, however its bytes are written; the message
// after it gets its reply. The writes are separate sends without delay
// (TCP_NODELAY), so the program reads the bytes in many groupings; the
// in-process splitter tests check each grouping exactly.
TEST(InteractiveProtocol, OverlongMessageIsDroppedWholeWithOneErrorText) {
  Session s("sim-sine-torque", defaultInit(kSineTorqueInit), kSineTorqueInit);
  ASSERT_TRUE(s.connected());
  const int on = 1;
  setsockopt(s.peer.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  s.peer.sendEndpoints();
  const size_t limit = 65536;
  const std::string xs(limit + 1, 'x');
  const std::string overlong = xs + "pause#4#end";
  std::string assignments;
  while (assignments.size() < 72 * 1024) assignments += "spring1.c=8:";
  struct Case {
    const char* name;
    std::string message;
    std::vector<size_t> cuts;  // where the writes of the message end
  };
  const Case cases[] = {
      {"one_write", overlong, {}},
      {"two_writes", overlong, {xs.size()}},
      {"split_at_the_limit", overlong, {limit}},
      {"split_inside_its_end", overlong, {overlong.size() - 3, overlong.size() - 1}},
      {"byte_by_byte", overlong, {}},
      {"changevalue_of_72_KB", "changevalue#5#0.5#" + assignments + "#end", {}},
  };
  int sequence = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t mark = s.peer.replies.text().size();
    std::vector<size_t> cuts = c.cuts;
    if (std::string(c.name) == "byte_by_byte")
      for (size_t at = 1; at < c.message.size(); ++at) cuts.push_back(at);
    cuts.push_back(c.message.size());
    size_t from = 0;
    for (size_t cut : cuts) {
      s.peer.send(c.message.substr(from, cut - from));
      from = cut;
    }
    const std::string reply = "done#" + std::to_string(++sequence) + "#end";
    s.peer.send("pause#" + std::to_string(sequence) + "#end");
    ASSERT_TRUE(s.peer.waitReply(reply));
    EXPECT_EQ(s.peer.replies.text().substr(mark), "Error: Message longer than 65536 bytes dropped" + reply);
  }
  shutdownAndExpectExit(s, "9");
}

// A peer that never reads its replies does not hold the end of the
// session: after many large replies (more than the connection holds) the
// program ends on "shutdown" or on the peer's close, sends what the
// connection takes, closes it after a reply cut off, and drops what is left
// at the end, each with one line on standard error. Every reply is
// accounted for once: sent, failed while the session ran, or dropped at its
// end.
size_t moreThanBuffered() {
  size_t low = 0, start = 0, most = 0;
  std::ifstream in("/proc/sys/net/ipv4/tcp_wmem");
  if (!(in >> low >> start >> most)) most = 4u << 20;  // the usual default
  return most + (1u << 20);
}

int countLines(const std::string& text, const std::string& prefix) {
  int n = 0;
  for (const std::string& line : splitLines(text)) n += line.compare(0, prefix.size(), prefix) == 0;
  return n;
}

class SilentReplyPeer : public ::testing::TestWithParam<bool> {};

TEST_P(SilentReplyPeer, SessionEndsAndDropsUnsentRepliesWithOneLine) {
  const bool shutdown = GetParam();
  Session s("sim-sine-torque", defaultInit(kSineTorqueInit), kSineTorqueInit);
  ASSERT_TRUE(s.connected());
  SilentListener silent;
  s.peer.send("setcontrolclienturl#0#127.0.0.1#" + std::to_string(silent.port()) + "#end");
  s.peer.send("settransferclienturl#0#127.0.0.1#" + std::to_string(s.peer.results.port()) + "#end");
  const std::string sequence(8192, '7');
  const int pauses = static_cast<int>(moreThanBuffered() / sequence.size() + 50);
  std::string all;
  for (int k = 0; k < pauses; ++k) all += "pause#" + sequence + "#end";
  s.peer.send(all);
  if (shutdown)
    s.peer.send("shutdown#9#end");
  else
    s.peer.disconnect();
  // A hang guard only: the end comes within about a second. A program
  // still running then is killed, and what it wrote is checked all the same.
  const bool ended = s.program().wait(60);
  EXPECT_TRUE(ended);
  if (!ended) {
    s.program().signal(SIGKILL);
    ASSERT_TRUE(s.program().wait(60));
  } else {
    EXPECT_TRUE(s.program().result().exited);
    EXPECT_EQ(s.program().result().status, exitCode(-1));
    EXPECT_NE(s.program().out().find("simulation finished!"), std::string::npos);
  }
  const std::string out = s.program().out();
  std::vector<std::string> errors = splitLines(s.program().err());
  // A reply cut off while the session ran (the connection filled up in its
  // middle) closed the reply connection, with one line of its own; the
  // replies after it then failed at once, so that none may be left for the
  // end. Either way some reply did not go whole, and each way says so once.
  const std::string cutLine = "Error: a reply to the control client was cut off after ";
  const bool cut = !errors.empty() && errors[0].compare(0, cutLine.size(), cutLine) == 0;
  if (cut) errors.erase(errors.begin());
  const std::string dropLine = "Error: unsent replies to the control client dropped at the end of the session: ";
  int dropped = 0;
  if (!errors.empty() && errors[0].compare(0, dropLine.size(), dropLine) == 0) {
    dropped = std::atoi(errors[0].c_str() + dropLine.size());
    EXPECT_GE(dropped, 1);
    errors.erase(errors.begin());
  }
  EXPECT_TRUE(errors.empty()) << s.program().err();
  EXPECT_TRUE(cut || dropped > 0) << s.program().err();
  const int sent = countLines(out, "Message send: ");
  const int failed = countLines(out, "Fail to send");
  EXPECT_EQ(sent + failed + dropped, pauses + (shutdown ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(Ends, SilentReplyPeer, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return std::string(i.param ? "shutdown" : "close");
                         });

// Replies posted while no control client runs (the peer sent only messages
// refused before any operation: no end, no sequence number, too long) never
// had a connection: the end counts them in the same one line.
TEST(InteractiveReplies, RepliesThatNeverHadAConnectionAreCountedAtTheEnd) {
  Session s("sim-sine-torque", defaultInit(kSineTorqueInit), kSineTorqueInit);
  ASSERT_TRUE(s.connected());
  s.peer.send("start#1\nstart#end\n" + std::string(70000, 'x') + "\n");
  s.peer.disconnect();
  ASSERT_TRUE(s.program().wait(60)) << s.program().err();
  ASSERT_TRUE(s.program().result().exited) << s.program().result().signal;
  EXPECT_EQ(s.program().result().status, exitCode(-1));
  EXPECT_EQ(s.program().err(), "Error: unsent replies to the control client dropped at the end of the session: 3\n");
  EXPECT_EQ(s.peer.replies.text(), "");
}

// A peer whose reply or result port has a full accept queue: the program's
// connection to it neither succeeds nor is refused. The end of the session
// gives the attempt up (the reply connection once the quarter second for
// the last replies has passed) instead of waiting for the connect's limit
// of 3 s, and names that in its line; the reply to "shutdown" is then
// dropped with the usual line.
struct FullQueueCase {
  const char* name;
  bool replies;
  bool results;
};

class FullAcceptQueuePeer : public ::testing::TestWithParam<FullQueueCase> {};

TEST_P(FullAcceptQueuePeer, EndOfSessionGivesUpTheConnection) {
  const FullQueueCase& c = GetParam();
  Session s("sim-sine-torque", defaultInit(kSineTorqueInit), kSineTorqueInit);
  ASSERT_TRUE(s.connected());
  FullAcceptQueue full;
  const int replyPort = c.replies ? full.port() : s.peer.replies.port();
  const int resultPort = c.results ? full.port() : s.peer.results.port();
  s.peer.send("setcontrolclienturl#0#127.0.0.1#" + std::to_string(replyPort) + "#end");
  s.peer.send("settransferclienturl#0#127.0.0.1#" + std::to_string(resultPort) + "#end");
  s.peer.send("shutdown#9#end");
  ASSERT_TRUE(s.program().wait(60)) << s.program().err();
  ASSERT_TRUE(s.program().result().exited) << s.program().result().signal;
  EXPECT_EQ(s.program().result().status, exitCode(-1));
  const std::string address = "127.0.0.1:" + std::to_string(full.port());
  const std::string givenUp = " (connect to " + address + ": given up before the peer accepted the connection); ";
  std::vector<std::string> want;
  if (c.replies) {
    want.push_back("Error: the control client could not connect to " + address + givenUp + "replies are not sent");
    want.push_back("Error: unsent replies to the control client dropped at the end of the session: 1");
  } else {
    EXPECT_TRUE(s.peer.waitReply("done#9#end"));
  }
  if (c.results)
    want.push_back("Error: the transfer client could not connect to " + address + givenUp + "results are not sent");
  // The two client threads write in either order.
  std::vector<std::string> errors = splitLines(s.program().err());
  std::sort(errors.begin(), errors.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(errors, want) << s.program().err();
}

INSTANTIATE_TEST_SUITE_P(Ports, FullAcceptQueuePeer,
                         ::testing::Values(FullQueueCase{"replies", true, false},
                                           FullQueueCase{"results", false, true},
                                           FullQueueCase{"both", true, true}),
                         [](const ::testing::TestParamInfo<FullQueueCase>& i) { return std::string(i.param.name); });

struct EndCase {
  const char* name;
  bool pauseFirst;
  bool shutdown;  // else the peer just disconnects
};

class InteractiveEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(InteractiveEnd, ProcessEndsWithStatus255) {
  const EndCase& c = GetParam();
  Session s("sim-sine-torque", defaultInit(kSineTorqueInit), kSineTorqueInit);
  ASSERT_TRUE(s.connected());
  ASSERT_TRUE(s.begin(""));
  ASSERT_TRUE(s.peer.waitResults(3));
  if (c.pauseFirst) {
    s.peer.send("pause#3#end");
    ASSERT_TRUE(s.peer.waitReply("done#3#end"));
  }
  if (c.shutdown) {
    shutdownAndExpectExit(s, "9");
  } else {
    s.peer.disconnect();
    ASSERT_TRUE(s.program().wait(60)) << s.program().err();
    ASSERT_TRUE(s.program().result().exited) << s.program().result().signal;
    EXPECT_EQ(s.program().result().status, exitCode(-1));
  }
  // The reply and result connections are closed by the program.
  EXPECT_TRUE(s.peer.replies.waitFor(60, [](const std::string&, bool closed) { return closed; }));
  EXPECT_TRUE(s.peer.results.waitFor(60, [](const std::string&, bool closed) { return closed; }));
}

INSTANTIATE_TEST_SUITE_P(Ways, InteractiveEnd,
                         ::testing::Values(EndCase{"shutdown_running", false, true},
                                           EndCase{"shutdown_paused", true, true},
                                           EndCase{"disconnect_running", false, false},
                                           EndCase{"disconnect_paused", true, false}),
                         [](const ::testing::TestParamInfo<EndCase>& i) { return std::string(i.param.name); });

TEST(InteractiveServer, PortInUseEndsWithStatus1NamingThePort) {
  int port = 0;
  const int taken = listenEphemeral(&port);
  TempDir dir;
  dir.write(kSineTorqueInit, defaultInit(kSineTorqueInit));
  RunOptions o;
  o.workdir = dir.path();
  o.timeoutSeconds = 60;
  RunResult r = runProgram(kBin + "sim-sine-torque", {"-interactive", "-port", std::to_string(port)}, o);
  close(taken);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("port " + std::to_string(port)), std::string::npos) << r.err;
}

struct Program {
  const char* name;
  const char* initFile;
  double step;
};

void PrintTo(const Program& p, std::ostream* os) { *os << p.name; }

class EveryProgram : public ::testing::TestWithParam<Program> {};

TEST_P(EveryProgram, RunsInteractivelyWithItsDefaultInitFile) {
  const Program& p = GetParam();
  Session s(p.name, defaultInit(p.initFile), p.initFile);
  ASSERT_TRUE(s.connected());
  ASSERT_TRUE(s.begin(""));
  ASSERT_TRUE(s.peer.waitResults(6, 60)) << s.program().out() << s.program().err();
  const std::vector<Result> got = results(s.peer);
  // Times are sent with 6 significant digits.
  EXPECT_NEAR(got[0].time, kTiny, 1e-5 * kTiny);
  for (size_t k = 1; k < got.size(); ++k)
    EXPECT_NEAR(got[k].time - got[k - 1].time, p.step, 1e-5 * (1 + got[k].time));
  s.peer.send("pause#3#end");
  ASSERT_TRUE(s.peer.waitReply("done#3#end"));
  shutdownAndExpectExit(s, "4");
  EXPECT_EQ(s.program().err().find("rror"), std::string::npos) << s.program().err();
}

INSTANTIATE_TEST_SUITE_P(
    Programs, EveryProgram,
    ::testing::Values(
        Program{"sim-variable-filter", "VariableFilter_init.txt", 0.015625},
        Program{"sim-shaft", "TestModels.RotationalModels.SpringInertia.Shaft_init.txt", 0.01},
        Program{"sim-weak-axis", "TestModels.Vestrale.WeakAxis_init.txt", 0.01},
        Program{"sim-sine-torque-two-inertias", "TestModels.RotationalModels.SpringInertia.SineTorque2intertias_init.txt",
                0.01},
        Program{"sim-japanese-bouncing-ball", "JapaneseBouncingBall_init.txt", 0.001},
        Program{"sim-sine-accelerate", "TestModels.RotationalModels.SpringInertia.SineAccelerate_init.txt", 0.001},
        Program{"sim-sine-speed", "TestModels.RotationalModels.SpringInertia.SineSpeed_init.txt", 0.01},
        Program{"sim-sine-torque", kSineTorqueInit, 0.01},
        Program{"sim-step-torque", "TestModels.RotationalModels.SpringInertia.StepTorque_init.txt", 0.01}),
    [](const ::testing::TestParamInfo<Program>& i) {
      std::string n = i.param.name;
      for (char& c : n)
        if (c == '-') c = '_';
      return n;
    });

// A client GUI that stops reading for a while (a result listener with a
// 4 KiB receive buffer) loses whole results, said once on standard error
// when the first is dropped; once it reads again the results go on, also
// after a pause and a start, and every message it received is whole. The
// test stops reading until the program says it drops results and reads
// again then, so nothing hangs on how long the break lasts. The number
// dropped is said once, at the end of the session.
TEST(InteractiveResults, APeerThatStopsReadingLosesWholeResultsAndTheStreamGoesOn) {
  const std::string init = withLine(defaultInit(kSineTorqueInit), "step size", "1e-4");
  Session s("sim-sine-torque", init, kSineTorqueInit);
  ASSERT_TRUE(s.connected());
  s.peer.results.setReceiveBuffer(4096);
  ASSERT_TRUE(s.begin("inertia1.phi:inertia1.w#")) << s.program().err();
  ASSERT_TRUE(s.peer.waitResults(100)) << s.program().err();
  s.peer.results.holdReading(true);
  const std::string dropping = "Error: the client GUI takes no results; results are dropped until it reads again";
  // (A stream that gives up instead says so in a line of its own.)
  const std::string failed = "Error: sending results to the client GUI failed";
  ASSERT_TRUE(waitUntil(60, [&] {
    const std::string err = s.program().err();
    return err.find(dropping) != std::string::npos || err.find(failed) != std::string::npos;
  })) << s.program().err();
  ASSERT_EQ(s.program().err().find(failed), std::string::npos) << s.program().err();
  const size_t beforeBreak = s.peer.resultMessages().size();
  s.peer.results.holdReading(false);
  // The results go on, with later steps than any before the break.
  ASSERT_TRUE(s.peer.waitResults(beforeBreak + 2000)) << s.program().err();
  const double lastBeforeResume = results(s.peer)[beforeBreak - 1].time;
  EXPECT_GT(results(s.peer).back().time, lastBeforeResume);
  // And after a pause and a start.
  s.peer.send("pause#3#end");
  ASSERT_TRUE(s.peer.waitReply("done#3#end"));
  ASSERT_TRUE(s.peer.results.waitDrained());
  const size_t paused = s.peer.resultMessages().size();
  s.peer.send("start#4#end");
  ASSERT_TRUE(s.peer.waitReply("done#4#end"));
  ASSERT_TRUE(s.peer.waitResults(paused + 100)) << s.program().err();
  shutdownAndExpectExit(s, "9");
  ASSERT_TRUE(s.peer.results.waitFor(60, [](const std::string&, bool closed) { return closed; }));

  // Every byte received belongs to a whole result message, in time order.
  const std::string all = s.peer.results.text();
  const std::vector<std::string> messages = s.peer.resultMessages();
  size_t bytes = 0;
  double previous = -1;
  for (const std::string& m : messages) {
    bytes += m.size();
    ASSERT_EQ(m.compare(0, 7, "result#"), 0) << "not a whole result: " << m.substr(0, 200);
    const Result r = parseResult(m);
    ASSERT_EQ(r.values.size(), 2u) << m;
    ASSERT_EQ(m.compare(m.size() - 5, 5, "##end"), 0) << m;
    EXPECT_GE(r.time, previous) << m;
    previous = r.time;
  }
  EXPECT_EQ(bytes, all.size()) << "bytes after the last whole result: " << all.substr(bytes, 200);
  // Said once each: the drops when they began (however often a busy
  // machine lets the reader fall behind again), their number at the end,
  // and nothing else.
  std::vector<std::string> errors = splitLines(s.program().err());
  EXPECT_EQ(countLines(s.program().err(), dropping), 1) << s.program().err();
  const std::string count = "Error: results dropped because the client GUI did not take them: ";
  EXPECT_EQ(countLines(s.program().err(), count), 1) << s.program().err();
  EXPECT_EQ(errors.size(), 2u) << s.program().err();
  EXPECT_EQ(errors.back().compare(0, count.size(), count), 0) << s.program().err();
  EXPECT_GE(std::atoi(errors.back().c_str() + count.size()), 1);
}

// The interactive road runs from 0 one step at a time and never uses the
// stop time: a stop time whose output-step count a batch run cannot hold
// (5e6 at a step of 1e-5, the same with an init file's step of 1e-5 and
// stop 1e300) is taken there, while the batch run still refuses it.
class AnyStopTime : public ::testing::TestWithParam<const char*> {};

TEST_P(AnyStopTime, IsTakenInteractivelyAndRefusedByTheBatchRun) {
  std::string init = withLine(defaultInit(kSineTorqueInit), "stop time", GetParam());
  init = withLine(init, "step size", "1e-5");
  {
    TempDir dir;
    dir.write(kSineTorqueInit, init);
    RunResult r = runProgram(kBin + "sim-sine-torque", {"-r", "res.csv"}, dir.path());
    EXPECT_EQ(r.status, exitCode(-1));
    EXPECT_NE(r.err.find("give an output-step count outside the integer range."), std::string::npos) << r.err;
  }
  Session s("sim-sine-torque", init, kSineTorqueInit);
  ASSERT_TRUE(s.connected());
  ASSERT_TRUE(s.begin("inertia1.phi#")) << s.program().err();
  ASSERT_TRUE(s.peer.waitResults(3)) << s.program().err();
  const std::vector<Result> got = results(s.peer);
  EXPECT_NEAR(got[0].time, kTiny, 1e-5 * kTiny);
  EXPECT_NEAR(got[2].time - got[1].time, 1e-5, 1e-9);
  shutdownAndExpectExit(s, "9");
  EXPECT_EQ(s.program().err(), "");
}

INSTANTIATE_TEST_SUITE_P(StopTimes, AnyStopTime, ::testing::Values("5e6", "1e300"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                           return std::string(i.param) == "5e6" ? std::string("five_million")
                                                                : std::string("ten_to_the_300");
                         });

// ---- A failed calculation ---------------------------------------------------------
// A step whose state is no longer finite (spring1.c = 1e6 makes the
// Runge-Kutta steps of 0.01 grow about 400-fold each) is posted to the
// peer as an error text, and the run holds: a start alone runs into the
// same failure and posts it again. Once the peer moves the run back, the
// results come again, step for step those of the first pass: after a
// changevalue to a stored step (spring1.c = 4 again), a changetime to a
// step from before the change, or a stop (a new run from 0). Values that
// are not finite are refused by the operations that take them.
const char* const kCalculationFailed = "Error: The calculation failed in the step from time ";

class FailedCalculation : public ::testing::TestWithParam<const char*> {};

TEST_P(FailedCalculation, IsPostedAndTheRunGoesOnOnceMovedBack) {
  const std::string wayBack = GetParam();
  Session s("sim-sine-torque", defaultInit(kSineTorqueInit), kSineTorqueInit);
  ASSERT_TRUE(s.connected());
  ASSERT_TRUE(s.begin("inertia1.phi:inertia1.w#spring1.c"));
  ASSERT_TRUE(s.peer.waitResults(30)) << s.program().err();
  s.peer.send("pause#3#end");
  ASSERT_TRUE(s.peer.waitReply("done#3#end"));
  // Both steps are stored (see TimeChangeRestartsFromTheStoredStep), and
  // the first pass has the six steps after each.
  const double changed = stepBeforeLast(s.peer, 8);
  const double earlier = stepBeforeLast(s.peer, 14);
  const std::vector<Result> firstPass = results(s.peer);

  s.peer.send("changevalue#4#" + fullPrecision(changed) + "#spring1.c=nan:spring1.c=inf:spring1.c=1e400#end");
  s.peer.send("changetime#5#nan#end");
  s.peer.send("changetime#6#1e400#end");
  s.peer.send("changevalue#7#-inf#spring1.c=5#end");
  s.peer.send("changevalue#8#" + fullPrecision(changed) + "#spring1.c=1e6#end");
  ASSERT_TRUE(s.peer.waitReply("done#8#end"));
  EXPECT_EQ(s.peer.replies.text(),
            "done#1#enddone#2#enddone#3#end"
            "Error: The value is not a valid double value"
            "Error: The value is not a valid double value"
            "Error: The value is not a valid double value"
            "done#4#end"
            "Error: The time value is not a valid double value"
            "Error: The time value is not a valid double value"
            "Error: The time value is not a valid double value"
            "done#8#end");

  s.peer.send("start#9#end");
  ASSERT_TRUE(s.peer.waitReply(kCalculationFailed)) << s.program().err();
  // The error names the time of the last step made, whose next one failed;
  // the results so far came with the new value.
  const std::string replies = s.peer.replies.text();
  const size_t at = replies.find(kCalculationFailed) + std::strlen(kCalculationFailed);
  const double failedFrom = std::strtod(replies.c_str() + at, nullptr);
  EXPECT_GE(failedFrom, results(s.peer).back().time - 1e-9);
  EXPECT_EQ(results(s.peer).back().value("spring1.c"), 1e6);
  // A start alone runs into the failure again. The steps made before it and
  // not yet sent may come; none beyond it.
  s.peer.send("start#10#end");
  ASSERT_TRUE(s.peer.replies.waitFor(60, [&](const std::string& all, bool) {
    return all.find("done#10#end") != std::string::npos && all.rfind(kCalculationFailed) != replies.find(kCalculationFailed);
  })) << s.peer.replies.text();
  s.peer.send("pause#11#end");
  ASSERT_TRUE(s.peer.waitReply("done#11#end"));
  ASSERT_TRUE(s.peer.results.waitDrained());
  const size_t held = s.peer.resultMessages().size();
  EXPECT_LE(results(s.peer).back().time, failedFrom + 1e-5);

  // Back, then on: the first step after the way back and the five after
  // it repeat the first pass.
  double from = 0;
  if (wayBack == "changevalue") {
    s.peer.send("changevalue#12#" + fullPrecision(changed) + "#spring1.c=4#end");
    from = changed;
  } else if (wayBack == "changetime") {
    s.peer.send("changetime#12#" + fullPrecision(earlier) + "#end");
    from = earlier;
  } else {
    s.peer.send("stop#12#end");
  }
  ASSERT_TRUE(s.peer.waitReply("done#12#end"));
  const std::string repliesBefore = s.peer.replies.text();
  s.peer.send("start#13#end");
  ASSERT_TRUE(s.peer.waitResults(held + 6)) << s.peer.replies.text() << s.program().err();
  const std::vector<Result> got = results(s.peer);
  for (size_t k = held; k < held + 6; ++k) {
    const Result& again = got[k];
    const size_t same = wayBack == "stop" ? k - held : static_cast<size_t>(std::lround(again.time / 0.01));
    ASSERT_LT(same, firstPass.size());
    EXPECT_EQ(again.time, firstPass[same].time) << k;
    EXPECT_EQ(again.value("spring1.c"), 4) << again.time;
    EXPECT_EQ(again.value("inertia1.phi"), firstPass[same].value("inertia1.phi")) << again.time;
    EXPECT_EQ(again.value("inertia1.w"), firstPass[same].value("inertia1.w")) << again.time;
  }
  if (wayBack != "stop") {
    EXPECT_NEAR(got[held].time, from + 0.01, 1e-9);
  }
  shutdownAndExpectExit(s, "99");
  // Nothing failed after the way back; each failure left its line.
  EXPECT_EQ(s.peer.replies.text().find("Error", repliesBefore.size()), std::string::npos) << s.peer.replies.text();
  EXPECT_EQ(countLines(s.program().err(), "Simulation ended at time "), 2) << s.program().err();
}

INSTANTIATE_TEST_SUITE_P(WaysBack, FailedCalculation, ::testing::Values("changevalue", "changetime", "stop"));

// ---- The method of an interactive run -----------------------------------------------
// The flag -s is applied as in a batch run: last, over the init file's method
// and -m. The results follow the batch run with the same flags to their six
// digits, and differ from those of the method it overrides (Euler's values
// lie about 5 % off the Runge-Kutta ones at 0.2 s on sim-sine-torque, and
// its ball about 1e-3 lower at 0.3 s).
struct MethodCase {
  const char* name;
  const char* program;
  const char* initFile;
  std::vector<std::string> flags;
  const char* overridden;  // the method the flags do not give
  const char* variable;
  double step;
  size_t at;  // the result compared
};

void PrintTo(const MethodCase& c, std::ostream* os) { *os << c.name; }

class SolverFlag : public ::testing::TestWithParam<MethodCase> {};

TEST_P(SolverFlag, WinsOverTheInitFileAndMAsInABatchRun) {
  const MethodCase& c = GetParam();
  const std::string init = defaultInit(c.initFile);
  Session s(c.program, init, c.initFile, c.flags);
  ASSERT_TRUE(s.connected());
  ASSERT_TRUE(s.begin(std::string(c.variable) + "#"));
  ASSERT_TRUE(s.peer.waitResults(c.at + 1)) << s.program().out() << s.program().err();
  const Result r = results(s.peer)[c.at];
  EXPECT_NEAR(r.time, c.at * c.step, 1e-9);
  const auto batch = [&](const std::vector<std::string>& flags) {
    TempDir dir;
    dir.write(c.initFile, withLine(init, "output format", "\"csv\""));
    std::vector<std::string> args = {"-r", "res.csv"};
    args.insert(args.end(), flags.begin(), flags.end());
    const RunResult run = runProgram(kBin + c.program, args, dir.path());
    if (run.status != 0) throw std::runtime_error("batch run failed: " + run.err);
    const Csv csv = parseCsv(dir.read("res.csv"));
    return csv.at(rowNear(csv, r.time), c.variable);
  };
  expectSixDigits(r.value(c.variable), batch(c.flags), "the batch run with the same flags");
  const double other = batch({"-s", c.overridden});
  EXPECT_GT(std::fabs(r.value(c.variable) - other), 1e-4 * std::fabs(other)) << "the method of " << c.overridden;
  shutdownAndExpectExit(s, "9");
}

INSTANTIATE_TEST_SUITE_P(
    Flags, SolverFlag,
    ::testing::Values(
        MethodCase{"s_over_the_init_file", "sim-sine-torque", kSineTorqueInit, {"-s", "euler"}, "rungekutta",
                   "inertia1.w", 0.01, 20},
        MethodCase{"s_over_m", "sim-sine-torque", kSineTorqueInit, {"-m", "euler", "-s", "rungekutta"}, "euler",
                   "inertia1.w", 0.01, 20},
        MethodCase{"s_before_m_on_the_line", "sim-sine-torque", kSineTorqueInit, {"-s", "rungekutta", "-m", "euler"},
                   "euler", "inertia1.w", 0.01, 20},
        MethodCase{"ball_s_over_the_init_file", "sim-japanese-bouncing-ball", "JapaneseBouncingBall_init.txt",
                   {"-s", "euler"}, "rungekutta", "'高さ'", 0.001, 300}),
    [](const ::testing::TestParamInfo<MethodCase>& i) { return std::string(i.param.name); });

// A method the program cannot run, or a start-value method of -im that it
// refuses, ends an interactive start as it ends a batch run, before anything
// listens: the same lines, status 1.
struct RefusedCase {
  const char* name;
  const char* program;
  const char* initFile;
  const char* initMethod;  // null: the init file's own
  std::vector<std::string> flags;
  const char* line;        // a part of what the batch run says
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedMethod : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedMethod, EndsTheInteractiveStartAsItEndsABatchRun) {
  const RefusedCase& c = GetParam();
  std::string init = defaultInit(c.initFile);
  if (c.initMethod != nullptr) init = withLine(init, "method", std::string("\"") + c.initMethod + "\"");
  const auto run = [&](bool interactive) {
    TempDir dir;
    dir.write(c.initFile, init);
    std::vector<std::string> args = c.flags;
    const int port = freePort();
    if (interactive) args.insert(args.end(), {"-interactive", "-port", std::to_string(port)});
    RunOptions o;
    o.workdir = dir.path();
    o.timeoutSeconds = 60;
    return runProgram(kBin + c.program, args, o);
  };
  const RunResult batch = run(false);
  const RunResult interactive = run(true);
  EXPECT_EQ(batch.status, 1);
  EXPECT_EQ(interactive.status, 1);
  EXPECT_FALSE(interactive.timedOut);
  EXPECT_NE((batch.out + batch.err).find(c.line), std::string::npos) << batch.out << batch.err;
  // The same lines (-port adds its own "userPort" line first).
  EXPECT_EQ(interactive.out, "userPort\n" + batch.out);
  EXPECT_EQ(interactive.err, batch.err);
}

INSTANTIATE_TEST_SUITE_P(
    Methods, RefusedMethod,
    ::testing::Values(
        RefusedCase{"s_unknown", "sim-sine-torque", kSineTorqueInit, nullptr, {"-s", "nosuch"},
                    "Unrecognized solver: nosuch;"},
        RefusedCase{"s_unknown_over_a_good_m", "sim-sine-torque", kSineTorqueInit, nullptr,
                    {"-m", "euler", "-s", "nosuch"}, "Unrecognized solver: nosuch;"},
        RefusedCase{"m_unknown", "sim-sine-torque", kSineTorqueInit, nullptr, {"-m", "Euler"},
                    "Unrecognized solver: Euler;"},
        RefusedCase{"init_file_unknown", "sim-sine-torque", kSineTorqueInit, "rungekuta", {},
                    "Unrecognized solver: rungekuta;"},
        RefusedCase{"not_built_in", "sim-japanese-bouncing-ball", "JapaneseBouncingBall_init.txt", nullptr,
                    {"-s", "inline-euler"}, "Recognized solver: inline-euler, but the executable was not compiled"},
        RefusedCase{"start_value_method", "sim-sine-speed", "TestModels.RotationalModels.SpringInertia.SineSpeed_init.txt",
                    nullptr, {"-im", "nosuch"}, "unrecognized option -im nosuch"}),
    [](const ::testing::TestParamInfo<RefusedCase>& i) { return std::string(i.param.name); });

// ---- dasslold runs on -----------------------------------------------------------------
// Each interactive step is one solver call of one step: dasslold's tiny
// first step of such a call, 1000 rounding units of the step, falls short of
// what its integrator takes after about 250 steps from 0. The session runs
// on as one with dassl does: 700 steps of 0.001 with no error text, values
// following the closed forms. SineTorque: J phi'' = -c phi + sin(pi t) with
// c = 4, J = 1 from rest, w = pi (cos(pi t) - cos(2 t)) / (4 - pi^2). The
// ball falls freely (v = -g t) to its bounce at sqrt(2 / g), leaves the
// ground at 0.8 times its speed and slows with g. The band covers the
// restart of dasslold's integrator every step, with a first step of order
// one (w drifts by up to 1.2e-4 over these 0.7 s, where dassl stays within
// 1e-6; the ball's height by some 4e-4, which shifts its bounce) and
// nothing like a missed bounce or a step that did not move.
struct DassloldCase {
  const char* name;
  const char* program;
  const char* initFile;
  const char* variable;
  double (*exact)(double t);
  double band;
};

void PrintTo(const DassloldCase& c, std::ostream* os) { *os << c.name; }

const double kPi = 3.14159265358979323846;
double sineTorqueSpeed(double t) { return kPi * (std::cos(kPi * t) - std::cos(2 * t)) / (4 - kPi * kPi); }
double ballSpeed(double t) {
  const double g = 9.81, bounce = std::sqrt(2 / g);
  return t < bounce ? -g * t : 0.8 * g * bounce - g * (t - bounce);
}

class Dasslold : public ::testing::TestWithParam<DassloldCase> {};

TEST_P(Dasslold, RunsAsLongAsDassl) {
  const DassloldCase& c = GetParam();
  const std::string init = withLine(defaultInit(c.initFile), "step size", "0.001");
  Session s(c.program, withLine(init, "method", "\"dasslold\""), c.initFile);
  ASSERT_TRUE(s.connected());
  ASSERT_TRUE(s.begin(std::string(c.variable) + "#"));
  const size_t kSteps = 700;
  // Until the results are there, or the run failed (and said so).
  ASSERT_TRUE(waitUntil(60, [&] {
    return s.peer.resultMessages().size() > kSteps || s.peer.replies.text().find("Error") != std::string::npos;
  }));
  s.peer.send("pause#3#end");
  ASSERT_TRUE(s.peer.waitReply("done#3#end"));
  EXPECT_EQ(s.peer.replies.text(), "done#1#enddone#2#enddone#3#end");
  const std::vector<Result> got = results(s.peer);
  ASSERT_GT(got.size(), kSteps) << s.program().err();
  for (size_t k = 1; k <= kSteps; ++k) {
    ASSERT_NEAR(got[k].time, k * 0.001, 1e-9) << k;
    if (k % 50 == 0) {
      EXPECT_NEAR(got[k].value(c.variable), c.exact(got[k].time), c.band) << got[k].time;
    }
  }
  shutdownAndExpectExit(s, "9");
  EXPECT_EQ(s.program().err(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Programs, Dasslold,
    ::testing::Values(DassloldCase{"sine_torque", "sim-sine-torque", kSineTorqueInit, "inertia1.w", sineTorqueSpeed, 3e-4},
                      DassloldCase{"bouncing_ball", "sim-japanese-bouncing-ball", "JapaneseBouncingBall_init.txt",
                                   "'速度'", ballSpeed, 1e-2}),
    [](const ::testing::TestParamInfo<DassloldCase>& i) { return std::string(i.param.name); });

// ---- What setfilter carries -------------------------------------------------------------
// The results carry Real states and algebraics, and Real parameters. Every
// other name gets an error text of its own, before the reply, and the names
// it does carry are set as before.
struct FilterNamesCase {
  const char* name;
  const char* program;
  const char* initFile;
  const char* filter;
  const char* errors;   // the replies before "done#1#end"
  const char* carried;  // a result's text after its time
};

void PrintTo(const FilterNamesCase& c, std::ostream* os) { *os << c.name; }

class SetFilter : public ::testing::TestWithParam<FilterNamesCase> {};

TEST_P(SetFilter, NamesEveryNameItDoesNotCarry) {
  const FilterNamesCase& c = GetParam();
  Session s(c.program, defaultInit(c.initFile), c.initFile);
  ASSERT_TRUE(s.connected());
  s.peer.sendEndpoints();
  s.peer.send(std::string("setfilter#1#") + c.filter + "#end");
  s.peer.send("pause#2#end");
  ASSERT_TRUE(s.peer.waitReply("done#2#end"));
  EXPECT_EQ(s.peer.replies.text(), std::string(c.errors) + "done#1#enddone#2#end");
  s.peer.send("start#3#end");
  ASSERT_TRUE(s.peer.waitResults(2)) << s.program().err();
  const std::string second = s.peer.resultMessages()[1];
  EXPECT_EQ(second.substr(second.find('#', 7)), c.carried);
  shutdownAndExpectExit(s, "9");
}

INSTANTIATE_TEST_SUITE_P(
    Names, SetFilter,
    ::testing::Values(
        FilterNamesCase{"ball_integer_and_boolean_variables", "sim-japanese-bouncing-ball", "JapaneseBouncingBall_init.txt",
                        "'高さ':'バウンスの数':'飛行':der('高さ'):'新しい速度'#g",
                        "Error: Variable 'バウンスの数' not found"
                        "Error: Variable '飛行' not found"
                        "Error: Variable der('高さ') not found",
                        "#'高さ'=0.999995:'新しい速度'=0#g=9.81#end"},
        FilterNamesCase{"misspelt_and_integer_parameter", "sim-sine-torque", kSineTorqueInit,
                        "inertia1.phi:inertia1.W#spring1.c:inertia1.initType:sprng1.c",
                        "Error: Variable inertia1.W not found"
                        "Error: Parameter inertia1.initType not found"
                        "Error: Parameter sprng1.c not found",
                        "#inertia1.phi=5.23577e-07#spring1.c=4#end"},
        FilterNamesCase{"boolean_parameter", "sim-sine-accelerate",
                        "TestModels.RotationalModels.SpringInertia.SineAccelerate_init.txt", "#speed1.exact",
                        "Error: Parameter speed1.exact not found", "###end"}),
    [](const ::testing::TestParamInfo<FilterNamesCase>& i) { return std::string(i.param.name); });

}  // namespace
