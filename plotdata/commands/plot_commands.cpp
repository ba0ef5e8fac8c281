// Tables and drawing commands for the plot viewer, and the colours they use.
#include "plot_commands.h"

#include <QTcpSocket>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "frame_writer.h"
#include "plot_viewer.h"
#include "plot_viewer_internal.h"

namespace {

using kvc::plot::FrameWriter;
using kvc::plot::reportWriteError;

// Each kColours entry pairs a lower-case name with its colour; kvc_color's fields run red, green,
// blue, alpha, so the initialisers below are in that order.
struct NamedColour {
  const char* name;
  kvc_color colour;
};

// namedColour searches this table from the top, comparing against the lower-cased input.
// "transparent" is the only entry with alpha 0.
const NamedColour kColours[] = {
    {"white", {255, 255, 255, 255}},   {"black", {0, 0, 0, 255}},
    {"red", {255, 0, 0, 255}},         {"darkred", {128, 0, 0, 255}},
    {"green", {0, 255, 0, 255}},       {"darkgreen", {0, 128, 0, 255}},
    {"blue", {0, 0, 255, 255}},        {"darkblue", {0, 0, 128, 255}},
    {"cyan", {0, 255, 255, 255}},      {"darkcyan", {0, 128, 128, 255}},
    {"magenta", {255, 0, 255, 255}},   {"darkmagenta", {128, 0, 128, 255}},
    {"yellow", {255, 255, 0, 255}},    {"darkyellow", {128, 128, 0, 255}},
    {"gray", {160, 160, 164, 255}},    {"darkgray", {128, 128, 128, 255}},
    {"lightgray", {192, 192, 192, 255}}, {"transparent", {0, 0, 0, 0}},
};

const kvc_color kBlack = {0, 0, 0, 255};
const kvc_color kWhite = {255, 255, 255, 255};

// Only ASCII A–Z are lowered, so "DarkRed" becomes "darkred" and gives {128, 0, 0, 255}. A null
// name or one not in kColours falls back to opaque black.
kvc_color namedColour(const char* name) {
  if (name == nullptr) return kBlack;
  std::string lower(name);
  for (char& ch : lower)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  for (const NamedColour& c : kColours)
    if (lower == c.name) return c.colour;
  return kBlack;
}

sim_int clamp255(sim_int v) { return std::min<sim_int>(255, std::max<sim_int>(0, v)); }

// The name is used only when all three components are -1. Any other combination is clamped and
// made opaque, e.g. (-1, 300, 20) gives {0, 255, 20, 255} and the name is ignored.
kvc_color colourOf(const char* name, sim_int r, sim_int g, sim_int b) {
  if (r == -1 && g == -1 && b == -1) return namedColour(name);
  return kvc_color{clamp255(r), clamp255(g), clamp255(b), 255};
}

// The result is a malloc'd copy that the caller releases with free(); it is null when allocation
// fails.
kvc_color* newColour(const kvc_color& c) {
  kvc_color* p = static_cast<kvc_color*>(std::malloc(sizeof(kvc_color)));
  if (p != nullptr) *p = c;
  return p;
}

// A write error of the drawing connection is reported once per connection.
bool drawErrorReported = false;

// Sends one drawing command over the drawing connection, which stays open
// for the commands that follow.
void sendDrawCommand(const std::function<void(FrameWriter&)>& payload) {
  using namespace kvc::plot;
  LocaleGuard locale;
  QTcpSocket& socket = Static::socket2;
  // The state is sampled before connecting, so a connection opened by this call resets the
  // once-per-connection error flag.
  const bool fresh = socket.state() == QAbstractSocket::UnconnectedState;
  // When no connection can be made, the command is dropped without a message; callers still return
  // 1.
  if (!Static::connect(true)) return;
  if (fresh) drawErrorReported = false;
  FrameWriter w;
  w.begin();
  payload(w);
  w.finish();
  std::string error;
  // Only the first failed send on a connection is reported; later failures on the same connection
  // stay silent.
  if (sendFrame(&socket, w.bytes(), true, &error) != SendStatus::Sent && !drawErrorReported) {
    reportWriteError("a drawing command", error);
    drawErrorReported = true;
  }
}

// The payload is the tag, the two corner points and then the two colours, in that order; the
// function always returns 1.
sim_int drawShape(const char* tag, double x1, double y1, double x2, double y2, const char* name1,
                  sim_int r1, sim_int g1, sim_int b1, const char* name2, sim_int r2, sim_int g2,
                  sim_int b2) {
  sendDrawCommand([&](FrameWriter& w) {
    w.text(tag);
    w.real(x1);
    w.real(y1);
    w.real(x2);
    w.real(y2);
    w.colour(colourOf(name1, r1, g1, b1));
    w.colour(colourOf(name2, r2, g2, b2));
  });
  return 1;
}

// Payload bytes of the names "1" .. "cols" as texts.
long long columnNameBytes(unsigned cols) {
  // Sizes are summed per group of equal digit count. For cols = 12, "1".."9" give 9 × (4 + 2) = 54
  // and "10".."12" give 3 × (4 + 4) = 24, for 78 in all. cols = 0 gives 0.
  long long bytes = 0;
  unsigned long long low = 1;
  for (long long digits = 1; low <= cols; ++digits, low *= 10) {
    unsigned long long high = std::min<unsigned long long>(cols, low * 10 - 1);
    bytes += static_cast<long long>(high - low + 1) * kvc::plot::textBytes(static_cast<size_t>(digits));
  }
  return bytes;
}

// Sent alone as the first frame of every table, before the plot header.
const char kTableTag[] = "ptolemyDataStream-1.2";
const char kTableSettings2[] = "0.0,0.0,0.0,0.0";

}  // namespace

extern "C" kvc_color* stringToColor(const char* name) { return newColour(namedColour(name)); }

extern "C" kvc_color* getColor(const char* name, sim_int r, sim_int g, sim_int b) {
  return newColour(colourOf(name, r, g, b));
}

extern "C" void setDrawPort(sim_int port) { Static::port2 = port; }

// The payload is the tag "hold-1.1" then flag; the function returns 1 whether or not it was sent.
extern "C" sim_int hold(sim_int flag) {
  sendDrawCommand([&](FrameWriter& w) {
    w.text("hold-1.1");
    w.integer(flag);
  });
  return 1;
}

extern "C" sim_int line(double x1, double y1, double x2, double y2, const char* name1, sim_int r1,
                        sim_int g1, sim_int b1, const char* name2, sim_int r2, sim_int g2,
                        sim_int b2) {
  return drawShape("drawLine-1.1", x1, y1, x2, y2, name1, r1, g1, b1, name2, r2, g2, b2);
}

extern "C" sim_int rect(double x1, double y1, double x2, double y2, const char* name1, sim_int r1,
                        sim_int g1, sim_int b1, const char* name2, sim_int r2, sim_int g2,
                        sim_int b2) {
  return drawShape("drawRect-1.1", x1, y1, x2, y2, name1, r1, g1, b1, name2, r2, g2, b2);
}

extern "C" sim_int ellipse(double x1, double y1, double x2, double y2, const char* name1,
                           sim_int r1, sim_int g1, sim_int b1, const char* name2, sim_int r2,
                           sim_int g2, sim_int b2) {
  return drawShape("drawEllipse-1.1", x1, y1, x2, y2, name1, r1, g1, b1, name2, r2, g2, b2);
}

extern "C" sim_int pltWait(sim_int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return 1;
}

// Frames go in order: tag, plot header, then one frame per row. The first failed send stops the
// sequence, and the connection is closed whenever one was opened.
extern "C" sim_int pltTable(const double* data, unsigned rows, unsigned cols) {
  using namespace kvc::plot;
  LocaleGuard locale;
  // Every column is named by its number, however many there are.
  const long long names = columnNameBytes(cols);
  // 11 bytes per column are each series' colour (a 1-byte form plus five 16-bit values); 200
  // covers the header's fixed texts. A row needs a 4-byte count, the names and 8 bytes per value;
  // for cols = 12 that is 4 + 78 + 96 = 178.
  const long long headerBytes = 200 + names + 11LL * cols;
  const long long rowBytes = 4 + names + 8LL * cols;
  // The check comes before connecting, so a table that is too large never opens a connection.
  if (std::max(headerBytes, rowBytes) > kFrameByteLimit) {
    std::fprintf(stderr,
                 "simulation runtime: a table of %u columns is too large for the plot viewer "
                 "(at most %d bytes a frame); nothing is sent\n",
                 cols, kFrameByteLimit);
    std::fflush(stderr);
    return 0;
  }
  if (!Static::connect(false)) return 0;
  QTcpSocket& socket = Static::socket1;
  // Maps the 0-based series index to the names "1".."cols".
  const auto columnName = [](sim_int c) { return std::to_string(static_cast<unsigned>(c) + 1); };

  FrameWriter w;
  std::string error;
  bool sent = true;
  w.begin();
  w.text(kTableTag);
  w.finish();
  sent = sendFrame(&socket, w.bytes(), true, &error) == SendStatus::Sent;
  if (sent) {
    writePlotHeader(w, "title", "xLabel", "yLabel", 1, 1, 0, 0, "linear", 1, kTableSettings2,
                    columnName, static_cast<sim_int>(cols), kWhite);
    sent = sendFrame(&socket, w.bytes(), true, &error) == SendStatus::Sent;
  }
  for (unsigned r = 0; sent && r < rows; ++r) {
    w.begin();
    w.integer(static_cast<sim_int>(cols));
    // The offset is computed in size_t so that r * cols does not wrap in unsigned arithmetic.
    const double* row = data + static_cast<size_t>(r) * cols;
    for (unsigned c = 0; c < cols; ++c) {
      w.text(std::to_string(c + 1));
      w.real(row[c]);
    }
    w.finish();
    sent = sendFrame(&socket, w.bytes(), true, &error) == SendStatus::Sent;
    // Rows 0, 100, 200, … get an extra flush.
    if (r % 100 == 0) socket.flush();
  }
  // All queued bytes must have left before disconnectSocket, which can abort the socket.
  if (sent) sent = waitWritten(&socket, &error);
  if (!sent) reportWriteError("a table", error);
  disconnectSocket(&socket);
  return sent ? 1 : 0;
}
