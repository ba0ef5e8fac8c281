// The result stream of a simulation to the plot viewer.
#include "send_data.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QDataStream>
#include <QString>
#include <QTcpSocket>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "plot_viewer.h"
#include "plot_viewer_internal.h"

namespace {

const char kStreamTag[] = "simulationDataStream-1.2";
const int kDataStreamVersion = 8;

// "sendDataPort" read as a decimal port number 1..65535 (blanks around it
// allowed); 0 for any other text.
int portFromText(const char* text) {
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  const char* end = text + std::strlen(text);
  while (end > text && std::isspace(static_cast<unsigned char>(end[-1]))) --end;
  if (*text == '+') ++text;
  int value = 0;
  std::from_chars_result r = std::from_chars(text, end, value, 10);
  if (r.ec != std::errc() || r.ptr != end || value < 1 || value > 65535) return 0;
  return value;
}

// How long a viewer may take no data before streaming is switched off:
// 10 s, or the seconds in "KVC_SEND_DATA_TIMEOUT" (for tests).
int stallLimitMs() {
  const char* text = std::getenv("KVC_SEND_DATA_TIMEOUT");
  if (text != nullptr && *text != '\0') {
    char* end = nullptr;
    double seconds = std::strtod(text, &end);
    if (end != text && *end == '\0' && seconds > 0 && seconds <= 3600)
      return static_cast<int>(seconds * 1000);
  }
  return 10000;
}

// Releases the objects of the stream and forgets them, so that a later
// initSendData or closeSendData never frees them a second time.
void releaseStream() {
  if (Static::socket != nullptr) {
    Static::socket->abort();
    delete Static::socket;
  }
  if (Static::c != nullptr && Static::c->viewerSocket != Static::socket)
    delete Static::c->viewerSocket;
  delete Static::out;
  delete Static::block;
  delete Static::c;
  Static::socket = nullptr;
  Static::out = nullptr;
  Static::block = nullptr;
  Static::c = nullptr;
}

// Starts a frame: empties the buffer and writes the length placeholder.
void beginFrame() {
  Static::out->device()->seek(0);
  Static::block->clear();
  *Static::out << static_cast<qint32>(0);
}

// Ends streaming for the rest of the run after a failed send, with one
// message on standard error; the run goes on and writes its file.
void switchOff(const char* why) {
  std::fprintf(stderr, "simulation runtime: %s; streaming to the plot viewer is switched off.\n", why);
  std::fflush(stderr);
  releaseStream();
  Static::enabled_ = false;
}

// Waits until every buffered byte has left the socket. False (streaming
// switched off) when the connection is gone or the viewer takes no byte for
// the stall limit.
bool drain(QTcpSocket* s) {
  const int limitMs = stallLimitMs();
  QElapsedTimer sinceProgress;
  sinceProgress.start();
  while (s->bytesToWrite() > 0) {
    if (s->state() != QAbstractSocket::ConnectedState) {
      switchOff("the plot viewer closed the connection");
      return false;
    }
    const qint64 before = s->bytesToWrite();
    const qint64 left = limitMs - sinceProgress.elapsed();
    if (left <= 0) {
      char why[96];
      std::snprintf(why, sizeof why, "the plot viewer took no data for %d s", (limitMs + 999) / 1000);
      switchOff(why);
      return false;
    }
    if (!s->waitForBytesWritten(static_cast<int>(left)) &&
        s->error() != QAbstractSocket::SocketTimeoutError) {
      switchOff("the plot viewer closed the connection");
      return false;
    }
    if (s->bytesToWrite() < before) sinceProgress.restart();
  }
  if (s->state() != QAbstractSocket::ConnectedState) {
    switchOff("the plot viewer closed the connection");
    return false;
  }
  return true;
}

// Writes the payload length into the placeholder and sends the frame,
// waiting until every byte has left (bounded, see drain).
void sendFrame(bool flush) {
  Static::out->device()->seek(0);
  *Static::out << static_cast<qint32>(Static::block->size() - 4);
  if (Static::socket->write(*Static::block) < 0) {
    switchOff("the plot viewer closed the connection");
    return;
  }
  if (flush) Static::socket->flush();
  if (!drain(Static::socket)) return;
  Static::out->device()->seek(0);
  Static::block->clear();
}

// The value of a number text beyond the range of double: an infinity on
// overflow, a zero on underflow, with the text's sign.
double outOfRangeValue(const char* begin, const char* end) {
  bool negative = begin < end && *begin == '-';
  bool underflow = false;
  for (const char* q = begin; q + 1 < end; ++q)
    if ((*q == 'e' || *q == 'E') && q[1] == '-') underflow = true;
  double magnitude = underflow ? 0.0 : std::numeric_limits<double>::infinity();
  return negative ? -magnitude : magnitude;
}

bool isSpace(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v'; }

}  // namespace

extern "C" void enableSendData(int flag) { Static::enabled_ = flag != 0; }

extern "C" void setDataPort(int port) { Static::port1 = port; }

extern "C" void initSendData(int n, const kvc_varInfo** names) {
  kvc::plot::LocaleGuard locale;
  const char* portText = std::getenv("sendDataPort");
  if (portText != nullptr && *portText != '\0') {
    const int port = portFromText(portText);
    if (port != 0) {
      setDataPort(port);
    } else {
      std::fprintf(stderr,
                   "Warning: sendDataPort needs a port number 1..65535 (got \"%s\"); port %d is "
                   "used.\n",
                   portText, Static::port1 & 0xffff);
      std::fflush(stderr);
    }
  }

  // A viewer started by the stream opens port 7778; tests start a stand-in
  // on a free port of theirs and name it in "KVC_VIEWER_DATA_PORT".
  if (const char* viewerPort = std::getenv("KVC_VIEWER_DATA_PORT")) {
    const int port = portFromText(viewerPort);
    if (port != 0) kvc::plot::startedViewerDataPort = port;
  }

  releaseStream();
  Static::block = new QByteArray();
  Static::out = new QDataStream(Static::block, QIODevice::WriteOnly);
  Static::out->setVersion(kDataStreamVersion);
  Static::c = new Connection();
  Static::socket = Static::c->newConnection(false);
  if (Static::socket == nullptr) {
    std::fprintf(stderr, "simulation runtime: error, could not open socket to plotter!\n");
    std::fflush(stderr);
    // Nothing to stream to: switch streaming off for the rest of the run.
    releaseStream();
    Static::enabled_ = false;
    return;
  }

  beginFrame();
  *Static::out << QString::fromLatin1(kStreamTag);
  sendFrame(true);
  if (Static::socket == nullptr) return;  // switched off

  beginFrame();
  *Static::out << static_cast<qint32>(n);
  for (int i = 0; i < n; ++i) {
    const char* name = names && names[i] && names[i]->name ? names[i]->name : "";
    *Static::out << QString::fromLatin1(name);
  }
  sendFrame(true);
}

extern "C" void sendPacket(const char* packet) {
  if (Static::socket == nullptr || Static::out == nullptr || Static::block == nullptr) return;
  beginFrame();
  const char* p = packet ? packet : "";
  const char* end = p + std::strlen(p);
  while (true) {
    while (p < end && isSpace(*p)) ++p;
    if (p == end) break;
    const char* word = p;
    while (p < end && !isSpace(*p)) ++p;
    QString name = QString::fromLatin1(word, static_cast<int>(p - word));
    while (p < end && isSpace(*p)) ++p;
    double value = std::numeric_limits<double>::quiet_NaN();
    // "nan", "inf" and "-inf" (how the packet writes those values) read as
    // the values they stand for.
    std::from_chars_result r = std::from_chars(p, end, value, std::chars_format::general);
    bool haveNumber = r.ec == std::errc() || r.ec == std::errc::result_out_of_range;
    if (r.ec == std::errc::result_out_of_range) value = outOfRangeValue(p, r.ptr);
    if (!haveNumber) value = std::numeric_limits<double>::quiet_NaN();
    *Static::out << name << value;
    if (!haveNumber) break;  // the rest of the packet does not read as pairs
    p = r.ptr;
  }
  sendFrame(false);
}

extern "C" void closeSendData() {
  if (Static::socket != nullptr) {
    QTcpSocket* s = Static::socket;
    s->flush();
    if (!drain(s)) return;  // switched off: already released
    s->disconnectFromHost();
    if (s->state() != QAbstractSocket::UnconnectedState) s->waitForDisconnected(stallLimitMs());
  }
  releaseStream();
}
