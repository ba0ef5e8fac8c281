// The one network class of the interactive simulation: a blocking IPv4
// stream socket that serves (bind on the loopback address, listen, accept
// one peer, receive) or connects to a peer (by dotted address or host name)
// and sends. Texts travel as raw bytes without framing.
//
// Unlike a bare socket it never ends the process: every failure is a false
// (or negative) result, with the reason in lastError(). Sends never raise
// SIGPIPE and continue after a partial write.
#ifndef KVC_INTERACTIVE_SOCKET_H
#define KVC_INTERACTIVE_SOCKET_H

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
  // limit.
  bool connect(const std::string& host, sim_int port, sim_int timeoutMilliseconds = 3000);
  // Sends all bytes of text (a partial send is continued); false on error
  // or when the send time limit (setSendTimeout) passed.
  bool send(const std::string& text);
  // Reads once, at most 4096 bytes, into out (which is emptied first).
  // Returns the byte count: 0 when the peer has closed, -1 on an error.
  sim_int recv(std::string& out);
  // Bounds every later send (0: no bound).
  void setSendTimeout(sim_int milliseconds);
  // The local port after bind (useful with port 0).
  sim_int localPort() const;
  bool isOpen() const { return descriptor_ >= 0; }
  void close();
  const std::string& lastError() const { return lastError_; }

 private:
  bool fail(const std::string& what);
  sim_int descriptor_ = -1;
  std::string lastError_;
};

}  // namespace interactive
}  // namespace kvc

#endif
