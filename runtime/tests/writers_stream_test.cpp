// The plot writer's stream to the plot viewer, through the fake viewer:
// one frame per point, the switch "enableSendData", and a run whose viewer
// cannot be reached.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fake_viewer.h"
#include "plot_stream.h"
#include "simulation_result_plt.h"
#include "support/loopback.h"
#include "support/run_program.h"
#include "writers_fakes.h"
#include "writers_record.h"

namespace {

using kvc::test::FakeViewer;
using kvc::test::FrameReader;
using kvc::test::TempDir;
using kvc::test::TinyModel;
using kvc::test::TinyLayout;

// Each test starts from zeroed counters, a cleared write-failure flag, a fresh home directory, no
// switch or port in the environment, and streaming off on port 7778. TearDown closes the stream,
// so a failed test leaves no connection open for the next one.
class PltStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kvc::test::resetCounters();
    resultWriteFailed = false;
    // NoViewerStillWritesTheFile expects the failed viewer start to name a path under this
    // directory.
    setenv("VIDIDOZORIDO", home.path().c_str(), 1);  // no viewer program there
    // Unset so that a value left in the shell cannot switch streaming on; each test sets what it
    // needs.
    unsetenv("enableSendData");
    unsetenv("sendDataPort");
    kvc::stream::setModulePath(KVC_PLOT_STREAM_MODULE);
    kvc::stream::enable(false);
    kvc::stream::setPort(7778);
  }
  void TearDown() override { kvc::stream::close(); }

  static TinyLayout variables() {
    TinyLayout s;
    s.states = {"x"};
    s.algebraics = {"y"};
    s.intAlgebraics = {"i"};
    s.boolAlgebraics = {"b"};
    return s;
  }
  // Writes three points through a plt writer into file.
  static void run(TinyModel& m, const std::string& file) {
    // The writer is told to expect two points but gets three, and the written file still declares
    // three ("#IntervalSize=3").
    simulation_result_plt w(file.c_str(), 2);
    // 1234567 needs more than six significant digits, so the stream carries 1234570 while the file
    // keeps the full value.
    const double xs[] = {1234567.0, -1.0 / 3.0, 2.0};
    for (int k = 0; k < 3; ++k) {
      // Over the three points: time is 0, 0.5, 1; der(x) is 0, 1e-7, 2e-7; i is -1, 0, 1; b is 0,
      // 1, 0. These are the rows of `want` below.
      m.d.timeValue = 0.5 * k;
      m.x[0] = xs[k];
      m.dx[0] = 1e-7 * k;
      m.ia[0] = k - 1;
      m.ba[0] = k % 2;
      w.emit();
    }
  }
  TempDir home;
};

TEST_F(PltStreamTest, EveryPointIsStreamedAndTheFileIsUnchanged) {
  TinyModel m(variables());
  m.yMarks[0] = 1;  // y left out of file and stream alike
  TempDir dir;
  // Written without streaming, this file is the reference that the streamed run must match byte
  // for byte.
  run(m, dir.file("plain.plt"));

  FakeViewer viewer;
  ASSERT_TRUE(viewer.listening());
  setenv("sendDataPort", std::to_string(viewer.port()).c_str(), 1);
  setenv("enableSendData", "1", 1);
  run(m, dir.file("streamed.plt"));
  // The frames are read only after the viewer has seen its one connection closed, so all bytes
  // have arrived.
  ASSERT_TRUE(viewer.waitForClosed(1));

  EXPECT_EQ(dir.read("streamed.plt"), dir.read("plain.plt"));
  bool ok = false;
  std::vector<std::string> frames = kvc::test::splitFrames(viewer.bytes(0), &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(frames.size(), 5u);  // tag, names, three points
  {
    FrameReader r(frames[1]);
    // The count 5 is time, x, der(x), i and b: y is left out.
    EXPECT_EQ(r.integer(), 5);
    std::vector<std::string> names;
    for (int k = 0; k < 5; ++k) names.push_back(r.latin1());
    EXPECT_EQ(names, (std::vector<std::string>{"time", "x", "der(x)", "i", "b"}));
  }
  // Values travel as the packet's text with 6 significant digits.
  const double want[3][5] = {{0, 1234570, 0, -1, 0},
                             {0.5, -0.333333, 1e-7, 0, 1},
                             {1, 2, 2e-7, 1, 0}};
  const char* names[] = {"time", "x", "der(x)", "i", "b"};
  for (int k = 0; k < 3; ++k) {
    // Each point's frame holds five name/value pairs in column order.
    FrameReader r(frames[2 + k]);
    for (int c = 0; c < 5; ++c) {
      EXPECT_EQ(r.latin1(), names[c]);
      EXPECT_EQ(r.real(), want[k][c]) << "point " << k << " column " << c;
    }
    EXPECT_TRUE(r.atEnd());
  }
  EXPECT_FALSE(resultWriteFailed);
}

TEST_F(PltStreamTest, SwitchFromTheEnvironment) {
  FakeViewer viewer;
  ASSERT_TRUE(viewer.listening());
  setenv("sendDataPort", std::to_string(viewer.port()).c_str(), 1);
  // Only exactly "1" turns streaming on. "true", "01" and "" turn it off even when it was on. An
  // unset variable leaves the earlier state as it was.
  const struct {
    const char* value;  // null: not set
    bool before;        // the switch before the writer is created
    bool after;
  } cases[] = {
      {"1", false, true},    {"true", true, false}, {"01", true, false},
      {"", true, false},     {nullptr, true, true}, {nullptr, false, false},
  };
  TinyModel m(variables());
  TempDir dir;
  int streams = 0;
  for (const auto& c : cases) {
    if (c.value)
      setenv("enableSendData", c.value, 1);
    else
      unsetenv("enableSendData");
    kvc::stream::enable(c.before);
    {
      // Constructing the writer reads the switch. The scope destroys the writer before the next
      // case.
      simulation_result_plt w(dir.file("r.plt").c_str(), 1);
      EXPECT_EQ(kvc::stream::enabled(), c.after) << (c.value ? c.value : "(unset)") << " " << c.before;
    }
    // The cases that end enabled are {"1"} and {unset, on}, so two connections are expected.
    streams += c.after;
  }
  EXPECT_TRUE(viewer.waitForClosed(streams));
  EXPECT_EQ(viewer.accepted(), streams);
}

TEST_F(PltStreamTest, NoViewerStillWritesTheFile) {
  const kvc::test::ReservedPort nobody;  // no listener can take it meanwhile
  setenv("sendDataPort", std::to_string(nobody.port()).c_str(), 1);
  setenv("enableSendData", "1", 1);
  TinyModel m(variables());
  TempDir dir;
  // Both messages about the unreachable viewer go to stderr.
  testing::internal::CaptureStderr();
  run(m, dir.file("r.plt"));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("simulation runtime: the plot viewer could not start: " + home.path() +
                     "/bin/DERediRaduvi.exe"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("simulation runtime: error, could not open socket to plotter!\n"),
            std::string::npos);
  // The failed connection turns the switch off, yet the file is still written in full.
  EXPECT_FALSE(kvc::stream::enabled());
  std::vector<std::string> lines = kvc::test::splitLines(dir.read("r.plt"));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], "#IntervalSize=3");
  EXPECT_FALSE(resultWriteFailed);
}

}  // namespace
