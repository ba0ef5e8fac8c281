// The result stream to the plot viewer, checked through a fake viewer that
// records the bytes: frame layout, packet parsing, the start of the viewer
// when nobody listens, its log file, and the ways the stream cannot open.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTcpSocket>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fake_viewer.h"
#include "plot_viewer.h"
#include "plot_viewer_internal.h"
#include "send_data.h"
#include "support/loopback.h"
#include "support/run_program.h"

namespace {

using kvc::test::FakeViewer;
using kvc::test::FrameReader;
using kvc::test::TempDir;

typedef std::vector<std::pair<std::string, double>> Pairs;

struct Stream {
  bool framesOk = false;
  std::vector<std::string> frames;
  std::string tag;
  std::vector<std::string> names;
  std::vector<Pairs> points;
};

// Decodes the frames of one result stream: tag, names, then points.
Stream decode(const std::string& bytes) {
  Stream s;
  s.frames = kvc::test::splitFrames(bytes, &s.framesOk);
  for (size_t k = 0; k < s.frames.size(); ++k) {
    FrameReader r(s.frames[k]);
    if (k == 0) {
      s.tag = r.latin1();
    } else if (k == 1) {
      int32_t n = r.integer();
      for (int32_t i = 0; i < n && !r.failed(); ++i) s.names.push_back(r.latin1());
    } else {
      Pairs p;
      while (!r.atEnd() && !r.failed()) {
        std::string name = r.latin1();
        double v = r.real();
        p.emplace_back(name, v);
      }
      s.points.push_back(p);
    }
    EXPECT_TRUE(r.atEnd() && !r.failed()) << "frame " << k << " not read exactly";
  }
  return s;
}

bool samePairs(const Pairs& a, const Pairs& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].first != b[i].first) return false;
    double x = a[i].second, y = b[i].second;
    if (!(x == y || (std::isnan(x) && std::isnan(y)))) return false;
  }
  return true;
}

std::string show(const Pairs& p) {
  std::string s;
  for (const auto& e : p) s += "(" + e.first + ", " + std::to_string(e.second) + ") ";
  return s;
}

class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Never start a real viewer: its folder is an empty one of ours.
    setenv("VIDIDOZORIDO", home.path().c_str(), 1);
    unsetenv("sendDataPort");
    unsetenv("enableSendData");
    Static::port1 = 7778;
    Static::enabled_ = false;
  }
  void TearDown() override { closeSendData(); }
  TempDir home;
};

kvc_varInfo info(const char* name) { return kvc_varInfo{0, name, "", {"", -1, -1, -1, -1, 0}}; }

TEST_F(StreamTest, FramesOfOneRun) {
  FakeViewer viewer;
  ASSERT_TRUE(viewer.listening());
  setenv("sendDataPort", std::to_string(viewer.port()).c_str(), 1);
  kvc_varInfo t = info("time"), x = info("x"), dx = info("der(x)");
  const kvc_varInfo* names[] = {&t, &x, &dx};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* packet;
    Pairs pairs;
  } packets[] = {
      {"time\n0.5\nx\n0.9\nder(x)\n-0.333333\n", {{"time", 0.5}, {"x", 0.9}, {"der(x)", -0.333333}}},
      {"time\n1e-07\n", {{"time", 1e-07}}},  // a packet of the time alone
      {"", {}},                              // an empty packet: an empty frame
      // A blank inside a name: "var" is no number, the frame ends there.
      {"time\n2\nmy var\n3\nz\n4\n", {{"time", 2}, {"my", nan}}},
      // How the packet writes NaN and infinities.
      {"time\n3\nx\nnan\ny\n-inf\nw\ninf\n", {{"time", 3}, {"x", nan}, {"y", -inf}, {"w", inf}}},
      {"\xe9t\xe9\n1.23457e+06\n", {{"\xe9t\xe9", 1.23457e+06}}},  // bytes above 127
  };
  initSendData(3, names);
  for (const auto& p : packets) sendPacket(p.packet);
  closeSendData();
  EXPECT_EQ(Static::socket, nullptr);
  ASSERT_TRUE(viewer.waitForClosed(1));
  const std::string bytes = viewer.bytes(0);

  // The tag frame: length 52, text of 48 bytes (24 UTF-16 code units).
  ASSERT_GE(bytes.size(), 56u);
  EXPECT_EQ(bytes.substr(0, 8), std::string("\0\0\0\x34\0\0\0\x30", 8));
  Stream s = decode(bytes);
  ASSERT_TRUE(s.framesOk);
  EXPECT_EQ(s.frames[0].size(), 52u);
  EXPECT_EQ(s.tag, "simulationDataStream-1.2");
  EXPECT_EQ(s.names, (std::vector<std::string>{"time", "x", "der(x)"}));
  ASSERT_EQ(s.points.size(), sizeof packets / sizeof packets[0]);
  for (size_t k = 0; k < s.points.size(); ++k)
    EXPECT_TRUE(samePairs(s.points[k], packets[k].pairs))
        << "packet " << k << ": got " << show(s.points[k]);
  EXPECT_EQ(s.frames[4].size(), 0u);
  // Reals are big-endian IEEE doubles: 0.5 = 3fe0 0000 0000 0000. The first
  // point frame starts with the text "time" (4 + 8 bytes).
  EXPECT_EQ(s.frames[2].substr(12, 8), std::string("\x3f\xe0\0\0\0\0\0\0", 8));
  // The name with bytes above 127: one code unit per byte.
  EXPECT_EQ(s.frames[7].substr(0, 10), std::string("\0\0\0\x06\0\xe9\0t\0\xe9", 10));
}

TEST_F(StreamTest, RepeatedOpenAndCloseReleaseEverythingOnce) {
  FakeViewer viewer;
  ASSERT_TRUE(viewer.listening());
  setenv("sendDataPort", std::to_string(viewer.port()).c_str(), 1);
  kvc_varInfo t = info("time");
  const kvc_varInfo* names[] = {&t};
  initSendData(1, names);
  initSendData(1, names);  // replaces the first stream
  sendPacket("time\n1\n");
  closeSendData();
  closeSendData();  // nothing left to close
  sendPacket("time\n2\n");  // no stream: nothing happens
  ASSERT_TRUE(viewer.waitForClosed(2));
  Stream first = decode(viewer.bytes(0));
  Stream second = decode(viewer.bytes(1));
  EXPECT_EQ(first.names, std::vector<std::string>{"time"});
  EXPECT_TRUE(first.points.empty());
  ASSERT_EQ(second.points.size(), 1u);
  EXPECT_TRUE(samePairs(second.points[0], Pairs{{"time", 1}}));
}

TEST_F(StreamTest, NoViewerSwitchesStreamingOff) {
  const kvc::test::ReservedPort nobody;  // no listener can take it meanwhile
  setenv("sendDataPort", std::to_string(nobody.port()).c_str(), 1);
  enableSendData(1);
  kvc_varInfo t = info("time");
  const kvc_varInfo* names[] = {&t};
  testing::internal::CaptureStderr();
  initSendData(1, names);
  std::string err = testing::internal::GetCapturedStderr();
  const std::string viewerPath = home.path() + "/bin/DERediRaduvi.exe";
  const std::string first = "simulation runtime: the plot viewer could not start: " + viewerPath +
                            "\n\t error: ";
  const std::string last = "!\nsimulation runtime: error, could not open socket to plotter!\n";
  EXPECT_EQ(err.substr(0, first.size()), first) << err;
  ASSERT_GE(err.size(), last.size());
  EXPECT_EQ(err.substr(err.size() - last.size()), last) << err;
  EXPECT_FALSE(Static::enabled());
  EXPECT_EQ(Static::socket, nullptr);
  // Sends and closes after a failed open do nothing; a new open works again.
  sendPacket("time\n1\n");
  closeSendData();
  testing::internal::CaptureStderr();
  initSendData(1, names);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("could not open socket to plotter"),
            std::string::npos);
}

TEST_F(StreamTest, PortFromTheEnvironment) {
  const kvc::test::ReservedPort nobody;  // no listener can take it meanwhile
  const int closed = nobody.port();
  // A text that is no port number 1..65535 keeps the port, with a warning.
  const struct {
    std::string text;
    int port;
  } cases[] = {{std::to_string(closed), closed}, {" " + std::to_string(closed) + " ", closed},
               {"1", 1},
               {"abc", 4242},
               {"12x", 4242},
               {"0", 4242},
               {"-5", 4242},
               {"65536", 4242},
               {"99999999999", 4242}};
  kvc_varInfo t = info("time");
  const kvc_varInfo* names[] = {&t};
  for (const auto& c : cases) {
    Static::port1 = 4242;
    setenv("sendDataPort", c.text.c_str(), 1);
    testing::internal::CaptureStderr();
    initSendData(1, names);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Static::port1, c.port) << "'" << c.text << "'";
    const std::string warning = "Warning: sendDataPort needs a port number 1..65535 (got \"" +
                                c.text + "\"); port 4242 is used.\n";
    EXPECT_EQ(err.rfind(warning, 0) == 0, c.port == 4242) << err;
  }
  Static::port1 = 4242;
  setenv("sendDataPort", "", 1);  // empty: the port stays
  testing::internal::CaptureStderr();
  initSendData(1, names);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(Static::port1, 4242);
  // setDataPort keeps the whole value; only its low 16 bits make the port.
  FakeViewer viewer;
  ASSERT_TRUE(viewer.listening());
  unsetenv("sendDataPort");
  setDataPort(viewer.port() + 65536);
  initSendData(1, names);
  closeSendData();
  EXPECT_TRUE(viewer.waitForClosed(1));
}

TEST_F(StreamTest, ViewerPath) {
  const struct {
    const char* value;  // null: variable not set
    const char* path;
  } cases[] = {{nullptr, "DERediRaduvi.exe"},
               {"/opt/viewer", "/opt/viewer/bin/DERediRaduvi.exe"},
               {"", "/bin/DERediRaduvi.exe"}};
  for (const auto& c : cases) {
    if (c.value)
      setenv("VIDIDOZORIDO", c.value, 1);
    else
      unsetenv("VIDIDOZORIDO");
    Connection connection;
    char* path = connection.getExternalViewerFileName();
    EXPECT_STREQ(path, c.path);
    std::free(path);
  }
}

// The viewer's log file lives in a shared folder: it must not follow a link
// planted there, nor take over a file someone else prepared.
TEST_F(StreamTest, LogFileIsCreatedSafely) {
  TempDir tmp;
  const std::string victim = tmp.file("victim");
  tmp.write("victim", "keep me");
  struct stat st;

  // A fresh name: created, private.
  int fd = kvc::plot::openLogFile(tmp.file("fresh.log"));
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  close(fd);

  // Our own earlier log of the same name: reused, truncated.
  tmp.write("old.log", "old text");
  fd = kvc::plot::openLogFile(tmp.file("old.log"));
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(tmp.read("old.log"), "");

  // A symbolic link, a second name of another file, a FIFO: refused.
  ASSERT_EQ(symlink(victim.c_str(), tmp.file("link.log").c_str()), 0);
  ASSERT_EQ(link(victim.c_str(), tmp.file("hard.log").c_str()), 0);
  ASSERT_EQ(mkfifo(tmp.file("fifo.log").c_str(), 0600), 0);
  for (const char* name : {"link.log", "hard.log", "fifo.log"}) {
    fd = kvc::plot::openLogFile(tmp.file(name));
    EXPECT_LT(fd, 0) << name;
    if (fd >= 0) close(fd);
  }
  EXPECT_EQ(tmp.read("victim"), "keep me");

  const std::string name = kvc::plot::logFileName("/some/tmp");
  EXPECT_TRUE(std::regex_match(name, std::regex("/some/tmp/Kestrova-PlotViewer-[0-9]+\\.0000-\\.log")))
      << name;
}

// The log files of viewer starts in the folder.
std::vector<std::string> viewerLogs(const std::string& folder) {
  std::vector<std::string> logs;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (std::regex_match(e->d_name, std::regex("Kestrova-PlotViewer-[0-9]+\\.0000-\\.log")))
        logs.push_back(e->d_name);
    closedir(d);
  }
  return logs;
}

// A viewer that cannot be started leaves no log file behind.
TEST_F(StreamTest, FailedViewerStartLeavesNoLog) {
  TempDir tmp;
  const char* oldTmp = std::getenv("TMPDIR");
  const std::string savedTmp = oldTmp ? oldTmp : "";
  setenv("TMPDIR", tmp.path().c_str(), 1);
  ASSERT_EQ(mkdir((home.path() + "/bin").c_str(), 0755), 0);
  const std::string program = home.path() + "/bin/DERediRaduvi.exe";
  for (const char* what : {"no such program", "not executable"}) {
    SCOPED_TRACE(what);
    if (std::string(what) == "not executable") kvc::test::writeFile(program, "#!/bin/sh\nexit 0\n");
    Connection c;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(c.startExternalViewer());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("simulation runtime: the plot viewer could not start: " + program), std::string::npos) << err;
    EXPECT_EQ(viewerLogs(tmp.path()), std::vector<std::string>{});
  }
  if (oldTmp) setenv("TMPDIR", savedTmp.c_str(), 1); else unsetenv("TMPDIR");
}

TEST_F(StreamTest, StaticConnectUsesItsSocketOnce) {
  FakeViewer viewer;
  ASSERT_TRUE(viewer.listening());
  Static::port1 = viewer.port();
  EXPECT_TRUE(Static::connect(false));
  EXPECT_TRUE(Static::connect(false));  // connected already: no new request
  // A marker connection made after both calls: the viewer accepts in the
  // order of the requests, so a second request of the stream would have
  // been accepted before the marker, which then would not be connection 1.
  int marker = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(marker, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(viewer.port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(marker, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(write(marker, "M", 1), 1);
  EXPECT_TRUE(viewer.waitForBytes(1, "M"));
  EXPECT_EQ(viewer.accepted(), 2);
  close(marker);
  Static::socket1.abort();
}

// Nobody listens: the viewer program is started (no arguments, in the
// temporary folder, output to a fresh log file there, with the default
// action of the signals the programs ignore) and the stream
// connects to it on its data port once it has opened it, some time later.
// The stand-in viewer opens a free port of the test's, not the real 7778.
TEST_F(StreamTest, ViewerIsStartedWhenNobodyListens) {
  const int viewerPort = kvc::test::closedPort();
  ASSERT_GT(viewerPort, 0);
  const int savedPort = kvc::plot::startedViewerDataPort;
  kvc::plot::startedViewerDataPort = viewerPort;
  setenv("FAKE_VIEWER_PORT", std::to_string(viewerPort).c_str(), 1);
  TempDir tmp;
  char real[4096];
  ASSERT_NE(realpath(tmp.path().c_str(), real), nullptr);
  ASSERT_EQ(mkdir((home.path() + "/bin").c_str(), 0755), 0);
  const std::string program = home.path() + "/bin/DERediRaduvi.exe";
  kvc::test::writeFile(program, kvc::test::readFile(KVC_FAKE_VIEWER));
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  const std::string out = home.file("received.bin");
  setenv("FAKE_VIEWER_OUT", out.c_str(), 1);
  setenv("FAKE_VIEWER_DELAY_MS", "300", 1);
  const kvc::test::ReservedPort nobody;  // no listener can take it meanwhile
  setenv("sendDataPort", std::to_string(nobody.port()).c_str(), 1);
  const char* oldTmp = std::getenv("TMPDIR");
  std::string savedTmp = oldTmp ? oldTmp : "";
  setenv("TMPDIR", tmp.path().c_str(), 1);

  // The programs ignore SIGPIPE and SIGXFSZ for themselves; the viewer gets
  // their default action back.
  struct sigaction savedPipe, savedSize, ignore = {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &savedPipe), 0);
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &savedSize), 0);

  kvc_varInfo t = info("time"), x = info("x");
  const kvc_varInfo* names[] = {&t, &x};
  testing::internal::CaptureStderr();
  initSendData(2, names);
  std::string err = testing::internal::GetCapturedStderr();
  sigaction(SIGPIPE, &savedPipe, nullptr);
  sigaction(SIGXFSZ, &savedSize, nullptr);
  sendPacket("time\n1\nx\n2\n");
  closeSendData();
  if (oldTmp) setenv("TMPDIR", savedTmp.c_str(), 1); else unsetenv("TMPDIR");
  unsetenv("FAKE_VIEWER_DELAY_MS");
  unsetenv("FAKE_VIEWER_PORT");
  kvc::plot::startedViewerDataPort = savedPort;

  // The retries while the viewer was starting printed only this line.
  std::vector<std::string> lines = kvc::test::splitLines(err);
  for (const std::string& l : lines)
    EXPECT_EQ(l.rfind("Could not connect to socket because: ", 0), 0u) << l;

  ASSERT_TRUE(kvc::test::waitForFile(out)) << err;
  Stream s = decode(kvc::test::readFile(out));
  EXPECT_EQ(s.tag, "simulationDataStream-1.2");
  EXPECT_EQ(s.names, (std::vector<std::string>{"time", "x"}));
  ASSERT_EQ(s.points.size(), 1u);
  EXPECT_TRUE(samePairs(s.points[0], Pairs{{"time", 1}, {"x", 2}}));
  const std::string notes = kvc::test::readFile(out + ".info");
  const std::string ignoredKey = "\nignored ";
  const size_t ignoredAt = notes.find(ignoredKey);
  ASSERT_NE(ignoredAt, std::string::npos) << notes;
  EXPECT_EQ(notes.substr(0, ignoredAt + 1), std::string("cwd ") + real + "\nargc 1\n");
  const unsigned long long ignored = std::strtoull(notes.c_str() + ignoredAt + ignoredKey.size(), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << notes;
  EXPECT_EQ(ignored & (1ull << (SIGXFSZ - 1)), 0u) << notes;

  // Its log: one file of the documented name with both output channels.
  std::vector<std::string> logs = viewerLogs(tmp.path());
  ASSERT_EQ(logs.size(), 1u);
  const std::string log = tmp.read(logs[0]);
  EXPECT_NE(log.find("fake viewer: standard output\n"), std::string::npos) << log;
  EXPECT_NE(log.find("fake viewer: standard error\n"), std::string::npos) << log;
}

}  // namespace
