// Test support: ports on the loopback interface 127.0.0.1 chosen by the
// system, for tests that listen themselves or let a program listen.
// Header-only; POSIX.
#ifndef KVC_TESTS_SUPPORT_LOOPBACK_H
#define KVC_TESTS_SUPPORT_LOOPBACK_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace kvc {
namespace test {

// The address of port on 127.0.0.1 (port 0: one the system chooses when
// it is bound).
inline sockaddr_in loopbackAddress(int port) {
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

// A listening socket on 127.0.0.1 with a port chosen by the system.
inline int listenEphemeral(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopbackAddress(0);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0)
    throw std::runtime_error("listenEphemeral failed");
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  *port = ntohs(a.sin_port);
  return fd;
}

// A port that was free a moment ago (the program binds it itself; a clash
// with another process shows as the program's exit with status 1).
inline int freePort() {
  int port = 0;
  int fd = listenEphemeral(&port);
  close(fd);
  return port;
}

// A port of 127.0.0.1 on which nobody listens, held for the object's life:
// a socket bound to it that never listens. A connection to it is refused
// as to a free port, and no other socket (of this process or another; the
// binding does not allow reuse) can bind it meanwhile. For tests that
// expect nobody to listen on a port: a port that was merely free a moment
// ago (freePort) can be taken by any test that runs beside it.
class ReservedPort {
 public:
  ReservedPort() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopbackAddress(0);
    socklen_t n = sizeof a;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
      if (fd_ >= 0) close(fd_);
      throw std::runtime_error("ReservedPort: no port could be bound");
    }
    port_ = ntohs(a.sin_port);
  }
  ~ReservedPort() { close(fd_); }
  ReservedPort(const ReservedPort&) = delete;
  ReservedPort& operator=(const ReservedPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A listening port of 127.0.0.1 whose accept queue is full: it listens with
// a backlog of 0 and holds one connection of its own in the queue, never
// accepted. The system then drops the opening packet of every further
// connection, so a connect to the port neither succeeds nor is refused: it
// waits until the caller gives up. The constructor waits (at most 60 s, a
// hang guard) until the held connection is in the queue.
class FullAcceptQueue {
 public:
  FullAcceptQueue() {
    listener_ = listenEphemeral(&port_);
    client_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopbackAddress(port_);
    pollfd p = {listener_, POLLIN, 0};
    if (listen(listener_, 0) != 0 || client_ < 0 ||
        connect(client_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || poll(&p, 1, 60000) != 1) {
      release();
      throw std::runtime_error("FullAcceptQueue: the queue could not be filled");
    }
  }
  ~FullAcceptQueue() { release(); }
  FullAcceptQueue(const FullAcceptQueue&) = delete;
  FullAcceptQueue& operator=(const FullAcceptQueue&) = delete;
  int port() const { return port_; }

 private:
  void release() {
    if (client_ >= 0) close(client_);
    if (listener_ >= 0) close(listener_);
    client_ = listener_ = -1;
  }
  int listener_ = -1;
  int client_ = -1;
  int port_ = 0;
};

}  // namespace test
}  // namespace kvc

#endif
