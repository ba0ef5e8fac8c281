// Test support: ports on the loopback interface 127.0.0.1 chosen by the
// system, for tests that listen themselves or let a program listen.
// Header-only; POSIX.
#ifndef KVC_TESTS_SUPPORT_LOOPBACK_H
#define KVC_TESTS_SUPPORT_LOOPBACK_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace kvc {
namespace test {

// A listening socket on 127.0.0.1 with a port chosen by the system.
inline int listenEphemeral(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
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

}  // namespace test
}  // namespace kvc

#endif
