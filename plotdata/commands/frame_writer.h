// Frames of the plot commands and the re-streamed result files: a 32-bit
// big-endian payload length, then the payload in Qt's data-stream format
// version 8, as the result stream writes them; and sending a frame with a
// bound on how long the viewer may take no data.
#ifndef KVC_PLOT_FRAME_WRITER_H
#define KVC_PLOT_FRAME_WRITER_H

#include <QByteArray>
#include <QDataStream>
#include <cstddef>
#include <functional>
#include <string>

#include "plot_commands.h"
#include "sim_int.h"

class QTcpSocket;

namespace kvc {
namespace plot {

// Longest frame payload sent; a table or plot text needing more is refused.
extern const sim_int kFrameByteLimit;
// How long a send may wait without the viewer taking any byte before it
// gives up (milliseconds). A variable so that tests can shorten it.
extern sim_int sendStallLimitMs;

class FrameWriter {
 public:
  FrameWriter();
  FrameWriter(const FrameWriter&) = delete;
  FrameWriter& operator=(const FrameWriter&) = delete;

  // Starts a new frame: empties the buffer and writes the length placeholder.
  void begin();
  void integer(sim_int value);
  void real(double value);
  // A text taken byte by byte (Latin-1); a null pointer gives a null text.
  void text(const char* latin1);
  void text(const std::string& latin1);
  // Colour form (1 = RGB) as a signed byte, then alpha, red, green, blue and
  // a zero pad as 16-bit values (8-bit component x 257).
  void colour(const kvc_color& c);
  // Writes the payload length over the placeholder. False when the payload
  // grew beyond kFrameByteLimit (the frame must not be sent).
  bool finish();
  const QByteArray& bytes() const { return block_; }

 private:
  QByteArray block_;
  QDataStream out_;
};

// Payload bytes of a text of n one-byte characters.
inline long long textBytes(size_t n) { return 4 + 2 * static_cast<long long>(n); }

// Writes the plot header frame into w (finished): title, axis labels, the
// viewer's settings, then n series, each its name(k) and the colour.
void writePlotHeader(FrameWriter& w, const char* title, const char* xLabel, const char* yLabel,
                     sim_int flag1, sim_int flag2, sim_int flag3, sim_int flag4,
                     const char* settingText1, sim_int flag5, const char* settingText2,
                     const std::function<std::string(sim_int)>& name, sim_int n,
                     const kvc_color& colour);

enum class SendStatus { Sent, WriteFailed, WaitFailed };

// Writes a frame to a connected socket, flushes it when asked, and waits
// until every byte has left. A viewer that takes no byte for
// sendStallLimitMs makes the wait fail; a frame longer than kFrameByteLimit
// is not written. On failure *error holds the reason.
SendStatus sendFrame(QTcpSocket* socket, const QByteArray& frame, bool flush, std::string* error);

// Waits until every byte queued on the socket has left (bounded as above).
bool waitWritten(QTcpSocket* socket, std::string* error);

// "simulation runtime: error writing <what> to the plot viewer: <reason>!"
// on standard error.
void reportWriteError(const char* what, const std::string& reason);

// Disconnects and waits (bounded) until the socket is unconnected; a socket
// that does not get there is aborted.
void disconnectSocket(QTcpSocket* socket);

}  // namespace plot
}  // namespace kvc

#endif
