// The interactive road with its standard output on a pipe whose reader has
// gone (the log of a service that nobody reads any more) or its standard
// streams closed: the session runs and ends as always, and a lost log is
// said on standard error.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "run_program.h"
#include "test_peer.h"

using namespace kvc::test;

namespace {

const std::string kBin = std::string(KVC_BINARY_DIR) + "/bin/";
const char* const kSineTorqueInit = "TestModels.RotationalModels.SpringInertia.SineTorque_init.txt";

struct StreamsCase {
  const char* name;
  std::vector<int> closed;
  std::vector<int> readerless;
  const char* err;  // standard error of the program, when it can be read
};

void PrintTo(const StreamsCase& c, std::ostream* os) { *os << c.name; }

class InteractiveStreams : public ::testing::TestWithParam<StreamsCase> {};

// The program wrote its log lines ("userPort", the session's lines,
// "simulation finished!") to standard output and died by SIGPIPE at the
// first one once nobody read it. Now the session serves its peer, ends with
// 255 at "shutdown" as always, and says once that its output was lost.
TEST_P(InteractiveStreams, SessionRunsAndEndsAsAlways) {
  const StreamsCase& c = GetParam();
  TempDir dir;
  dir.write(kSineTorqueInit, readFile(kBin + kSineTorqueInit));
  RunOptions streams;
  streams.closedStreams = c.closed;
  streams.readerlessStreams = c.readerless;
  Peer peer;
  int port = 0;
  std::unique_ptr<BackgroundProgram> p =
      startInteractive(kBin + "sim-sine-torque", dir, &peer, &port, {}, streams);
  ASSERT_GE(peer.fd(), 0) << p->err();
  peer.sendEndpoints();
  peer.send("start#2#end");
  ASSERT_TRUE(peer.waitReply("done#2#end")) << p->err();
  ASSERT_TRUE(peer.waitResults(3)) << p->err();
  peer.send("shutdown#3#end");
  EXPECT_TRUE(peer.waitReply("done#3#end"));
  ASSERT_TRUE(p->wait(60)) << p->err();
  ASSERT_TRUE(p->result().exited) << "ended by signal " << p->result().signal;
  EXPECT_EQ(p->result().status, exitCode(-1));
  if (c.err != nullptr) {
    EXPECT_EQ(p->err(), c.err);
  }
  // The program sends nothing on the control connection: its log lines
  // went there when that connection took the descriptor of a closed
  // standard output. The program has ended, so all it sent is here.
  std::string control;
  char block[4096];
  for (ssize_t n; (n = recv(peer.fd(), block, sizeof block, MSG_DONTWAIT)) > 0;)
    control.append(block, static_cast<size_t>(n));
  EXPECT_EQ(control, "");
}

INSTANTIATE_TEST_SUITE_P(
    Streams, InteractiveStreams,
    ::testing::Values(StreamsCase{"stdout_without_reader", {}, {1},
                                  "Error, the output could not be written to standard output.\n"},
                      StreamsCase{"all_closed", {0, 1, 2}, {}, nullptr}),
    [](const ::testing::TestParamInfo<StreamsCase>& i) { return std::string(i.param.name); });

}  // namespace
