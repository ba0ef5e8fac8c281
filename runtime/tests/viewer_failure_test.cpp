// The reference program sim-variable-filter streaming to plot viewers that
// misbehave: a viewer that takes no data or drops the connection, and one
// that never starts listening or cannot be started, costs a bounded wait
// and one message; the run goes on and writes its whole file. Each case a
// test of its own. Skipped when the program has not been built.
//
// No bound here is on the clock from above: a loaded machine stretches any
// run. What holds the run is checked by what a load cannot change: the run
// ends at all (a time limit far above a correct run catches a hang), says
// so once, waits at least as long as it must (the clock only ever adds
// to that), and waits without computing (its processor time).
#include <gtest/gtest.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "reference_runs.h"
#include "support/loopback.h"
#include "support/run_program.h"

namespace {

using namespace reference_runs;

struct MisbehavingCase {
  const char* name;
  bool dropAtOnce;
  const char* timeout;  // null: the default
  double limit;         // seconds the run must wait before it gives up
  std::string message;
};

class MisbehavingViewer : public ReferenceRunCases<MisbehavingCase> {};

// A plot viewer that accepts the connection and then never reads, or drops
// it: streaming is switched off with one message, the run goes on and
// writes its whole file. A viewer that never reads holds the run once, for
// the stall limit (10 s, lowered here through KVC_SEND_DATA_TIMEOUT where
// it says so): not for ever, as a send that waits without a limit would,
// and not once a frame (641 frames: minutes even at 1 s), which the time
// limit of 120 s catches; nor earlier than the limit, which would drop a
// viewer that is merely slow.
TEST_P(MisbehavingViewer, NeverHoldsTheRun) {
  const MisbehavingCase& c = GetParam();
  // The processor time of the run without streaming.
  double plainCpu = 0;
  {
    TempDir dir;
    dir.write("VariableFilter_init.txt", initFile("10.0", "plt", ".*"));
    RunResult plain = runToEnd(dir, {});
    ASSERT_EQ(plain.status, 0) << plain.err;
    plainCpu = plain.cpuSeconds;
  }
  // A listener with a small receive buffer that takes connections into
  // its queue (the handshake completes) and never reads from them.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  int small = 4096;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  const int port = ntohs(a.sin_port);
  // Dropping: every connection that comes (another test may knock on
  // the same port too) is reset after its first bytes, as a viewer that
  // crashes does.
  std::atomic<bool> stop{false};
  std::thread dropper;
  if (c.dropAtOnce) {
    dropper = std::thread([fd, &stop] {
      while (!stop) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        int conn = accept(fd, nullptr, nullptr);
        if (conn < 0) continue;
        // Connected: wait for the first bytes of the stream, then drop.
        pollfd in{conn, POLLIN, 0};
        char first[64];
        if (poll(&in, 1, 10000) > 0) {
          const ssize_t got = read(conn, first, sizeof first);
          (void)got;
        }
        linger l{1, 0};
        setsockopt(conn, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        close(conn);
      }
    });
  }
  TempDir dir;
  // Ten times the default points, each a frame of some 5 KB: far more
  // than the socket buffers hold.
  dir.write("VariableFilter_init.txt", initFile("10.0", "plt", ".*"));
  std::map<std::string, std::string> env{{"enableSendData", "1"},
                                         {"sendDataPort", std::to_string(port)}};
  if (c.timeout) env["KVC_SEND_DATA_TIMEOUT"] = c.timeout;
  const double begin = seconds();
  RunResult r = runToEnd(dir, {}, env, 120);
  const double spent = seconds() - begin;
  stop = true;
  if (dropper.joinable()) dropper.join();
  close(fd);
  ASSERT_FALSE(r.timedOut) << "the run was held for 120 s";
  EXPECT_EQ(r.status, 0) << r.err;
  // One message: streaming stops after the first failed send, so no later
  // frame waits again.
  EXPECT_EQ(r.err, c.message);
  EXPECT_GE(spent, c.limit);
  // The wait blocks: a loop that polls the socket through the stall limit
  // would compute for a good part of it even on a busy machine. The run
  // otherwise costs about what it costs without streaming (some 5 ms); twice
  // that and 0.5 s cover loading the stream module and the frames sent
  // until the stall (some 20 ms, 150 ms in a sanitizer build).
  EXPECT_LT(r.cpuSeconds, 2 * plainCpu + 0.5 + c.limit / 4)
      << "a run without streaming took " << plainCpu << " s of processor time";
  std::vector<std::string> lines = kvc::test::splitLines(dir.read("VariableFilter_res.plt"));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], "#IntervalSize=641");
}

INSTANTIATE_TEST_SUITE_P(
    Viewers, MisbehavingViewer,
    ::testing::Values(
        MisbehavingCase{"never_reads", false, "1", 1.0,
                        "simulation runtime: the plot viewer took no data for 1 s; streaming to the plot "
                        "viewer is switched off.\n"},
        MisbehavingCase{"never_reads_default_limit", false, nullptr, 10.0,
                        "simulation runtime: the plot viewer took no data for 10 s; streaming to the plot "
                        "viewer is switched off.\n"},
        MisbehavingCase{"drops_the_connection", true, nullptr, 0.0,
                        "simulation runtime: the plot viewer closed the connection; streaming to the plot "
                        "viewer is switched off.\n"}),
    [](const ::testing::TestParamInfo<MisbehavingCase>& info) { return info.param.name; });

struct SilentCase {
  const char* name;
  bool viewer;                     // a viewer program lies on the search path
  std::vector<std::string> lines;  // on standard error, in this order
};

class SilentViewer : public ReferenceRunCases<SilentCase> {};

// Streaming is on and nobody listens: the program looks for the viewer
// "DERediRaduvi.exe" on the search path and starts it. A viewer that starts
// but never opens its port costs the retries (about 10 s) and one line
// for all of them, not one per retry; no viewer at all costs its one
// message. Either way the run ends with status 0 and its whole file.
TEST_P(SilentViewer, CostsOneLineAndSeconds) {
  const SilentCase& c = GetParam();
  TempDir dir;
  dir.write("VariableFilter_init.txt", initFile("1.0", "plt", kFilter));
  ASSERT_EQ(mkdir(dir.file("bin").c_str(), 0755), 0);
  const std::string pidFile = dir.file("viewer.pid");
  if (c.viewer) {
    // Notes its process id, then waits without opening any port.
    const std::string viewer = dir.file("bin/DERediRaduvi.exe");
    kvc::test::writeFile(viewer, "#!/bin/sh\necho $$ > '" + pidFile + "'\nexec /bin/sleep 60\n");
    ASSERT_EQ(chmod(viewer.c_str(), 0755), 0);
  }
  // Nobody may listen on either port during the run: both stay bound here
  // (refusing connections as free ports do), so that no test running
  // beside this one can take them for a listener of its own.
  const kvc::test::ReservedPort streamReserved, viewerReserved;
  const int streamPort = streamReserved.port();
  const int viewerPort = viewerReserved.port();
  ASSERT_GT(streamPort, 0);
  ASSERT_GT(viewerPort, 0);
  RunOptions o;
  o.workdir = dir.path();
  o.env = {{"TMPDIR", dir.path()},
           {"PATH", dir.file("bin")},
           {"enableSendData", "1"},
           {"sendDataPort", std::to_string(streamPort)},
           {"KVC_VIEWER_DATA_PORT", std::to_string(viewerPort)}};
  o.unsetEnv = {"VIDIDOZORIDO"};
  // A correct run takes some 10 s (see below); one that waited 5 s for
  // each refused attempt would take minutes.
  o.timeoutSeconds = 120;
  const double begin = seconds();
  RunResult r = kvc::test::runProgram(kProgram, {}, o);
  const double spent = seconds() - begin;
  // The started stand-in is ended here, by its own process id.
  if (c.viewer) {
    ASSERT_TRUE(dir.exists("viewer.pid")) << r.err;
    const pid_t pid = static_cast<pid_t>(std::atol(dir.read("viewer.pid").c_str()));
    if (pid > 1 && kvc::test::readFile("/proc/" + std::to_string(pid) + "/cmdline").find("sleep") !=
                       std::string::npos)
      kill(pid, SIGKILL);
  }
  ASSERT_FALSE(r.timedOut) << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  if (c.viewer) {
    // The 101 attempts are 100 ms apart, so a viewer that takes some
    // seconds to open its port is still reached: retries one after the
    // other would all be refused within a few milliseconds of its start.
    // (The clock can only add to the 100 pauses; 10 ms covers rounding.)
    EXPECT_GE(spent, 100 * 0.1 - 0.01) << r.err;
  }
  std::vector<std::string> err = kvc::test::splitLines(r.err);
  ASSERT_EQ(err.size(), c.lines.size() + (c.viewer ? 0 : 1)) << r.err;
  size_t at = 0;
  for (const std::string& want : c.lines) {
    ASSERT_EQ(err.at(at).rfind(want, 0), 0u) << r.err;
    at += 1 + (want.find("could not start") != std::string::npos);  // its "\t error: ..." line
  }
  EXPECT_EQ(occurrences(r.err, "Could not connect to socket because: "), c.viewer ? 1u : 0u);
  if (c.viewer) {
    EXPECT_NE(err[0].find("(101 attempts)"), std::string::npos) << err[0];
  }
  // The log of a started viewer stays in the temporary folder; a start
  // that failed leaves none.
  size_t logs = 0;
  if (DIR* d = opendir(dir.path().c_str())) {
    while (dirent* e = readdir(d)) logs += std::string(e->d_name).rfind("Kestrova-PlotViewer-", 0) == 0;
    closedir(d);
  }
  EXPECT_EQ(logs, c.viewer ? 1u : 0u);
  // The whole file: 65 points of time and r[10] .. r[19].
  std::vector<std::string> p = kvc::test::splitLines(dir.read("VariableFilter_res.plt"));
  ASSERT_EQ(p.size(), 5u + 11 * (65 + 2));
  EXPECT_EQ(p[1], "#IntervalSize=65");
  EXPECT_EQ(p[5 + 10 * 67], "DataSet: r[19]");
  EXPECT_EQ(p[5 + 10 * 67 + 65], "1, 19");
}

INSTANTIATE_TEST_SUITE_P(
    Viewers, SilentViewer,
    ::testing::Values(SilentCase{"viewer_never_listens", true,
                                 {"Could not connect to socket because: ",
                                  "simulation runtime: error, could not open socket to plotter!"}},
                      SilentCase{"no_viewer_on_the_path", false,
                                 {"simulation runtime: the plot viewer could not start: DERediRaduvi.exe",
                                  "simulation runtime: error, could not open socket to plotter!"}}),
    [](const ::testing::TestParamInfo<SilentCase>& info) { return info.param.name; });

}  // namespace
