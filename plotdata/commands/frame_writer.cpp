// Frames of the plot commands and their sending (see frame_writer.h).
#include "frame_writer.h"

#include <QString>
#include <QTcpSocket>
#include <cstdio>
#include <functional>

#include "plot_viewer_internal.h"

namespace kvc {
namespace plot {

const sim_int kFrameByteLimit = 1 << 30;
// The result stream gives a viewer that takes no data 10 s as well.
sim_int sendStallLimitMs = 10000;

namespace {
const int kDataStreamVersion = 8;
const qint8 kColourFormRgb = 1;

quint16 component16(sim_int c) {
  if (c < 0) c = 0;
  if (c > 255) c = 255;
  return static_cast<quint16>(c * 257);
}
}  // namespace

FrameWriter::FrameWriter() : out_(&block_, QIODevice::WriteOnly) { out_.setVersion(kDataStreamVersion); }

void FrameWriter::begin() {
  out_.device()->seek(0);
  block_.clear();
  out_ << static_cast<qint32>(0);
}

void FrameWriter::integer(sim_int value) { out_ << static_cast<qint32>(value); }

void FrameWriter::real(double value) { out_ << value; }

void FrameWriter::text(const char* latin1) { out_ << QString::fromLatin1(latin1); }

void FrameWriter::text(const std::string& latin1) {
  out_ << QString::fromLatin1(latin1.data(), static_cast<int>(latin1.size()));
}

void FrameWriter::colour(const kvc_color& c) {
  out_ << kColourFormRgb << component16(c.alpha) << component16(c.red) << component16(c.green)
       << component16(c.blue) << static_cast<quint16>(0);
}

bool FrameWriter::finish() {
  if (block_.size() - 4 > kFrameByteLimit) return false;
  out_.device()->seek(0);
  out_ << static_cast<qint32>(block_.size() - 4);
  out_.device()->seek(block_.size());
  return true;
}

bool waitWritten(QTcpSocket* socket, std::string* error) {
  while (socket->bytesToWrite() > 0) {
    if (socket->waitForBytesWritten(sendStallLimitMs)) continue;  // some bytes left
    if (socket->bytesToWrite() == 0) break;
    if (socket->state() == QAbstractSocket::ConnectedState) {
      // Connected, yet nothing left within the limit: the viewer stopped
      // reading. Give up on this connection so no later send blocks again.
      *error = "the plot viewer took no data for " + std::to_string(sendStallLimitMs) + " ms";
      socket->abort();
    } else {
      *error = errorText(socket);
    }
    return false;
  }
  // A write that failed on the way closes the socket and drops its data.
  if (socket->state() != QAbstractSocket::ConnectedState) {
    *error = errorText(socket);
    return false;
  }
  return true;
}

SendStatus sendFrame(QTcpSocket* socket, const QByteArray& frame, bool flush, std::string* error) {
  if (frame.size() - 4 > kFrameByteLimit) {
    *error = "a frame of " + std::to_string(frame.size()) + " bytes is too large";
    return SendStatus::WriteFailed;
  }
  if (socket->write(frame) != frame.size()) {
    *error = errorText(socket);
    return SendStatus::WriteFailed;
  }
  if (flush) socket->flush();
  return waitWritten(socket, error) ? SendStatus::Sent : SendStatus::WaitFailed;
}

// The plot header frame: title, labels, settings, then every series' name
// and colour.
void writePlotHeader(FrameWriter& w, const char* title, const char* xLabel, const char* yLabel,
                     sim_int flag1, sim_int flag2, sim_int flag3, sim_int flag4,
                     const char* settingText1, sim_int flag5, const char* settingText2,
                     const std::function<std::string(sim_int)>& name, sim_int n,
                     const kvc_color& colour) {
  w.begin();
  w.text(title);
  w.text(xLabel);
  w.text(yLabel);
  w.integer(flag1);
  w.integer(flag2);
  w.integer(flag3);
  w.integer(flag4);
  w.text(settingText1);
  w.integer(flag5);
  w.text(settingText2);
  w.integer(n);
  for (sim_int k = 0; k < n; ++k) {
    w.text(name(k));
    w.colour(colour);
  }
  w.finish();
}

void reportWriteError(const char* what, const std::string& reason) {
  std::fprintf(stderr, "simulation runtime: error writing %s to the plot viewer: %s!\n", what,
               reason.c_str());
  std::fflush(stderr);
}

void disconnectSocket(QTcpSocket* socket) {
  socket->disconnectFromHost();
  if (socket->state() != QAbstractSocket::UnconnectedState) socket->waitForDisconnected(sendStallLimitMs);
  if (socket->state() != QAbstractSocket::UnconnectedState) socket->abort();
}

}  // namespace plot
}  // namespace kvc
