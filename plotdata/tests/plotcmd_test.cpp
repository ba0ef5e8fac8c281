// Plot commands (tables, drawings, colours) and re-streamed plot texts and
// result files, checked frame by frame through fake viewers on ephemeral
// loopback ports; the variable list of result files written by the
// programs; a C program that includes the public header.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTcpSocket>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fake_viewer.h"
#include "frame_writer.h"
#include "plot_commands.h"
#include "plot_viewer.h"
#include "support/loopback.h"
#include "support/run_program.h"

namespace {

using kvc::test::FakeViewer;
using kvc::test::FrameReader;
using kvc::test::TempDir;
typedef FrameReader::Colour Colour;

const std::string kBin = std::string(KVC_BINARY_DIR) + "/bin/";
const char kSineTorque[] = "TestModels.RotationalModels.SpringInertia.SineTorque";

bool sameColour(const Colour& a, const Colour& b) {
  return a.form == b.form && a.alpha == b.alpha && a.red == b.red && a.green == b.green &&
         a.blue == b.blue && a.pad == b.pad;
}

std::string show(const Colour& c) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "form %d argb %04x %04x %04x %04x pad %04x", c.form, c.alpha,
                c.red, c.green, c.blue, c.pad);
  return buf;
}

// 8-bit components as the wire carries them: each times 257, form 1 (RGB).
Colour rgba(int r, int g, int b, int a) {
  return Colour{1, static_cast<uint16_t>(a * 257), static_cast<uint16_t>(r * 257),
                static_cast<uint16_t>(g * 257), static_cast<uint16_t>(b * 257), 0};
}
const Colour kWhite = rgba(255, 255, 255, 255);

struct Header {
  std::string title, xLabel, yLabel, setting1, setting2;
  bool xLabelNull = false;
  int32_t flags[5] = {0, 0, 0, 0, 0};
  std::vector<std::string> names;
  std::vector<Colour> colours;
};

typedef std::vector<std::pair<std::string, double>> Pairs;

// A plot stream: tag frame, plot header frame, then point frames (a count,
// then that many name-value pairs).
struct PlotStream {
  bool framesOk = false;
  std::vector<std::string> frames;
  std::string tag;
  Header header;
  std::vector<Pairs> points;
};

PlotStream decodePlot(const std::string& bytes) {
  PlotStream s;
  s.frames = kvc::test::splitFrames(bytes, &s.framesOk);
  for (size_t k = 0; k < s.frames.size(); ++k) {
    FrameReader r(s.frames[k]);
    if (k == 0) {
      s.tag = r.latin1();
    } else if (k == 1) {
      Header& h = s.header;
      h.title = r.latin1();
      bool isNull = false;
      std::u16string x = r.text(&isNull);
      h.xLabelNull = isNull;
      h.xLabel.assign(x.begin(), x.end());
      h.yLabel = r.latin1();
      for (int f = 0; f < 4; ++f) h.flags[f] = r.integer();
      h.setting1 = r.latin1();
      h.flags[4] = r.integer();
      h.setting2 = r.latin1();
      int32_t n = r.integer();
      for (int32_t i = 0; i < n && !r.failed(); ++i) {
        h.names.push_back(r.latin1());
        h.colours.push_back(r.colour());
      }
    } else {
      Pairs p;
      int32_t n = r.integer();
      for (int32_t i = 0; i < n && !r.failed(); ++i) {
        std::string name = r.latin1();
        p.emplace_back(name, r.real());
      }
      s.points.push_back(p);
    }
    EXPECT_TRUE(r.atEnd() && !r.failed()) << "frame " << k << " not read exactly";
  }
  return s;
}

// The tag and header frame of a plot stream: the texts and flags given, and
// every series in white.
void expectHeader(const PlotStream& s, const char* title, const char* xLabel, const char* yLabel,
                  const std::vector<int32_t>& flags, const char* setting1, const char* setting2,
                  const std::vector<std::string>& names) {
  ASSERT_TRUE(s.framesOk);
  EXPECT_EQ(s.tag, "ptolemyDataStream-1.2");
  EXPECT_EQ(s.header.title, title);
  EXPECT_EQ(s.header.xLabelNull, xLabel == nullptr);
  EXPECT_EQ(s.header.xLabel, xLabel ? xLabel : "");
  EXPECT_EQ(s.header.yLabel, yLabel);
  EXPECT_EQ(std::vector<int32_t>(s.header.flags, s.header.flags + 5), flags);
  EXPECT_EQ(s.header.setting1, setting1);
  EXPECT_EQ(s.header.setting2, setting2);
  EXPECT_EQ(s.header.names, names);
  for (const Colour& c : s.header.colours) EXPECT_TRUE(sameColour(c, kWhite)) << show(c);
}

struct Drawing {
  std::string tag;
  int32_t flag = 0;
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  Colour c1{}, c2{};
};

Drawing decodeDrawing(const std::string& frame) {
  Drawing d;
  FrameReader r(frame);
  d.tag = r.latin1();
  if (d.tag == "hold-1.1") {
    d.flag = r.integer();
  } else {
    d.x1 = r.real();
    d.y1 = r.real();
    d.x2 = r.real();
    d.y2 = r.real();
    d.c1 = r.colour();
    d.c2 = r.colour();
  }
  EXPECT_TRUE(r.atEnd() && !r.failed()) << d.tag << " frame not read exactly";
  return d;
}

std::vector<std::string> framesOf(const std::string& bytes) {
  bool ok = false;
  std::vector<std::string> frames = kvc::test::splitFrames(bytes, &ok);
  EXPECT_TRUE(ok);
  return frames;
}

// The checks of a table stream sent by pltTable.
void expectTable(const PlotStream& s, const std::vector<double>& data, unsigned rows, unsigned cols) {
  std::vector<std::string> names;
  for (unsigned c = 0; c < cols; ++c) names.push_back(std::to_string(c + 1));
  expectHeader(s, "title", "xLabel", "yLabel", {1, 1, 0, 0, 1}, "linear", "0.0,0.0,0.0,0.0", names);
  ASSERT_EQ(s.points.size(), rows);
  for (unsigned r = 0; r < rows; ++r) {
    ASSERT_EQ(s.points[r].size(), cols) << "row " << r;
    for (unsigned c = 0; c < cols; ++c) {
      EXPECT_EQ(s.points[r][c].first, std::to_string(c + 1));
      EXPECT_EQ(s.points[r][c].second, data[r * cols + c]) << "row " << r << " column " << c;
    }
  }
}

// A listener that completes connections (through the kernel's backlog) but
// never accepts or reads them: a viewer that stopped taking data. (A test
// may accept on fd() itself.)
class DeafListener {
 public:
  DeafListener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A small, fixed receive buffer (inherited by the queued connections)
    // makes the sender's buffers fill after a few megabytes.
    int small = 4096;
    if (fd_ >= 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 4) != 0)
      return;
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~DeafListener() {
    if (fd_ >= 0) close(fd_);
  }
  int port() const { return port_; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A viewer that takes the first bytes of one connection and then stops
// reading (its receive buffer small and fixed) until readOn(); then it reads
// to the end of the connection.
class StallingViewer {
 public:
  explicit StallingViewer(size_t first) : first_(first) {
    if (listener_.port() > 0) thread_ = std::thread([this] { run(); });
  }
  ~StallingViewer() {
    readOn();
    // Wakes an accept that never got a connection.
    if (listener_.fd() >= 0) shutdown(listener_.fd(), SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return listener_.port(); }
  void readOn() {
    std::lock_guard<std::mutex> lock(mutex_);
    readOn_ = true;
    changed_.notify_all();
  }
  // Everything the connection brought, once it has ended.
  std::string bytes() {
    readOn();
    if (thread_.joinable()) thread_.join();
    return got_;
  }

 private:
  void run() {
    const int fd = accept(listener_.fd(), nullptr, nullptr);
    if (fd < 0) return;
    char buffer[65536];
    bool ended = false;
    while (!ended && got_.size() < first_) {
      const ssize_t n = recv(fd, buffer, std::min(sizeof buffer, first_ - got_.size()), 0);
      if (n > 0) got_.append(buffer, static_cast<size_t>(n));
      ended = n == 0 || (n < 0 && errno != EINTR);
    }
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return readOn_; });
    }
    for (ssize_t n; !ended && ((n = recv(fd, buffer, sizeof buffer, 0)) > 0 || (n < 0 && errno == EINTR));)
      if (n > 0) got_.append(buffer, static_cast<size_t>(n));
    close(fd);
  }
  const size_t first_;
  DeafListener listener_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool readOn_ = false;
  std::string got_;
  std::thread thread_;
};

// The whole frames at the start of bytes, as bytes.
std::string wholeFrames(const std::string& bytes) {
  bool ok = false;
  size_t length = 0;
  for (const std::string& f : kvc::test::splitFrames(bytes, &ok)) length += 4 + f.size();
  return bytes.substr(0, length);
}

class PlotCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    hadTmp_ = tmp != nullptr;
    if (hadTmp_) savedTmp_ = tmp;
    // Scratch folders inside the build tree; the viewer's log files of the
    // failed starts below land in scratch and go with it.
    setenv("TMPDIR", KVC_BINARY_DIR "/plotdata/tests", 1);
    scratch_.reset(new TempDir());
    home_.reset(new TempDir());
    setenv("TMPDIR", scratch_->path().c_str(), 1);
    // Never start a real viewer: its folder is an empty one of ours.
    setenv("VIDIDOZORIDO", home_->path().c_str(), 1);
    unsetenv("enableSendData");
    unsetenv("sendDataPort");
    setDataPort(nobodyOnData_.port());
    setDrawPort(nobodyOnDraw_.port());
    kvc::plot::sendStallLimitMs = 10000;
  }
  void TearDown() override {
    Static::socket1.abort();
    Static::socket2.abort();
    home_.reset();
    scratch_.reset();
    if (hadTmp_)
      setenv("TMPDIR", savedTmp_.c_str(), 1);
    else
      unsetenv("TMPDIR");
  }
  const TempDir& home() const { return *home_; }
  const TempDir& scratch() const { return *scratch_; }
  std::string viewerPath() const { return home_->path() + "/bin/DERediRaduvi.exe"; }

  // Runs a program of bin/ with its default init file (output format
  // changed to plt) in folder; the result file is left there.
  void runModel(const std::string& program, const std::string& initFile, const std::string& folder) {
    std::string init = kvc::test::readFile(kBin + initFile);
    size_t format = init.find("\"csv\" // output format");
    if (format != std::string::npos) init.replace(format, 5, "\"plt\"");
    kvc::test::writeFile(folder + "/" + initFile, init);
    kvc::test::RunOptions o;
    o.workdir = folder;
    o.env["TMPDIR"] = scratch().path();
    o.unsetEnv = {"enableSendData", "sendDataPort"};
    kvc::test::RunResult r = kvc::test::runProgram(kBin + program, {}, o);
    ASSERT_TRUE(r.exited) << program << " ended by signal " << r.signal;
    ASSERT_EQ(r.status, 0) << r.err;
  }

 private:
  std::unique_ptr<TempDir> scratch_, home_;
  // Ports on which nobody listens, bound by the test for its whole run.
  const kvc::test::ReservedPort nobodyOnData_, nobodyOnDraw_;
  bool hadTmp_ = false;
  std::string savedTmp_;
};

TEST_F(PlotCommands, ColoursOfNamesAndComponents) {
  const struct {
    const char* name;
    int r, g, b;  // -1, -1, -1: by name (stringToColor as well)
    int red, green, blue, alpha;
  } cases[] = {
      {"white", -1, -1, -1, 255, 255, 255, 255},     {"black", -1, -1, -1, 0, 0, 0, 255},
      {"red", -1, -1, -1, 255, 0, 0, 255},           {"DarkRed", -1, -1, -1, 128, 0, 0, 255},
      {"green", -1, -1, -1, 0, 255, 0, 255},         {"darkgreen", -1, -1, -1, 0, 128, 0, 255},
      {"blue", -1, -1, -1, 0, 0, 255, 255},          {"DARKBLUE", -1, -1, -1, 0, 0, 128, 255},
      {"cyan", -1, -1, -1, 0, 255, 255, 255},        {"darkcyan", -1, -1, -1, 0, 128, 128, 255},
      {"magenta", -1, -1, -1, 255, 0, 255, 255},     {"darkmagenta", -1, -1, -1, 128, 0, 128, 255},
      {"yellow", -1, -1, -1, 255, 255, 0, 255},      {"darkyellow", -1, -1, -1, 128, 128, 0, 255},
      {"gray", -1, -1, -1, 160, 160, 164, 255},      {"darkgray", -1, -1, -1, 128, 128, 128, 255},
      {"LightGray", -1, -1, -1, 192, 192, 192, 255}, {"transparent", -1, -1, -1, 0, 0, 0, 0},
      {"purple", -1, -1, -1, 0, 0, 0, 255},          {"", -1, -1, -1, 0, 0, 0, 255},
      {nullptr, -1, -1, -1, 0, 0, 0, 255},           {"red ", -1, -1, -1, 0, 0, 0, 255},
      // Components given: clamped to 0..255, opaque, the name ignored.
      {"purple", 300, -5, 128, 255, 0, 128, 255},    {"blue", -1, -1, 0, 0, 0, 0, 255},
      {"white", 0, 0, 0, 0, 0, 0, 255},              {nullptr, 1, 2, 3, 1, 2, 3, 255},
      {"red", -1, 256, -1, 0, 255, 0, 255},          {"x", INT32_MIN, INT32_MAX, 255, 0, 255, 255, 255},
  };
  for (const auto& c : cases) {
    const std::string what = std::string(c.name ? c.name : "(null)") + " " + std::to_string(c.r) +
                             "," + std::to_string(c.g) + "," + std::to_string(c.b);
    kvc_color* got = getColor(c.name, c.r, c.g, c.b);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ((std::vector<int>{got->red, got->green, got->blue, got->alpha}),
              (std::vector<int>{c.red, c.green, c.blue, c.alpha}))
        << what;
    std::free(got);
    if (c.r == -1 && c.g == -1 && c.b == -1) {
      kvc_color* named = stringToColor(c.name);
      EXPECT_EQ((std::vector<int>{named->red, named->green, named->blue, named->alpha}),
                (std::vector<int>{c.red, c.green, c.blue, c.alpha}))
          << what;
      std::free(named);
    }
  }
}

TEST_F(PlotCommands, DrawingCommandsShareOneConnection) {
  FakeViewer viewer;
  ASSERT_TRUE(viewer.listening());
  setDrawPort(viewer.port());
  const double big = 1e300;
  const struct {
    std::function<sim_int()> call;
    Drawing expected;
  } cases[] = {
      {[] { return hold(1); }, {"hold-1.1", 1}},
      {[] { return hold(0); }, {"hold-1.1", 0}},  // the second hold: same connection
      {[] { return line(0, 0, 1, 2, "DarkRed", -1, -1, -1, "yellow", -1, -1, -1); },
       {"drawLine-1.1", 0, 0, 0, 1, 2, rgba(128, 0, 0, 255), rgba(255, 255, 0, 255)}},
      {[&] { return rect(-1.5, 0.25, big, -0.0, "x", 300, -5, 128, "blue", -1, -1, 0); },
       {"drawRect-1.1", 0, -1.5, 0.25, big, -0.0, rgba(255, 0, 128, 255), rgba(0, 0, 0, 255)}},
      {[] { return ellipse(1e-3, 2, 3, 4, "transparent", -1, -1, -1, "BLUE", -1, -1, -1); },
       {"drawEllipse-1.1", 0, 1e-3, 2, 3, 4, Colour{1, 0, 0, 0, 0, 0}, rgba(0, 0, 255, 255)}},
      {[] { return hold(-7); }, {"hold-1.1", -7}},
  };
  const size_t n = sizeof cases / sizeof cases[0];
  for (const auto& c : cases) EXPECT_EQ(c.call(), 1);
  ASSERT_TRUE(viewer.waitForFrames(0, n));
  EXPECT_EQ(viewer.accepted(), 1);  // one connection for all commands
  std::vector<std::string> frames = framesOf(viewer.bytes(0));
  ASSERT_EQ(frames.size(), n);
  for (size_t k = 0; k < n; ++k) {
    Drawing got = decodeDrawing(frames[k]);
    const Drawing& want = cases[k].expected;
    EXPECT_EQ(got.tag, want.tag) << k;
    EXPECT_EQ(got.flag, want.flag) << k;
    EXPECT_EQ((std::vector<double>{got.x1, got.y1, got.x2, got.y2}),
              (std::vector<double>{want.x1, want.y1, want.x2, want.y2}))
        << k;
    EXPECT_TRUE(sameColour(got.c1, want.c1)) << k << ": " << show(got.c1);
    EXPECT_TRUE(sameColour(got.c2, want.c2)) << k << ": " << show(got.c2);
  }
  // Byte for byte: "hold-1.1" (4 + 16 bytes) and the flag make 24; the
  // line's first colour, dark red, is form 1, alpha ffff, red 8080, green,
  // blue and pad 0, after the tag (4 + 24) and four reals (32).
  EXPECT_EQ(viewer.bytes(0).substr(0, 8), std::string("\0\0\0\x18\0\0\0\x10", 8));
  EXPECT_EQ(frames[2].substr(60, 11), std::string("\x01\xff\xff\x80\x80\0\0\0\0\0\0", 11));
  EXPECT_EQ(frames[2].substr(28, 8), std::string("\0\0\0\0\0\0\0\0", 8));          // x1 = 0
  EXPECT_EQ(frames[2].substr(52, 8), std::string("\x40\0\0\0\0\0\0\0", 8));        // y2 = 2
  // Sign of -0.0 kept.
  EXPECT_TRUE(std::signbit(decodeDrawing(frames[3]).y2));
}

TEST_F(PlotCommands, TablesOfAnySize) {
  FakeViewer viewer;
  ASSERT_TRUE(viewer.listening());
  setDataPort(viewer.port());
  const struct {
    unsigned rows, cols;
  } cases[] = {{3, 12}, {0, 3}, {1, 1}, {250, 2}, {2, 0}, {1, 10}, {1, 11}};
  int connection = 0;
  for (const auto& c : cases) {
    std::vector<double> data(c.rows * c.cols);
    for (size_t k = 0; k < data.size(); ++k) data[k] = (k % 2 ? -1.0 : 1.0) * std::ldexp(k + 1.0, -3);
    EXPECT_EQ(pltTable(data.data(), c.rows, c.cols), 1);
    ++connection;
    // Every table has its own connection, closed at its end.
    ASSERT_TRUE(viewer.waitForClosed(connection));
    SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.cols));
    PlotStream s = decodePlot(viewer.bytes(connection - 1));
    expectTable(s, data, c.rows, c.cols);
    if (c.rows == 0) {
      EXPECT_EQ(s.frames.size(), 2u);  // tag and header only
    }
  }
}

TEST_F(PlotCommands, TableTooLargeForAFrameIsRefused) {
  FakeViewer viewer;
  ASSERT_TRUE(viewer.listening());
  setDataPort(viewer.port());
  testing::internal::CaptureStderr();
  EXPECT_EQ(pltTable(nullptr, 1, 100000000u), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("a table of 100000000 columns is too large for the plot viewer"), std::string::npos)
      << err;
  EXPECT_EQ(viewer.accepted(), 0);
}

// Nobody listens and the viewer cannot be started: the tables say so by
// their result, the drawings send nothing, the plot texts print two lines.
TEST_F(PlotCommands, NoViewer) {
  const std::string manual = "simulation runtime: error, could not connect to Plot Viewer socket!\n"
                             "simulation runtime: please try to run the Plot Viewer manually: " +
                             viewerPath() + "\n";
  const double one = 1;
  const struct {
    const char* what;
    std::function<sim_int()> call;
    sim_int result;
    std::string errEnd;  // standard error ends with this
  } cases[] = {
      {"pltTable", [&] { return pltTable(&one, 1, 1); }, 0, ""},
      {"hold", [] { return hold(1); }, 1, ""},
      {"line", [] { return line(0, 0, 1, 1, "red", -1, -1, -1, "blue", -1, -1, -1); }, 1, ""},
      {"emulateStreamData",
       [] {
         emulateStreamData("DataSet: x\n0,1\n", "t", "x", "y", "s", 1, 1, 1, 1, 1, "s");
         return 1;
       },
       1, manual},
      {"emulateStreamData2",
       [] {
         emulateStreamData2("n", "DataSet: x\n0,1\n");
         return 1;
       },
       1, manual},
      {"plt",
       [] { return plt("x", "M", "t", "x", "y", true, true, true, true, "s", true, "s"); }, 1,
       manual},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.call(), c.result) << c.what;
    std::string err = testing::internal::GetCapturedStderr();
    // The failed start of the viewer is reported first.
    EXPECT_NE(err.find("simulation runtime: the plot viewer could not start: " + viewerPath()),
              std::string::npos)
        << c.what << ": " << err;
    ASSERT_GE(err.size(), c.errEnd.size());
    EXPECT_EQ(err.substr(err.size() - c.errEnd.size()), c.errEnd) << c.what << ": " << err;
    EXPECT_EQ(err.find("error writing"), std::string::npos) << c.what << ": " << err;
  }
}

TEST_F(PlotCommands, PlotTexts) {
  FakeViewer viewer;
  ASSERT_TRUE(viewer.listening());
  setDataPort(viewer.port());
  typedef std::vector<std::vector<double>> Rows;
  const struct {
    const char* what;
    const char* text;
    std::vector<std::string> names;
    Rows points;  // values in name order
    bool shortSet;
  } cases[] = {
      {"one set", "DataSet: x\n0,1\n1,2\n", {"time", "x"}, {{0, 1}, {1, 2}}, false},
      {"comments, blanks and spaces",
       "#c\nTitleText: T\n\n  DataSet: a  \n0, 1\n 0.5 ,2e-3\n\nDataSet: b\n7,10\n8,-20\n\n\n",
       {"time", "a", "b"},
       {{0, 1, 10}, {0.5, 0.002, -20}},
       false},
      {"shorter later set", "DataSet: a\n0,1\n1,2\n2,3\nDataSet: b\n0,5\n", {"time", "a", "b"},
       {{0, 1, 5}}, true},
      {"longer later set", "DataSet: a\n0,1\nDataSet: b\n0,5\n1,6\n", {"time", "a", "b"},
       {{0, 1, 5}}, false},
      {"fields that are no numbers, three fields", "DataSet: a\nabc,1x\n2,3,4\n+5,1e400\n",
       {"time", "a"}, {{0, 0}, {2, 4}, {5, 0}}, false},
      {"no data set", "#nothing\n", {"time"}, {}, false},
      {"data before the first set", "0,9\nDataSet: a\n1,2\n", {"time", "a"}, {{1, 2}}, false},
      {"name after the last colon-blank", "DataSet: a: b\n0,1\n", {"time", "b"}, {{0, 1}}, false},
      {"CR LF line ends", "DataSet: a\r\n0,1\r\n", {"time", "a"}, {{0, 1}}, false},
      {"empty name", "DataSet: \n0,1\n", {"time", ""}, {{0, 1}}, false},
  };
  int connection = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStderr();
    emulateStreamData(c.text, "T", nullptr, "Y", "s1", 1, 0, 1, 0, 7, "s2");
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(viewer.waitForClosed(++connection));
    PlotStream s = decodePlot(viewer.bytes(connection - 1));
    expectHeader(s, "T", nullptr, "Y", {1, 0, 1, 0, 7}, "s1", "s2", c.names);
    ASSERT_EQ(s.points.size(), c.points.size());
    for (size_t j = 0; j < s.points.size(); ++j) {
      ASSERT_EQ(s.points[j].size(), c.names.size());
      for (size_t k = 0; k < c.names.size(); ++k) {
        EXPECT_EQ(s.points[j][k].first, c.names[k]);
        EXPECT_EQ(s.points[j][k].second, c.points[j][k]) << "point " << j << " " << c.names[k];
      }
    }
    if (c.shortSet)
      EXPECT_NE(err.find("data set b has 1 of the 3 points of the first; only the first 1 points are sent"),
                std::string::npos)
          << err;
    else
      EXPECT_EQ(err, "");
  }
}

TEST_F(PlotCommands, PlotTextWithShortHeader) {
  FakeViewer viewer;
  ASSERT_TRUE(viewer.listening());
  setDataPort(viewer.port());
  emulateStreamData2("my plot", "DataSet: x\n0,1\n0.5,2\nDataSet: y\n0,-1\n0.5,-2\n");
  ASSERT_TRUE(viewer.waitForClosed(1));
  std::vector<std::string> frames = framesOf(viewer.bytes(0));
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(FrameReader(frames[0]).latin1(), "ptolemyDataStream");
  FrameReader names(frames[1]);
  EXPECT_EQ(names.latin1(), "my plot");
  ASSERT_EQ(names.integer(), 3);
  EXPECT_EQ(names.latin1(), "time");
  EXPECT_EQ(names.latin1(), "x");
  EXPECT_EQ(names.latin1(), "y");
  EXPECT_TRUE(names.atEnd() && !names.failed());
  const double expected[2][3] = {{0, 1, -1}, {0.5, 2, -2}};
  for (int j = 0; j < 2; ++j) {
    FrameReader r(frames[2 + j]);
    ASSERT_EQ(r.integer(), 3);
    const char* names[] = {"time", "x", "y"};
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(r.latin1(), names[k]);
      EXPECT_EQ(r.real(), expected[j][k]);
    }
    EXPECT_TRUE(r.atEnd() && !r.failed());
  }
}

// Values of a plt result file as its own lines give them: data set name ->
// (x, y) pairs, and the names in file order.
struct PltFile {
  std::vector<std::string> order;
  std::map<std::string, std::vector<std::pair<double, double>>> sets;
};

PltFile readPlt(const std::string& text) {
  PltFile f;
  std::string current;
  for (const std::string& line : kvc::test::splitLines(text)) {
    if (line.rfind("DataSet: ", 0) == 0) {
      current = line.substr(9);
      f.order.push_back(current);
    } else if (!current.empty() && !line.empty()) {
      double x, y;
      if (std::sscanf(line.c_str(), "%lf, %lf", &x, &y) == 2) f.sets[current].emplace_back(x, y);
    }
  }
  return f;
}

double to15Digits(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return std::strtod(buf, nullptr);
}

std::string joinedNames(const std::vector<std::string>& names) {
  std::string s;
  for (const std::string& n : names) s += (s.empty() ? "" : " ") + n;
  return s;
}

TEST_F(PlotCommands, ResultFileOfSineTorqueIsListedAndStreamed) {
  const std::string folder = home().file("tmp");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  runModel("sim-sine-torque", std::string(kSineTorque) + "_init.txt", folder);
  const std::string fileName = std::string(kSineTorque) + "_res.plt";
  PltFile file = readPlt(kvc::test::readFile(folder + "/" + fileName));
  // 0 to 5 s with output step 0.01: 501 points.
  ASSERT_EQ(file.sets["inertia1.phi"].size(), 501u);
  ASSERT_GE(file.order.size(), 3u);

  // The list, in file order, found in the installation's tmp folder.
  const sim_int size = getVariableListSize(fileName.c_str());
  std::vector<char> list(size + 16, '#');
  ASSERT_EQ(getVariableList(fileName.c_str(), list.data()), 1);
  const std::string expected = joinedNames(file.order);
  EXPECT_EQ(std::string(list.data()), expected);
  EXPECT_EQ(expected.rfind("time inertia1.phi ", 0), 0u) << expected;
  EXPECT_EQ(size, static_cast<sim_int>(expected.size() + 1));
  EXPECT_EQ(list[size], '#');  // nothing written past the list

  FakeViewer viewer;
  ASSERT_TRUE(viewer.listening());
  setDataPort(viewer.port());
  EXPECT_EQ(plt("inertia1.phi", kSineTorque, "Sine torque", "t", "phi", true, false, true, false,
                "linear", true, "0.0,0.0,0.0,0.0"),
            1);
  ASSERT_TRUE(viewer.waitForClosed(1));
  PlotStream s = decodePlot(viewer.bytes(0));
  expectHeader(s, "Sine torque", "t", "phi", {1, 0, 1, 0, 1}, "linear", "0.0,0.0,0.0,0.0",
               {"time", "inertia1.phi"});
  const auto& phi = file.sets["inertia1.phi"];
  ASSERT_EQ(s.points.size(), phi.size());
  for (size_t j = 0; j < phi.size(); ++j) {
    ASSERT_EQ(s.points[j].size(), 2u);
    // Re-streamed through a text of 15 significant digits: exactly the
    // file's value rounded to 15 digits.
    EXPECT_EQ(s.points[j][0].second, to15Digits(phi[j].first)) << "point " << j;
    EXPECT_EQ(s.points[j][1].second, to15Digits(phi[j].second)) << "point " << j;
    // The output grid: j x 0.01 s, up to the rounding of the time steps.
    EXPECT_NEAR(s.points[j][0].second, 0.01 * j, 1e-12) << "point " << j;
  }
  EXPECT_EQ(s.points[0][1].second, 0.0);  // the start value of inertia1.phi
}

TEST_F(PlotCommands, BouncingBallNamesComeBackIntact) {
  TempDir work;
  runModel("sim-japanese-bouncing-ball", "JapaneseBouncingBall_init.txt", work.path());
  const std::string path = work.file("JapaneseBouncingBall_res.plt");
  PltFile file = readPlt(kvc::test::readFile(path));
  const std::string expected = joinedNames(file.order);
  EXPECT_NE(expected.find(" '高さ' '速度' der('高さ') der('速度') "), std::string::npos) << expected;
  EXPECT_EQ(expected.rfind("time ", 0), 0u);
  // An absolute path names the file from the working directory onwards.
  const sim_int size = getVariableListSize(path.c_str());
  ASSERT_EQ(size, static_cast<sim_int>(expected.size() + 1));
  std::vector<char> list(size);
  ASSERT_EQ(getVariableList(path.c_str(), list.data()), 1);
  EXPECT_EQ(std::string(list.data(), list.size()), expected + '\0');
}

TEST_F(PlotCommands, VariableListsOfFiles) {
  TempDir work;
  const struct {
    const char* what;
    const char* content;  // null: no such file
    sim_int size;
    const char* list;  // null: not written
  } cases[] = {
      {"three sets", "#IntervalSize=1\n\nDataSet: time\n0, 0\n\nDataSet: x\n0, 1\n\nDataSet: der(x)\n0, 2\n\n",
       14, "time x der(x)"},
      {"no set", "#Ptolemy Plot file\n", 0, nullptr},
      {"names padded with blanks", "DataSet:  x \nDataSet: y\t\n", 5, "x  y"},
      {"CR LF and a stray CR", "DataSet: a\r\r\nDataSet: b\r\n", 5, "a\r b"},
      {"one empty name", "DataSet: \n", 1, ""},
      {"UTF-8 names", "DataSet: time\nDataSet: '高さ'\nDataSet: der('速度')\n",
       static_cast<sim_int>(std::strlen("time '高さ' der('速度')") + 1), "time '高さ' der('速度')"},
      {"CR LF line ends", "DataSet: time\r\nDataSet: x\r\n", 7, "time x"},
      {"only lines starting with the word", " DataSet: a\nDataSet:b\nXDataSet: c\nDataSet: d\n", 2, "d"},
      {"not found", nullptr, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = work.file("case.plt");
    unlink(path.c_str());
    if (c.content) work.write("case.plt", c.content);
    const sim_int size = getVariableListSize(path.c_str());
    EXPECT_EQ(size, c.size);
    std::vector<char> list(64, '#');
    EXPECT_EQ(getVariableList(path.c_str(), list.data()), c.list ? 1 : 0);
    // The size and the list always agree: the list and its zero, or nothing.
    EXPECT_EQ(size, c.list ? static_cast<sim_int>(std::strlen(list.data()) + 1) : 0);
    if (c.list) {
      EXPECT_EQ(std::string(list.data()), c.list);
      EXPECT_EQ(list[c.size], '#');  // the list and its zero fill exactly size bytes
    } else {
      EXPECT_EQ(list[0], '#');  // untouched
    }
  }
}

TEST_F(PlotCommands, ResultFileNamePrefersTheWorkingDirectory) {
  TempDir work;
  char saved[PATH_MAX];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(work.path().c_str()), 0);
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  const std::string installed = home().path() + "/tmp/";
  ASSERT_EQ(mkdir(installed.c_str(), 0755), 0);
  const struct {
    const char* name;
    bool here, there;
    std::string expected;
  } cases[] = {
      {"both.plt", true, true, std::string(cwd) + "/both.plt"},
      {"here.plt", true, false, std::string(cwd) + "/here.plt"},
      {"there.plt", false, true, installed + "there.plt"},
      {"none.plt", false, false, ""},
  };
  for (const auto& c : cases) {
    if (c.here) work.write(c.name, "DataSet: time\n");
    if (c.there) kvc::test::writeFile(installed + c.name, "DataSet: time\n");
    EXPECT_EQ(getModelResultsFileName(c.name), c.expected) << c.name;
  }
  // An absolute path names that file and nothing else.
  EXPECT_EQ(getModelResultsFileName(work.file("here.plt").c_str()), work.file("here.plt"));
  EXPECT_EQ(getModelResultsFileName(work.file("there.plt").c_str()), "");
  // A folder of that name is no result file.
  ASSERT_EQ(mkdir(work.file("folder.plt").c_str(), 0755), 0);
  kvc::test::writeFile(installed + "folder.plt", "");
  EXPECT_EQ(getModelResultsFileName("folder.plt"), installed + "folder.plt");
  // Without VIDIDOZORIDO the second place is /tmp itself.
  unsetenv("VIDIDOZORIDO");
  EXPECT_EQ(getModelResultsFileName("here.plt"), std::string(cwd) + "/here.plt");
  EXPECT_EQ(getModelResultsFileName("there.plt"), "");
  ASSERT_EQ(chdir(saved), 0);
}

TEST_F(PlotCommands, ResultFilesChosenByPlt) {
  const std::string file = "DataSet: time\n0, 0\n0.1, 0.1\n\n"
                           "DataSet: x\n0, 1.234567890123456789\n0.1, -2e-300\n\n"
                           "DataSet: x2\n0, 5\n\n";
  const std::vector<std::pair<double, double>> x = {{0, 1.23456789012346}, {0.1, -2e-300}};
  const struct {
    const char* what;
    bool tmpFolder;           // the result folder is $VIDIDOZORIDO/tmp, else $VIDIDOZORIDO
    const char* model;        // argument
    const char* current;      // content of currentSimulation, null: none
    const char* variable;
    std::vector<std::pair<double, double>> points;
    // Standard error after "simulation runtime: ", "{}" standing for the
    // result folder; empty: nothing.
    std::string error;
  } cases[] = {
      {"model named", true, "M", nullptr, "x", x, ""},
      {"model of the latest run", true, "", "M\nother\n", "x", x, ""},
      {"no tmp folder", false, "M", nullptr, "x", x, ""},
      {"another variable", true, "M", nullptr, "x2", {{0, 5}}, ""},
      {"variable not in the file", true, "M", nullptr, "y", {}, "the result file {}/M_res.plt has no variable y\n"},
      // Names are compared exactly.
      {"a name in other case", true, "M", nullptr, "X", {}, "the result file {}/M_res.plt has no variable X\n"},
      {"no such result file", true, "N", nullptr, "x", {}, "could not open the result file {}/N_res.plt\n"},
  };
  FakeViewer viewer;
  ASSERT_TRUE(viewer.listening());
  setDataPort(viewer.port());
  int connection = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir install;
    setenv("VIDIDOZORIDO", install.path().c_str(), 1);
    std::string folder = install.path();
    if (c.tmpFolder) {
      folder += "/tmp";
      ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    }
    kvc::test::writeFile(folder + "/M_res.plt", file);
    if (c.current) kvc::test::writeFile(folder + "/currentSimulation", c.current);
    testing::internal::CaptureStderr();
    EXPECT_EQ(plt(c.variable, c.model, "T", "X", "Y", false, false, false, false, "", false, ""), 1);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(viewer.waitForClosed(++connection));
    PlotStream s = decodePlot(viewer.bytes(connection - 1));
    expectHeader(s, "T", "X", "Y", {0, 0, 0, 0, 0}, "", "", {"time", c.variable});
    ASSERT_EQ(s.points.size(), c.points.size());
    for (size_t j = 0; j < c.points.size(); ++j) {
      EXPECT_EQ(s.points[j][0].second, c.points[j].first);
      EXPECT_EQ(s.points[j][1].second, c.points[j].second);
    }
    std::string expected = c.error;
    if (!expected.empty()) expected = "simulation runtime: " + expected.replace(expected.find("{}"), 2, folder);
    EXPECT_EQ(err, expected);
  }
}

// The viewer drops the drawing connection: the failed write is reported
// once, not once per command, and the commands still return 1.
TEST_F(PlotCommands, DrawingWriteErrorIsReportedOnce) {
  std::unique_ptr<FakeViewer> viewer(new FakeViewer());
  ASSERT_TRUE(viewer->listening());
  setDrawPort(viewer->port());
  EXPECT_EQ(hold(1), 1);
  ASSERT_TRUE(viewer->waitForFrames(0, 1));
  viewer.reset();  // closes its connection and its port
  testing::internal::CaptureStderr();
  for (int k = 0; k < 6; ++k) EXPECT_EQ(line(0, 0, 1, 1, "red", -1, -1, -1, "red", -1, -1, -1), 1);
  std::string err = testing::internal::GetCapturedStderr();
  const std::string message = "simulation runtime: error writing a drawing command to the plot viewer: ";
  size_t first = err.find(message);
  EXPECT_NE(first, std::string::npos) << err;
  EXPECT_EQ(err.find(message, first + 1), std::string::npos) << err;
}

// A viewer that takes no data: the table gives up after the stall limit
// with a message instead of blocking for ever.
TEST_F(PlotCommands, ViewerThatTakesNoDataBoundsTheTable) {
  DeafListener deaf;
  ASSERT_GT(deaf.port(), 0);
  setDataPort(deaf.port());
  kvc::plot::sendStallLimitMs = 300;
  // 400 rows of 2000 columns: about 16 MB, more than the socket buffers hold.
  const unsigned rows = 400, cols = 2000;
  std::vector<double> data(static_cast<size_t>(rows) * cols, 1.0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(pltTable(data.data(), rows, cols), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("simulation runtime: error writing a table to the plot viewer: the plot viewer "
                     "took no data for 300 ms!"),
            std::string::npos)
      << err;
}

// A viewer that takes the start of a table or plot text and then stops
// reading: the command gives up after the stall limit with its one error
// line (a table also returns 0), and what the viewer got when it reads on
// is a start of the stream, cut: the tag, the header and whole point frames
// with the values sent, then the part of a frame.
TEST_F(PlotCommands, ViewerThatStopsReadingIsToldByAnErrorLine) {
  kvc::plot::sendStallLimitMs = 300;
  // 400 rows of 2000 columns: about 16 MB, more than the socket buffers hold.
  const unsigned rows = 400, cols = 2000;
  std::vector<double> data(static_cast<size_t>(rows) * cols);
  for (size_t k = 0; k < data.size(); ++k) data[k] = std::ldexp(static_cast<double>(k), -4);
  // 1000 data sets of 600 points: point frames of about 20 kB, 12 MB in all.
  std::string text;
  for (int set = 0; set < 1000; ++set) {
    text += "DataSet: s" + std::to_string(set) + "\n";
    for (int j = 0; j < 600; ++j) text += std::to_string(j) + ",1\n";
  }
  const std::string stalled = "the plot viewer took no data for 300 ms!\n";
  const struct {
    const char* what;
    std::function<sim_int()> call;
    sim_int result;
    std::string err;
    const char* tag;
    size_t frames;  // of the whole stream
  } cases[] = {
      {"pltTable", [&] { return pltTable(data.data(), rows, cols); }, 0,
       "simulation runtime: error writing a table to the plot viewer: " + stalled, "ptolemyDataStream-1.2",
       2 + rows},
      {"emulateStreamData",
       [&] {
         emulateStreamData(text.c_str(), "T", "X", "Y", "", 0, 0, 0, 0, 0, "");
         return 0;
       },
       0, "simulation runtime: error writing to socket 6: " + stalled, "ptolemyDataStream-1.2", 2 + 600},
      {"emulateStreamData2",
       [&] {
         emulateStreamData2("n", text.c_str());
         return 0;
       },
       0, "simulation runtime: error writing a plot text to the plot viewer: " + stalled, "ptolemyDataStream",
       2 + 600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The first 100 kB: the tag, the header and the first point frames.
    StallingViewer viewer(100000);
    ASSERT_GT(viewer.port(), 0);
    setDataPort(viewer.port());
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.call(), c.result);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    const std::string got = viewer.bytes();
    EXPECT_GE(got.size(), 100000u);
    const std::string whole = wholeFrames(got);
    const std::vector<std::string> frames = framesOf(whole);
    ASSERT_GE(frames.size(), 2u);
    EXPECT_LT(frames.size(), c.frames);
    EXPECT_EQ(FrameReader(frames[0]).latin1(), c.tag);
    if (std::string(c.what) == "pltTable") {
      PlotStream s = decodePlot(whole);
      expectTable(s, data, static_cast<unsigned>(s.points.size()), cols);
    }
  }
}

// The same for a plot text: the point frame that waits too long is named by
// its message number, once, and nothing after it is sent.
TEST_F(PlotCommands, ViewerThatTakesNoDataBoundsThePlotText) {
  DeafListener deaf;
  ASSERT_GT(deaf.port(), 0);
  setDataPort(deaf.port());
  kvc::plot::sendStallLimitMs = 300;
  // 1000 data sets of 600 points: point frames of about 20 kB, 12 MB in all.
  std::string text;
  for (int set = 0; set < 1000; ++set) {
    text += "DataSet: s" + std::to_string(set) + "\n";
    for (int j = 0; j < 600; ++j) text += std::to_string(j) + ",1\n";
  }
  testing::internal::CaptureStderr();
  emulateStreamData(text.c_str(), "T", "X", "Y", "", 0, 0, 0, 0, 0, "");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "simulation runtime: error writing to socket 6: the plot viewer took no data for 300 ms!\n");
}

// A C program includes the header and links the library.
TEST_F(PlotCommands, CProgramUsesTheHeader) {
  FakeViewer tables, drawings;
  ASSERT_TRUE(tables.listening() && drawings.listening());
  TempDir work;
  work.write("r.plt", "DataSet: time\n0, 0\n\nDataSet: x\n0, 1\n\nDataSet: der(x)\n0, 2\n\n");
  kvc::test::RunOptions o;
  o.workdir = work.path();
  o.env["TMPDIR"] = scratch().path();
  o.env["VIDIDOZORIDO"] = home().path();
  kvc::test::RunResult r = kvc::test::runProgram(
      KVC_PLOTCMD_C_CLIENT,
      {std::to_string(tables.port()), std::to_string(drawings.port()), "r.plt"}, o);
  ASSERT_TRUE(r.exited) << r.signal;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "pltTable 1\nhold 1\nline 1\nline 1\ndarkcyan 0 128 128 255\nclamped 255 0 7 255\n"
            "size 14\nlist time x der(x)\n");
  EXPECT_EQ(r.err, "");

  ASSERT_TRUE(tables.waitForClosed(1));
  std::vector<double> data(36);
  for (int k = 0; k < 36; ++k) data[k] = k + 0.5;
  expectTable(decodePlot(tables.bytes(0)), data, 3, 12);

  ASSERT_TRUE(drawings.waitForClosed(1));  // the program's end closed it
  std::vector<std::string> frames = framesOf(drawings.bytes(0));
  ASSERT_EQ(frames.size(), 3u);
  Drawing h = decodeDrawing(frames[0]);
  EXPECT_EQ(h.tag, "hold-1.1");
  EXPECT_EQ(h.flag, 1);
  Drawing named = decodeDrawing(frames[1]);
  EXPECT_EQ(named.tag, "drawLine-1.1");
  EXPECT_EQ((std::vector<double>{named.x1, named.y1, named.x2, named.y2}),
            (std::vector<double>{0, 0, 1, 2}));
  EXPECT_TRUE(sameColour(named.c1, rgba(128, 0, 0, 255))) << show(named.c1);
  EXPECT_TRUE(sameColour(named.c2, rgba(255, 255, 0, 255))) << show(named.c2);
  Drawing rgb = decodeDrawing(frames[2]);
  EXPECT_EQ((std::vector<double>{rgb.x1, rgb.y1, rgb.x2, rgb.y2}),
            (std::vector<double>{-1.5, 1e-3, 3.25, 4.0}));
  EXPECT_TRUE(sameColour(rgb.c1, rgba(10, 255, 0, 255))) << show(rgb.c1);
  EXPECT_TRUE(sameColour(rgb.c2, rgba(1, 2, 3, 255))) << show(rgb.c2);
}

}  // namespace
