// The one network class of the interactive simulation: a blocking IPv4
// stream socket that serves (bind on the loopback address, listen, accept
// one peer, receive) or connects to a peer (by dotted address or host name)
// and sends. Texts travel as raw bytes without framing. The same object can
// instead hold a datagram socket (UDP_create, then bind and UDP_recv, or
// UDP_send); the runtime's own threads use only the stream side.
//
// Unlike a bare socket it never ends the process: every failure is a false
// (or negative) result, with the reason in lastError(). Sends never raise
// SIGPIPE and continue after a partial write.
#ifndef KVC_INTERACTIVE_SOCKET_H
#define KVC_INTERACTIVE_SOCKET_H

#include <functional>
#include <string>

#include "sim_int.h"

namespace kvc {
namespace interactive {

class Socket {
 public:
  Socket() = default;
  virtual ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // A new TCP socket (an old one is closed first).
  bool create();
  // Binds to port on 127.0.0.1 only (port 0: an ephemeral port), with
  // SO_REUSEADDR so that a restart on the same port works.
  bool bind(sim_int port);
  bool listen();
  // Waits for one connection and hands its descriptor to target.
  bool accept(Socket& target);
  // Connects to host (dotted IPv4 address or host name) within the time
  // limit (negative: without limit). While the connection is under way
  // giveUp (when given) is asked every kGiveUpPollMilliseconds; once it says
  // true the attempt ends at once (false, "given up" in lastError()): a peer
  // whose accept queue is full then holds the caller no longer than its
  // own reason to stop.
  static const sim_int kGiveUpPollMilliseconds = 20;
  bool connect(const std::string& host, sim_int port, sim_int timeoutMilliseconds = 3000,
               const std::function<bool()>& giveUp = nullptr);
  // Sends all bytes of text (a partial send is continued); false on error
  // or when the send time limit (setSendTimeout) passed.
  bool send(const std::string& text);
  // Sends all bytes of text, waiting for room in the connection no longer
  // than timeoutMilliseconds in all (negative: without limit). Bytes that
  // fit at once always go, also with a limit of 0 or one that ran out while
  // the text was under way; the wait in between is a poll of the socket, so
  // a peer that reads nothing holds the caller no longer than the limit.
  // false on error or when the limit passed; then *sentBytes (when given)
  // tells how many of the bytes went, so that a caller can tell a text that
  // never left from one cut off in the stream (on success it is the whole
  // length). With record set the text is one record of its own: later texts
  // are never added to the piece of the connection's buffer that holds it,
  // so a text shorter than a segment that finds any room goes whole (only a
  // shortage of the system's memory can still cut it).
  bool sendWithin(const std::string& text, sim_int timeoutMilliseconds, size_t* sentBytes = nullptr,
                  bool record = false);
  // True when the last send failed because its time limit passed (the
  // connection itself is still sound), false after any other outcome.
  bool sendTimedOut() const { return sendTimedOut_; }
  // The bytes sent on this connection that the peer has not yet
  // acknowledged, sent or not (0 without a connection): it shrinks only as
  // the peer takes bytes.
  sim_int unacknowledgedBytes() const;
  // Of those, the bytes not yet sent at all (0 without a connection).
  sim_int unsentBytes() const;
  // Reads once, at most 4096 bytes, into out (which is emptied first).
  // Returns the byte count: 0 when the peer has closed, -1 on an error.
  sim_int recv(std::string& out);
  // Bounds every later send as a whole (0: no bound).
  void setSendTimeout(sim_int milliseconds);
  // Bounds every later wait of recv and UDP_recv (0: no bound); a wait that
  // runs out is an error (-1).
  void setReceiveTimeout(sim_int milliseconds);

  // A new UDP socket (an old one is closed first). bind and localPort work
  // on it as on a stream socket.
  bool UDP_create();
  // Sends text as one datagram to port on host (dotted IPv4 address or host
  // name, its first IPv4 address); false when the host is unknown or the
  // datagram was not sent.
  bool UDP_send(const std::string& host, const std::string& text, sim_int port);
  // Receives one datagram into out (emptied first), its bytes as they came:
  // the byte count, or -1 on an error. A datagram longer than
  // kMaxDatagramBytes is refused whole (-1) rather than handed on cut short.
  static const sim_int kMaxDatagramBytes = 1024;
  sim_int UDP_recv(std::string& out);

  // The local port after bind (useful with port 0).
  sim_int localPort() const;
  bool isOpen() const { return descriptor_ >= 0; }
  void close();
  const std::string& lastError() const { return lastError_; }

 private:
  // The last failure: what failed and the system's reason.
  bool fail(const std::string& what);
  // The same for the datagram side, whose texts are sentences of their own.
  bool failWithReason(const std::string& text);
  bool open(sim_int type, const std::string& failure);
  void setTimeout(sim_int option, sim_int milliseconds);
  sim_int descriptor_ = -1;
  sim_int sendTimeout_ = 0;  // milliseconds; 0: no bound
  bool sendTimedOut_ = false;
  std::string lastError_;
};

}  // namespace interactive
}  // namespace kvc

#endif
