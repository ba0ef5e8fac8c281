// Test support: a connection on 127.0.0.1 between a Socket under test and
// a raw receiving end that reads only when the test says so, with a small
// fixed receive buffer. Header-only; POSIX.
#ifndef KVC_INTERACTIVE_TESTS_LINK_H
#define KVC_INTERACTIVE_TESTS_LINK_H

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "socket.h"

namespace kvc {
namespace test {

using interactive::Socket;

// More bytes than the sending end of a connection can hold when the
// receiving end reads nothing.
inline size_t moreThanBuffered() {
  size_t low = 0, start = 0, most = 0;
  std::ifstream in("/proc/sys/net/ipv4/tcp_wmem");
  if (!(in >> low >> start >> most)) most = 4u << 20;  // the usual default
  return most + (1u << 20);
}

// A connection on 127.0.0.1: sender is the Socket under test, peer the raw
// receiving end (4 KiB receive buffer, fixed, set before the connection).
struct Link {
  Link() {
    Socket listener;
    EXPECT_TRUE(listener.create() && listener.bind(0) && listener.listen()) << listener.lastError();
    peer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(listener.localPort()));
    EXPECT_EQ(::connect(peer, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_TRUE(listener.accept(sender)) << listener.lastError();
  }
  ~Link() { closePeer(); }
  void closePeer() {
    if (peer >= 0) ::close(peer);
    peer = -1;
  }
  // Everything the peer can read now, without waiting.
  std::string drain() {
    std::string got;
    char buffer[65536];
    for (ssize_t n; (n = ::recv(peer, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) got.append(buffer, n);
    return got;
  }
  // Reads until the sender's side is closed.
  std::string readToEnd() {
    std::string got;
    char buffer[65536];
    for (ssize_t n; (n = ::recv(peer, buffer, sizeof buffer, 0)) > 0;) got.append(buffer, n);
    return got;
  }
  Socket sender;
  int peer = -1;
};

}  // namespace test
}  // namespace kvc

#endif
