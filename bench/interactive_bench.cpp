// Interactive road benchmark (release builds; run from the build tree).
//
// 1. Reply latency: 1,000 pause/start round trips (message sent to the reply
//    received) to sim-sine-torque on loopback, median and 99th percentile,
//    against a bare loopback round trip of the same size to an echo thread.
// 2. Calculation steps per second without pacing (step size 1e-4 s: the
//    transfer's pause rounds to 0 ms, one solver step per cycle), against a
//    batch run of the same model, step and number of steps.
// 3. Results per second at step size 1e-5 s with the init file's stop time
//    0.05 and 500: a step's cost does not depend on the stop time (which
//    sets the output-step count of a batch run), so the two rates (each
//    the median of eight sessions) are within 10 % of each other.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"
#include "test_peer.h"

using namespace kvc::test;

namespace {

const std::string kBin = std::string(KVC_BINARY_DIR) + "/bin/";
const char* const kInit = "TestModels.RotationalModels.SpringInertia.SineTorque_init.txt";

std::string withLine(std::string text, const std::string& what, const std::string& value) {
  const size_t at = text.find("// " + what + "\n");
  const size_t begin = text.rfind('\n', at) + 1;
  return text.substr(0, begin) + value + " " + text.substr(at);
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * (v.size() - 1) + 0.5)];
}

// A session with the program on a free port.
struct Session {
  explicit Session(const std::string& init) {
    dir.write(kInit, init);
    program = startInteractive(kBin + "sim-sine-torque", dir, &peer, &port);
    connected = peer.fd() >= 0;
  }
  void end() {
    peer.send("shutdown#999999#end");
    program->wait(20);
  }
  TempDir dir;
  std::unique_ptr<BackgroundProgram> program;
  Peer peer;
  int port = 0;
  bool connected = false;
};

// Round trips of a 12-byte text to an echo thread over loopback.
std::vector<double> bareRoundTrips(int n) {
  int port = 0;
  const int listener = listenEphemeral(&port);
  std::thread echo([listener] {
    int c = accept(listener, nullptr, nullptr);
    char b[64];
    for (ssize_t got; (got = read(c, b, sizeof b)) > 0;) send(c, b, static_cast<size_t>(got), MSG_NOSIGNAL);
    close(c);
  });
  Peer client;
  client.tryConnect(port);
  std::vector<double> times;
  for (int k = 0; k < n; ++k) {
    const auto t0 = std::chrono::steady_clock::now();
    client.send("pause#1#end\n");
    char b[64];
    size_t have = 0;
    // The echo comes back on the same connection.
    while (have < 12) {
      ssize_t got = recv(client.fd(), b + have, sizeof b - have, 0);
      if (got <= 0) break;
      have += static_cast<size_t>(got);
    }
    times.push_back(secondsSince(t0) * 1e3);
  }
  client.disconnect();
  echo.join();
  close(listener);
  return times;
}

// Results per second of a session with this init file, counted over
// seconds once the first 200 results have come (0 when none came).
double resultRate(const std::string& init, double seconds) {
  Session s(init);
  if (!s.connected) return 0;
  s.peer.sendEndpoints();
  s.peer.send("start#0#end");
  if (!s.peer.waitResults(200, 30)) {
    s.end();
    return 0;
  }
  const size_t n0 = s.peer.resultMessages().size();
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const size_t n1 = s.peer.resultMessages().size();
  const double rate = (n1 - n0) / secondsSince(t0);
  s.end();
  return rate;
}

}  // namespace

int main() {
  const std::string init = readFile(kBin + kInit);
  if (init.empty()) {
    std::fprintf(stderr, "run from the build tree: %s%s is missing\n", kBin.c_str(), kInit);
    return 1;
  }
  const int kTrips = 1000;

  // 1. Reply latency.
  std::vector<double> latency;
  {
    Session s(init);
    if (!s.connected) return 1;
    s.peer.sendEndpoints();
    s.peer.send("start#0#end");
    s.peer.waitReply("done#0#end");
    for (int k = 1; k <= kTrips; ++k) {
      const std::string op = (k % 2) ? "pause" : "start";
      const std::string reply = "done#" + std::to_string(k) + "#end";
      const auto t0 = std::chrono::steady_clock::now();
      s.peer.send(op + "#" + std::to_string(k) + "#end");
      if (!s.peer.waitReply(reply, 10)) {
        std::fprintf(stderr, "no reply %s\n", reply.c_str());
        return 1;
      }
      latency.push_back(secondsSince(t0) * 1e3);
    }
    s.end();
  }
  const std::vector<double> bare = bareRoundTrips(kTrips);
  const double med = percentile(latency, 0.5), p99 = percentile(latency, 0.99);
  const double bareMed = percentile(bare, 0.5), bareP99 = percentile(bare, 0.99);
  std::printf("reply latency, %d pause/start round trips: median %.3f ms, p99 %.3f ms\n", kTrips, med, p99);
  std::printf("bare loopback round trip:                 median %.3f ms, p99 %.3f ms\n", bareMed, bareP99);
  std::printf("ratio reply/bare: median %.1f, p99 %.1f\n", med / bareMed, p99 / bareP99);

  // 2. Calculation steps per second without pacing.
  const double interactiveRate = resultRate(withLine(init, "step size", "0.0001"), 3);
  if (interactiveRate == 0) return 1;
  const int kBatchSteps = 200000;
  std::string batch = withLine(init, "step size", "0.0001");
  batch = withLine(batch, "stop time", std::to_string(kBatchSteps * 0.0001));
  batch = withLine(batch, "output format", "\"empty\"");
  TempDir dir;
  dir.write(kInit, batch);
  const auto t0 = std::chrono::steady_clock::now();
  RunResult r = runProgram(kBin + "sim-sine-torque", {}, dir.path());
  const double batchRate = kBatchSteps / secondsSince(t0);
  if (r.status != 0) return 1;
  std::printf("interactive calculation, no pacing: %.0f steps/s\n", interactiveRate);
  std::printf("batch run of the same steps:        %.0f steps/s\n", batchRate);
  std::printf("ratio interactive/batch: %.3f\n", interactiveRate / batchRate);

  // 3. A step's cost and the stop time: the median of eight sessions of
  //    each, in turn and each first in every other round, so that the
  //    machine's other work weighs on both alike.
  const std::string tiny = withLine(init, "step size", "0.00001");
  const std::string shortInit = withLine(tiny, "stop time", "0.05"), longInit = withLine(tiny, "stop time", "500");
  std::vector<double> shortRuns, longRuns;
  for (int round = 0; round < 8; ++round) {
    if (round % 2 == 0) shortRuns.push_back(resultRate(shortInit, 1));
    longRuns.push_back(resultRate(longInit, 1));
    if (round % 2 == 1) shortRuns.push_back(resultRate(shortInit, 1));
  }
  const double shortRun = percentile(shortRuns, 0.5), longRun = percentile(longRuns, 0.5);
  std::printf("results per second, step 1e-5, stop 0.05 (median of 8): %.0f\n", shortRun);
  std::printf("results per second, step 1e-5, stop 500 (median of 8):  %.0f\n", longRun);
  const double ratio = shortRun > 0 ? longRun / shortRun : 0;
  std::printf("ratio stop 500/stop 0.05: %.3f (%s)\n", ratio,
              ratio >= 0.9 && ratio <= 1.1 ? "within 10 %" : "NOT within 10 %");
  return ratio >= 0.9 && ratio <= 1.1 ? 0 : 1;
}
